// Text measures the assessment uses on persona, memory and skill files: list and key-value lines,
// tokens and similarity, executable steps, failure notes, and the two quality scores (memory and
// skill) an agent is asked to reach.

export const clamp100 = (x: number): number => Math.min(100, Math.max(0, Number.isFinite(x) ? x : 0));
export const round1 = (x: number): number => Math.round(x * 10) / 10;
export const saturate = (x: number, k: number): number => (x <= 0 ? 0 : clamp100(100 * (1 - Math.exp(-x / k))));

/** Length in characters (code points), so that a CJK or emoji text counts what a reader sees. */
export const charCount = (t: string): number => {
  let n = 0;
  for (const _ of t) n++;
  return n;
};

const linesOf = (t: string): string[] => t.replace(/\r\n?/g, '\n').split('\n');
const hasAny = (text: string, words: readonly string[]): boolean => words.some((w) => text.includes(w));

export function headerCount(t: string): number {
  return linesOf(t).filter((l) => {
    const s = l.trim();
    return s.startsWith('#') && s.length > 1;
  }).length;
}

const BULLETS = ['- ', '* ', '·', '◆', '•'];

/** The item text of a list line, or undefined when the line is not one. */
export function listItem(line: string): string | undefined {
  const s = line.trim();
  if (s === '') return undefined;
  const bullet = BULLETS.find((b) => s.startsWith(b));
  if (bullet) return s.slice(bullet.length).trim();
  const numbered = /^[0-9]+[.)、]/.exec(s);
  if (numbered && s.length >= 2) return s.slice(numbered[0].length).trim();
  return undefined;
}

const KEY_VALUE = /^[-*]\s+[A-Za-z_][A-Za-z0-9_]{0,63}\s*:\s*\S/;
export const isKeyValueLine = (line: string): boolean => KEY_VALUE.test(line.trim());
const keyValueCount = (t: string): number => linesOf(t).filter(isKeyValueLine).length;

export function tokens(t: string): Set<string> {
  const out = new Set<string>();
  let run = '';
  const end = () => {
    if (run.length >= 2) out.add(run);
    run = '';
  };
  for (const ch of t.toLowerCase()) {
    if (/[a-z0-9_-]/.test(ch)) {
      run += ch;
      continue;
    }
    end();
    const code = ch.codePointAt(0) ?? 0;
    if (code >= 0x4e00 && code <= 0x9fff) out.add(ch);
  }
  end();
  return out;
}

export function similarity(a: string, b: string): number {
  const ta = tokens(a);
  const tb = tokens(b);
  if (ta.size === 0 && tb.size === 0) return 1;
  if (ta.size === 0 || tb.size === 0) return 0;
  let shared = 0;
  for (const x of ta) if (tb.has(x)) shared++;
  return shared / (ta.size + tb.size - shared);
}

export function uniqueness(t: string): number {
  const items = linesOf(t)
    .map((l) => l.trim())
    .filter((s) => s.startsWith('- ') || s.startsWith('* '))
    .map((s) => s.slice(2).trim())
    .filter((s) => charCount(s) >= 8)
    .slice(0, 40);
  if (items.length < 2) return 100;
  let pairs = 0;
  let similar = 0;
  for (let i = 0; i < items.length; i++) {
    for (let k = i + 1; k < items.length; k++) {
      pairs++;
      if (similarity(items[i], items[k]) >= 0.7) similar++;
    }
  }
  return clamp100(100 * (1 - similar / pairs));
}

const ACTION_VERBS = [
  '開啟', '打開', '讀取', '讀入', '寫入', '寫出', '呼叫', '調用', '請求', '檢查', '比對', '驗證', '建立', '創建', '刪除',
  '更新', '儲存', '保存', '執行', '送出', '上傳', '下載', '搜尋', '解析', '轉換', '回報', '重試', '安裝', '設定', '配置',
  '複製', '移動', '合併', '排序', '渲染', '排程', '匯出', '匯入', '重啟', '綁定', '授權', 'open', 'read', 'write', 'call',
  'check', 'verify', 'create', 'delete', 'update', 'save', 'run', 'send', 'upload', 'download', 'parse', 'fetch', 'post',
  'get', 'put', 'install', 'merge', 'export', 'import', 'restart', 'bind', 'render', 'schedule',
];
const CONCRETE_WORDS = [
  '.md', '.json', '.yaml', '.yml', '.env', '.py', '.ts', '.gd', '.sh', '.ps1', 'http://', 'https://', 'api', 'endpoint',
  'skill.md', 'memory.md', 'soul.md', '檔案', '目錄', '路徑', '欄位', '指令', '命令', '工具', 'tool', 'cli', 'brew', 'memo',
  'curl', 'npm', 'pip', 'docker', 'payload', 'header', 'token', '/', '\\', '`', '--', '$',
];
const FAILURE_HEADERS = [
  '注意', '失敗', '錯誤', '邊界', '重試', 'troubleshooting', 'failure', 'error', 'fallback', 'when things go wrong',
  '常見問題', 'faq', 'debug',
];

