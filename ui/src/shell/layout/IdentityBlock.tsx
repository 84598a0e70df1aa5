import { agentProgress, levelValueText, levelView } from '../../agents/progress';
import { translate, translateOrEmpty } from '../copy';

export interface IdentityProps {
  collapsed: boolean;
  name: string;
  agentId: string;
  agentCount: number;
  renaming: boolean;
  draft: string;
  onStartRename: () => void;
  onDraft: (text: string) => void;
  onCommit: () => void;
  onCancel: () => void;
  onCycle: (step: -1 | 1) => void;
}

function LevelBlock(props: { agentId: string }) {
  const view = levelView(agentProgress(props.agentId.toLowerCase()));
  const fill = Math.min(100, Math.round(view.ratio * 100));
  const value = levelValueText(view);
  const tip = view.atCap
    ? translate('runtime.max_level_tip', view.level, view.totalExp)
    : translate('runtime.level_progress_tip', value, view.nextLevel, Math.max(0, view.levelNeed - view.levelExp), view.totalExp);
  const title = translateOrEmpty(`levels.${view.level}`);
  return (
    <div class="level-block">
      <div class="level-line">
        <span class="level-text">
          {view.atCap ? translate('char.level_format_cap', view.level) : translate('char.level_format', view.level, view.maxLevel)}
        </span>
        {title && <span class="level-title">{title}</span>}
      </div>
      <div class="exp-bar" role="progressbar" aria-label={translate('char.level_bar_label')} aria-valuenow={fill} title={tip}>
        <div class="exp-fill" style={{ width: `${fill}%` }} />
        <span class="exp-value">{value}</span>
      </div>
    </div>
  );
}

export function IdentityBlock(props: IdentityProps) {
  if (props.collapsed) {
    return (
      <button type="button" class="identity-initial" title={props.name} onClick={props.onStartRename}>
        {Array.from(props.name)[0] ?? '?'}
      </button>
    );
  }
  const single = props.agentCount < 2;
  return (
    <div class="identity">
      <div class="identity-row">
        <button type="button" class="icon-btn" title={translate('char.prev_agent')} disabled={single} onClick={() => props.onCycle(-1)}>
          {translate('char.prev_agent_icon')}
        </button>
        {props.renaming ? (
          <input
            class="rename-field"
            value={props.draft}
            placeholder={translate('char.rename_placeholder')}
            ref={(el) => el?.focus()}
            onInput={(e) => props.onDraft((e.currentTarget as HTMLInputElement).value)}
            onBlur={props.onCommit}
            onKeyDown={(e) => {
              if (e.key === 'Enter') props.onCommit();
              if (e.key === 'Escape') {
                e.stopPropagation();
                props.onCancel();
              }
            }}
          />
        ) : (
          <button type="button" class="agent-name" title={translate('char.rename_tooltip')} onClick={props.onStartRename}>
            {props.name}
          </button>
        )}
        <button type="button" class="icon-btn" title={translate('char.next_agent')} disabled={single} onClick={() => props.onCycle(1)}>
          {translate('char.next_agent_icon')}
        </button>
      </div>
      <LevelBlock agentId={props.agentId} />
    </div>
  );
}
