// A small interactive node graph: nodes at positions joined by right-angled connectors, dragged
// nodes, a pannable background, wheel zoom, zoom buttons and an overview map.
import type { ComponentChild } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

export const NODE_W = 184;
export const NODE_H = 64;
export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 1.8;
export const GRID = 22;
export const FIT_PADDING = 0.35;
export const FIT_MS = 180;
const CORNER = 10;

export interface GraphNode {
  id: string;
  x: number;
  y: number;
  colour?: string;
  active: boolean;
  body: ComponentChild;
}

export interface GraphEdge {
  id: string;
  source: string;
  target: string;
}

export interface View {
  x: number;
  y: number;
  k: number;
}

export function clamp_zoom(k: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, k));
}

/** The view that shows the nodes in a pane, leaving a share of it as margin. */
export function fit_view(nodes: { x: number; y: number }[], width: number, height: number, padding = FIT_PADDING): View {
  if (nodes.length === 0 || width <= 0 || height <= 0) return { x: 0, y: 0, k: 1 };
  const minX = Math.min(...nodes.map((n) => n.x));
  const minY = Math.min(...nodes.map((n) => n.y));
  const maxX = Math.max(...nodes.map((n) => n.x + NODE_W));
  const maxY = Math.max(...nodes.map((n) => n.y + NODE_H));
  const k = clamp_zoom(Math.min((width * (1 - padding)) / (maxX - minX), (height * (1 - padding)) / (maxY - minY)));
  return { k, x: width / 2 - ((minX + maxX) / 2) * k, y: height / 2 - ((minY + maxY) / 2) * k };
}

/** A connector from a node's right side to a child's left side, with rounded corners. */
export function connector_path(x1: number, y1: number, x2: number, y2: number): string {
  const mid = (x1 + x2) / 2;
  const dy = y2 - y1;
  if (Math.abs(dy) < 1) return `M ${x1} ${y1} H ${x2}`;
  const r = Math.min(CORNER, Math.abs(dy) / 2, Math.abs(mid - x1));
  const s = dy > 0 ? 1 : -1;
  const dir = x2 >= x1 ? 1 : -1;
  return [
    `M ${x1} ${y1}`,
    `H ${mid - dir * r}`,
    `Q ${mid} ${y1} ${mid} ${y1 + s * r}`,
    `V ${y2 - s * r}`,
    `Q ${mid} ${y2} ${mid + dir * r} ${y2}`,
    `H ${x2}`,
  ].join(' ');
}

/** The overview map's size: the pane's proportions fitted into 128 by 128, at least 64 by 48. */
export function minimap_size(width: number, height: number): { w: number; h: number } {
  if (width <= 0 || height <= 0) return { w: 128, h: 96 };
  const scale = 128 / Math.max(width, height);
  return { w: Math.max(64, Math.round(width * scale)), h: Math.max(48, Math.round(height * scale)) };
}

type Drag =
  | { kind: 'node'; id: string; startX: number; startY: number; nodeX: number; nodeY: number; moved: boolean }
  | { kind: 'pan'; startX: number; startY: number; view: View };

export interface NodeGraphProps {
  nodes: GraphNode[];
  edges: GraphEdge[];
  onNodeClick: (id: string) => void;
  onNodeMove: (id: string, x: number, y: number) => void;
}

