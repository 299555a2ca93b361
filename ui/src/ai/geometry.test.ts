import { describe, expect, it } from 'vitest';
import { isUsable, moveSelection, resizeSelection, scaleToPicture, spanRect, toolbarPlacement } from './geometry';

describe('resizeSelection', () => {
  const start = { x: 100, y: 100, width: 50, height: 40 };
  it.each([
    ['se', { x: 200, y: 180 }, { x: 100, y: 100, width: 100, height: 80 }],
    ['n', { x: 999, y: 60 }, { x: 100, y: 60, width: 50, height: 80 }],
    ['e', { x: 120, y: 0 }, { x: 100, y: 100, width: 20, height: 40 }],
    // Dragging a corner past the opposite corner flips the box instead of making it negative.
    ['nw', { x: 170, y: 160 }, { x: 150, y: 140, width: 20, height: 20 }],
    ['w', { x: 180, y: 0 }, { x: 150, y: 100, width: 30, height: 40 }],
    ['s', { x: 0, y: 90 }, { x: 100, y: 90, width: 50, height: 10 }],
  ])('%s handle to %o', (handle, point, expected) => {
    expect(resizeSelection(start, handle, point)).toEqual(expected);
  });
});

describe('moveSelection', () => {
  const box = { x: 10, y: 10, width: 100, height: 50 };
  it('follows the pointer inside the picture', () => {
    expect(moveSelection(box, { x: 20, y: 20 }, { x: 50, y: 40 }, 800, 600)).toEqual({ x: 40, y: 30, width: 100, height: 50 });
  });
  it('cannot leave the picture in either direction', () => {
    expect(moveSelection(box, { x: 20, y: 20 }, { x: -500, y: -500 }, 800, 600)).toMatchObject({ x: 0, y: 0 });
    expect(moveSelection(box, { x: 20, y: 20 }, { x: 5000, y: 5000 }, 800, 600)).toMatchObject({ x: 700, y: 550 });
  });
  it('pins a box larger than the picture to its corner', () => {
    expect(moveSelection({ x: 0, y: 0, width: 900, height: 700 }, { x: 0, y: 0 }, { x: 30, y: 30 }, 800, 600)).toMatchObject({ x: 0, y: 0 });
  });
});

describe('box thresholds and scaling', () => {
  it('a drawn box is usable from 8 by 8', () => {
    expect(isUsable(spanRect({ x: 5, y: 5 }, { x: 13, y: 13 }))).toBe(true);
    expect(isUsable(spanRect({ x: 5, y: 5 }, { x: 12, y: 45 }))).toBe(false);
    expect(isUsable(null)).toBe(false);
  });
  it('rounds each member separately, halves upwards', () => {
    // 1920 displayed, 3840 picture: factor 2; 1000 displayed for 1500 pixels: factor 1.5.
    expect(scaleToPicture({ x: 1.25, y: 3, width: 10.25, height: 7 }, { width: 3840, height: 1500 }, { width: 1920, height: 1000 }))
      .toEqual({ x: 3, y: 5, width: 21, height: 11 });
  });
  it('uses factor 1 for an empty display', () => {
    expect(scaleToPicture({ x: 2, y: 3, width: 4, height: 5 }, { width: 100, height: 100 }, { width: 0, height: 0 }))
      .toEqual({ x: 2, y: 3, width: 4, height: 5 });
  });
});

describe('toolbarPlacement', () => {
  it('goes 12 pixels below the box when it fits', () => {
    expect(toolbarPlacement({ x: 100, y: 100, width: 200, height: 100 }, 1280, 800)).toEqual({ left: 100, y: 212, edge: 'top' });
  });
  it('goes above a box near the bottom, its bottom edge 12 above the box', () => {
    expect(toolbarPlacement({ x: 100, y: 600, width: 200, height: 150 }, 1280, 800)).toEqual({ left: 100, y: 588, edge: 'bottom' });
  });
  it('keeps its bottom edge at least 54 pixels from the top', () => {
    expect(toolbarPlacement({ x: 100, y: 20, width: 200, height: 760 }, 1280, 800)).toEqual({ left: 100, y: 54, edge: 'bottom' });
  });
  it('stays 380 pixels inside the right edge and 12 inside the left', () => {
    expect(toolbarPlacement({ x: 1200, y: 100, width: 60, height: 60 }, 1280, 800).left).toBe(900);
    expect(toolbarPlacement({ x: 0, y: 100, width: 60, height: 60 }, 1280, 800).left).toBe(12);
    expect(toolbarPlacement({ x: 100, y: 100, width: 60, height: 60 }, 300, 800).left).toBe(12);
  });
});
