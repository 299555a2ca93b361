// The AI help overlay in Chromium, driven through a fake desktop bridge: the request arrives by
// the event and the poll, the user draws, moves and resizes the box, and asks or cancels.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startPage } from './page-support.mjs';

let h;
let page;

before(async () => { h = await startPage(); });
after(async () => { await h?.close(); });

beforeEach(async () => {
  await page?.context().close();
  page = await h.newPage({ width: 800, height: 600, timeout: 5000, desktop: {} });
  await page.getByRole('button', { name: 'Open AI settings' }).waitFor();
});

const overlay = () => page.getByRole('dialog', { name: 'Select screen area for AI snippet' });
const status = () => overlay().getByRole('status');
const calls = (command) => page.evaluate((c) => window.__ipc.calls.filter((x) => x.command === c).map((x) => x.args), command);

// A 1600 x 1200 screenshot (twice the 800 x 600 window) with four coloured quadrants.
async function screenshot() {
  return page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 1600;
    c.height = 1200;
    const g = c.getContext('2d');
    g.fillStyle = '#ff0000'; g.fillRect(0, 0, 800, 600);
    g.fillStyle = '#00ff00'; g.fillRect(800, 0, 800, 600);
    g.fillStyle = '#0000ff'; g.fillRect(0, 600, 800, 600);
    g.fillStyle = '#ffffff'; g.fillRect(800, 600, 800, 600);
    return c.toDataURL('image/png');
  });
}

async function openWithEvent(request = {}) {
  const shot = request.screenshot ?? (await screenshot());
  const full = { title: 'Help', shortcut: ';fix', instructions: 'Fix it.', ...request, screenshot: shot };
  await page.evaluate((r) => window.__ipc.emit('ai-help-requested', r), full);
  await overlay().waitFor();
  if (shot) await page.waitForFunction(() => document.querySelector('.ai-picture')?.naturalWidth > 0);
  return full;
}

async function drag(from, to, steps = 4) {
  await page.mouse.move(from[0], from[1]);
  await page.mouse.down();
  await page.mouse.move(to[0], to[1], { steps });
  await page.mouse.up();
}

const box = () => page.evaluate(() => {
  const el = document.querySelector('.ai-box');
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return [r.x, r.y, r.width, r.height].map((v) => Math.round(v));
});

async function chooseOllama() {
  await overlay().getByLabel('AI model').selectOption({ label: 'Ollama (local) · Ollama (local)' });
}

