// Which panel each station starts with. Panels of other subsystems replace these placeholders by
// registering their station id after start-up (see StationHost.tsx).
import type { ComponentType } from 'preact';
import { N8nPanel } from './N8nPanel';
import { PromptPanel } from './PromptPanel';
import { StationPlaceholder } from './StationHost';
import type { StationPanelProps } from './stations';
import { StudyPanel } from './StudyPanel';
import { hasTemplate } from './templates';
import { TrainingPanel } from './TrainingPanel';

export function stationPanelFor(id: string): ComponentType<StationPanelProps> {
  if (id === 'home_study') return StudyPanel;
  if (id === 'hr_training') return TrainingPanel;
  if (id === 'automation') return N8nPanel;
  return hasTemplate(id) ? PromptPanel : StationPlaceholder;
}
