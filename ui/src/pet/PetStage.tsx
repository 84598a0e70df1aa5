// The pet stage: a strip across the side rail where the pet lives. It holds the pet (drawn from the
// rig once it has loaded, from sprite frames before that, after a rig error and for an animation
// the rig lacks), the mouse of a chase, and the thought bubble with its dream; the behaviour loop
// draws them through the operations below, once per display frame.
import { useEffect, useRef, useState } from 'preact/hooks';
import { PetBehaviour, type StageSurface } from './behaviour';
import { FrameClock } from './frame-clock';
import type { StageClips } from './character';
import { outfitCycle, rigBodySkin } from './outfit';
import { RigCharacterView, type RigHandle } from './RigCharacterView';
import { stageFrames } from './sprites';
import { StyleWriter, place } from './style-writer';
import './stage.css';

export interface PetStageProps {
  characterId: string;
  clips?: StageClips;
  working?: boolean;
  meditating?: boolean;
  clothes?: string;
  accessories?: readonly string[];
}

/** The tooltip is fixed: the catalogue of stage texts does not carry it. */
const STAGE_TOOLTIP = 'Click the dream bubble or pet to pop it';

interface Elements {
  root: HTMLDivElement;
  pet: StyleWriter;
  mouse: StyleWriter;
  wrap: StyleWriter;
  clip: StyleWriter;
  buddy: StyleWriter;
  dreamMouse: StyleWriter;
  bubble: StyleWriter;
}

