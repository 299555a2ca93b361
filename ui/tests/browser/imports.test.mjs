// Importing snippets from other tools through the library window's import button.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { snippet, startPage } from './page-support.mjs';

let h;
before(async () => { h = await startPage(); });
after(async () => { await h?.close(); });

const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('pravel-library-v1')));
const toast = (page) => page.getByRole('status');

async function choose(page, name, text) {
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Import a Pravel JSON backup' }).click();
  await (await chooser).setFiles({ name, mimeType: 'text/plain', buffer: Buffer.from(text) });
}

describe('imports from other tools', () => {
  it('merges a CSV file, counts what was skipped and lists why', async () => {
    const existing = snippet('sig', 'Email signature', { shortcut: 'sig;', content: 'Best regards,\nAda' });
    const page = await h.newPage({ library: { groups: [], snippets: [existing] } });
    await page.getByRole('heading', { name: 'Snippet Library' }).waitFor();
    await choose(page, 'snippets.csv',
      'keyword,snippet,name\r\nsig;,"Best regards,\r\nAda",Signature\r\nty;,"Thank ""you""",Thanks\r\n" x",nope,Space\r\n');
    await page.getByRole('article', { name: 'Thanks' }).waitFor();
    assert.match(await toast(page).textContent(), /Imported 1 snippet from CSV; 2 skipped/);
    const lib = await stored(page);
    assert.deepEqual(lib.snippets.map((s) => [s.title, s.shortcut, s.content]),
      [['Thanks', 'ty;', 'Thank "you"'], ['Email signature', 'sig;', 'Best regards,\nAda']]);

    await toast(page).getByRole('button', { name: 'Details' }).click();
    const dialog = page.getByRole('dialog', { name: '2 skipped' });
    const items = await dialog.getByRole('list', { name: 'Skipped entries' }).getByRole('listitem').allTextContents();
    assert.deepEqual(items, [
      'Space: Its shortcut starts or ends with a space: a space before or after a shortcut is never part of it.',
      'Signature: The library already has this shortcut with this text',
    ]);
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.context().close();
  });

  it('explains a file it cannot read and changes nothing', async () => {
    const page = await h.newPage({ library: { groups: [], snippets: [snippet('a', 'Kept')] } });
    await page.getByRole('heading', { name: 'Snippet Library' }).waitFor();
    const before = await stored(page);
    await choose(page, 'base.yml', 'matches:\n  - trigger: ab\n    trigger: cd\n');
    await toast(page).getByRole('button', { name: 'Details' }).click();
    const dialog = page.getByRole('dialog', { name: 'Import failed' });
    assert.match(await dialog.textContent(), /This YAML file cannot be read\. Line 3: duplicated mapping key\./);
    assert.deepEqual(await stored(page), before);
    await page.context().close();
  });
});
