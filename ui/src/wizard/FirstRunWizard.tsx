import { isDesktopShell } from '../shell/bridge';
import { currentLocale, translate } from '../shell/copy';

export interface FirstRunWizardProps {
  onLocale: (locale: string) => void;
  onFinished: () => void;
}

/** The first-run overlay: the welcome, the language choice and where set-up continues. */
export function FirstRunWizard(props: FirstRunWizardProps) {
  const locale = currentLocale();
  return (
    <div class="wizard-overlay" role="dialog" aria-modal="true" aria-labelledby="wizard-title">
      <div class="wizard-card">
        <img class="wizard-logo" src="/assets/ui/app-logo.png" alt="" />
        <h1 id="wizard-title">{translate('setup.title')}</h1>
        <p class="muted">{translate('setup.step_tos')}</p>
        <label class="field-label">{translate('setup.language')}</label>
        <div class="button-row">
          <button type="button" class={locale === 'zh-TW' ? 'btn' : 'btn secondary'} onClick={() => props.onLocale('zh-TW')}>
            繁體中文
          </button>
          <button type="button" class={locale === 'en' ? 'btn' : 'btn secondary'} onClick={() => props.onLocale('en')}>
            English
          </button>
        </div>
        <div class="wizard-note">
          <p>{isDesktopShell() ? translate('placeholder.note') : translate('setup.desktop_only')}</p>
        </div>
      </div>
    </div>
  );
}