const listItems = (t: string): string[] =>
  linesOf(t)
    .map(listItem)
    .filter((x): x is string => x !== undefined);

export function executableSteps(t: string): number {
  return listItems(t).filter((item) => {
    const lower = item.toLowerCase();
    return charCount(item) >= 6 && hasAny(lower, ACTION_VERBS) && hasAny(lower, CONCRETE_WORDS);
  }).length;
}

export function failureItems(t: string): number {
  let inside = false;
  let count = 0;
  for (const line of linesOf(t)) {
    const s = line.trim();
    if (s.startsWith('#')) {
      inside = hasAny(s.toLowerCase(), FAILURE_HEADERS);
      continue;
    }
    const item = inside ? listItem(line) : undefined;
    if (item !== undefined && charCount(item) >= 4) count++;
  }
  return count;
}

export function specificitySignals(t: string): number {
  const l = t.toLowerCase();
  const groups: readonly (readonly string[])[] = [
    ['.md', '.json', '.yaml', '.yml', '.env', '.py', '.ts', '.gd'],
    ['/', '\\'],
    ['http://', 'https://', 'api', 'endpoint'],
    ['tool', '指令', '命令', 'cli', '欄位', '檔案', '目錄'],
    ['`'],
  ];
  return groups.filter((g) => hasAny(l, g)).length;
}

export function sectionCount(t: string): number {
  const l = t.toLowerCase();
  const groups: readonly (readonly string[])[] = [
    ['用途', 'purpose', 'goal', '何時用'],
    ['輸入', 'input', 'prerequisites'],
    ['輸出', 'output', '回傳'],
    ['步驟', 'steps', 'procedure'],
    ['範例', 'example', 'sample'],
    ['失敗', 'failure', '注意', 'troubleshooting', '錯誤'],
  ];
  return groups.filter((g) => hasAny(l, g)).length;
}

export function runbookShaped(t: string): boolean {
  const l = t.toLowerCase();
  const purpose = hasAny(l, ['## 用途', '## purpose', '用途／目標']);
  const io = hasAny(l, ['## 輸入', '## 輸出', '## input', '## output']);
  const steps = hasAny(l, ['## 步驟', '## steps']);
  return (purpose && io) || (steps && executableSteps(t) >= 3);
}

const CONSTRAINT_WORDS = [
  '永遠', '禁止', '必須', '不要', '勿', '規則', '坑', 'gotcha', 'always', 'never', 'must', 'prefer', 'mandatory', 'required',
  '不要假設', 'verify', '不可', '只能', '預設', 'first-choice', 'fallback', 'workaround', '注意：', '注意:',
];

function constraintHits(lower: string): number {
  let count = 0;
  for (const word of CONSTRAINT_WORDS) {
    let at = lower.indexOf(word);
    while (at >= 0 && count < 24) {
      count++;
      at = lower.indexOf(word, at + word.length);
    }
    if (count >= 24) break;
  }
  return count;
}

function memorySignals(t: string, lower: string): number {
  const groups: readonly (readonly string[])[] = [
    ['.md', '.json', '.yaml', '.yml', '.env', '.py', '.ts', '.gd', '.xlsx', '.png', '.jpg'],
    ['/', '\\', 'c:'],
    ['http://', 'https://', '127.0.0.1', 'localhost', 'endpoint', 'api'],
    ['.env', 'api_key', 'apikey', 'token', 'provider', 'model=', 'model:', 'dashscope', 'composio', 'supabase', 'discord', 'notion'],
    ['error', '429', '401', '403', '404', 'timeout', '失敗', '錯誤', 'exception'],
    ['#', 'channel', 'id:', 'md5', 'port', ':8642', ':8742'],
    ['"', '「', '`'],
  ];
  return groups.filter((g) => hasAny(lower, g)).length + (keyValueCount(t) >= 1 ? 1 : 0);
}

