// The editor's shortcut field: any characters a keyboard types, and a clear word on what it refuses.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startPage } from './page-support.mjs';

let h;
before(async () => { h = await startPage(); });
after(async () => { await h?.close(); });

const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('pravel-library-v1')));

describe('shortcuts in the editor', () => {
  it('says what it refuses and why, and saves Shift symbols and other alphabets', async () => {
    const page = await h.newPage({ library: { groups: [], snippets: [] } });
    await page.getByRole('heading', { name: 'Snippet Library' }).waitFor();
    await page.getByRole('button', { name: 'New snippet', exact: true }).first().click();
    const dialog = page.getByRole('dialog', { name: 'New snippet' });
    await dialog.getByLabel('Title').fill('Signature');
    await dialog.getByLabel('Expanded text').fill('Ada');
    const shortcut = dialog.getByRole('textbox', { name: 'Shortcut' });
    for (const [text, said] of [
      [':sig ', /^The shortcut starts or ends with a space/],
      ['x', /^The shortcut is shorter than 2 characters/],
    ]) {
      await shortcut.fill(text);
      assert.match(await dialog.getByRole('alert').textContent(), said);
      await dialog.getByRole('button', { name: 'Save snippet' }).click();
      assert.equal(await dialog.isVisible(), true, `"${text}" keeps the editor open`);
    }
    await shortcut.fill(';пр:sig');
    assert.equal(await dialog.getByRole('alert').count(), 0);
    await dialog.getByRole('button', { name: 'Save snippet' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual((await stored(page)).snippets.map((s) => s.shortcut), [';пр:sig']);
    await page.context().close();
  });
});
