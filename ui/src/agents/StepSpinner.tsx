// A turning ring for a wait. It turns in eight steps of 45 degrees, one step per timer tick (a
// turn takes 0.9 s, as the CSS rotation it replaces), and no more often: under software rendering
// a running CSS animation makes WebKit repaint with every display frame (17 % of a core over the
// office here, 40-50 % while the onboarding dialog waited on a gateway), where nine steps a
// second cost about a sixth of that.
import { useEffect, useRef } from 'preact/hooks';

const STEPS = 8;
const TURN_MS = 900;

export function StepSpinner(props: { class: string }) {
  const ring = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let step = 0;
    const tick = window.setInterval(() => {
      step = (step + 1) % STEPS;
      if (ring.current) ring.current.style.transform = `rotate(${(step * 360) / STEPS}deg)`;
    }, TURN_MS / STEPS);
    return () => window.clearInterval(tick);
  }, []);
  return <div ref={ring} class={props.class} aria-hidden="true" />;
}
