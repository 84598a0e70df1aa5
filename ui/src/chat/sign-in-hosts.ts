// The hosts whose addresses in a chat answer become sign-in buttons. This is the interface's part
// of the deployment record: the one place these names are set. Tests pass a record of their own.

export interface SignInHosts {
  /** The tool-connection service's connect page host. */
  connectHost: string;
  /** The tool-connection service's domain: every host under it counts as well. */
  connectDomain: string;
  /** The account providers' sign-in hosts (Google accounts, GitHub, Microsoft twice, Apple ID,
   *  Slack, Dropbox, Atlassian, Salesforce). */
  oauthHosts: readonly string[];
}

export const SIGN_IN_HOSTS: SignInHosts = {
  connectHost: 'connect.composio.dev',
  connectDomain: 'composio.dev',
  oauthHosts: [
    'accounts.google.com',
    'github.com',
    'login.microsoftonline.com',
    'login.live.com',
    'appleid.apple.com',
    'slack.com',
    'www.dropbox.com',
    'auth.atlassian.com',
    'login.salesforce.com',
  ],
};
