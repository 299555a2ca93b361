// The editor's placeholder options in an ordinary browser (data in localStorage).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { snippet, startPage } from './page-support.mjs';

let h;
before(async () => { h = await startPage(); });
after(async () => { await h?.close(); });

const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('pravel-library-v1')));

describe('placeholders in the editor', () => {
  it('lists the placeholders, previews the text, refuses what cannot expand and stores the options', async () => {
    const page = await h.newPage({
      library: { groups: [], snippets: [snippet('sig', 'Signature', { shortcut: ';sig', content: 'Ann {x}' })] },
    });
    await page.getByRole('heading', { name: 'Snippet Library' }).waitFor();
    await page.getByRole('button', { name: 'New snippet', exact: true }).first().click();
    const dialog = page.getByRole('dialog', { name: 'New snippet' });
    await dialog.getByLabel('Title').fill('Reply');
    await dialog.getByLabel('Shortcut').fill(';re');
    await dialog.getByLabel('Expanded text').fill('Hi {{cursor}}! {{snippet:;SIG}} {{date:%Y}}');
    assert.equal(await dialog.getByRole('region', { name: 'Placeholders' }).count(), 0, 'nothing shown while off');
    await dialog.getByRole('switch', { name: /Fill in placeholders/ }).click();
    await dialog.getByRole('switch', { name: /Match case/ }).click();

    const preview = dialog.getByLabel('Preview', { exact: true });
    assert.equal(await preview.textContent(), `Hi ! Ann {x} ${new Date().getFullYear()}`);
    assert.equal(await preview.locator('.preview-cursor').count(), 1);
    await dialog.getByText('Placeholders you can use').click();
    assert.ok(await dialog.getByText('{{clipboard}}', { exact: true }).isVisible());

    // Key presses and pauses show in the preview where they go out; an unknown key is refused.
    await dialog.getByLabel('Expanded text').fill('a{{key:shift+tab}}{{delay:300}}b');
    assert.equal(await preview.locator('.preview-key').textContent(), 'Shift+Tab');
    assert.equal(await preview.locator('.preview-pause').textContent(), '300 ms');
    assert.equal(await preview.textContent(), 'aShift+Tab300 msb');
    await dialog.getByLabel('Expanded text').fill('{{key:Entr}}');
    assert.match(await dialog.getByRole('alert').textContent(), /\{\{key:Entr\}\}: Entr is not a key name/);

    await dialog.getByLabel('Expanded text').fill('{{snippet:;missing}}');
    const problem = dialog.getByRole('alert');
    assert.match(await problem.textContent(), /no snippet has the shortcut ;missing/);
    await dialog.getByRole('button', { name: 'Save snippet' }).click();
    assert.equal(await dialog.isVisible(), true, 'a text that cannot expand keeps the editor open');

    await dialog.getByLabel('Expanded text').fill('On {{date+1d:%A}}');
    await dialog.getByRole('button', { name: 'Save snippet' }).click();
    await dialog.waitFor({ state: 'detached' });
    const saved = (await stored(page)).snippets.find((s) => s.title === 'Reply');
    assert.deepEqual({ content: saved.content, placeholders: saved.placeholders, matchCase: saved.matchCase },
      { content: 'On {{date+1d:%A}}', placeholders: true, matchCase: true });
    await page.context().close();
  });
});
