// Stand-in for the interface until it is built into the program: shows the window's identity and
// marks the page ready once it has painted.
const status = document.querySelector('.status');
const shell = window.__QV__;
if (status) status.textContent = shell ? 'Desktop shell ready' : 'Not running inside Quorvinelda desktop';
requestAnimationFrame(() => requestAnimationFrame(() => {
  document.body.dataset.ready = '1';
}));
