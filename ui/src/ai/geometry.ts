// Geometry of the AI help overlay: the marked box, its handles, the mapping from the displayed
// picture to picture pixels and where the toolbar goes. Everything here is pure.

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type HandleId = 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w';

export interface SelectionHandle {
  id: HandleId;
  /** Position as a fraction of the box's width and height. */
  fx: number;
  fy: number;
  cursor: string;
}

export const selectionHandles: readonly SelectionHandle[] = [
  { id: 'nw', fx: 0, fy: 0, cursor: 'nwse-resize' },
  { id: 'n', fx: 0.5, fy: 0, cursor: 'ns-resize' },
  { id: 'ne', fx: 1, fy: 0, cursor: 'nesw-resize' },
  { id: 'e', fx: 1, fy: 0.5, cursor: 'ew-resize' },
  { id: 'se', fx: 1, fy: 1, cursor: 'nwse-resize' },
  { id: 's', fx: 0.5, fy: 1, cursor: 'ns-resize' },
  { id: 'sw', fx: 0, fy: 1, cursor: 'nesw-resize' },
  { id: 'w', fx: 0, fy: 0.5, cursor: 'ew-resize' },
];

/** A box with both sides at least this long (CSS pixels) can be asked about. */
export const MIN_USABLE_SIDE = 8;
/** Below this side length (CSS pixels) the whole screenshot is sent instead of a crop. */
export const MIN_CROP_SIDE = 12;

export function clampPoint(point: Point, width: number, height: number): Point {
  return {
    x: Math.min(Math.max(point.x, 0), Math.max(width, 0)),
    y: Math.min(Math.max(point.y, 0), Math.max(height, 0)),
  };
}

/** The rectangle spanned by two corners, whatever their order. */
export function spanRect(a: Point, b: Point): Rect {
  return {
    x: Math.min(a.x, b.x),
    y: Math.min(a.y, b.y),
    width: Math.abs(a.x - b.x),
    height: Math.abs(a.y - b.y),
  };
}

/** The start box shifted by the pointer's displacement, kept inside the displayed picture. */
export function moveSelection(start: Rect, from: Point, to: Point, width: number, height: number): Rect {
  const maxX = Math.max(0, width - start.width);
  const maxY = Math.max(0, height - start.height);
  return {
    x: Math.min(Math.max(start.x + to.x - from.x, 0), maxX),
    y: Math.min(Math.max(start.y + to.y - from.y, 0), maxY),
    width: start.width,
    height: start.height,
  };
}

/** Moves the edges named by the handle to the point; dragging past the opposite edge flips the box. */
export function resizeSelection(start: Rect, handle: string, point: Point): Rect {
  let left = start.x;
  let top = start.y;
  let right = start.x + start.width;
  let bottom = start.y + start.height;
  if (handle.includes('w')) left = point.x;
  if (handle.includes('e')) right = point.x;
  if (handle.includes('n')) top = point.y;
  if (handle.includes('s')) bottom = point.y;
  return spanRect({ x: left, y: top }, { x: right, y: bottom });
}

export function isUsable(box: Rect | null | undefined): box is Rect {
  return !!box && box.width >= MIN_USABLE_SIDE && box.height >= MIN_USABLE_SIDE;
}

export function isCroppable(box: Rect | null | undefined): box is Rect {
  return !!box && box.width >= MIN_CROP_SIDE && box.height >= MIN_CROP_SIDE;
}

export interface Size {
  width: number;
  height: number;
}

/** Picture pixels per displayed CSS pixel, horizontally and vertically (1 for an empty display). */
export function pictureFactors(natural: Size, displayed: Size): { fx: number; fy: number } {
  return {
    fx: displayed.width > 0 ? natural.width / displayed.width : 1,
    fy: displayed.height > 0 ? natural.height / displayed.height : 1,
  };
}

/** The box in picture pixels, each member rounded to the nearest integer (halves upwards). */
export function scaleToPicture(box: Rect, natural: Size, displayed: Size): Rect {
  const { fx, fy } = pictureFactors(natural, displayed);
  return {
    x: Math.round(box.x * fx),
    y: Math.round(box.y * fy),
    width: Math.round(box.width * fx),
    height: Math.round(box.height * fy),
  };
}

export const TOOLBAR_GAP = 12;
const TOOLBAR_HEIGHT_ALLOWANCE = 64;
const TOOLBAR_MIN_BOTTOM = 54;
const TOOLBAR_WIDTH_ALLOWANCE = 380;

/**
 * Where the toolbar stands: below the box, or above it when it would not fit below. `edge` says
 * which of the toolbar's edges `y` places: its top edge ("top") or its bottom edge ("bottom").
 */
export interface ToolbarPlacement {
  left: number;
  y: number;
  edge: 'top' | 'bottom';
}

export function toolbarPlacement(box: Rect, windowWidth: number, windowHeight: number): ToolbarPlacement {
  const left = Math.min(Math.max(box.x, TOOLBAR_GAP), Math.max(TOOLBAR_GAP, windowWidth - TOOLBAR_WIDTH_ALLOWANCE));
  const below = box.y + box.height + TOOLBAR_GAP;
  if (below + TOOLBAR_HEIGHT_ALLOWANCE > windowHeight) {
    return { left, y: Math.max(TOOLBAR_MIN_BOTTOM, box.y - TOOLBAR_GAP), edge: 'bottom' };
  }
  return { left, y: below, edge: 'top' };
}