export function PetStage(props: PetStageProps) {
  const root = useRef<HTMLDivElement>(null);
  const pet = useRef<HTMLImageElement>(null);
  const mouse = useRef<HTMLImageElement>(null);
  const wrap = useRef<HTMLDivElement>(null);
  const clip = useRef<HTMLDivElement>(null);
  const buddy = useRef<HTMLImageElement>(null);
  const dreamMouse = useRef<HTMLImageElement>(null);
  const bubble = useRef<HTMLImageElement>(null);
  const rig = useRef<RigHandle | null>(null);
  const rigReady = useRef(false);
  const elements = useRef<Elements | null>(null);
  const [rigEnabled, setRigEnabled] = useState(true);
  const [outfitIndex, setOutfitIndex] = useState(0);
  const flags = useRef({ working: false, meditating: false });
  const clock = useRef<FrameClock | null>(null);
  const poke = () => clock.current?.poke();
  // Input reaches the behaviour after the clock has brought it up to the moment (see `settle`).
  const input = (apply: () => void) => {
    clock.current?.settle();
    apply();
    clock.current?.poke();
  };
  useEffect(
    () =>
      input(() => {
        flags.current = { working: props.working === true, meditating: props.meditating === true };
      }),
    [props.working, props.meditating],
  );

  const frames = stageFrames(props.clips);
  const body = rigBodySkin(props.characterId);
  const fixedOutfit = props.clothes !== undefined || (props.accessories?.length ?? 0) > 0;
  const entry = outfitCycle[outfitIndex];
  const clothes = props.clothes ?? entry.clothes;
  const accessories = props.accessories?.length ? props.accessories : entry.accessories;

  const el = (): Elements => {
    if (!elements.current) {
      elements.current = {
        root: root.current!,
        pet: new StyleWriter(pet.current!),
        mouse: new StyleWriter(mouse.current!),
        wrap: new StyleWriter(wrap.current!),
        clip: new StyleWriter(clip.current!),
        buddy: new StyleWriter(buddy.current!),
        dreamMouse: new StyleWriter(dreamMouse.current!),
        bubble: new StyleWriter(bubble.current!),
      };
    }
    return elements.current;
  };

  // The behaviour loop starts over when the pet's own frames, its body or the rig's presence change.
  const restartKey = [frames.idle.join('|'), frames.walkEast.join('|'), frames.walkWest.join('|'), body, rigEnabled];
  useEffect(() => {
    const e = el();
    const size = { width: e.root.clientWidth, height: e.root.clientHeight };
    const resize =
      typeof ResizeObserver === 'undefined'
        ? null
        : new ResizeObserver(() =>
            input(() => {
              size.width = e.root.clientWidth;
              size.height = e.root.clientHeight;
            }),
          );
    resize?.observe(e.root);
    // Whether the sprite pet is what shows (its frames then count as changes).
    let sprite = true;
    const surface: StageSurface = {
      width: () => size.width,
      height: () => size.height,
      rigReady: () => rigReady.current,
      showPet(frame, mirrored, x, dx, dy, animation, restart) {
        const z = dy < 0 || dx !== 0 ? '4' : '2';
        const view = rig.current;
        const accepted = view ? view.setAnim(animation, animation !== 'catch' && animation !== 'wake', restart) : false;
        if (rigReady.current && view && view.ready() && accepted && view.hasAnim(animation)) {
          view.setPose(x, mirrored, dx, dy, 1, z);
          e.pet.set('opacity', '0');
          sprite = false;
          return;
        }
        sprite = true;
        e.pet.picture(frame);
        e.pet.set('transform', place(x + dx, dy, mirrored));
        e.pet.set('opacity', '1');
        e.pet.set('zIndex', z);
        if (rigReady.current && view) view.setPose(x, mirrored, dx, dy, 0, z);
      },
      showMouse(frame, mirrored, x, lift, visible) {
        e.mouse.picture(frame);
        e.mouse.set('transform', place(x, -lift, mirrored));
        e.mouse.set('opacity', visible ? '1' : '0');
        e.mouse.set('zIndex', lift > 8 ? '5' : '3');
      },
      hideMouse() {
        e.mouse.set('opacity', '0');
      },
      showBubble(frame) {
        e.bubble.picture(frame);
        e.bubble.set('opacity', '1');
        e.wrap.set('opacity', '1');
        e.wrap.set('pointerEvents', 'auto');
      },
      showDream(buddyFrame, buddyMirrored, buddyX, mouseFrame, mouseMirrored, mouseX, lift) {
        e.buddy.picture(buddyFrame);
        e.buddy.set('transform', place(buddyX, '0', buddyMirrored));
        e.buddy.set('opacity', '1');
        e.dreamMouse.picture(mouseFrame);
        e.dreamMouse.set('transform', place(mouseX, -lift, mouseMirrored));
        e.dreamMouse.set('opacity', '1');
      },
      clearDream() {
        e.wrap.set('opacity', '0');
        e.wrap.set('pointerEvents', 'none');
        e.wrap.set('transform', '');
        e.bubble.set('transform', '');
        for (const w of [e.clip, e.buddy, e.dreamMouse]) w.set('opacity', '0');
      },
      showDreamClip(visible) {
        e.clip.set('opacity', visible ? '1' : '0');
      },
      layoutMeditation(l) {
        const px = (v: number) => `${v}px`;
        e.wrap.set('width', px(l.bubble.size));
        e.wrap.set('height', px(l.bubble.size));
        e.wrap.set('left', px(l.bubble.left));
        e.wrap.set('bottom', px(l.bubble.bottom));
        e.wrap.set('transform', '');
        e.bubble.set('transform', 'scaleX(-1)');
        e.clip.set('width', px(l.clip.width));
        e.clip.set('height', px(l.clip.height));
        e.clip.set('left', px(l.clip.left));
        e.clip.set('top', px(l.clip.top));
        for (const [w, s] of [[e.buddy, l.buddySize], [e.dreamMouse, l.mouseSize]] as const) {
          w.set('width', px(s));
          w.set('height', px(s));
        }
      },
    };
    const behaviour = new PetBehaviour(surface, frames, () => flags.current, Math.random, performance.now());
    const c = new FrameClock((now, planned) => {
      behaviour.frame(now, planned);
      const rigNext = rig.current?.frame(now, planned) ?? Infinity;
      return Math.min(behaviour.nextChange(sprite), rigNext);
    });
    clock.current = c;
    c.start();
    const local = (ev: PointerEvent) => ev.clientX - e.root.getBoundingClientRect().left;
    const move = (ev: PointerEvent) => input(() => behaviour.pointerMove(local(ev)));
    const leave = () => input(() => behaviour.pointerLeave());
    const press = (ev: Event) =>
      input(() => {
        if (behaviour.press()) ev.stopPropagation();
      });
    e.root.addEventListener('pointerenter', move);
    e.root.addEventListener('pointermove', move);
    e.root.addEventListener('pointerleave', leave);
    e.root.addEventListener('pointerdown', press);
    wrap.current!.addEventListener('pointerdown', press);
    document.addEventListener('visibilitychange', poke);
    return () => {
      document.removeEventListener('visibilitychange', poke);
      c.stop();
      if (clock.current === c) clock.current = null;
      resize?.disconnect();
      e.root.removeEventListener('pointerenter', move);
      e.root.removeEventListener('pointermove', move);
      e.root.removeEventListener('pointerleave', leave);
      e.root.removeEventListener('pointerdown', press);
      wrap.current?.removeEventListener('pointerdown', press);
    };
  }, restartKey);

  const onDoubleClick = () => {
    if (!fixedOutfit) setOutfitIndex((i) => (i + 1) % outfitCycle.length);
  };

  return (
    <div ref={root} class={`rail-stage${props.meditating ? ' is-meditate' : ''}`} title={STAGE_TOOLTIP} onDblClick={onDoubleClick}>
      {rigEnabled && (
        <RigCharacterView
          className="rail-stage-pet rail-stage-pet-spine"
          bodySkin={body}
          clothes={clothes}
          accessories={accessories}
          handle={rig}
          onReady={() => {
            rigReady.current = true;
            el().pet.set('opacity', '0');
            poke();
          }}
          onChange={poke}
          onError={() => {
            rigReady.current = false;
            setRigEnabled(false);
            el().pet.set('opacity', '1');
          }}
        />
      )}
      {/* Each picture starts on the first frame of its set, still invisible: none is ever empty. */}
      <img ref={pet} class="rail-stage-pet" src={frames.idle[0]} alt="" draggable={false} />
      <img ref={mouse} class="rail-stage-mouse" src={frames.mouseRun[0]} alt="" draggable={false} />
      <div ref={wrap} class="rail-stage-bubble-wrap">
        <div ref={clip} class="rail-stage-dream-clip">
          <img ref={buddy} class="rail-stage-dream-buddy" src={frames.chase[0]} alt="" draggable={false} />
          <img ref={dreamMouse} class="rail-stage-dream-mouse" src={frames.mouseRun[0]} alt="" draggable={false} />
        </div>
        <img ref={bubble} class="rail-stage-bubble" src={frames.bubble[0]} alt="" draggable={false} />
      </div>
    </div>
  );
}
