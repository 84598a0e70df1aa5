import type { JSX } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { llmEnvKeyFor, maxTemperatureFor } from '../agents/llm';
import { ProviderModelPicker } from '../agents/ProviderModelPicker';
import { recordTermsConsent } from '../cloud/backend';
import { ApiKeySecretField } from '../settings/ApiKeySecretField';
import { callCommand, isDesktopShell } from '../shell/bridge';
import { currentLocale, translate, translateBase } from '../shell/copy';
import { DEFAULT_PROVIDER, WizardFlow, type Screen, type WizardDeps } from './flow';
import './wizard.css';

export interface FirstRunWizardProps {
  onLocale: (locale: string) => void;
  onFinished: () => void;
}

const CAPTIONS: Record<Screen, string> = { 0: 'setup.step_tos', 1: 'setup.step1', 2: 'setup.step3', 3: 'setup.step45' };

export const browserDeps: WizardDeps = {
  call: callCommand,
  isDesktop: isDesktopShell,
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  now: () => Date.now(),
  locale: currentLocale,
  recordConsent: recordTermsConsent,
};

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** Keeps keyboard focus inside the panel: Tab wraps around, and Escape closes nothing. */
function trapKeys(e: KeyboardEvent, panel: HTMLElement | null) {
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    return;
  }
  if (e.key !== 'Tab' || !panel) return;
  const items = Array.from(panel.querySelectorAll<HTMLElement>(FOCUSABLE));
  if (items.length === 0) return;
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement as HTMLElement | null;
  const inside = active !== null && panel.contains(active);
  if (e.shiftKey && (!inside || active === first)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (!inside || active === last)) {
    e.preventDefault();
    first.focus();
  }
}

