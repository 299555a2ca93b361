// The snippet picker in the desktop page: its hotkey taken at load and changed in the settings
// (a refused one leaves the stored one), and the picker opened by the back end's event, choosing
// with the keys. The fake bridge refuses Ctrl+Alt+Q as held by another program.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { snippet, startPage } from './page-support.mjs';

let h;
before(async () => { h = await startPage(); });
after(async () => { await h?.close(); });

const library = () => ({
  groups: [],
  snippets: [snippet('sig', 'Signature'), snippet('addr', 'Home address', { shortcut: '', content: '12 Long Road' })],
});
const calls = (page, command) => page.evaluate((c) => window.__ipc.calls.filter((x) => x.command === c).map((x) => x.args), command);

describe('snippet picker', () => {
  it('takes its hotkey at load; a refused one says why and the stored one stays', async () => {
    const page = await h.newPage({ desktop: { 'library.json': JSON.stringify(library()) } });
    await page.getByRole('heading', { name: 'Snippet Library' }).waitFor();
    await page.waitForFunction(() => window.__ipc.calls.some((c) => c.command === 'set_picker_hotkey'));
    assert.deepEqual(await calls(page, 'set_picker_hotkey'), [{ hotkey: 'Ctrl+Alt+Space' }]);

    await page.getByRole('button', { name: 'Typing and pasting settings' }).click();
    const field = page.getByLabel('Snippet picker hotkey');
    await field.fill('Ctrl+Alt+Q');
    await field.press('Enter');
    await page.getByRole('alert').filter({ hasText: 'Ctrl+Alt+Q is already used by another program' }).waitFor();
    assert.equal(await page.evaluate(() => window.__ipc.files['settings.json']?.includes('Ctrl+Alt+Q') ?? false), false);
    assert.deepEqual((await calls(page, 'set_picker_hotkey')).at(-1), { hotkey: 'Ctrl+Alt+Space' }, 'the stored one is taken back');

    await field.fill('Win+Shift+V');
    await field.press('Enter');
    await page.waitForFunction(() => JSON.parse(window.__ipc.files['settings.json'] ?? '{}').pickerHotkey === 'Win+Shift+V');
    assert.equal(await page.getByRole('alert').count(), 0);
    await page.context().close();
  });

  it('opens on the event, filters, moves with the arrows, inserts with Enter and closes with Escape', async () => {
    const page = await h.newPage({ desktop: { 'library.json': JSON.stringify(library()) } });
    await page.getByRole('heading', { name: 'Snippet Library' }).waitFor();
    await page.evaluate(() => window.__ipc.emit('picker-requested', {}));
    const picker = page.getByRole('dialog', { name: 'Insert a snippet' });
    await picker.waitFor();
    await page.waitForFunction(() => window.__ipc.calls.some((c) => c.command === 'show_picker_window'));
    assert.equal(await picker.getByRole('option').count(), 2);
    await page.keyboard.type('o');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await picker.waitFor({ state: 'detached' });
    await page.evaluate(() => window.__ipc.emit('picker-requested', {}));
    await picker.waitFor();
    await page.keyboard.type('sig');
    await page.keyboard.press('Enter');
    await picker.waitFor({ state: 'detached' });
    await page.evaluate(() => window.__ipc.emit('picker-requested', {}));
    await picker.waitFor();
    await page.keyboard.press('Escape');
    await picker.waitFor({ state: 'detached' });
    const chosen = await calls(page, 'finish_picker');
    assert.equal(chosen.length, 3);
    assert.deepEqual(chosen[2], { shortcut: null, content: null });
    assert.deepEqual(chosen[1], { shortcut: '/sig', content: null });
    // "o" finds both; the second went in, as text since it has no shortcut.
    assert.deepEqual(chosen[0], { shortcut: null, content: '12 Long Road' });
    await page.context().close();
  });
});
