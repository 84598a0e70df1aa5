// The automation station: install or open n8n, and keep its API key.
import { useEffect, useState } from 'preact/hooks';
import { translate } from '../shell/copy';
import { ensureN8nMcp, launchInstaller, openN8n, readN8nState, saveN8nKey, type N8nState } from './n8n';
import type { StationPanelProps } from './stations';

export const N8N_POLL_MS = 2000;

export function N8nPanel(props: StationPanelProps) {
  const [state, setState] = useState<N8nState | undefined>(undefined);
  const [key, setKey] = useState('');
  const [working, setWorking] = useState(false);
  const [tick, setTick] = useState(0);

  const refresh = () => setTick((t) => t + 1);

  useEffect(() => {
    let live = true;
    readN8nState().then((next) => {
      if (!live) return;
      setState(next);
      if (next.installed) void ensureN8nMcp();
    });
    return () => {
      live = false;
    };
  }, [tick]);

  // While the installer runs, look again every two seconds.
  useEffect(() => {
    if (state?.phase !== 'running') return;
    const timer = setTimeout(refresh, N8N_POLL_MS);
    return () => clearTimeout(timer);
  }, [state]);

  const act = async (work: () => Promise<void>) => {
    setWorking(true);
    try {
      await work();
    } finally {
      setWorking(false);
    }
  };

  if (state === undefined) return <p class="muted small n8n-loading">{translate('chat.thinking')}</p>;
  return (
    <div class="n8n-panel">
      {!state.installed && <p class="n8n-hint">{translate('n8n.hint_missing')}</p>}
      <div class="button-row">
        {state.installed ? (
          <button
            type="button"
            class="btn n8n-open"
            disabled={working}
            onClick={() =>
              act(async () => {
                props.setStatus?.(translate('n8n.starting'));
                props.setStatus?.(await openN8n());
              })
            }
          >
            {translate('n8n.open_browser')}
          </button>
        ) : (
          <button
            type="button"
            class="btn n8n-install"
            disabled={working}
            onClick={() =>
              act(async () => {
                props.setStatus?.(translate('n8n.installing'));
                setState({ ...state, phase: 'running' });
                await launchInstaller();
                refresh();
              })
            }
          >
            {translate('n8n.install')}
          </button>
        )}
      </div>
      {state.phase && <p class="muted small n8n-phase">{state.phase}</p>}
      <div class="button-row">
        <input
          id="n8n-key"
          class="text-input n8n-key"
          type="password"
          autocomplete="off"
          value={key}
          placeholder={translate(state.keySaved ? 'n8n.api_key_censored' : 'n8n.api_key_placeholder')}
          onInput={(e) => setKey((e.target as HTMLInputElement).value)}
        />
        <button
          type="button"
          class="btn secondary n8n-key-save"
          disabled={working}
          onClick={() =>
            act(async () => {
              const result = await saveN8nKey(key);
              if (result === undefined) return;
              props.setStatus?.(result.text);
              if (result.saved) {
                setKey('');
                refresh();
              }
            })
          }
        >
          {translate('n8n.api_key_save')}
        </button>
      </div>
      <p class="muted small">{translate('n8n.api_key_reference')}</p>
    </div>
  );
}
