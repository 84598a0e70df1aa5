import { render } from 'preact';
import { preloadOfficeFaces } from './shell/fonts';
import './shell/styles.css';
import './cloud/theme.css';
import { App } from './shell/App';
import { runAppAudit } from './shell/audit';
import { registerAppModules } from './shell/register';

preloadOfficeFaces();
runAppAudit(registerAppModules);
render(<App />, document.getElementById('root')!);
