// A page that shows the pet stage alone, for the end-to-end tests: `window.stage.set({...})`
// gives the stage new inputs (working, meditating, characterId, clothes, accessories).
import { render } from 'preact';
import { PetStage, type PetStageProps } from '../../../ui/src/pet/PetStage';
import '../../../ui/src/shell/styles.css';

let props: PetStageProps = { characterId: 'zeltro_mascot', working: false, meditating: false };
const root = document.getElementById('stage-root')!;
const draw = () => render(<PetStage {...props} />, root);

(window as unknown as { stage: object }).stage = {
  set(next: Partial<PetStageProps>) {
    props = { ...props, ...next };
    draw();
  },
};
draw();
