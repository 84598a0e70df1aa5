// Sign-in addresses in chat messages: found, labelled and cut into runs of text and buttons.
import { SIGN_IN_HOSTS, type SignInHosts } from './sign-in-hosts';

export interface AuthLink {
  url: string;
  kind: 'composio' | 'oauth';
  host: string;
  label: string;
}

export type TextRun = { text: string } | { link: AuthLink };

const LABELS: readonly [string, string][] = [
  ['gmail', 'Gmail'],
  ['googlecalendar', 'Google Calendar'],
  ['googledrive', 'Google Drive'],
  ['googlesheets', 'Google Sheets'],
  ['slack', 'Slack'],
  ['github', 'GitHub'],
  ['notion', 'Notion'],
  ['dropbox', 'Dropbox'],
  ['outlook', 'Outlook'],
  ['twitter', 'X'],
  ['instagram', 'Instagram'],
  ['supabase', 'Supabase'],
];

const ADDRESS = /https?:\/\/[^\s<>"')）\]】]+/gi;
const TRAILING = /[.,;:!?。、\s]+$/;
const OAUTH_PATH = /oauth|authorize|signin|accountchooser|login\/oauth|client_id=/;

function isConnectHost(host: string, hosts: SignInHosts): boolean {
  const domain = hosts.connectDomain.toLowerCase();
  return host === hosts.connectHost.toLowerCase() || host === domain || host.endsWith(`.${domain}`);
}

export function detect_auth_link(text: string, hosts: SignInHosts = SIGN_IN_HOSTS): AuthLink[] {
  const source = text ?? '';
  const lowered = source.toLowerCase();
  const found: AuthLink[] = [];
  for (const match of source.matchAll(ADDRESS)) {
    const url = match[0].trim().replace(TRAILING, '');
    let parsed: URL;
    try {
      parsed = new URL(url);
    } catch {
      continue;
    }
    if (parsed.protocol !== 'https:') continue;
    const host = parsed.hostname.toLowerCase();
    const composio = isConnectHost(host, hosts);
    const oauth =
      !composio &&
      hosts.oauthHosts.some((h) => h.toLowerCase() === host) &&
      OAUTH_PATH.test((parsed.pathname + parsed.search).toLowerCase());
    if (!composio && !oauth) continue;
    if (found.some((l) => l.url === url)) continue;
    const haystack = `${lowered} ${url.toLowerCase()}`;
    const label = LABELS.find(([key]) => haystack.includes(key))?.[1] ?? (composio ? 'Composio' : 'OAuth');
    found.push({ url, kind: composio ? 'composio' : 'oauth', host, label });
  }
  return found;
}

export function auth_text_runs(text: string, hosts: SignInHosts = SIGN_IN_HOSTS): TextRun[] {
  const links = detect_auth_link(text, hosts);
  if (links.length === 0) return [{ text }];
  const runs: TextRun[] = [];
  let at = 0;
  for (const link of links) {
    const found = text.indexOf(link.url, at);
    if (found < 0) continue;
    if (found > at) runs.push({ text: text.slice(at, found) });
    runs.push({ link });
    at = found + link.url.length;
  }
  if (at < text.length) runs.push({ text: text.slice(at) });
  return runs;
}
