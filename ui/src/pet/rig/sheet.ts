// The pose sheet: every drawing the rig's animations show with one outfit, drawn once side by
// side into one picture. The view shows a pose by moving that picture behind its canvas (a
// background position); under software rendering WebKit repaints that for a fraction of what a
// redrawn canvas costs (about 0.5 against 3.5 ms of CPU each time the pose changes). Drawings the
// sheet lacks, the in-between poses of a cross-fade, are drawn on the canvas itself.
import { Painter, type Bitmap, type DrawOp } from './draw';

export interface Pose {
  /** What the drawing puts on the canvas, as text (`drawingKey`): equal keys, equal pixels. */
  key: string;
  ops: DrawOp[];
}

export interface PoseSheet {
  bitmap: Bitmap;
  width: number;
  height: number;
  /** Each pose's top-left corner in the sheet. */
  cells: Map<string, { x: number; y: number }>;
  /** An empty cell: shown while the canvas draws a pose the sheet lacks. */
  blank: { x: number; y: number };
}

/** Draws the poses into one sheet of cells as large as the canvas, the first cell left empty. */
export function drawPoseSheet(poses: Pose[], width: number, height: number, page: unknown, makeBitmap: (width: number, height: number) => Bitmap): PoseSheet {
  const count = poses.length + 1;
  const columns = Math.max(1, Math.ceil(Math.sqrt(count)));
  const rows = Math.ceil(count / columns);
  const sheet = makeBitmap(columns * width, rows * height);
  const cell = makeBitmap(width, height);
  const painter = new Painter(cell.context, page, makeBitmap);
  const cells = new Map<string, { x: number; y: number }>();
  poses.forEach((pose, i) => {
    const x = ((i + 1) % columns) * width;
    const y = Math.floor((i + 1) / columns) * height;
    painter.invalidate();
    painter.paint(pose.ops);
    sheet.context.setTransform(1, 0, 0, 1, 0, 0);
    sheet.context.drawImage(cell.image, x, y);
    cells.set(pose.key, { x, y });
  });
  painter.dispose();
  return { bitmap: sheet, width: columns * width, height: rows * height, cells, blank: { x: 0, y: 0 } };
}
