import { describe, expect, it } from 'vitest';
import * as icons from './icons';

describe('icons', () => {
  it('draws every icon of the page from its Lucide shapes', () => {
    const drawn = Object.entries(icons).filter(([, value]) => typeof value === 'function' && 'shapes' in value);
    expect(drawn.length).toBeGreaterThan(30);
    for (const [name, icon] of drawn) {
      expect((icon as icons.Icon).shapes(), name).toMatch(/^<(path|circle|rect|line|polyline|polygon|ellipse)\b[^>]*>/);
    }
  });

  it('writes shapes as markup, attribute values escaped, nested shapes kept and Lucide keys left out', () => {
    expect(icons.shapeMarkup([
      ['path', { d: 'M1 1"<&', key: 'a1' }],
      ['g', { key: 'b2' }, [['circle', { cx: 12, r: 2 }]]],
    ])).toBe('<path d="M1 1&quot;&lt;&amp;"></path><g><circle cx="12" r="2"></circle></g>');
  });
});