/** The modal set-up that takes a new user from the terms to a running office. */
export function FirstRunWizard(props: FirstRunWizardProps) {
  const [, setTick] = useState(0);
  const flow = useMemo(() => new WizardFlow(browserDeps, () => setTick((n) => n + 1)), []);
  const panel = useRef<HTMLDivElement>(null);
  const s = flow.state;

  useEffect(() => {
    flow.detectRuntime(false);
  }, []);

  // Focus the first control of each screen, so keyboard users start where the screen starts. It
  // runs with the screen's drawing, before the next key can arrive: the button that moved on
  // stays in place as the next screen's button and would otherwise keep the focus for a moment.
  useLayoutEffect(() => {
    const first = panel.current?.querySelector<HTMLElement>(`.wizard-screen ${FOCUSABLE}`);
    (first ?? panel.current)?.focus();
  }, [s.screen]);

  // Focus that leaves the dialog (a click on the page behind, a script) comes back into it.
  useEffect(() => {
    const keepInside = (e: FocusEvent) => {
      const target = e.target as Node | null;
      if (panel.current && target && !panel.current.contains(target)) panel.current.focus();
    };
    const onKey = (e: KeyboardEvent) => trapKeys(e, panel.current);
    document.addEventListener('focusin', keepInside);
    window.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('focusin', keepInside);
      window.removeEventListener('keydown', onKey, true);
    };
  }, []);

  const locale = currentLocale();
  const provider = s.provider || DEFAULT_PROVIDER;
  const max = maxTemperatureFor(s.model, provider);
  const status = flow.statusText();
  const keep = translateBase('setup.summary_keep');

  const screens: Record<Screen, () => JSX.Element> = {
    0: () => (
      <>
        <span class="field-label">{translate('setup.language')}</span>
        <div class="button-row">
          <button type="button" class={locale === 'zh-TW' ? 'btn' : 'btn secondary'} onClick={() => props.onLocale('zh-TW')}>
            繁體中文
          </button>
          <button type="button" class={locale === 'en' ? 'btn' : 'btn secondary'} onClick={() => props.onLocale('en')}>
            English
          </button>
        </div>
        <h2 class="wizard-subtitle">{translate('setup.tos_title')}</h2>
        <div class="tos-body" tabIndex={0}>
          {translate('setup.tos_body')}
        </div>
        <label class="tos-agree">
          <input
            type="checkbox"
            checked={s.termsAgreed}
            onChange={(e) => flow.patch({ termsAgreed: e.currentTarget.checked })}
          />
          <span>{translate('setup.tos_agree')}</span>
        </label>
      </>
    ),
    1: () => (
      <>
        <p>{translateBase('setup.welcome_body')}</p>
        <label class="field">
          <span class="field-label">{translate('setup.path_label')}</span>
          <input
            class="text-input"
            type="text"
            spellcheck={false}
            value={s.enginePath}
            onInput={(e) => flow.patch({ enginePath: e.currentTarget.value })}
          />
        </label>
        <div class="button-row">
          <button type="button" class="btn secondary" onClick={() => flow.detectRuntime(false)}>
            {translate('setup.redetect')}
          </button>
          <button type="button" class="btn" disabled={s.busy || s.installing} onClick={() => flow.runInstaller()}>
            {s.installing ? translate('setup.phase_installing') : translateBase('setup.install_confirm')}
          </button>
        </div>
      </>
    ),
    2: () => (
      <>
        <p>{translateBase('setup.config_hint')}</p>
        <label class="field">
          <span class="field-label">{translateBase('setup.name_label')}</span>
          <input
            class="text-input"
            type="text"
            value={s.name}
            onInput={(e) => flow.patch({ name: e.currentTarget.value })}
          />
        </label>
        <ProviderModelPicker
          provider={s.provider}
          model={s.model}
          allowEmptyProvider
          setupLabels
          hasKey={s.hasKey}
          onProvider={(p) => flow.changeProvider(p)}
          onModel={(m) => flow.patch({ model: m })}
        />
        <div class="temp-row">
          <span class="field-label">{translateBase('setup.temp_label')}</span>
          <div class="temp-control">
            <input
              type="range"
              aria-label={translateBase('setup.temp_label')}
              min={0}
              max={max}
              step={0.01}
              value={Math.min(s.temperature, max)}
              onInput={(e) => flow.patch({ temperature: Number(e.currentTarget.value) })}
            />
            <span class="temp-value">
              {s.temperature.toFixed(2)} / {max.toFixed(1)}
            </span>
          </div>
        </div>
        <div class="field">
          <span class="field-label">{translateBase('setup.api_label')}</span>
          <ApiKeySecretField
            value={s.apiKey}
            configured={s.hasKey}
            disabled={s.busy}
            emptyPlaceholder={translateBase('setup.api_placeholder')}
            revealEnvKey={llmEnvKeyFor(provider)}
            onChange={(apiKey) => flow.patch({ apiKey })}
            onError={(message) => flow.patch({ status: () => message })}
          />
        </div>
      </>
    ),
    3: () => (
      <>
        <p>{translateBase('setup.finish_hint')}</p>
        <dl class="wizard-summary">
          {[
            ['setup.summary_name', s.name],
            ['setup.summary_path', s.enginePath || '—'],
            ['setup.summary_provider', s.provider || keep],
            ['setup.summary_model', s.model || keep],
          ].map(([label, value]) => (
            <div class="summary-line">
              <dt>{translateBase(label)}</dt> <dd>{value}</dd>
            </div>
          ))}
        </dl>
      </>
    ),
  };

  const back = () => flow.goTo((s.screen - 1) as Screen);
  const nextDisabled = [
    s.busy,
    s.busy || s.installing || (!s.engineFound && s.enginePath.trim() === ''),
    false,
    s.busy,
  ][s.screen];
  const next = [
    () => flow.acceptTerms(),
    () => flow.confirmRuntime(),
    () => flow.goTo(3),
    () => flow.finishSetup(props.onFinished),
  ][s.screen];

  return (
    <div class="wizard-overlay" role="dialog" aria-modal="true" aria-labelledby="wizard-title">
      <div class="panel wizard" ref={panel} tabIndex={-1}>
        <header class="wizard-head">
          <img class="wizard-logo" src="/assets/ui/app-logo.png" alt="" />
          <div>
            <h1 id="wizard-title">{translate('setup.title')}</h1>
            <p class="muted">{translate(CAPTIONS[s.screen])}</p>
          </div>
        </header>
        <div class={`wizard-screen screen-${s.screen}`}>{screens[s.screen]()}</div>
        {status && (
          <p class="status info" role="status">
            {status}
          </p>
        )}
        <div class="button-row wizard-actions">
          {s.screen > 0 && (
            <button type="button" class="btn secondary" onClick={back}>
              {translate('setup.back')}
            </button>
          )}
          <button type="button" class="btn" disabled={nextDisabled} onClick={next}>
            {translate(s.screen === 3 ? 'setup.finish' : 'setup.next')}
          </button>
        </div>
      </div>
    </div>
  );
}
