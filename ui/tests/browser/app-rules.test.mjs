// Per-application rules in the desktop page: the editor's "Only in" / "Not in" lists and the
// settings' list of applications where nothing expands, picked from the running applications
// the back end lists (the fake bridge lists KeePassXC and XTerm).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { snippet, startPage } from './page-support.mjs';

let h;
before(async () => { h = await startPage(); });
after(async () => { await h?.close(); });

const library = () => ({ groups: [], snippets: [snippet('sig', 'Signature')] });
const lastRegistration = (page) => page.evaluate(() => window.__ipc.calls.filter((c) => c.command === 'set_expansion_shortcuts').at(-1).args);
const storedFile = (page, name) => page.evaluate((n) => JSON.parse(window.__ipc.files[n] ?? 'null'), name);

describe('application rules', () => {
  it('a snippet keeps its only-in and not-in lists and the engine gets them', async () => {
    const page = await h.newPage({ desktop: { 'library.json': JSON.stringify(library()) } });
    await page.getByRole('heading', { name: 'Snippet Library' }).waitFor();
    await page.getByRole('article', { name: 'Signature' }).getByRole('button', { name: 'Edit snippet' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit snippet' });
    await dialog.waitFor();
    await dialog.getByLabel('Not in: running applications').selectOption('KeePassXC');
    await dialog.getByLabel('Only in: application name').fill(' Thunderbird ');
    await dialog.getByLabel('Only in: application name').press('Enter');
    await dialog.getByRole('button', { name: 'Remove KeePassXC' }).waitFor();
    assert.equal(await dialog.isVisible(), true, 'Enter adds a name and does not save');
    await dialog.getByRole('button', { name: 'Save snippet' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction(() => JSON.parse(window.__ipc.files['library.json']).snippets[0].notInApps);
    const [stored] = (await storedFile(page, 'library.json')).snippets;
    assert.deepEqual([stored.onlyInApps, stored.notInApps], [['Thunderbird'], ['KeePassXC']]);
    const [entry] = (await lastRegistration(page)).shortcuts;
    assert.deepEqual([entry.onlyInApps, entry.notInApps], [['Thunderbird'], ['KeePassXC']]);

    // Removing the last name leaves the member out, as before any rule.
    await page.getByRole('article', { name: 'Signature' }).getByRole('button', { name: 'Edit snippet' }).click();
    await dialog.getByRole('button', { name: 'Remove KeePassXC' }).click();
    await dialog.getByRole('button', { name: 'Remove Thunderbird' }).click();
    await dialog.getByRole('button', { name: 'Save snippet' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction(() => !('notInApps' in JSON.parse(window.__ipc.files['library.json']).snippets[0]));
    const [cleared] = (await storedFile(page, 'library.json')).snippets;
    assert.equal('onlyInApps' in cleared, false);
    await page.context().close();
  });

  it('the settings list applications where nothing expands', async () => {
    const page = await h.newPage({ desktop: { 'library.json': JSON.stringify(library()) } });
    await page.getByRole('heading', { name: 'Snippet Library' }).waitFor();
    await page.getByRole('button', { name: 'Open security and privacy notes' }).click();
    const dialog = page.getByRole('dialog', { name: 'Security & Privacy' });
    await dialog.getByLabel('Expansion off in: running applications').selectOption('KeePassXC');
    await page.waitForFunction(() => window.__ipc.files['settings.json']?.includes('KeePassXC'));
    assert.deepEqual((await storedFile(page, 'settings.json')).expansionOffApps, ['KeePassXC']);
    await page.waitForFunction(() => window.__ipc.calls.filter((c) => c.command === 'set_expansion_shortcuts').at(-1).args.expansionOffApps);
    assert.deepEqual((await lastRegistration(page)).expansionOffApps, ['KeePassXC']);
    await page.context().close();
  });
});
