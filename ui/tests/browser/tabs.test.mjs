// Two tabs of the page in an ordinary browser share its storage: a change saved in one shows in
// the other, and the next save of either keeps both.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { snippet, startPage } from './page-support.mjs';

let h;
before(async () => { h = await startPage(); });
after(async () => { await h?.close(); });

const groups = (page) => page.getByRole('list', { name: 'Groups' }).locator('.nav-label').allTextContents();

async function addGroup(page, name) {
  await page.getByLabel('New group name').fill(name);
  await page.getByRole('button', { name: 'Add group' }).click();
}

describe('two browser tabs', () => {
  it('see each other\'s saved changes instead of the last writer winning', async () => {
    const first = await h.newPage({ library: { groups: [], snippets: [snippet('sig', 'Email signature')] } });
    const second = await first.context().newPage();
    await second.goto(h.url);
    for (const page of [first, second]) await page.getByRole('heading', { name: 'Snippet Library' }).waitFor();

    await addGroup(first, 'From the first tab');
    await second.getByRole('button', { name: 'Remove From the first tab' }).waitFor();
    await addGroup(second, 'From the second tab');
    await first.getByRole('button', { name: 'Remove From the second tab' }).waitFor();
    await second.getByRole('button', { name: 'Toggle dark blue mode' }).click();
    await first.waitForFunction(() => document.documentElement.dataset.theme === 'dark');

    await first.reload();
    await first.getByRole('heading', { name: 'Snippet Library' }).waitFor();
    assert.deepEqual(await groups(first), ['Ungrouped', 'From the first tab', 'From the second tab']);
    assert.equal(await first.getByRole('article', { name: 'Email signature' }).count(), 1);
    await first.context().close();
  });
});
