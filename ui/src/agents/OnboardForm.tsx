// The onboarding form of the HR station: name, model and key, personality; then the native
// onboarding with its progress dialog, the gateway wait and its retry, and the cloud registration.
import { useEffect, useRef, useState } from 'preact/hooks';
import { isSignedIn } from '../cloud/session';
import { registerAgent, reportStationFacts } from '../cloud/player';
import { ApiKeySecretField } from '../settings/ApiKeySecretField';
import { callCommand, errorText, listenEvent, type Unsubscribe } from '../shell/bridge';
import { translate } from '../shell/copy';
import { asObject, asText } from '../shell/values';
import { errorWordText } from './error-words';
import { llmEnvKeyFor, normalizeProvider, OTHER_MODEL } from './llm';
import { firstFailingPage, interfaceSlug, isOnboardStep, pageError, type OnboardStep } from './onboard';
import { OnboardDialog } from './OnboardDialog';
import { StatusLine, usePanelStatus } from './panel-status';
import type { StationPanelProps } from './stations';
import { personalityTemplates, templateTemperature } from './personality';
import { ProviderModelPicker } from './ProviderModelPicker';
import './agents.css';
import { nativeText } from '../shell/native-text';

/** How long the finished dialog stays up so the last tick can be seen. */
const DONE_PAUSE_MS = 700;

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export function OnboardForm(props: StationPanelProps) {
  const [page, setPage] = useState<1 | 2 | 3>(1);
  const [name, setName] = useState('');
  const [provider, setProvider] = useState('deepseek');
  const [model, setModel] = useState('');
  const [otherModel, setOtherModel] = useState(false);
  const [apiKey, setApiKey] = useState('');
  const [hasKey, setHasKey] = useState(false);
  const [temperature, setTemperature] = useState(0.7);
  const [soul, setSoul] = useState('');
  const [templateId, setTemplateId] = useState('');
  const [busy, setBusy] = useState(false);
  const [dialog, setDialog] = useState<{ open: boolean; step: OnboardStep; error: string }>({
    open: false,
    step: 'profile',
    error: '',
  });
  const createdId = useRef('');
  const [status, show] = usePanelStatus(props);
  // "Other" with nothing typed yet is its own refusal ("type the model name"), not a blank model.
  const form = { name, provider, model: otherModel && model.trim() === '' ? OTHER_MODEL : model, apiKey, hasKey, soul };

  useEffect(() => {
    let live = true;
    callCommand('get_it_llm_config')
      .then((raw) => {
        if (!live) return;
        const r = asObject(raw);
        setProvider(normalizeProvider(asText(r.provider)) || 'deepseek');
        setModel(asText(r.model));
        const t = r.temperature;
        setTemperature(typeof t === 'number' && Number.isFinite(t) && t >= 0 ? t : 0.7);
        setHasKey(r.has_key === true);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  const busyChange = (next: boolean) => {
    setBusy(next);
    props.onBusyChange?.(next);
  };

  const chooseProvider = async (next: string) => {
    setProvider(next);
    setHasKey(false);
    if (next === '') return;
    try {
      const r = asObject(await callCommand('get_it_llm_config', { provider: next }));
      setHasKey(r.has_key === true);
    } catch {
      setHasKey(false);
    }
  };

  const next = () => {
    const error = pageError(page, form);
    if (error) return show(translate(error), 'err');
    show('');
    setPage(page === 1 ? 2 : 3);
  };

  const pickTemplate = (id: string) => {
    const template = personalityTemplates().find((t) => t.id === id);
    if (!template) return;
    const t = templateTemperature(id, provider, model);
    setTemplateId(id);
    setSoul(template.text);
    setTemperature(t);
    show(translate('stations.hr_onboard.tpl_picked', template.name, t.toFixed(2)), 'info');
  };

  const fail = (error: string) => {
    const text = translate('stations.hr_onboard.onboard_failed', errorWordText(error));
    setDialog((d) => ({ ...d, error: text }));
    show(text, 'err');
  };

  /** The last steps once the gateway is up: cloud registration, then the shell selects the agent. */
  const finish = async (id: string, replyName: string) => {
    setDialog((d) => ({ ...d, step: 'cloud' }));
    if (isSignedIn()) {
      const displayName = replyName || name.trim() || id;
      const reply = await registerAgent(id, 'male', displayName);
      if (!reply.ok && reply.skipped !== true) {
        const why = asText(reply.error) || asText(reply.code) || '?';
        show(translate('stations.hr_onboard.cloud_failed', why), 'err');
      }
    }
    props.onProgress?.(id);
    setDialog((d) => ({ ...d, step: 'done' }));
    show(translate('stations.hr_onboard.onboard_complete', replyName || name.trim() || id), 'ok');
    await wait(DONE_PAUSE_MS);
    setDialog({ open: false, step: 'done', error: '' });
  };

  const gatewayDown = () =>
    setDialog((d) => ({ ...d, step: 'wait', error: translate('stations.hr_onboard.gateway_timeout') }));

  const probeOnline = async (id: string): Promise<boolean> => {
    try {
      return asObject(await callCommand('probe_agent_health', { agentId: id })).gateway_online === true;
    } catch {
      return false;
    }
  };

  const submit = async () => {
    const failing = firstFailingPage(form);
    if (failing) {
      setPage(failing.page);
      return show(translate(failing.error), 'err');
    }
    busyChange(true);
    setDialog({ open: true, step: 'profile', error: '' });
    show(translate('stations.hr_onboard.applying'), 'info');
    let unlisten: Unsubscribe | undefined;
    try {
      unlisten = await listenEvent('onboard-progress', (payload) => {
        const step = asObject(payload).step;
        if (isOnboardStep(step)) setDialog((d) => ({ ...d, step }));
      });
      const reply = asObject(
        await callCommand('onboard_teammate', { name, soul, provider, model, apiKey, temperature, templateId }),
      );
      if (reply.ok !== true) return fail(nativeText(asText(reply.error)));
      const id = asText(reply.id) || interfaceSlug(name);
      createdId.current = id;
      void reportStationFacts('hr_onboard').catch(() => {});
      const online = reply.gateway_online === true || (await probeOnline(id));
      if (!online) return gatewayDown();
      await finish(id, asText(reply.name));
    } catch (e) {
      fail(errorText(e));
    } finally {
      unlisten?.();
      busyChange(false);
    }
  };

  const retry = async () => {
    const id = createdId.current;
    if (!id) return;
    busyChange(true);
    setDialog((d) => ({ ...d, step: 'wait', error: '' }));
    try {
      const reply = asObject(await callCommand('ensure_profile_gateway', { slug: id }));
      const online = reply.gateway_online === true || (await probeOnline(id));
      if (!online) return gatewayDown();
      await finish(id, name.trim());
    } catch (e) {
      fail(errorText(e));
    } finally {
      busyChange(false);
    }
  };

  const closeDialog = () => {
    setDialog({ open: false, step: 'profile', error: '' });
    busyChange(false);
  };

  return (
    <section class="agent-panel onboard-form">
      <p class="muted small onboard-hint">{translate(`stations.hr_onboard.page${page}_hint`)}</p>
      {page === 1 && (
        <label class="field">
          <span class="field-label">{translate('stations.hr_onboard.name_label')}</span>
          <input
            class="text-input"
            value={name}
            disabled={busy}
            placeholder={translate('stations.hr_onboard.placeholder')}
            onInput={(e) => setName(e.currentTarget.value)}
          />
        </label>
      )}
      {page === 2 && (
        <>
          <ProviderModelPicker
            provider={provider}
            model={model}
            hasKey={hasKey}
            disabled={busy}
            onProvider={(p) => void chooseProvider(p)}
            onModel={setModel}
            onOther={setOtherModel}
          />
          <label class="field">
            <span class="field-label">{translate('stations.hr_onboard.api_key_label', llmEnvKeyFor(provider))}</span>
            <ApiKeySecretField
              value={apiKey}
              configured={hasKey}
              disabled={busy}
              emptyPlaceholder={translate('stations.it.api_placeholder')}
              revealEnvKey={llmEnvKeyFor(provider)}
              onChange={setApiKey}
              onError={(message) => show(message, 'err')}
            />
          </label>
        </>
      )}
      {page === 3 && (
        <>
          <div class="onboard-templates">
            {personalityTemplates().map((t) => (
              <button
                type="button"
                class={`btn secondary small${templateId === t.id ? ' picked' : ''}`}
                disabled={busy}
                data-template={t.id}
                onClick={() => pickTemplate(t.id)}
              >
                {t.name}
              </button>
            ))}
          </div>
          <textarea
            class="text-input onboard-soul"
            rows={10}
            value={soul}
            disabled={busy}
            placeholder={translate('stations.hr_onboard.soul_placeholder')}
            onInput={(e) => setSoul(e.currentTarget.value)}
          />
        </>
      )}
      <StatusLine status={status} />
      <div class="button-row">
        {page > 1 && (
          <button type="button" class="btn secondary" disabled={busy} onClick={() => setPage(page === 3 ? 2 : 1)}>
            {translate('stations.hr_onboard.back')}
          </button>
        )}
        {page < 3 && (
          <button type="button" class="btn" disabled={busy} onClick={next}>
            {translate('stations.hr_onboard.next')}
          </button>
        )}
        {page === 3 && (
          <button type="button" class="btn" disabled={busy} onClick={() => void submit()}>
            {translate(busy ? 'stations.hr_onboard.submitting' : 'stations.hr_onboard.submit')}
          </button>
        )}
      </div>
      {dialog.open && (
        <OnboardDialog
          name={name.trim()}
          step={dialog.step}
          error={dialog.error}
          canRetry={createdId.current !== ''}
          busy={busy}
          onRetry={() => void retry()}
          onClose={closeDialog}
        />
      )}
    </section>
  );
}
