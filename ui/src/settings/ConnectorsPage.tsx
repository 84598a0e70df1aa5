import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { featureFlag } from '../agents/flags';
import { isCloudConfigured, isSignedIn, saveCloudConfig, signedInEmail, startGoogleSignIn } from '../cloud/account';
import {
  findAuthUrl,
  cancelBrowserCallback,
  createConnectionLink,
  disconnectTool,
  listConnections,
  listToolkits,
  startComposioCallback,
  connectionsBySlug,
  toolkitLogoUrls,
  normalizeToolkits,
  type Connection,
  type Toolkit,
} from '../cloud/connectors';
import { errorText, openExternal } from '../shell/bridge';
import { translate, translateOrEmpty } from '../shell/copy';
import { asText } from '../shell/values';
import type { StatusKind } from './context';
import { PageToolbar } from './PageToolbar';

export const CALLBACK_RELOAD_MS = 1500;

/** What the backend form's address field looks like: a project reference under the backend's domain. */
const BACKEND_ADDRESS_FORM = 'https://your-project-ref.supabase.co';
const KEY_PLACEHOLDER = 'Supabase Publishable / anon key';

export type ConnectorFilter = 'all' | 'connected' | 'attention';

export interface ConnectorsPageProps {
  onStatus: (text: string, kind: StatusKind) => void;
  composioPayload: Record<string, unknown> | null;
  onClose?: () => void;
}

export function isConnected(c: Connection | undefined): boolean {
  return c !== undefined && c.status.toUpperCase() === 'ACTIVE' && !c.is_disabled;
}

export function needsAttention(c: Connection | undefined): boolean {
  return c !== undefined && !isConnected(c);
}

/** The toolkits a search and a filter leave, in the service's order; the search is plain text. */
export function shownToolkits(
  toolkits: Toolkit[],
  connections: Record<string, Connection>,
  search: string,
  filter: ConnectorFilter,
): Toolkit[] {
  const q = search.trim().toLowerCase();
  return toolkits.filter((k) => {
    if (q && !`${k.name} ${k.slug}`.toLowerCase().includes(q)) return false;
    const c = connections[k.slug];
    if (filter === 'connected') return isConnected(c);
    if (filter === 'attention') return needsAttention(c);
    return true;
  });
}

/** The toolkit's logo, trying each address in turn, then a tile with its initial. */
export function ToolkitLogo(props: { toolkit: Toolkit }) {
  const candidates = toolkitLogoUrls(props.toolkit.slug, props.toolkit.logo);
  const [index, setIndex] = useState(0);
  useEffect(() => setIndex(0), [props.toolkit.slug, props.toolkit.logo]);
  if (index < candidates.length) {
    return (
      <img class="connector-logo" src={candidates[index]} alt="" onError={() => setIndex((i) => i + 1)} />
    );
  }
  const initial = Array.from(props.toolkit.name || props.toolkit.slug)[0] ?? '';
  return (
    <span class="connector-logo tile" aria-hidden="true">
      {initial.toUpperCase()}
    </span>
  );
}

function describe(k: Toolkit): string {
  return k.description || translateOrEmpty(`connectors.toolkit.${k.slug}`) || translate('connectors.card_fallback');
}

