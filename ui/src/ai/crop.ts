// Cropping the screenshot to the marked box, and the clipboard write of the answer.
import { isCroppable, scaleToPicture, type Rect, type Size } from './geometry';

export const CROP_CANVAS_UNAVAILABLE = 'Crop canvas is unavailable.';
export const CLIPBOARD_WRITE_FAILED = 'Clipboard write failed.';

/** The displayed picture: its element (already decoded) with its pixel and displayed sizes. */
export interface DisplayedPicture {
  image: CanvasImageSource;
  natural: Size;
  displayed: Size;
}

/**
 * The part of the picture to send, in picture pixels, or null when the whole screenshot goes
 * (no box, or a side under the crop threshold). Kept inside the picture, since rounding can
 * push the far edge one pixel past it.
 */
export function cropArea(box: Rect | null | undefined, natural: Size, displayed: Size): Rect | null {
  if (!isCroppable(box)) return null;
  const scaled = scaleToPicture(box, natural, displayed);
  const x = Math.min(Math.max(scaled.x, 0), Math.max(natural.width - 1, 0));
  const y = Math.min(Math.max(scaled.y, 0), Math.max(natural.height - 1, 0));
  return {
    x,
    y,
    width: Math.max(1, Math.min(scaled.width, natural.width - x)),
    height: Math.max(1, Math.min(scaled.height, natural.height - y)),
  };
}

export type CanvasFactory = (width: number, height: number) => HTMLCanvasElement | null;

const documentCanvas: CanvasFactory = (width, height) => {
  if (typeof document === 'undefined') return null;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
};

export function cropScreenshot(
  dataUrl: string,
  picture: DisplayedPicture,
  box: Rect | null | undefined,
  makeCanvas: CanvasFactory = documentCanvas,
): string {
  const area = cropArea(box, picture.natural, picture.displayed);
  if (!area) return dataUrl;
  const canvas = makeCanvas(area.width, area.height);
  const context = canvas?.getContext('2d');
  if (!canvas || !context) throw new Error(CROP_CANVAS_UNAVAILABLE);
  context.drawImage(picture.image, area.x, area.y, area.width, area.height, 0, 0, area.width, area.height);
  return canvas.toDataURL('image/png');
}

/** Writes text to the system clipboard; falls back to the page's copy command. */
export async function copyToClipboard(text: string): Promise<void> {
  try {
    if (!navigator.clipboard?.writeText) throw new Error('no asynchronous clipboard');
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // Fall through to the copy command below (webviews often refuse the asynchronous interface).
  }
  const field = document.createElement('textarea');
  field.value = text;
  field.setAttribute('readonly', '');
  field.setAttribute('aria-hidden', 'true');
  field.style.position = 'fixed';
  field.style.left = '-9999px';
  field.style.top = '0';
  const previous = document.activeElement as HTMLElement | null;
  document.body.appendChild(field);
  let copied = false;
  try {
    field.focus();
    field.select();
    copied = document.execCommand('copy');
  } catch {
    copied = false;
  } finally {
    field.remove();
    previous?.focus?.();
  }
  if (!copied) throw new Error(CLIPBOARD_WRITE_FAILED);
}