/** Memory quality: how scannable, binding, concrete and non-repetitive a memory file is. */
export function memoryQuality(text: string): number {
  const t = text.trim();
  if (t === '') return 0;
  const lower = t.toLowerCase();
  const runbook = runbookShaped(t);
  const kv = keyValueCount(t);

  let entries = 0;
  let short = 0;
  let long = 0;
  for (const line of linesOf(t)) {
    const s = line.trim();
    const item = listItem(s);
    const m = item !== undefined ? item : !s.startsWith('#') && charCount(s) >= 12 ? s : undefined;
    if (m === undefined || charCount(m) < 8) continue;
    entries++;
    if (charCount(m) <= 220) short++;
    if (charCount(m) > 400) long++;
  }

  const headers = headerCount(t);
  let scannable = headers >= 2 ? 26 : headers === 1 ? 16 : 0;
  scannable += entries >= 8 ? 34 : entries >= 4 ? 26 : entries >= 2 ? 16 : entries >= 1 ? 8 : 0;
  if (entries > 0) scannable += short / entries >= 0.7 ? 24 : short / entries >= 0.4 ? 12 : 0;
  scannable += kv >= 3 ? 16 : kv >= 1 ? 8 : 0;
  if (long >= 3) scannable = Math.min(scannable, 55);
  if (runbook) scannable = Math.min(scannable, 40);
  scannable = clamp100(scannable);

  const hits = constraintHits(lower);
  let constraints = hits >= 6 ? 100 : hits >= 3 ? 78 : hits >= 1 ? 52 : entries >= 3 ? 28 : 0;
  if (runbook) constraints = Math.min(constraints, 45);

  const signals = memorySignals(t, lower);
  let concrete = [0, 28, 50, 70, 85, 100][Math.min(5, signals)];
  if (charCount(t) > 200 && signals === 0) {
    concrete = 0;
    constraints = Math.min(constraints, 35);
  }
  if (kv >= 3) concrete = Math.min(100, concrete + 8);
  if (runbook) concrete = Math.min(concrete, 50);

  return clamp100(0.25 * scannable + 0.3 * constraints + 0.3 * concrete + 0.15 * uniqueness(t));
}

const PURPOSE_WORDS = ['用途', '目標', '目的', 'description', 'purpose', 'goal', '何時用', 'when to use', '解決'];
const EXAMPLE_WORDS = ['範例', '例如', 'example', 'e.g.', '舉例', 'sample', 'quick reference'];
const IO_WORDS = ['輸入', '輸出', 'input', 'output', '回傳', '參數', 'payload', 'response', 'prerequisites'];
const BOUND_WORDS = [
  '邊界', '條件', '限制', 'timeout', '超時', '空值', '權限', 'optional', 'required', '必要', '可選', 'when not to use', 'bounds',
];

/** Skill quality: structure, executable steps and specific detail of a skill file. */
export function skillQuality(text: string): number {
  const t = text.trim();
  if (t === '') return 0;
  const l = t.toLowerCase();
  const steps = executableSteps(t);
  const failures = failureItems(t);
  const signals = specificitySignals(t);
  const kv = keyValueCount(t);
  const sections = sectionCount(t);
  const headers = headerCount(t);
  const lines = linesOf(t);

  let structure = (l.includes('name:') ? 10 : 0) + (l.includes('description:') ? 10 : 0);
  if (t.startsWith('#') || l.includes('name:') || l.includes('title:') || lines.some((x) => x.startsWith('#'))) {
    structure += 12;
  }
  structure += hasAny(l, PURPOSE_WORDS) ? 12 : headers >= 2 ? 6 : 0;
  structure += sections >= 5 ? 16 : sections >= 3 ? 10 : sections >= 1 ? 4 : 0;
  if (steps >= 3) structure += 22;
  else if (steps === 2) structure += 12;
  else if (steps === 1) structure += 6;
  else if (listItems(t).length >= 3) structure += 4;
  structure += failures >= 2 ? 18 : failures === 1 ? 8 : 0;
  structure = clamp100(structure);

  let executable = steps >= 6 ? 50 : steps >= 3 ? 42 : steps === 2 ? 26 : steps === 1 ? 12 : 0;
  if (signals >= 4 && steps >= 2) executable += 28;
  else if (signals >= 2 && steps >= 1) executable += 16;
  else if (signals >= 1) executable += 8;
  if (steps >= 3) executable += failures >= 2 ? 14 : 6;
  executable += kv >= 2 ? 8 : kv === 1 ? 4 : 0;
  if (charCount(t) > 200 && steps === 0) executable = Math.min(executable, 12);
  executable = clamp100(executable);

  let specific = (hasAny(l, EXAMPLE_WORDS) ? 24 : 0) + (hasAny(l, IO_WORDS) ? 28 : 0);
  specific += kv >= 4 ? 24 : kv >= 2 ? 16 : kv === 1 ? 8 : 0;
  specific += hasAny(l, BOUND_WORDS) ? 24 : failures >= 2 ? 10 : 0;
  specific = clamp100(specific);

  return clamp100(0.35 * structure + 0.35 * executable + 0.3 * specific);
}