/** Lists the tool-connection service's toolkits with their state, and connects or disconnects them. */
export function ConnectorsPage(props: ConnectorsPageProps) {
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<ConnectorFilter>('all');
  const [toolkits, setToolkits] = useState<Toolkit[]>([]);
  const [connections, setConnections] = useState<Record<string, Connection>>({});
  const [loading, setLoading] = useState(false);
  const [listError, setListError] = useState('');
  const [setupUrl, setSetupUrl] = useState('');
  const [setupKey, setSetupKey] = useState('');
  const [, setConfigRevision] = useState(0);
  const shown = useRef(true);
  const onStatus = props.onStatus;

  const signedIn = isSignedIn();
  const email = signedInEmail();
  const toolsOn = featureFlag('tools', true);

  const load = async () => {
    if (!isSignedIn()) return;
    setLoading(true);
    setListError('');
    try {
      const kits = await listToolkits();
      const items = normalizeToolkits(kits);
      setToolkits(items);
      if (!kits.ok) setListError(asText(kits.error) || translate('connectors.service_not_configured'));
      else if (items.length === 0) setListError(translate('connectors.catalog_empty'));
      const conns = await listConnections();
      if (!conns.ok) {
        onStatus(`${translate('connectors.connection_state_failed')}：${asText(conns.error)}`, 'err');
      } else {
        setConnections(connectionsBySlug(conns));
      }
      if (!kits.ok || items.length === 0) {
        onStatus(translate('connectors.fetch_failed', asText(kits.error) || translate('connectors.catalog_empty')), 'err');
      } else if (conns.ok) {
        onStatus('', 'info');
      }
    } catch (e) {
      setListError(errorText(e));
      onStatus(translate('connectors.fetch_failed', errorText(e)), 'err');
    } finally {
      setLoading(false);
    }
  };

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  // Loads when shown signed in, and again whenever the sign-in turns to a (different) user.
  useEffect(() => {
    if (signedIn) load();
  }, [signedIn, email]);

  // A completed connection: refresh now and once more a moment later, unless a newer payload
  // arrived or the page closed meanwhile.
  useEffect(() => {
    if (!props.composioPayload) return;
    let current = true;
    onStatus(translate('connectors.connected_refreshing'), 'ok');
    load().then(() => {
      setTimeout(() => {
        if (current && shown.current) load();
      }, CALLBACK_RELOAD_MS);
    });
    return () => {
      current = false;
    };
  }, [props.composioPayload]);

  const visible = useMemo(
    () => shownToolkits(toolkits, connections, search, filter),
    [toolkits, connections, search, filter],
  );
  const connectedCount = toolkits.filter((k) => isConnected(connections[k.slug])).length;

  const toggle = async (k: Toolkit) => {
    const connection = connections[k.slug];
    if (isConnected(connection)) {
      const reply = await disconnectTool(connection.id);
      if (reply.ok) onStatus(translate('connectors.disconnected', k.name), 'ok');
      else onStatus(asText(reply.error), 'err');
      await load();
      return;
    }
    const callback = await startComposioCallback();
    if (!callback.ok || !callback.callback_url) {
      onStatus(callback.error || translate('connectors.callback_failed'), 'err');
      return;
    }
    onStatus(translate('connectors.authorizing', k.name), 'info');
    const link = await createConnectionLink(k.slug, callback.callback_url);
    if (!link.ok) {
      await cancelBrowserCallback();
      onStatus(translate('connectors.authorize_failed', asText(link.error)), 'err');
      return;
    }
    const address = findAuthUrl(link);
    if (!address) {
      await cancelBrowserCallback();
      onStatus(translate('connectors.missing_auth_url'), 'err');
      return;
    }
    await openExternal(address).catch(() => {});
    onStatus(translate('connectors.authorization_opened', k.name), 'ok');
  };

  const signIn = async () => {
    const result = await startGoogleSignIn();
    if (result.ok) onStatus(translate('connectors.login_opened'), 'info');
    else onStatus(translate('connectors.login_failed', result.error ?? ''), 'err');
  };

  const saveSetup = async () => {
    if (await saveCloudConfig(setupUrl, setupKey)) {
      onStatus(translate('connectors.save_setup'), 'ok');
      setConfigRevision((r) => r + 1);
    } else {
      onStatus(translate('connectors.invalid_setup'), 'err');
    }
  };

  return (
    <section class="panel connectors-page">
      <PageToolbar
        title={`🔌 ${translate('connectors.title')}`}
        lead={toolsOn ? '' : translate('connectors.tools_disabled')}
        actionLabel={translate('connectors.refresh_tools')}
        actionDisabled={!signedIn || loading}
        onAction={load}
        onClose={props.onClose}
      />
      {isCloudConfigured() ? (
        <div class="connector-account">
          <span>
            {translate('connectors.google')}: {signedIn ? email : translate('connectors.signed_out')}
          </span>
          {!signedIn && (
            <button type="button" class="btn small" onClick={signIn}>
              {translate('connectors.sign_in')}
            </button>
          )}
        </div>
      ) : (
        <div class="card connector-setup">
          <h3>{translate('connectors.setup_title')}</h3>
          <input
            class="text-input"
            type="url"
            autocomplete="off"
            spellcheck={false}
            placeholder={BACKEND_ADDRESS_FORM}
            value={setupUrl}
            onInput={(e) => setSetupUrl(e.currentTarget.value)}
          />
          <input
            class="text-input"
            type="password"
            autocomplete="off"
            spellcheck={false}
            placeholder={KEY_PLACEHOLDER}
            value={setupKey}
            onInput={(e) => setSetupKey(e.currentTarget.value)}
          />
          <div class="button-row">
            <button type="button" class="btn" onClick={saveSetup}>
              {translate('connectors.save_setup')}
            </button>
          </div>
        </div>
      )}
      {signedIn && toolsOn && !loading && (
        <p class="muted small">{translate('connectors.loaded', toolkits.length, connectedCount)}</p>
      )}
      {signedIn && toolsOn && (
        <>
          <div class="connector-tools">
            <input
              class="text-input"
              type="search"
              placeholder={translate('connectors.search_placeholder')}
              value={search}
              onInput={(e) => setSearch(e.currentTarget.value)}
            />
            <select value={filter} onChange={(e) => setFilter(e.currentTarget.value as ConnectorFilter)}>
              <option value="all">{translate('connectors.filter_all')}</option>
              <option value="connected">{translate('connectors.filter_connected')}</option>
              <option value="attention">{translate('connectors.filter_attention')}</option>
            </select>
          </div>
          {loading && toolkits.length === 0 && <p class="muted">{translate('connectors.loading')}</p>}
          <div class="connector-grid">
            {visible.map((k) => {
              const on = isConnected(connections[k.slug]);
              return (
                <div class="card connector-card" data-slug={k.slug}>
                  <ToolkitLogo toolkit={k} />
                  <div class="connector-text">
                    <strong>{k.name}</strong>
                    <span class="muted small connector-desc">{describe(k)}</span>
                  </div>
                  <button
                    type="button"
                    class={`btn secondary connector-action${on ? ' on' : ''}`}
                    title={translate(on ? 'connectors.disconnect' : 'connectors.connect')}
                    onClick={() => toggle(k)}
                  >
                    {translate(on ? 'connectors.connected' : 'connectors.connect')}
                  </button>
                </div>
              );
            })}
          </div>
          {listError && <p class="muted">{translate('connectors.fetch_failed', listError)}</p>}
          {!loading && !listError && toolkits.length > 0 && visible.length === 0 && (
            <p class="muted">{translate('connectors.empty')}</p>
          )}
        </>
      )}
    </section>
  );
}
