// Training: finished work from the chat's work channel as quests above the prompt panel. Importing
// one runs the station with the quest's training input; "×" hides it for good.
import { useEffect, useState } from 'preact/hooks';
import { translate } from '../shell/copy';
import { PromptPanel } from './PromptPanel';
import { loadTrainingQuests, markQuestConverted, summariseQuests } from './quest-book';
import type { TrainingQuest } from './quests';
import type { StationPanelProps } from './stations';

export function TrainingPanel(props: StationPanelProps) {
  const host = props.host;
  const [quests, setQuests] = useState<TrainingQuest[] | undefined>(undefined);
  const [generation, setGeneration] = useState(0);

  useEffect(() => {
    let live = true;
    setQuests(undefined);
    loadTrainingQuests()
      .catch(() => [] as TrainingQuest[])
      .then(async (list) => {
        if (!live) return;
        setQuests(list);
        const named = await summariseQuests(list).catch(() => list);
        if (live) setQuests(named);
      });
    return () => {
      live = false;
    };
  }, [props.agentId, props.locale, generation]);

  const importQuest = async (quest: TrainingQuest) => {
    if (!host) return;
    host.setPrompt(quest.trainingInput);
    props.setStatus?.(translate('stations.hr_training.quest_imported', quest.summary));
    await host.run(quest.trainingInput, quest.id);
    setGeneration((g) => g + 1);
  };

  const dismiss = async (quest: TrainingQuest) => {
    setQuests((list) => list?.filter((q) => q.id !== quest.id));
    await markQuestConverted(quest.id).catch(() => {});
    props.setStatus?.(translate('stations.hr_training.quest_dismissed'));
  };

  return (
    <>
      <div class="quest-block">
        <div class="field-label">{translate('stations.hr_training.quest_heading')}</div>
        {quests === undefined ? (
          <p class="muted small quest-loading">{translate('chat.thinking')}</p>
        ) : quests.length === 0 ? (
          <p class="muted small quest-empty">{translate('stations.hr_training.quest_empty')}</p>
        ) : (
          <ul class="quest-list">
            {quests.map((q) => (
              <li class="quest-item" data-quest={q.id}>
                <span class="quest-summary">{q.summary || translate('stations.hr_training.quest_title_fallback')}</span>
                <button type="button" class="btn small quest-import" disabled={host?.busy} onClick={() => importQuest(q)}>
                  {translate('stations.hr_training.quest_import')}
                </button>
                <button
                  type="button"
                  class="icon-btn quest-dismiss"
                  title={translate('stations.hr_training.quest_dismiss_hint')}
                  aria-label={translate('stations.hr_training.quest_dismiss_hint')}
                  onClick={() => dismiss(q)}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
      <PromptPanel {...props} />
    </>
  );
}
