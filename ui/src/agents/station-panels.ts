// Which panel each station starts with. Panels of other subsystems replace these placeholders by
// registering their station id after start-up (see StationHost.tsx).
import type { ComponentType } from 'preact';
import { AssessPanel } from './AssessPanel';
import { DismissSheet } from './DismissSheet';
import { N8nPanel } from './N8nPanel';
import { OnboardForm } from './OnboardForm';
import { PromptPanel } from './PromptPanel';
import { SkillsStation } from './SkillsStation';
import { StationPlaceholder } from './StationHost';
import type { StationPanelProps } from './stations';
import { StudyPanel } from './StudyPanel';
import { TeamStation } from './TeamStation';
import { hasTemplate } from './templates';
import { TrainingPanel } from './TrainingPanel';

export function stationPanelFor(id: string): ComponentType<StationPanelProps> {
  if (id === 'home_study') return StudyPanel;
  if (id === 'hr_training') return TrainingPanel;
  if (id === 'automation') return N8nPanel;
  if (id === 'team' || id === 'it') return TeamStation;
  if (id === 'hr_onboard') return OnboardForm;
  if (id === 'hr_dismiss') return DismissSheet;
  if (id === 'hr_assess') return AssessPanel;
  if (id === 'skills') return SkillsStation;
  return hasTemplate(id) ? PromptPanel : StationPlaceholder;
}