export function NodeGraph(props: NodeGraphProps) {
  const pane = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ w: 0, h: 0 });
  const [view, setView] = useState<View>({ x: 0, y: 0, k: 1 });
  const [dragPos, setDragPos] = useState<Record<string, { x: number; y: number }>>({});
  const drag = useRef<Drag | null>(null);
  const fitted = useRef(false);
  const hadNodes = useRef(props.nodes.length > 0);

  useLayoutEffect(() => {
    const el = pane.current;
    if (!el) return;
    const measure = () => setSize({ w: el.clientWidth, h: el.clientHeight });
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // With one or two nodes the view fits them at first; the first node of an empty canvas glides in.
  useEffect(() => {
    if (size.w === 0) return;
    const n = props.nodes.length;
    if (!fitted.current && n > 0 && n <= 2) {
      fitted.current = true;
      const target = fit_view(props.nodes, size.w, size.h);
      if (hadNodes.current) setView(target);
      else animateTo(target);
    }
    if (n === 0) {
      fitted.current = false;
      hadNodes.current = false;
    }
  }, [props.nodes.length, size.w, size.h]);

  const animateTo = (target: View) => {
    const from = view;
    const start = performance.now();
    const step = (now: number) => {
      const t = Math.min(1, (now - start) / FIT_MS);
      setView({ x: from.x + (target.x - from.x) * t, y: from.y + (target.y - from.y) * t, k: from.k + (target.k - from.k) * t });
      if (t < 1) requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  };

  const zoomAt = (factor: number, cx = size.w / 2, cy = size.h / 2) => {
    setView((v) => {
      const k = clamp_zoom(v.k * factor);
      return { k, x: cx - ((cx - v.x) * k) / v.k, y: cy - ((cy - v.y) * k) / v.k };
    });
  };

  const onWheel = (e: WheelEvent) => {
    e.preventDefault();
    const rect = pane.current!.getBoundingClientRect();
    zoomAt(Math.exp(-e.deltaY * 0.0015), e.clientX - rect.left, e.clientY - rect.top);
  };

  const onPointerDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    const target = e.target as Element;
    if (target.closest('button, input, .graph-controls, .graph-minimap')) return;
    const nodeEl = target.closest('[data-node-id]') as HTMLElement | null;
    if (nodeEl) {
      const node = props.nodes.find((n) => n.id === nodeEl.dataset.nodeId);
      if (!node) return;
      drag.current = { kind: 'node', id: node.id, startX: e.clientX, startY: e.clientY, nodeX: node.x, nodeY: node.y, moved: false };
    } else {
      drag.current = { kind: 'pan', startX: e.clientX, startY: e.clientY, view };
    }
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
  };

  const onPointerMove = (e: PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const dx = e.clientX - d.startX;
    const dy = e.clientY - d.startY;
    if (d.kind === 'pan') return setView({ ...d.view, x: d.view.x + dx, y: d.view.y + dy });
    if (!d.moved && Math.abs(dx) + Math.abs(dy) < 4) return;
    d.moved = true;
    setDragPos({ [d.id]: { x: d.nodeX + dx / view.k, y: d.nodeY + dy / view.k } });
  };

  const onPointerUp = () => {
    const d = drag.current;
    drag.current = null;
    if (!d || d.kind !== 'node') return;
    if (d.moved) {
      const p = dragPos[d.id];
      if (p) props.onNodeMove(d.id, Math.round(p.x), Math.round(p.y));
    } else props.onNodeClick(d.id);
    setDragPos({});
  };

  const at = (n: GraphNode) => dragPos[n.id] ?? { x: n.x, y: n.y };
  const byId = new Map(props.nodes.map((n) => [n.id, n]));
  const mini = minimap_size(size.w, size.h);
  const placed = props.nodes.map((n) => ({ ...n, ...at(n) }));
  const bounds = placed.length
    ? {
        minX: Math.min(...placed.map((n) => n.x), -view.x / view.k),
        minY: Math.min(...placed.map((n) => n.y), -view.y / view.k),
        maxX: Math.max(...placed.map((n) => n.x + NODE_W), (size.w - view.x) / view.k),
        maxY: Math.max(...placed.map((n) => n.y + NODE_H), (size.h - view.y) / view.k),
      }
    : null;
  const miniScale = bounds ? Math.min(mini.w / (bounds.maxX - bounds.minX), mini.h / (bounds.maxY - bounds.minY)) : 1;
  const panFromMinimap = (e: PointerEvent) => {
    if (!bounds || (e.type === 'pointermove' && e.buttons !== 1)) return;
    const rect = (e.currentTarget as Element).getBoundingClientRect();
    const gx = bounds.minX + (e.clientX - rect.left) / miniScale;
    const gy = bounds.minY + (e.clientY - rect.top) / miniScale;
    setView((v) => ({ ...v, x: size.w / 2 - gx * v.k, y: size.h / 2 - gy * v.k }));
  };

  return (
    <div
      ref={pane}
      class="graph-pane"
      style={{ backgroundSize: `${GRID * view.k}px ${GRID * view.k}px`, backgroundPosition: `${view.x}px ${view.y}px` }}
      onWheel={onWheel}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerUp}
    >
      <div class="graph-layer" style={{ transform: `translate(${view.x}px, ${view.y}px) scale(${view.k})` }}>
        <svg class="graph-edges" width="1" height="1" overflow="visible">
          {props.edges.map((e) => {
            const s = byId.get(e.source);
            const t = byId.get(e.target);
            if (!s || !t) return null;
            const a = at(s);
            const b = at(t);
            return <path key={e.id} d={connector_path(a.x + NODE_W, a.y + NODE_H / 2, b.x, b.y + NODE_H / 2)} />;
          })}
        </svg>
        {props.nodes.map((n) => {
          const p = at(n);
          return (
            <div
              key={n.id}
              data-node-id={n.id}
              class={`graph-node${n.active ? ' active' : ''}`}
              style={{ left: `${p.x}px`, top: `${p.y}px`, width: `${NODE_W}px`, height: `${NODE_H}px`, ...(n.colour ? { '--node-colour': n.colour } : {}) }}
            >
              {n.body}
            </div>
          );
        })}
      </div>
      <div class="graph-controls">
        <button type="button" onClick={() => zoomAt(1.2)}>
          +
        </button>
        <button type="button" onClick={() => zoomAt(1 / 1.2)}>
          −
        </button>
        <button type="button" onClick={() => setView(fit_view(props.nodes, size.w, size.h, 0.1))}>
          ⤢
        </button>
      </div>
      {bounds && (
        <svg
          class="graph-minimap"
          width={mini.w}
          height={mini.h}
          onPointerDown={panFromMinimap}
          onPointerMove={panFromMinimap}
          onWheel={(e) => {
            e.preventDefault();
            e.stopPropagation();
            zoomAt(Math.exp(-e.deltaY * 0.0015));
          }}
        >
          {placed.map((n) => (
            <rect
              x={(n.x - bounds.minX) * miniScale}
              y={(n.y - bounds.minY) * miniScale}
              width={NODE_W * miniScale}
              height={NODE_H * miniScale}
              rx={2}
              fill={n.colour ?? 'var(--office-accent)'}
            />
          ))}
          <rect
            class="graph-minimap-view"
            x={(-view.x / view.k - bounds.minX) * miniScale}
            y={(-view.y / view.k - bounds.minY) * miniScale}
            width={(size.w / view.k) * miniScale}
            height={(size.h / view.k) * miniScale}
          />
        </svg>
      )}
    </div>
  );
}