const EFFECTIVE_WORDS = [
  '永遠', '禁止', '必須', '不要', '勿', '規則', '坑', 'always', 'never', 'must', 'prefer', 'mandatory', 'required', '不可',
  '只能', 'fallback', '注意：', '注意:', '.md', '.json', '.yaml', '.env', '.py', 'http://', 'https://', '127.0.0.1',
  'localhost', 'api', 'token', 'provider', 'error', '429', '401', 'port', 'channel', 'c:', '/', '\\', '`',
];

/** Memory lines that carry a rule, a fact with a place or a key and value. */
export function effectiveMemoryEntries(t: string): number {
  return linesOf(t).filter((line) => {
    const item = listItem(line);
    if (item === undefined) return false;
    const n = charCount(item);
    if (n < 8 || n > 400) return false;
    return isKeyValueLine(line) || hasAny(item.toLowerCase(), EFFECTIVE_WORDS);
  }).length;
}

/** A starter file that onboarding wrote and nobody has touched since. */
export function untouchedStarter(file: 'memory' | 'user_md', text: string): boolean {
  if (text === '') return true;
  if (file === 'user_md') return text.startsWith('Created from Quorvinelda') && charCount(text) < 160;
  return charCount(text) < 400 && ['## Onboarding', '- provider:', '- model:'].every((w) => text.includes(w));
}

const unquote = (v: string): string => {
  const s = v.trim();
  if (s.length >= 2 && (s[0] === '"' || s[0] === "'") && s[s.length - 1] === s[0]) return s.slice(1, -1).trim();
  return s;
};

/** A skill's title and lead line, from its front matter and its first header. */
export function skillTitleAndLead(id: string, text: string): { title: string; lead: string } {
  let title = id;
  let lead = '';
  const lines = linesOf(text);
  let i = 0;
  if ((lines[0] ?? '').trim() === '---') {
    let leadSet = false;
    for (i = 1; i < lines.length && lines[i].trim() !== '---'; i++) {
      const s = lines[i].trim();
      if (s.startsWith('name:')) title = unquote(s.slice(5)) || title;
      else if (s.startsWith('description:') && !leadSet) {
        lead = unquote(s.slice(12));
        leadSet = true;
      }
    }
    i++;
  }
  for (; i < lines.length; i++) {
    const s = lines[i].trim();
    if (s.startsWith('#')) {
      title = s.replace(/^#+/, '').trim();
      for (const next of lines.slice(i + 1, i + 8)) {
        const n = next.trim();
        if (n !== '' && !n.startsWith('#') && n !== '---') {
          lead = n;
          break;
        }
      }
      break;
    }
    if (s !== '' && s !== '---') {
      if (lead === '') lead = s;
      break;
    }
  }
  return { title, lead: Array.from(lead).slice(0, 240).join('') };
}

const OWN_SERVERS = ['quorvinelda_composio', 'quorvinelda_n8n', 'n8n'];
const SERVER_FIELDS = ['command', 'args', 'env', 'url', 'headers', 'cwd', 'timeout'];

/** The user's MCP servers named in config.yaml (the program's own are not counted). */
export function mcpServerNames(configYaml: string): string[] {
  const names: string[] = [];
  let base = -1;
  for (const raw of linesOf(configYaml)) {
    const line = raw.replace(/\t/g, '  ');
    const s = line.trim();
    if (s === '' || s.startsWith('#')) continue;
    const indent = line.length - line.trimStart().length;
    if (base >= 0 && indent <= base) base = -1;
    if (base < 0) {
      if (s.startsWith('mcp_servers:') && !s.includes('{}') && !s.includes('[]')) base = indent;
      continue;
    }
    if (indent !== base + 2 || !s.endsWith(':') || s.startsWith('-')) continue;
    const name = s.slice(0, -1).trim();
    if (name === '' || name.includes(' ') || OWN_SERVERS.includes(name) || SERVER_FIELDS.includes(name)) continue;
    if (!names.includes(name)) names.push(name);
  }
  return names;
}
