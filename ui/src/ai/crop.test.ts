import { describe, expect, it, vi } from 'vitest';
import { cropArea, cropScreenshot } from './crop';

const natural = { width: 3840, height: 2160 };
const displayed = { width: 1920, height: 1080 };

describe('cropScreenshot', () => {
  it('sends the whole picture for a usable box under 12 pixels', () => {
    const makeCanvas = vi.fn();
    const url = 'data:image/png;base64,WHOLE';
    expect(cropScreenshot(url, { image: {} as CanvasImageSource, natural, displayed }, { x: 5, y: 5, width: 10, height: 10 }, makeCanvas)).toBe(url);
    expect(cropScreenshot(url, { image: {} as CanvasImageSource, natural, displayed }, null, makeCanvas)).toBe(url);
    expect(makeCanvas).not.toHaveBeenCalled();
  });

  it('draws a 12 by 12 box scaled to picture pixels', () => {
    const drawImage = vi.fn();
    const canvas = { getContext: () => ({ drawImage }), toDataURL: () => 'data:image/png;base64,CROP' } as unknown as HTMLCanvasElement;
    const makeCanvas = vi.fn(() => canvas);
    const image = {} as CanvasImageSource;
    const out = cropScreenshot('data:image/png;base64,WHOLE', { image, natural, displayed }, { x: 10.25, y: 20, width: 12, height: 12 }, makeCanvas);
    expect(out).toBe('data:image/png;base64,CROP');
    expect(makeCanvas).toHaveBeenCalledWith(24, 24);
    expect(drawImage).toHaveBeenCalledWith(image, 21, 40, 24, 24, 0, 0, 24, 24);
  });

  it('raises when no drawing surface can be had', () => {
    const picture = { image: {} as CanvasImageSource, natural, displayed };
    expect(() => cropScreenshot('u', picture, { x: 0, y: 0, width: 20, height: 20 }, () => null)).toThrow('Crop canvas is unavailable.');
  });

  it('keeps the crop inside the picture when rounding reaches past its edge', () => {
    // 3 picture pixels over 2 displayed: x 1.5 rounds to 2 and width 2998.5 to 2999, one pixel over.
    expect(cropArea({ x: 1, y: 0, width: 1999, height: 20 }, { width: 3000, height: 100 }, { width: 2000, height: 100 }))
      .toEqual({ x: 2, y: 0, width: 2998, height: 20 });
  });
});
