// The built-in sprite frame sets of the stage, four frames each, in frame order. The bundler
// gives every frame its own address ("/assets/<set>-<n>-<hash>.png").
import type { StageClips } from './character';

const files = import.meta.glob<string>('./frames/*/*.png', { eager: true, import: 'default' });

function set(folder: string): string[] {
  return Object.keys(files)
    .filter((path) => path.startsWith(`./frames/${folder}/`))
    .sort((a, b) => a.localeCompare(b, 'en', { numeric: true }))
    .map((path) => files[path]);
}

export interface FrameSets {
  idle: string[];
  walkEast: string[];
  walkWest: string[];
  chase: string[];
  catch: string[];
  mouseRun: string[];
  mouseStartled: string[];
  sleep: string[];
  wake: string[];
  bubble: string[];
  pop: string[];
}

export const builtInFrames: FrameSets = {
  idle: set('idle'),
  walkEast: set('walk-east'),
  walkWest: set('walk-west'),
  chase: set('chase'),
  catch: set('catch'),
  mouseRun: set('mouse-run'),
  mouseStartled: set('mouse-startled'),
  sleep: set('sleep'),
  wake: set('wake'),
  bubble: set('bubble'),
  pop: set('pop'),
};

/** The stage's frames: a character pack's lists in place of the idle and walking sets, each by itself. */
export function stageFrames(clips?: StageClips): FrameSets {
  return {
    ...builtInFrames,
    idle: clips?.idle.length ? clips.idle : builtInFrames.idle,
    walkEast: clips?.walkEast.length ? clips.walkEast : builtInFrames.walkEast,
    walkWest: clips?.walkWest.length ? clips.walkWest : builtInFrames.walkWest,
  };
}
