// The skills station: the agent's skills as cards in two sections, with filter, use, shortcut and
// delete; cards missing for the user's own skills are written by the agent's model and stored.
import { useEffect, useRef, useState } from 'preact/hooks';
import { send_agent_chat } from '../chat/client';
import { load_skill_display } from '../chat/skills';
import { callCommand, errorText } from '../shell/bridge';
import { currentLocale, translate } from '../shell/copy';
import { asObject, asText, type JsonObject } from '../shell/values';
import { StatusLine, usePanelStatus } from './panel-status';
import type { StationPanelProps } from './stations';
import {
  cleanSkillList,
  isEnglishMode,
  loadCardFile,
  makeCard,
  pendingSkills,
  readSkillItems,
  shownCard,
  suitsMode,
  writeCards,
  type SkillCard,
  type SkillItem,
} from './skill-cards';
import './agents.css';

/** Asks the agent's model directly, else through its chat; the answer text, empty when none came. */
async function askModel(agentId: string, prompt: string): Promise<string> {
  try {
    const reply = asObject(await callCommand('llm_plain_complete', { agentId: agentId || 'hermes', prompt }));
    const content = asText(reply.content);
    if (reply.ok === true && content.trim() !== '') return content;
  } catch {
    // The chat below is the second road.
  }
  const chat = await send_agent_chat([{ role: 'user', content: prompt }], undefined, undefined, agentId || 'hermes');
  return [chat.content, chat.thinking].filter((t) => t !== '').join('\n');
}

const matchesFilter = (skill: SkillItem, card: SkillCard, shortcut: string, filter: string) =>
  [card.title, card.content, skill.title, skill.id, skill.description, shortcut]
    .join(' ')
    .toLowerCase()
    .includes(filter);

