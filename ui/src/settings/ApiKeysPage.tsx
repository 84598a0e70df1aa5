import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../shell/bridge';
import { translate, translateOrEmpty } from '../shell/copy';
import { ApiKeyEyeButton } from './ApiKeySecretField';
import type { StatusKind } from './context';
import { PageToolbar } from './PageToolbar';
import {
  deleteManagedKey,
  keyGroupOrder,
  listManagedKeys,
  rememberKeyFields,
  revealManagedKey,
  writeManagedKey,
  type KeyReply,
  type ManagedKeyEntry,
} from './keys';

export interface ApiKeysPageProps {
  onStatus: (text: string, kind: StatusKind) => void;
  onClose?: () => void;
}

/** The key's name in the copy table, else its own label, else the key. */
export function keyDisplayName(entry: ManagedKeyEntry): string {
  return translateOrEmpty(`api_keys.keys.${entry.envKey}`) || entry.label || entry.envKey;
}

type TextMap = Record<string, string>;

const without = (map: TextMap, key: string): TextMap => {
  const next = { ...map };
  delete next[key];
  return next;
};

/** Lists the runtime's secret keys by group and writes, reveals, deletes and adds them. */
export function ApiKeysPage(props: ApiKeysPageProps) {
  const [entries, setEntries] = useState<ManagedKeyEntry[]>([]);
  // Until the first list answers, the page says it is loading rather than showing no keys.
  const [listed, setListed] = useState(false);
  const [pending, setPending] = useState<TextMap>({});
  const [revealed, setRevealed] = useState<TextMap>({});
  const [busy, setBusyState] = useState(false);
  // One action at a time: a card's blur and its Write button can both fire for one edit, and each
  // would otherwise ask the native confirmation again.
  const busyRef = useRef(false);
  const setBusy = (on: boolean) => {
    busyRef.current = on;
    setBusyState(on);
  };
  const [addKey, setAddKey] = useState('');
  const [addLabel, setAddLabel] = useState('');
  const [addValue, setAddValue] = useState('');

  /** One action at a time with the page busy; a rejection is shown with its text unchanged. */
  const run = async (failKey: string, action: () => Promise<void>) => {
    if (busyRef.current) return;
    setBusy(true);
    try {
      await action();
    } catch (e) {
      props.onStatus(translate(failKey, errorText(e)), 'err');
    } finally {
      setBusy(false);
    }
  };

  /** Lists the keys again; a rejection is reported and leaves the list as it was. */
  const reload = async () => {
    try {
      setEntries(await listManagedKeys());
    } catch (e) {
      props.onStatus(translate('api_keys.load_failed', errorText(e)), 'err');
    } finally {
      setListed(true);
    }
  };
  const load = () => run('api_keys.load_failed', reload);
  useEffect(() => {
    load();
  }, []);

  const forget = (key: string) => {
    setPending((p) => without(p, key));
    setRevealed((r) => without(r, key));
  };

  /** After a write or delete: the refusal (described) or the reloaded list and the done message. */
  const settle = async (reply: KeyReply, key: string, failKey: string, doneKey: string) => {
    if (!reply.ok) {
      props.onStatus(translate(failKey, reply.error || key), 'err');
      return;
    }
    forget(key);
    await reload();
    props.onStatus(translate(doneKey, key), 'ok');
  };

  const write = (key: string, text: string) => {
    const value = text.trim();
    if (value === '' || (key in revealed && value === revealed[key])) return;
    return run('api_keys.write_failed', async () =>
      settle(await writeManagedKey(key, value), key, 'api_keys.write_failed', 'api_keys.saved'),
    );
  };

  const toggleReveal = (entry: ManagedKeyEntry) => {
    const key = entry.envKey;
    if (key in revealed) {
      if (pending[key] === revealed[key]) setPending((p) => without(p, key));
      setRevealed((r) => without(r, key));
      return;
    }
    if (!entry.configured) return;
    return run('api_keys.reveal_failed', async () => {
      const reply = await revealManagedKey(key);
      if (!reply.ok || reply.value === '') {
        props.onStatus(translate('api_keys.reveal_failed', reply.error || key), 'err');
        return;
      }
      setRevealed((r) => ({ ...r, [key]: reply.value }));
    });
  };

  const remove = (entry: ManagedKeyEntry) => {
    const key = entry.envKey;
    if (busyRef.current) return;
    if (!window.confirm(translate('api_keys.delete_confirm', keyDisplayName(entry)))) return;
    return run('api_keys.delete_failed', async () =>
      settle(await deleteManagedKey(key), key, 'api_keys.delete_failed', 'api_keys.deleted'),
    );
  };

  const add = () => {
    const key = addKey.trim().toUpperCase();
    const value = addValue.trim();
    if (key === '' || value === '') return;
    return run('api_keys.write_failed', async () => {
      await rememberKeyFields([{ key, label: addLabel.trim() || key, category: 'other' }]);
      const reply = await writeManagedKey(key, value);
      if (reply.ok) {
        setAddKey('');
        setAddLabel('');
        setAddValue('');
      }
      await settle(reply, key, 'api_keys.write_failed', 'api_keys.saved');
    });
  };

  const card = (entry: ManagedKeyEntry) => {
    const key = entry.envKey;
    const isRevealed = key in revealed;
    const hasPending = key in pending;
    const fieldText = () => (hasPending ? pending[key] : isRevealed ? revealed[key] : '');
    const placeholder = isRevealed
      ? ''
      : entry.configured
        ? entry.hint || translate('api_keys.placeholder_set')
        : translate('api_keys.empty_catalog_hint');
    const typed = (pending[key] ?? '').trim();
    const saveDisabled = busy || typed === '' || (isRevealed && typed === revealed[key]);
    return (
      <div class="card api-key-card" data-key={key}>
        <div class="api-key-head">
          <div class="api-key-title">
            <strong>{keyDisplayName(entry)}</strong>
            <code class="small">{key}</code>
          </div>
          {entry.configured && <span class="badge ok">{translate('api_keys.configured')}</span>}
        </div>
        <div class="api-key-secret-row">
          <input
            class="text-input"
            type={isRevealed ? 'text' : 'password'}
            autocomplete="off"
            spellcheck={false}
            disabled={busy}
            value={fieldText()}
            placeholder={placeholder}
            onInput={(e) => {
              const text = e.currentTarget.value;
              setPending((p) => ({ ...p, [key]: text }));
            }}
            onBlur={() => write(key, fieldText())}
            onKeyDown={(e) => {
              if (e.key === 'Enter') write(key, fieldText());
            }}
          />
          {entry.configured && <ApiKeyEyeButton shown={isRevealed} disabled={busy} onClick={() => toggleReveal(entry)} />}
        </div>
        <div class="button-row">
          <button type="button" class="btn small" disabled={saveDisabled} onClick={() => write(key, pending[key] ?? '')}>
            {translate('api_keys.save')}
          </button>
          {(entry.configured || !entry.catalog) && (
            <button type="button" class="btn secondary small" disabled={busy} onClick={() => remove(entry)}>
              {translate('api_keys.delete')}
            </button>
          )}
        </div>
      </div>
    );
  };

  return (
    <section class="panel api-keys-page">
      <PageToolbar
        title={`🔑 ${translate('api_keys.title')}`}
        lead={translate('api_keys.intro')}
        actionLabel={translate('sync.refresh')}
        actionDisabled={busy}
        onAction={load}
        onClose={props.onClose}
      />
      {!listed && (
        <p class="muted api-keys-loading" role="status">
          {translate('api_keys.loading')}
        </p>
      )}
      {keyGroupOrder.map((group) => {
        const members = entries.filter((e) => e.category === group);
        if (members.length === 0) return null;
        return (
          <section class="key-group" data-group={group}>
            <h3>{translate(`api_keys.group.${group}`)}</h3>
            {group === 'composio' && <p class="muted small">{translate('api_keys.composio_hint')}</p>}
            <div class="key-grid">{members.map(card)}</div>
          </section>
        );
      })}
      <section class="key-group key-add">
        <h3>{translate('api_keys.add_title')}</h3>
        <p class="muted small">{translate('api_keys.add_hint')}</p>
        <div class="card key-add-card">
          <label class="field">
            <span class="field-label">{translate('api_keys.add_key')}</span>
            <input
              class="text-input"
              type="text"
              autocomplete="off"
              spellcheck={false}
              placeholder="GITHUB_TOKEN"
              value={addKey}
              onInput={(e) => setAddKey(e.currentTarget.value)}
            />
          </label>
          <label class="field">
            <span class="field-label">{translate('api_keys.add_label')}</span>
            <input
              class="text-input"
              type="text"
              placeholder={translate('api_keys.add_label_placeholder')}
              value={addLabel}
              onInput={(e) => setAddLabel(e.currentTarget.value)}
            />
          </label>
          <label class="field wide">
            <span class="field-label">{translate('api_keys.add_value')}</span>
            <span class="api-key-secret-row">
              <input
                class="text-input"
                type="password"
                autocomplete="off"
                spellcheck={false}
                placeholder={translate('api_keys.placeholder')}
                value={addValue}
                onInput={(e) => setAddValue(e.currentTarget.value)}
              />
              <button
                type="button"
                class="btn"
                disabled={busy || addKey.trim() === '' || addValue.trim() === ''}
                onClick={add}
              >
                {translate('api_keys.add')}
              </button>
            </span>
          </label>
        </div>
      </section>
    </section>
  );
}