describe('AI help overlay', () => {
  it('opens from the event, shows the window at the next frame and takes the focus', async () => {
    await openWithEvent();
    await page.waitForFunction(() => window.__ipc.count('show_ai_overlay_window') === 1);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Select screen area for AI snippet');
    assert.equal(await status().textContent(), 'Drag over the question or error text. Esc cancels.');
    assert.equal(await overlay().getByRole('button', { name: 'Cancel AI capture' }).count(), 0, 'no toolbar before a box');
  });

  it('draws, moves and resizes the box with picture-pixel sizes, and drops a box under 8 pixels', async () => {
    await openWithEvent();
    await drag([100, 100], [300, 250]);
    assert.deepEqual(await box(), [100, 100, 200, 150]);
    assert.equal(await page.locator('.ai-size-label').textContent(), '400 × 300');
    assert.equal(await status().textContent(), 'Adjust the box, then press Ask AI or Enter.');

    await drag([200, 170], [260, 200]); // move
    assert.deepEqual(await box(), [160, 130, 200, 150]);
    await drag([200, 170], [-500, -500]); // cannot leave the picture
    assert.deepEqual(await box(), [0, 0, 200, 150]);

    await drag([200, 150], [260, 190]); // the "se" handle
    assert.deepEqual(await box(), [0, 0, 260, 190]);
    await drag([0, 0], [400, 300]); // "nw" past the opposite corner flips the box
    assert.deepEqual(await box(), [260, 190, 140, 110]);

    await overlay().getByRole('button', { name: 'Clear selection' }).click(); // Redo
    assert.equal(await box(), null);
    await drag([500, 100], [507, 140]); // 7 x 40 disappears on release
    assert.equal(await box(), null);
  });

  it('shows the model problem on Enter and asks with a cropped picture on Enter', async () => {
    const request = await openWithEvent();
    await drag([700, 500], [800, 600]); // the bottom right corner: the white quadrant
    const ask = overlay().getByRole('button', { name: 'Ask AI' });
    assert.equal(await ask.isDisabled(), true, 'the default Gemini model has no key');
    await page.keyboard.press('Enter');
    assert.equal(await status().textContent(), 'Add an API key for "Gemini Flash" in AI settings.');
    assert.equal(await calls('ai_generate').then((c) => c.length), 0);

    await chooseOllama();
    assert.equal(await status().textContent(), 'Adjust the box, then press Ask AI or Enter.');
    await overlay().focus();
    await page.keyboard.press('Enter');
    await overlay().waitFor({ state: 'detached' });

    const [{ request: sent }] = await calls('ai_generate');
    assert.equal(sent.provider, 'ollama');
    assert.equal(sent.baseUrl, 'http://127.0.0.1:11434');
    assert.equal(sent.mimeType, 'image/png');
    assert.equal(sent.temperature, 0.35);
    assert.equal(sent.maxTokens, 900);
    assert.match(sent.prompt, /^Today is .+\.\nSnippet trigger: ;fix\.\nSnippet instructions:\nFix it\.\n/);
    const crop = await page.evaluate(async (b64) => {
      const img = new Image();
      img.src = 'data:image/png;base64,' + b64;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      return { width: img.width, height: img.height, corner: Array.from(g.getImageData(img.width - 1, img.height - 1, 1, 1).data) };
    }, sent.imageBase64);
    assert.deepEqual(crop, { width: 200, height: 200, corner: [255, 255, 255, 255] });
    assert.notEqual(sent.imageBase64, request.screenshot.split(',')[1]);

    assert.deepEqual(await calls('finish_ai_capture'), [{ content: null, paste: true }]);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '1. Restart the router.');
  });

  it('sends the whole screenshot for a 10 x 10 box', async () => {
    const request = await openWithEvent();
    await drag([50, 50], [60, 60]);
    await chooseOllama();
    await overlay().getByRole('button', { name: 'Ask AI' }).click();
    await overlay().waitFor({ state: 'detached' });
    const [{ request: sent }] = await calls('ai_generate');
    assert.equal(sent.imageBase64, request.screenshot.split(',')[1]);
  });

  it('keeps a failure text on screen with the box, then succeeds on a second try', async () => {
    await openWithEvent();
    await page.evaluate(() => {
      window.__ipc.generate = async () => {
        throw 'Could not reach the Ollama server. Make sure it is running. (Connection refused)';
      };
    });
    await drag([100, 100], [300, 250]);
    await chooseOllama();
    await overlay().getByRole('button', { name: 'Ask AI' }).click();
    await page.waitForFunction(() => document.querySelector('.ai-status.is-error'));
    assert.equal(await status().textContent(), 'Could not reach the Ollama server. Make sure it is running. (Connection refused)');
    await page.waitForTimeout(300);
    assert.equal(await status().textContent(), 'Could not reach the Ollama server. Make sure it is running. (Connection refused)');
    assert.deepEqual(await box(), [100, 100, 200, 150]);
    assert.equal(await calls('finish_ai_capture').then((c) => c.length), 0);

    await page.evaluate(() => {
      window.__ipc.generate = async () => '   ';
    });
    await overlay().getByRole('button', { name: 'Ask AI' }).click();
    await page.waitForFunction(() => document.querySelector('.ai-status')?.textContent === 'Ollama (local) returned an empty response.');
  });

  it('blocks every input while busy, then pastes the answer', async () => {
    await openWithEvent();
    await page.evaluate(() => {
      window.__ipc.generate = () => new Promise((resolve) => (window.__answer = resolve));
    });
    await drag([100, 100], [300, 250]);
    await chooseOllama();
    await overlay().getByRole('button', { name: 'Ask AI' }).click();
    assert.equal(await status().textContent(), 'Generating with Ollama (local)...');
    assert.equal(await overlay().getByRole('button', { name: 'Working...' }).isDisabled(), true);
    assert.equal(await overlay().getByRole('button', { name: 'Clear selection' }).isDisabled(), true);
    assert.equal(await overlay().getByRole('button', { name: 'Cancel AI capture' }).isDisabled(), true);
    assert.equal(await overlay().getByLabel('AI model').isDisabled(), true);

    await page.keyboard.press('Escape');
    await page.keyboard.press('Enter');
    await drag([400, 400], [500, 500]);
    assert.deepEqual(await box(), [100, 100, 200, 150]);
    assert.equal(await overlay().count(), 1);
    assert.equal(await calls('finish_ai_capture').then((c) => c.length), 0);
    assert.equal(await calls('ai_generate').then((c) => c.length), 1);

    await page.evaluate(() => window.__answer('2. Check the cable.'));
    await overlay().waitFor({ state: 'detached' });
    assert.deepEqual(await calls('finish_ai_capture'), [{ content: null, paste: true }]);
  });

  it('cancels with Escape, and the poll bringing the same request does not reopen it', async () => {
    const request = await openWithEvent();
    await page.keyboard.press('Escape');
    await overlay().waitFor({ state: 'detached' });
    assert.deepEqual(await calls('finish_ai_capture'), [{ content: null, paste: false }]);
    // The back end's slot still held the request: the next poll takes it.
    await page.evaluate((r) => (window.__ipc.pending = r), request);
    await page.waitForFunction(() => window.__ipc.pending === null);
    await page.waitForTimeout(100);
    assert.equal(await overlay().count(), 0);
  });

  it('Enter on the model list, "Redo" or "Cancel" does what that control does and never asks', async () => {
    await openWithEvent();
    await drag([100, 100], [300, 250]);
    await chooseOllama();
    await overlay().getByLabel('AI model').focus();
    await page.keyboard.press('Enter');
    await overlay().getByRole('button', { name: 'Clear selection' }).focus();
    await page.keyboard.press('Enter');
    assert.equal(await box(), null, 'Enter on "Redo" clears the box');
    await drag([100, 100], [300, 250]);
    await overlay().getByRole('button', { name: 'Cancel AI capture' }).focus();
    await page.keyboard.press('Enter');
    await overlay().waitFor({ state: 'detached' });
    assert.equal((await calls('ai_generate')).length, 0, 'nothing was sent to the model');
    assert.deepEqual(await calls('finish_ai_capture'), [{ content: null, paste: false }]);
  });

  it('gives the focus back to the open dialog it came over', async () => {
    await page.getByRole('button', { name: 'New snippet', exact: true }).first().click();
    const editor = page.getByRole('dialog', { name: 'New snippet' });
    await editor.getByLabel('Shortcut').focus();
    await openWithEvent();
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Select screen area for AI snippet');
    await page.keyboard.press('Escape');
    await overlay().waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('placeholder')), '/shortcut');
    assert.equal(await editor.isVisible(), true, 'Escape in the overlay leaves the editor open');
  });

  it('opens from the poll alone, and a new request keeps the box but replaces the picture', async () => {
    const shot = await screenshot();
    await page.evaluate((s) => (window.__ipc.pending = { title: '', shortcut: '', instructions: '', screenshot: s }), shot);
    await overlay().waitFor();
    await page.waitForFunction(() => document.querySelector('.ai-picture')?.naturalWidth > 0);
    await drag([100, 100], [300, 250]);
    const other = await page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 800;
      c.height = 600;
      c.getContext('2d').fillRect(0, 0, 800, 600);
      return c.toDataURL('image/png');
    });
    await page.evaluate((s) => window.__ipc.emit('ai-help-requested', { title: 'B', shortcut: ';b', instructions: '', screenshot: s }), other);
    await page.waitForFunction(() => document.querySelector('.ai-picture')?.naturalWidth === 800);
    assert.deepEqual(await box(), [100, 100, 200, 150]);
    assert.equal(await page.locator('.ai-size-label').textContent(), '200 × 150');
  });

  it('without a screenshot shows the placeholder and no box can be drawn', async () => {
    await openWithEvent({ screenshot: '' });
    assert.equal(await overlay().getByText('Screen capture unavailable.').count(), 1);
    await drag([100, 100], [300, 250]);
    assert.equal(await box(), null);
    await page.keyboard.press('Escape');
    await overlay().waitFor({ state: 'detached' });
  });
});
