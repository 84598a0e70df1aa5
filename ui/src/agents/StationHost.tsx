import { EmptyState } from '../shell/EmptyState';
import { copyList, translateOr, translateOrEmpty } from '../shell/copy';
import { stationEntry, type StationPanelProps } from './stations';

/** A station's panel until its feature lands: its title, what it will do, and nothing pretended. */
export function StationPlaceholder(props: StationPanelProps) {
  const id = props.stationId;
  const title = translateOr(`stations.${id}.page_title`, translateOr(`stations.${id}.title`, id));
  const lead = translateOrEmpty(`stations.${id}.flavor`) || translateOrEmpty(`stations.${id}.hint`);
  const effects = copyList(`stations.${id}.effect_items`);
  return (
    <EmptyState title={title} lead={lead} onClose={props.onClose}>
      {effects.length > 0 && (
        <ul class="effect-list">
          {effects.map((line) => (
            <li>{line}</li>
          ))}
        </ul>
      )}
    </EmptyState>
  );
}

export function StationHost(props: StationPanelProps) {
  const Panel = stationEntry(props.stationId)?.Panel;
  return <div class="station-host">{Panel ? <Panel {...props} /> : null}</div>;
}
