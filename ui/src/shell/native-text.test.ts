import { afterEach, describe, expect, it } from 'vitest';
import { errorText } from './bridge';
import { setLocale, translate } from './copy';
import { nativeText } from './native-text';

afterEach(() => setLocale('en'));

// Native text, then what is shown: a copy key with its arguments, and the native detail after the
// language's colon when there is one.
const KNOWN: [native: string, key: string, args: string[], detail: string][] = [
  ['無法連線至雲端：Could not resolve host: cloud.example', 'errors.cloud_unreachable', [], 'Could not resolve host: cloud.example'],
  ['Hermes 尚未安裝', 'setup.phase_need_install', [], ''],
  ['找不到 hermes-agent venv python', 'setup.phase_need_install', [], ''],
  ['master config.yaml 不存在', 'runtime.hermes_not_configured', [], ''],
  ['請至少填寫一項設定', 'stations.it.one_setting_required', [], ''],
  ['Agent 名稱無效', 'stations.hr_onboard.err_name', [], ''],
  ['Agent 已存在：profiles/bea', 'stations.hr_onboard.err_exists', ['bea'], ''],
  ['start_all_hidden.sh · 移除 bea gateway', 'stations.hr_dismiss.startup_lines', ['start_all_hidden.sh', 'bea'], ''],
  ['無法刪除 profile：/h/profiles/bea: Device or resource busy', 'stations.hr_dismiss.impact_kinds.hermes_profile', [], '/h/profiles/bea: Device or resource busy'],
  ['無法更新 agents_registry.json：disk full', 'stations.hr_dismiss.impact_kinds.registry', [], 'disk full'],
  ['無法開啟登入 callback :39147（可能被其他程式使用）: Address in use', 'errors.login_start_failed', [], '127.0.0.1:39147 · Address in use'],
];

describe('native texts on screen', () => {
  it.each(['en', 'zh-TW'])('a known native text shows as the copy text in %s', (locale) => {
    setLocale(locale);
    const colon = locale === 'en' ? ': ' : '：';
    for (const [native, key, args, detail] of KNOWN) {
      const shown = translate(key, ...args) + (detail ? colon + detail : '');
      expect(nativeText(native), native).toBe(shown);
    }
  });

  it('shows any other text as it came, and maps rejections the same way', () => {
    setLocale('en');
    for (const text of ['gateway_timeout', 'port 8642 is in use by another program (pid 7)', '未知的錯誤', '']) {
      expect(nativeText(text)).toBe(text);
    }
    expect(errorText(new Error('無法連線至雲端：timed out'))).toBe(`${translate('errors.cloud_unreachable')}: timed out`);
    expect(errorText('Hermes 尚未安裝')).toBe(translate('setup.phase_need_install'));
  });
});
