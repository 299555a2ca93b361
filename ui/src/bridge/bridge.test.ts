import { describe, expect, it } from 'vitest';
import { inDesktopShell, invoke, listen } from './index';

describe('bridge outside the desktop shell', () => {
  it('reports the browser setting and refuses calls', async () => {
    expect(inDesktopShell).toBe(false);
    await expect(invoke('read_app_file', { filename: 'library.json' })).rejects.toBe(
      'The desktop bridge is not available.',
    );
    expect(typeof listen('ai-help-requested', () => {})).toBe('function');
  });
});
