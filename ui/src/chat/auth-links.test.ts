import { describe, expect, it } from 'vitest';
import { auth_text_runs, detect_auth_link } from './auth-links';
import type { SignInHosts } from './sign-in-hosts';

const HOSTS: SignInHosts = {
  connectHost: 'connect.tools.test',
  connectDomain: 'tools.test',
  oauthHosts: ['accounts.idp.test', 'code.idp.test'],
};

const find = (text: string) => detect_auth_link(text, HOSTS).map((l) => [l.url, l.kind, l.label]);

describe('sign-in links', () => {
  it.each([
    ['client_id query, no label key', 'Open https://accounts.idp.test/o/auth?client_id=1', [['https://accounts.idp.test/o/auth?client_id=1', 'oauth', 'OAuth']]],
    ['label from the text', 'Connect gmail: https://accounts.idp.test/o/oauth2/auth?x=1', [['https://accounts.idp.test/o/oauth2/auth?x=1', 'oauth', 'Gmail']]],
    ['sign-in host without a sign-in path', 'see https://accounts.idp.test/about', []],
    ['plain http never counts', 'http://connect.tools.test/link/abc', []],
    ['connect host, trailing 。', '請開 https://connect.tools.test/link/abc。', [['https://connect.tools.test/link/abc', 'composio', 'Composio']]],
    ['host under the domain, in brackets', '(https://backend.tools.test/x/slack)', [['https://backend.tools.test/x/slack', 'composio', 'Slack']]],
    ['full-width bracket ends it', '（https://connect.tools.test/a）', [['https://connect.tools.test/a', 'composio', 'Composio']]],
    ['another host is plain text', 'https://evil.example/oauth?client_id=1', []],
    ['a look-alike host is plain text', 'https://connect.tools.test.evil.example/a', []],
    ['each address once', 'https://connect.tools.test/a and https://connect.tools.test/a', [['https://connect.tools.test/a', 'composio', 'Composio']]],
  ])('%s', (_name, text, expected) => {
    expect(find(text)).toEqual(expected);
  });

  it('cuts a message into text and link runs', () => {
    const runs = auth_text_runs('Go to https://connect.tools.test/a. Then reply.', HOSTS);
    expect(runs.map((r) => ('link' in r ? `[${r.link.url}]` : r.text))).toEqual(['Go to ', '[https://connect.tools.test/a]', '. Then reply.']);
    expect(auth_text_runs('<b>no links</b>', HOSTS)).toEqual([{ text: '<b>no links</b>' }]);
  });
});
