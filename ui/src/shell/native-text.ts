// The native side answers with the texts it is built to give, some of them in Chinese whatever
// language the interface shows. Where such a text is known, what the user reads is the copy
// tables' text for it in the interface's language; the native reply itself is never changed, and
// a text that is not known here is shown as it came.
import { currentLocale, translate } from './copy';

type Rule = readonly [pattern: RegExp, text: (match: RegExpExecArray) => string];

/** A copy text followed by the native detail, after the language's own colon. */
function withDetail(text: string, detail: string): string {
  if (detail.trim() === '') return text;
  return `${text}${currentLocale() === 'en' ? ': ' : '：'}${detail}`;
}

const RULES: readonly Rule[] = [
  // The cloud could not be reached (with what the transfer said).
  [/^無法連線至雲端：([\s\S]*)$/, (m) => withDetail(translate('errors.cloud_unreachable'), m[1])],
  // The runtime is not installed, or its interpreter is missing.
  [/^Hermes 尚未安裝$/, () => translate('setup.phase_need_install')],
  [/^找不到 hermes-agent venv python$/, () => translate('setup.phase_need_install')],
  [/^找不到 Hermes Python$/, () => translate('setup.phase_need_install')],
  [/^master config\.yaml 不存在$/, () => translate('runtime.hermes_not_configured')],
  // Model settings.
  [/^請至少填寫一項設定$/, () => translate('stations.it.one_setting_required')],
  // Hiring.
  [/^(?:Agent 名稱無效|Profile 名稱不可為空)$/, () => translate('stations.hr_onboard.err_name')],
  [/^Agent 已存在：profiles\/(.+)$/, (m) => translate('stations.hr_onboard.err_exists', m[1])],
  // The sign-in's loopback listener could not open its port.
  [/^無法開啟登入 callback :(\d+)（可能被其他程式使用）: ([\s\S]*)$/, (m) => withDetail(translate('errors.login_start_failed'), `127.0.0.1:${m[1]} · ${m[2]}`)],
  // Dismissal: what would go, and what could not.
  [/^(.+) · 移除 (.+) gateway$/, (m) => translate('stations.hr_dismiss.startup_lines', m[1], m[2])],
  [/^無法刪除 profile：([\s\S]*)$/, (m) => withDetail(translate('stations.hr_dismiss.impact_kinds.hermes_profile'), m[1])],
  [/^無法刪除 agent 資料：([\s\S]*)$/, (m) => withDetail(translate('stations.hr_dismiss.impact_kinds.quorvinelda_data'), m[1])],
  [/^無法更新 agents_registry\.json：([\s\S]*)$/, (m) => withDetail(translate('stations.hr_dismiss.impact_kinds.registry'), m[1])],
  [/^解僱未完成：[\s\S]*$/, () => translate('stations.hr_dismiss.failed')],
];

/** The text to show for a text the native side gave: the copy tables' text when it is a known one. */
export function nativeText(text: string): string {
  for (const [pattern, render] of RULES) {
    const match = pattern.exec(text);
    if (match) return render(match);
  }
  return text;
}