export function SkillsStation(props: StationPanelProps) {
  const [skills, setSkills] = useState<SkillItem[] | undefined>();
  const [cards, setCards] = useState<Record<string, SkillCard>>({});
  const [shortcuts, setShortcuts] = useState<Record<string, string>>({});
  const [filter, setFilter] = useState('');
  const [runtimeOpen, setRuntimeOpen] = useState(false);
  const [editing, setEditing] = useState<{ id: string; text: string } | undefined>();
  const [deleting, setDeleting] = useState('');
  const [confirmDelete, setConfirmDelete] = useState('');
  const [forced, setForced] = useState('');
  const [loadError, setLoadError] = useState('');
  const [status, show] = usePanelStatus(props);
  const loads = useRef(0);
  const writing = useRef(new Set<string>());

  const load = async () => {
    const mine = ++loads.current;
    const current = () => mine === loads.current;
    const english = isEnglishMode(currentLocale());
    let items: SkillItem[];
    try {
      items = readSkillItems(await callCommand('list_all_skills', { agentId: props.agentId }));
    } catch (e) {
      if (current()) setLoadError(translate('stations.skills.load_failed', errorText(e)));
      return;
    }
    const cardFile = await loadCardFile();
    const display: JsonObject = await load_skill_display();
    if (!current()) return;
    const cleaned = cleanSkillList(items, cardFile);
    const entries = asObject(display.skills);
    const built: Record<string, SkillCard> = {};
    const keys: Record<string, string> = {};
    for (const s of cleaned) {
      built[s.id] = shownCard(s, display, cardFile, english);
      const shortcut = asText(asObject(entries[s.id]).shortcut).trim();
      if (shortcut) keys[s.id] = shortcut;
    }
    setLoadError('');
    setSkills(cleaned);
    setCards(built);
    setShortcuts(keys);

    const pending = pendingSkills(cleaned, display, cardFile, english, writing.current);
    if (pending.length === 0) return;
    show(translate('stations.skills.cards_writing'), 'info');
    for (const s of pending) writing.current.add(s.id);
    try {
      const written = await writeCards(pending, english, (prompt) => askModel(props.agentId, prompt));
      const locale = currentLocale() || 'zh-TW';
      for (const [id, card] of written) {
        let shown = card;
        try {
          const stored = asObject(
            await callCommand('persist_skill_card', { skillId: id, ...card, locale, replace: true }),
          );
          const back = makeCard(stored.title, stored.content);
          if (stored.ok === true && suitsMode(back, english)) shown = back;
        } catch {
          // The generated card still shows; it is asked for again next time.
        }
        if (current()) setCards((all) => ({ ...all, [id]: shown }));
      }
      if (current()) {
        if (written.size < pending.length) show(translate('stations.skills.cards_failed'), 'err');
        else show('');
      }
    } catch {
      if (current()) show(translate('stations.skills.cards_failed'), 'err');
    } finally {
      for (const s of pending) writing.current.delete(s.id);
    }
  };

  useEffect(() => {
    setSkills(undefined);
    void load();
  }, [props.agentId, props.locale]);

  const saveShortcut = async () => {
    if (!editing) return;
    try {
      const reply = asObject(
        await callCommand('persist_skill_shortcut', { skillId: editing.id, shortcut: editing.text }),
      );
      if (reply.ok !== true) {
        const conflict = asText(reply.error) === 'shortcut in use';
        return show(translate(conflict ? 'stations.skills.shortcut_conflict' : 'stations.skills.shortcut_invalid'), 'err');
      }
      const saved = asText(reply.shortcut).trim();
      setShortcuts((all) => {
        const next = { ...all };
        if (saved) next[editing.id] = saved;
        else delete next[editing.id];
        return next;
      });
      setEditing(undefined);
      show(translate(saved ? 'stations.skills.shortcut_saved' : 'stations.skills.shortcut_cleared'), 'ok');
    } catch {
      show(translate('stations.skills.shortcut_invalid'), 'err');
    }
  };

  const remove = async (id: string) => {
    setConfirmDelete('');
    setDeleting(id);
    try {
      const reply = asObject(await callCommand('delete_user_skill', { skillId: id, agentId: props.agentId }));
      if (reply.ok !== true) {
        show(asText(reply.error) || translate('errors.check_failed'), 'err');
        return;
      }
      await load();
      show(translate('stations.skills.delete_done'), 'ok');
    } catch {
      show(translate('errors.check_failed'), 'err');
    } finally {
      setDeleting('');
    }
  };

  const use = (id: string) => {
    setForced(id);
    props.onForceSkill?.({ id, title: cards[id]?.title ?? id });
    show(translate('stations.skills.forced'), 'ok');
  };

  const wanted = filter.trim().toLowerCase();
  const visible = (skills ?? []).filter((s) => matchesFilter(s, cards[s.id] ?? { title: '', content: '' }, shortcuts[s.id] ?? '', wanted));
  const own = visible.filter((s) => s.section === 'user');
  const runtime = visible.filter((s) => s.section === 'hermes');

  const cardView = (skill: SkillItem) => {
    const card = cards[skill.id] ?? { title: skill.title, content: skill.description };
    const shortcut = shortcuts[skill.id];
    const underEdit = editing?.id === skill.id;
    const highlighted = underEdit || forced === skill.id;
    return (
      <article class={`skill-card${highlighted ? ' highlighted' : ''}`} data-skill-id={skill.id}>
        <h4 class="skill-card-title">{card.title}</h4>
        <p class="skill-card-content">{card.content}</p>
        {shortcut && <span class="chip skill-card-shortcut">{translate('stations.skills.shortcut_on', shortcut)}</span>}
        {underEdit && (
          <div class="skill-shortcut-editor">
            <input
              class="text-input"
              value={editing.text}
              placeholder={translate('stations.skills.shortcut_placeholder')}
              onInput={(e) => setEditing({ id: skill.id, text: e.currentTarget.value })}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void saveShortcut();
                if (e.key === 'Escape') setEditing(undefined);
              }}
            />
            <button type="button" class="btn small" onClick={() => void saveShortcut()}>
              {translate('stations.skills.shortcut_save')}
            </button>
            <button type="button" class="btn secondary small" onClick={() => setEditing(undefined)}>
              {translate('stations.skills.shortcut_cancel')}
            </button>
          </div>
        )}
        {confirmDelete === skill.id && (
          <div class="skill-delete-confirm">
            <span>{translate('stations.skills.delete_confirm')}</span>
            <button type="button" class="btn danger small" onClick={() => void remove(skill.id)}>
              {translate('stations.skills.delete')}
            </button>
            <button type="button" class="btn secondary small" onClick={() => setConfirmDelete('')}>
              {translate('common.cancel')}
            </button>
          </div>
        )}
        <div class="skill-card-actions">
          <button type="button" class="btn small" onClick={() => use(skill.id)}>
            {translate('stations.skills.use')}
          </button>
          <button
            type="button"
            class="btn ghost small"
            onClick={() => setEditing({ id: skill.id, text: shortcuts[skill.id] ?? '' })}
          >
            {translate('stations.skills.shortcut')}
          </button>
          {skill.section === 'user' && (
            <button
              type="button"
              class="btn ghost small skill-delete"
              disabled={deleting === skill.id}
              onClick={() => setConfirmDelete(skill.id)}
            >
              {translate('stations.skills.delete')}
            </button>
          )}
        </div>
      </article>
    );
  };

  const section = (kind: 'user' | 'hermes', list: SkillItem[], open: boolean, toggle?: () => void) => (
    <div class={`skill-section ${kind}`}>
      <h3 class="skill-section-head">
        {toggle ? (
          <button type="button" class="btn ghost skill-section-toggle" onClick={toggle}>
            {`${open ? '▾' : '▸'} ${translate(`stations.skills.section_${kind}`)} (${list.length})`}
          </button>
        ) : (
          `${translate(`stations.skills.section_${kind}`)} (${list.length})`
        )}
      </h3>
      {open && list.length === 0 && <p class="muted small">{translate('stations.skills.empty')}</p>}
      {open && list.length > 0 && <div class="skill-grid">{list.map(cardView)}</div>}
    </div>
  );

  return (
    <section class="agent-panel skills-station">
      <input
        class="text-input skill-filter"
        value={filter}
        placeholder={translate('stations.skills.filter')}
        onInput={(e) => setFilter(e.currentTarget.value)}
      />
      <StatusLine status={status} />
      {loadError && <p class="status err agent-panel-error">{loadError}</p>}
      {!loadError && skills === undefined && <p class="muted agent-panel-loading">{translate('stations.skills.loading')}</p>}
      {skills !== undefined && (
        <>
          {section('user', own, true)}
          {runtime.length > 0 && section('hermes', runtime, runtimeOpen, () => setRuntimeOpen(!runtimeOpen))}
        </>
      )}
    </section>
  );
}
