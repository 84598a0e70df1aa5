import { shellPage } from '../agents/pages';

export function SettingsHost(props: { page: string; onClose: () => void }) {
  const Panel = shellPage(props.page)?.Panel;
  return Panel ? <Panel onClose={props.onClose} /> : null;
}
