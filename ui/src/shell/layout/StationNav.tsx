import { stationTree } from '../../agents/stations';
import { translate, translateOr, translateOrEmpty } from '../copy';

export interface StationNavProps {
  openFolder: string | null;
  selected: string;
  stationOpen: boolean;
  shownIsMaster: boolean;
  onFolder: (id: string | null) => void;
  onStation: (id: string) => void;
}

function tooltipOf(id: string): string | undefined {
  return translateOrEmpty(`stations.${id}.subtitle`) || translateOrEmpty(`stations.${id}.hint`) || undefined;
}

/** The department buttons: the top level, or the children of the open folder. */
export function StationNav(props: StationNavProps) {
  const tree = stationTree();
  const folder = props.openFolder ? tree.find((n) => n.id === props.openFolder) : undefined;
  const ids = folder
    ? folder.children.filter((id) => !(id === 'hr_dismiss' && props.shownIsMaster))
    : tree.map((n) => n.id);
  const head = folder ? translateOr(`stations.${folder.id}.name`, translate('stations.submenu')) : translate('stations.title');
  return (
    <nav class="station-block">
      <div class="rail-head">
        <span>{head}</span>
        {folder && (
          <button type="button" class="btn ghost small" onClick={() => props.onFolder(null)}>
            {translate('stations.back_hint')}
          </button>
        )}
      </div>
      <div class="station-grid">
        {ids.map((id) => {
          const active = props.openFolder === id || (props.stationOpen && props.selected === id);
          const node = tree.find((n) => n.id === id);
          return (
            <button
              type="button"
              class={`station-cell station-${id}${active ? ' active' : ''}`}
              title={tooltipOf(id)}
              onClick={() => (!folder && node && node.children.length > 0 ? props.onFolder(id) : props.onStation(id))}
            >
              <span class="station-icon" aria-hidden="true" />
              <span class="station-text">
                <span class="station-label">{translateOr(`stations.${id}.name`, id)}</span>
                <span class="station-sub">{translateOrEmpty(`stations.${id}.subtitle`)}</span>
              </span>
            </button>
          );
        })}
      </div>
    </nav>
  );
}
