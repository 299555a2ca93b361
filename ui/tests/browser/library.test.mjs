// The library window in an ordinary browser (data in localStorage).
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { snippet, startPage } from './page-support.mjs';

let h;
before(async () => { h = await startPage(); });
after(async () => { await h?.close(); });

const recent = (minutes) => new Date(Date.now() - minutes * 60000).toISOString();
const seeded = () => ({
  groups: [{ id: 'g1', name: 'Work' }, { id: 'g2', name: 'Home' }],
  snippets: [
    snippet('sig', 'Email signature', { kind: 'email', groupId: 'g1', updatedAt: recent(3) }),
    snippet('addr', 'Home address', { kind: 'person', groupId: 'g2', updatedAt: recent(60) }),
    snippet('fix', 'Explain error', { kind: 'code', aiMode: true, updatedAt: recent(90) }),
    snippet('old', 'Old note', { deletedAt: recent(5), groupId: 'g1' }),
  ],
});

async function open(options = {}) {
  const page = await h.newPage({ library: seeded(), ...options });
  await page.getByRole('heading', { name: 'Snippet Library' }).waitFor();
  return page;
}
const cards = (page) => page.getByRole('list', { name: 'Snippets' }).getByRole('article');
const cardTitles = async (page) => cards(page).evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('pravel-library-v1')));
const toast = (page) => page.getByRole('status');
const nav = (page, name) => page.getByRole('navigation', { name: 'Library' }).getByRole('button', { name });

describe('library window', () => {
  it('creates and edits a snippet through the editor', async () => {
    const page = await open();
    await page.getByRole('button', { name: 'New snippet', exact: true }).first().click();
    const dialog = page.getByRole('dialog', { name: 'New snippet' });
    await dialog.getByLabel('Title').fill('  Greeting  ');
    await dialog.getByLabel('Shortcut').fill('/hello');
    await dialog.getByLabel('Expanded text').fill('   ');
    await dialog.getByRole('button', { name: 'Save snippet' }).click();
    assert.equal(await dialog.isVisible(), true, 'blank text keeps the editor open');
    await dialog.getByRole('switch', { name: /AI mode/ }).click();
    assert.equal(await dialog.getByLabel('AI instructions').inputValue(), '   ');
    await dialog.getByRole('switch', { name: /AI mode/ }).click();
    await dialog.getByLabel('Expanded text').fill('Hello there!\n');
    await dialog.getByLabel('Group').selectOption({ label: 'Work' });
    await dialog.getByLabel('Type').selectOption({ label: 'Identity' });
    await dialog.getByRole('button', { name: 'Make favorite' }).click();
    await dialog.getByRole('button', { name: 'Save snippet' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.match(await toast(page).textContent(), /Snippet saved/);
    const lib = await stored(page);
    assert.deepEqual(
      { title: lib.snippets[0].title, shortcut: lib.snippets[0].shortcut, content: lib.snippets[0].content, groupId: lib.snippets[0].groupId, kind: lib.snippets[0].kind, favorite: lib.snippets[0].favorite },
      { title: 'Greeting', shortcut: '/hello', content: 'Hello there!\n', groupId: 'g1', kind: 'person', favorite: true });
    assert.equal((await cardTitles(page))[0], 'Greeting');

    const card = page.getByRole('article', { name: 'Email signature' });
    await card.getByRole('button', { name: 'Edit snippet' }).click();
    const editor = page.getByRole('dialog', { name: 'Edit snippet' });
    await editor.getByLabel('Title').fill('Changed then dropped');
    await editor.getByRole('button', { name: 'Close' }).click();
    await page.getByRole('alertdialog', { name: 'Discard changes?' }).getByRole('button', { name: 'Discard' }).click();
    await editor.waitFor({ state: 'detached' });
    await card.getByRole('button', { name: 'Edit snippet' }).click();
    assert.equal(await editor.getByLabel('Title').inputValue(), 'Email signature');
    await editor.getByLabel('Title').fill('Signature');
    await editor.getByRole('button', { name: 'Save snippet' }).click();
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('pravel-library-v1')).snippets.some((x) => x.title === 'Signature'));
    const after = await stored(page);
    assert.equal(after.snippets.findIndex((x) => x.id === 'sig'), 1, 'an edit keeps its place');
    assert.equal(after.snippets[1].title, 'Signature');
    await page.context().close();
  });

  it('asks before dropping edits, whichever way the editor is left, and Enter in a field does not save', async () => {
    const page = await open();
    const editor = page.getByRole('dialog', { name: 'Edit snippet' });
    const question = page.getByRole('alertdialog', { name: 'Discard changes?' });
    const ways = {
      Escape: () => page.keyboard.press('Escape'),
      backdrop: () => page.mouse.click(5, 5),
      Close: () => editor.getByRole('button', { name: 'Close' }).click(),
      'Ctrl+N': () => page.keyboard.press('Control+N'),
    };
    for (const [way, leave] of Object.entries(ways)) {
      await page.getByRole('article', { name: 'Home address' }).getByRole('button', { name: 'Edit snippet' }).click();
      await editor.getByLabel('Title').fill('Edited');
      await editor.getByLabel('Title').press('Enter');
      await editor.getByLabel('Shortcut').press('Enter');
      assert.equal(await editor.isVisible(), true, `${way}: Enter in a field keeps the editor open`);
      await leave();
      await question.getByRole('button', { name: 'Keep editing' }).click();
      await question.waitFor({ state: 'detached' });
      assert.equal(await editor.getByLabel('Title').inputValue(), 'Edited', `${way}: "Keep editing" keeps the edits`);
      assert.equal(await page.evaluate(() => document.activeElement?.closest('[role="dialog"]')?.getAttribute('aria-labelledby')), 'editor-title',
        `${way}: the focus is back in the editor`);
      await leave();
      await question.getByRole('button', { name: 'Discard' }).click();
      if (way === 'Ctrl+N') {
        const fresh = page.getByRole('dialog', { name: 'New snippet' });
        await fresh.waitFor();
        assert.equal(await fresh.getByLabel('Title').inputValue(), '');
        await page.keyboard.press('Escape');
        await fresh.waitFor({ state: 'detached' });
      } else {
        await editor.waitFor({ state: 'detached' });
      }
      assert.equal(await question.count(), 0, `${way}: an editor without edits closes without asking`);
      assert.equal((await stored(page)).snippets.find((x) => x.id === 'addr').title, 'Home address', `${way}: nothing was saved`);
    }
    await page.context().close();
  });

  it('keeps the focus in an open dialog on Ctrl+K, and on the next card after a confirmation removes one', async () => {
    const page = await open();
    const focused = () => page.evaluate(() => {
      const el = document.activeElement;
      return `${el?.closest('article')?.getAttribute('aria-label') ?? el?.closest('[role="dialog"],[role="alertdialog"]')?.getAttribute('aria-labelledby') ?? el?.tagName}: ${el?.getAttribute('aria-label') ?? el?.textContent?.trim()}`;
    });
    await page.getByRole('button', { name: 'New snippet', exact: true }).first().click();
    await page.keyboard.press('Control+K');
    assert.equal(await focused(), 'editor-title: Close');
    await page.keyboard.press('Escape');

    const trash = async (title) => {
      await page.getByRole('article', { name: title }).getByRole('button', { name: 'Move snippet to trash' }).focus();
      await page.keyboard.press('Enter');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      await page.getByRole('alertdialog').waitFor({ state: 'detached' });
    };
    await trash('Home address');
    assert.equal(await focused(), 'Explain error: Move snippet to trash', 'the card that took its place');
    await trash('Explain error');
    assert.equal(await focused(), 'Email signature: Move snippet to trash', 'the last card removed: the one before it');
    await trash('Email signature');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'workspace', 'no card left: the workspace');
    await page.context().close();
  });

  it('keeps what is typed the moment the editor opens', async () => {
    const page = await open();
    // Ctrl+N and the first text in one task, before the page has drawn a frame: the opened editor
    // must not reset its fields afterwards.
    const typed = await page.evaluate(async () => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'n', ctrlKey: true, bubbles: true }));
      await Promise.resolve();
      const title = [...document.querySelectorAll('[role=dialog] label')]
        .find((l) => l.textContent.trim().startsWith('Title'))?.querySelector('input');
      title.value = 'Typed at once';
      title.dispatchEvent(new Event('input', { bubbles: true }));
      for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return title.value;
    });
    assert.equal(typed, 'Typed at once');
    await page.context().close();
  });

  it('searches the kind by its stored value and sorts', async () => {
    const page = await open();
    const search = page.getByRole('searchbox', { name: 'Search snippets' });
    await search.fill('person');
    assert.deepEqual(await cardTitles(page), ['Home address']);
    await search.fill('Identity');
    assert.deepEqual(await cardTitles(page), []);
    assert.equal(await page.getByRole('heading', { name: 'No snippets found' }).isVisible(), true);
    await search.press('Escape');
    assert.equal(await search.inputValue(), '');
    await page.getByRole('combobox', { name: 'Sort snippets' }).selectOption('title');
    assert.deepEqual(await cardTitles(page), ['Email signature', 'Explain error', 'Home address']);
    await page.getByRole('combobox', { name: 'Sort snippets' }).selectOption('shortcut');
    assert.deepEqual(await cardTitles(page), ['Home address', 'Explain error', 'Email signature']);
    const settings = await page.evaluate(() => JSON.parse(localStorage.getItem('pravel-settings-v1')));
    assert.equal(settings.sort, 'shortcut');
    await page.context().close();
  });

  it('shows a big library in title order from its first screen to its last', async () => {
    const words = ['Éclair', 'eclair', 'Zeta', 'zeta', '10 items', '9 items', 'яблоко', 'Яблоко', '😀 smile', '#tag', 'ß', 'ss', ''];
    const library = {
      groups: [],
      snippets: Array.from({ length: 1500 }, (_, i) => snippet(`s${i}`, `${words[(i * 7) % words.length]} ${(i * 37) % 101}`, {
        deletedAt: i % 9 === 0 ? recent(1) : null,
      })),
    };
    const page = await h.newPage({ library, settings: { sort: 'title' } });
    await page.getByRole('heading', { name: 'Snippet Library' }).waitFor();
    const first = await cardTitles(page);
    const expected = await page.evaluate((snippets) => {
      const collator = new Intl.Collator(undefined, { usage: 'sort' });
      return snippets.map((s, i) => ({ s, i })).filter(({ s }) => !s.deletedAt)
        .sort((a, b) => collator.compare(a.s.title, b.s.title) || a.i - b.i).map(({ s }) => s.title);
    }, library.snippets);
    assert.deepEqual(first, expected.slice(0, first.length));
    await page.locator('#workspace').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.waitForFunction((last) => {
      const titles = [...document.querySelectorAll('article.card')].map((e) => e.getAttribute('aria-label'));
      return titles.at(-1) === last;
    }, expected.at(-1));
    const last = await cardTitles(page);
    assert.deepEqual(last, expected.slice(-last.length));
    // A search with many matches lists every one of them.
    await page.getByRole('searchbox', { name: 'Search snippets' }).fill('ITEMS');
    const matches = expected.filter((t) => t.includes('items'));
    await page.waitForFunction((n) => document.querySelector('[role="listitem"]')?.getAttribute('aria-setsize') === String(n), matches.length);
    await page.locator('#workspace').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.waitForFunction((t) => [...document.querySelectorAll('article.card')].at(-1)?.getAttribute('aria-label') === t, matches.at(-1));
    await page.context().close();
  });

  it('draws only the cards in view of a big library when the styles arrive after the script', async () => {
    const library = { groups: [], snippets: Array.from({ length: 400 }, (_, i) => snippet(`s${i}`, `Snippet ${i}`)) };
    const css = await (await fetch(new URL('app.css', h.url))).text();
    const page = await h.newPage({
      library,
      beforeLoad: (p) => p.route('**/app.css', (route) => route.fulfill({ contentType: 'text/css', body: '' })),
    });
    await page.getByRole('heading', { name: 'Snippet Library' }).waitFor();
    await page.addStyleTag({ content: css });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100))));
    const count = await cards(page).count();
    assert.ok(count > 0 && count < 30, `${count} cards in the document`);
    assert.equal(await cards(page).first().getAttribute('aria-label'), 'Snippet 0');
    await page.context().close();
  });

  it('writes dates and orders titles as the user\'s language does from the first display on', async () => {
    const titles = ['beta', 'Beta', 'alpha 10', 'alpha 9', 'Éclair', 'eclair', 'chart', 'hotel', 'ıslak', 'Istanbul', 'item', 'zebra', 'a-b', 'ab'];
    const library = {
      groups: [],
      snippets: Array.from({ length: 1200 }, (_, i) => snippet(`s${i}`, `${titles[(i * 5) % titles.length]} ${(i * 37) % 101}`, {
        updatedAt: new Date(Date.UTC(2024, i % 12, 1 + (i % 28), 12)).toISOString(),
      })),
    };
    for (const locale of ['en-US', 'de-DE', 'cs-CZ', 'tr-TR']) {
      const page = await h.newPage({
        library,
        settings: { sort: 'title' },
        locale,
        beforeLoad: (p) => p.addInitScript(() => {
          const mark = performance.mark.bind(performance);
          performance.mark = (name, ...rest) => {
            if (name === 'library-window-shown') {
              window.firstCards = [...document.querySelectorAll('article.card')]
                .map((card) => [card.getAttribute('aria-label'), card.querySelector('.card-meta span:last-child').textContent]);
            }
            return mark(name, ...rest);
          };
        }),
      });
      await page.getByRole('heading', { name: 'Snippet Library' }).waitFor();
      const expected = await page.evaluate((snippets) => {
        const collator = new Intl.Collator(undefined, { usage: 'sort' });
        const dates = new Intl.DateTimeFormat();
        return snippets.map((s, i) => ({ s, i })).sort((a, b) => collator.compare(a.s.title, b.s.title) || a.i - b.i)
          .map(({ s }) => [s.title, `Updated ${dates.format(Date.parse(s.updatedAt))}`]);
      }, library.snippets);
      const first = await page.evaluate(() => window.firstCards);
      assert.deepEqual(first, expected.slice(0, first.length), locale);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 200))));
      const later = await cards(page).evaluateAll((els) => els.map((card) => [card.getAttribute('aria-label'), card.querySelector('.card-meta span:last-child').textContent]));
      assert.deepEqual(later, expected.slice(0, later.length), locale);
      await page.context().close();
    }
  });

  it('draws a window-high list of rows and one more at its first display, and the rows below once it is drawn', async () => {
    const library = { groups: [], snippets: Array.from({ length: 400 }, (_, i) => snippet(`s${i}`, `Snippet ${i}`)) };
    // Where each drawn card lies when the window is first shown: in view, or below the window.
    const page = await h.newPage({
      library,
      beforeLoad: (p) => p.addInitScript(() => {
        const mark = performance.mark.bind(performance);
        performance.mark = (name, ...rest) => {
          if (name === 'library-window-shown') {
            window.firstCards = [...document.querySelectorAll('article.card')]
              .map((card) => ({ title: card.getAttribute('aria-label'), below: card.getBoundingClientRect().top >= innerHeight }));
          }
          return mark(name, ...rest);
        };
      }),
    });
    await page.getByRole('heading', { name: 'Snippet Library' }).waitFor();
    const first = await page.evaluate(() => window.firstCards);
    const inView = first.filter((c) => !c.below).map((c) => c.title);
    assert.deepEqual(inView, ['Snippet 0', 'Snippet 1', 'Snippet 2', 'Snippet 3', 'Snippet 4']);
    // Before the list is laid out its place below the header is unknown: as many cards as a
    // window-high list (820 px, 134 px rows) has rows, and one more.
    assert.deepEqual(first.map((c) => c.title), Array.from({ length: 8 }, (_, i) => `Snippet ${i}`));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100))));
    const later = await cardTitles(page);
    assert.deepEqual(later, Array.from({ length: later.length }, (_, i) => `Snippet ${i}`));
    assert.ok(later.length >= 10, `${later.length} cards after the first frame`);
    await page.context().close();
  });

  it('favourites, trash with Undo, restore, delete forever and clear trash', async () => {
    const page = await open();
    await page.getByRole('article', { name: 'Explain error' }).getByRole('button', { name: 'Mark favorite' }).click();
    assert.equal((await cardTitles(page))[0], 'Explain error');
    await page.getByRole('button', { name: 'Favorites', exact: true }).click();
    assert.deepEqual(await cardTitles(page), ['Explain error']);
    assert.equal(await page.getByRole('heading', { name: 'Favorite Snippets' }).isVisible(), true);
    await page.getByRole('button', { name: 'Favorites', exact: true }).click();

    await page.getByRole('article', { name: 'Home address' }).getByRole('button', { name: 'Move snippet to trash' }).click();
    const confirm = page.getByRole('alertdialog', { name: 'Move Home address to trash?' });
    assert.match(await confirm.textContent(), /Shortcut: \/addr/);
    await confirm.getByRole('button', { name: 'Move to trash' }).click();
    await page.waitForTimeout(2200);
    assert.match(await toast(page).textContent(), /Moved to trash/, 'a notification with an action stays');
    await toast(page).getByRole('button', { name: 'Undo' }).click();
    assert.match(await toast(page).textContent(), /Snippet restored/);
    assert.ok((await cardTitles(page)).includes('Home address'));

    await nav(page, /^Trash/).click();
    assert.equal(await page.getByRole('heading', { name: 'Trash', exact: true }).isVisible(), true);
    assert.deepEqual(await cardTitles(page), ['Old note']);
    await page.getByRole('article', { name: 'Old note' }).getByRole('button', { name: 'Restore' }).click();
    assert.equal(await page.getByRole('heading', { name: 'Trash is empty' }).isVisible(), true);
    assert.equal(await page.getByRole('button', { name: 'Clear trash' }).count(), 0);

    await nav(page, /^All snippets/).click();
    for (const title of ['Old note', 'Email signature']) {
      await page.getByRole('article', { name: title }).getByRole('button', { name: 'Move snippet to trash' }).click();
      await page.getByRole('alertdialog').getByRole('button', { name: 'Move to trash' }).click();
    }
    await nav(page, /^Trash/).click();
    await page.getByRole('article', { name: 'Old note' }).getByRole('button', { name: 'Delete' }).click();
    const del = page.getByRole('alertdialog', { name: 'Delete Old note forever?' });
    assert.match(await del.textContent(), /Permanent action/);
    await del.getByRole('button', { name: 'Delete forever' }).click();
    assert.deepEqual(await cardTitles(page), ['Email signature']);
    await page.getByRole('button', { name: 'Clear trash' }).click();
    const clear = page.getByRole('alertdialog', { name: 'Clear trash?' });
    assert.match(await clear.textContent(), /1 snippet will be deleted forever\./);
    await clear.getByRole('button', { name: 'Clear trash' }).click();
    assert.match(await toast(page).textContent(), /Trash cleared/);
    assert.deepEqual((await stored(page)).snippets.map((x) => x.id), ['addr', 'fix']);
    await page.context().close();
  });

  it('copies the text and moves the snippet up', async () => {
    const page = await open();
    const card = page.getByRole('article', { name: 'Explain error' });
    assert.match(await card.textContent(), /Updated 1h ago/);
    await card.getByRole('button', { name: 'Copy' }).click();
    assert.match(await toast(page).textContent(), /Copied to clipboard/);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'Explain error body');
    assert.equal((await cardTitles(page))[0], 'Explain error');
    assert.match(await card.textContent(), /Updated 1m ago/);
    await page.waitForTimeout(2100);
    assert.equal(await toast(page).textContent(), '', 'a notification without an action goes after 1800 ms');
    await page.context().close();
  });

  it('adds, filters by and removes groups with counts', async () => {
    const page = await open();
    const groups = page.getByRole('list', { name: 'Groups' });
    await page.getByRole('textbox', { name: 'New group name' }).fill('   ');
    await page.getByRole('button', { name: 'Add group' }).click();
    assert.equal(await groups.getByRole('listitem').count(), 3);
    await page.getByRole('textbox', { name: 'New group name' }).fill(' Drafts ');
    await page.getByRole('textbox', { name: 'New group name' }).press('Enter');
    assert.equal(await page.getByRole('textbox', { name: 'New group name' }).inputValue(), '');
    assert.equal(await groups.getByRole('button', { name: 'Drafts 0' }).count(), 1);
    assert.equal(await groups.getByRole('button', { name: 'Work 1' }).count(), 1);
    assert.equal(await groups.getByRole('button', { name: 'Ungrouped 1' }).count(), 1);

    await groups.getByRole('button', { name: 'Work 1' }).click();
    assert.deepEqual(await cardTitles(page), ['Email signature']);
    // Ctrl+N presets the selected group.
    await page.keyboard.press('Control+n');
    const editor = page.getByRole('dialog', { name: 'New snippet' });
    assert.equal(await editor.getByLabel('Group').inputValue(), 'g1');
    await page.keyboard.press('Escape');

    await groups.getByRole('button', { name: 'Remove Work' }).click();
    const confirm = page.getByRole('alertdialog', { name: 'Remove Work?' });
    assert.match(await confirm.textContent(), /1 active snippet will be moved to Ungrouped\./);
    await confirm.getByRole('button', { name: 'Remove group' }).click();
    assert.equal(await page.getByRole('heading', { name: 'Snippet Library' }).isVisible(), true);
    assert.equal(await groups.getByRole('button', { name: 'Ungrouped 2' }).count(), 1);
    assert.equal(await nav(page, 'All snippets 3').getAttribute('aria-current'), 'true');
    const lib = await stored(page);
    assert.deepEqual(lib.snippets.filter((x) => x.groupId === 'g1'), [], 'trashed snippets of the group are ungrouped too');
    await page.context().close();
  });

  it('exports a backup and imports it back', async () => {
    const page = await open();
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'Export a sensitive JSON backup' }).click(),
    ]);
    assert.equal(download.suggestedFilename(), `pravel-backup-${new Date().toISOString().slice(0, 10)}.json`);
    const text = readFileSync(await download.path(), 'utf8');
    assert.deepEqual(JSON.parse(text), await stored(page));
    await page.evaluate(() => localStorage.setItem('pravel-library-v1', '{"groups":[],"snippets":[]}'));
    await page.reload();
    await page.getByRole('heading', { name: 'No snippets found' }).waitFor();
    const chooser = page.waitForEvent('filechooser');
    await page.getByRole('button', { name: 'Import a Pravel JSON backup' }).click();
    await (await chooser).setFiles({ name: 'backup.json', mimeType: 'application/json', buffer: Buffer.from(text) });
    await page.getByRole('alertdialog', { name: 'Import backup.json?' }).getByRole('button', { name: 'Replace' }).click();
    await page.getByRole('article', { name: 'Email signature' }).waitFor();
    assert.match(await toast(page).textContent(), /Library imported/);
    assert.equal(JSON.stringify(await stored(page), null, 2), text);
    await page.getByRole('button', { name: 'Dismiss notification' }).click();
    const again = page.waitForEvent('filechooser');
    await page.getByRole('button', { name: 'Import a Pravel JSON backup' }).click();
    await (await again).setFiles({ name: 'bad.json', mimeType: 'application/json', buffer: Buffer.from('{"encrypted":true}') });
    await page.getByText('Import failed').waitFor();
    assert.equal(JSON.stringify(await stored(page), null, 2), text);
    await page.context().close();
  });

  it('asks before importing: Cancel changes nothing, Merge keeps the newer copy by id, Undo goes back', async () => {
    const page = await open();
    const before = await stored(page);
    const backup = {
      groups: [{ id: 'g1', name: 'Renamed' }, { id: 'g9', name: 'New group' }],
      snippets: [
        snippet('sig', 'Signature v2', { updatedAt: new Date(Date.now() + 60000).toISOString() }),
        snippet('addr', 'Older address', { updatedAt: '2020-01-01T00:00:00.000Z' }),
        snippet('n1', 'From backup'),
        snippet('n1', 'Twin'),
      ],
    };
    const importFile = async (file) => {
      const chooser = page.waitForEvent('filechooser');
      await page.getByRole('button', { name: 'Import a Pravel JSON backup' }).click();
      await (await chooser).setFiles(file);
    };
    const file = { name: 'other.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(backup)) };
    const question = page.getByRole('alertdialog', { name: 'Import other.json?' });
    await importFile(file);
    await question.getByRole('button', { name: 'Cancel' }).click();
    await question.waitFor({ state: 'detached' });
    assert.deepEqual(await stored(page), before, 'Cancel changes nothing');

    await importFile(file);
    await question.getByRole('button', { name: 'Merge' }).click();
    await page.getByRole('article', { name: 'Twin' }).waitFor();
    const merged = await stored(page);
    const titles = Object.fromEntries(merged.snippets.map((x) => [x.title, x]));
    assert.deepEqual(merged.snippets.map((x) => x.title), ['Signature v2', 'Home address', 'Explain error', 'Old note', 'From backup', 'Twin']);
    assert.notEqual(titles.Twin.id, titles['From backup'].id, 'a duplicate id in the file gets a new id');
    assert.equal(titles['Old note'].deletedAt !== null, true, 'the trash stays');
    assert.deepEqual(merged.groups.map((g) => g.name), ['Work', 'Home', 'New group']);
    assert.match(await toast(page).textContent(), /Library merged/);
    await toast(page).getByRole('button', { name: 'Undo' }).click();
    await page.getByRole('article', { name: 'Twin' }).waitFor({ state: 'detached' });
    assert.deepEqual(await stored(page), before, 'Undo gives back the library before the import');

    const dir = mkdtempSync(join(tmpdir(), 'pravel-import-'));
    const big = join(dir, 'huge.json');
    writeFileSync(big, Buffer.alloc(50 * 1024 * 1024 + 1, 32));
    await importFile(big);
    await page.getByText('Import failed: the file is larger than 50 MB.').waitFor();
    assert.equal(await page.getByRole('alertdialog').count(), 0);
    rmSync(dir, { recursive: true, force: true });
    await page.context().close();
  });

  it('dialogs trap focus, close on Escape and backdrop, and give the focus back', async () => {
    const page = await open();
    const trigger = page.getByRole('article', { name: 'Home address' }).getByRole('button', { name: 'Move snippet to trash' });
    await trigger.focus();
    await page.keyboard.press('Enter');
    const confirm = page.getByRole('alertdialog');
    const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim());
    assert.equal(await focused(), 'Cancel');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'Move to trash');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'Cancel');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'Move to trash');
    await page.keyboard.press('Escape');
    await confirm.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Move snippet to trash');

    await page.getByRole('searchbox', { name: 'Search snippets' }).fill('addr');
    await page.keyboard.press('Control+k');
    await page.getByRole('button', { name: 'New snippet', exact: true }).first().click();
    const editor = page.getByRole('dialog', { name: 'New snippet' });
    assert.equal(await focused(), 'Close', 'the first focusable element of the dialog gets the focus');
    await page.mouse.click(5, 5);
    await editor.waitFor({ state: 'detached' });
    await page.keyboard.press('Control+K');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Search snippets');
    await page.keyboard.press('Control+N');
    await editor.waitFor();
    await page.keyboard.press('Escape');
    await editor.waitFor({ state: 'detached' });
    assert.equal(await page.getByRole('searchbox', { name: 'Search snippets' }).inputValue(), '', 'Escape empties the search');
    await page.context().close();
  });

  it('never overwrites a stored library it could not read, and says so', async () => {
    const page = await open();
    await page.evaluate(() => localStorage.setItem('pravel-library-v1', '{"groups":{}'));
    await page.reload();
    await page.getByRole('alert').filter({ hasText: 'Changes are not being saved: the stored library could not be read.' }).waitFor();
    await page.getByRole('textbox', { name: 'New group name' }).fill('Kept in memory');
    await page.getByRole('button', { name: 'Add group' }).click();
    assert.equal(await page.evaluate(() => localStorage.getItem('pravel-library-v1')), '{"groups":{}');
    await page.context().close();
  });

  it('pastes what a snippet asks for and text over the length set in Typing and pasting', async () => {
    const page = await h.newPage({ desktop: { 'library.json': JSON.stringify(seeded()) } });
    await page.getByRole('heading', { name: 'Snippet Library' }).waitFor();
    const lastCall = () => page.evaluate(() => window.__ipc.calls.filter((c) => c.command === 'set_expansion_shortcuts').at(-1)?.args);
    const until = async (test) => {
      for (let i = 0; i < 100 && !test(await lastCall()); i++) await page.waitForTimeout(50);
      return lastCall();
    };
    const sig = (args) => args?.shortcuts.find((x) => x.shortcut === '/sig');
    assert.equal((await until((a) => a)).pasteAbove, 200, 'the default length');
    assert.equal(sig(await lastCall()).paste, undefined);

    await page.getByRole('article', { name: 'Email signature' }).getByRole('button', { name: 'Edit snippet' }).click();
    const editor = page.getByRole('dialog', { name: 'Edit snippet' });
    const option = editor.getByRole('switch', { name: /Paste instead of typing/ });
    assert.equal(await option.getAttribute('aria-checked'), 'false');
    await option.click();
    await editor.getByRole('button', { name: 'Save snippet' }).click();
    await editor.waitFor({ state: 'detached' });
    assert.equal(sig(await until((a) => sig(a)?.paste)).paste, true);
    assert.equal(JSON.parse(await page.evaluate(() => window.__ipc.files['library.json'])).snippets.find((x) => x.id === 'sig').paste, true);

    await page.getByRole('button', { name: 'Typing and pasting settings' }).click();
    const dialog = page.getByRole('dialog', { name: 'Typing and pasting' });
    await dialog.getByRole('checkbox', { name: 'Paste long text instead of typing it' }).uncheck();
    assert.equal((await until((a) => a.pasteAbove === null)).pasteAbove, null);
    assert.equal(await dialog.getByLabel('Paste text longer than (characters)').isDisabled(), true);
    await dialog.getByRole('checkbox', { name: 'Paste long text instead of typing it' }).check();
    await dialog.getByLabel('Paste text longer than (characters)').fill('');
    assert.match(await dialog.textContent(), /Enter a whole number of characters, 0 or more\./);
    await dialog.getByLabel('Paste text longer than (characters)').fill('50');
    assert.equal((await until((a) => a.pasteAbove === 50)).pasteAbove, 50);
    await dialog.getByRole('button', { name: 'Close' }).click();
    await page.waitForFunction(() => JSON.parse(window.__ipc.files['settings.json'] ?? '{}').pasteAbove === 50);
    await page.context().close();
  });

  it('switches to the dark theme and keeps it', async () => {
    const page = await open();
    await page.getByRole('button', { name: 'Toggle dark blue mode' }).click();
    const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(await bg(), 'rgb(7, 17, 31)');
    await page.reload();
    await page.getByRole('heading', { name: 'Snippet Library' }).waitFor();
    assert.equal(await bg(), 'rgb(7, 17, 31)');
    await page.getByRole('button', { name: 'Toggle dark blue mode' }).click();
    assert.equal(await bg(), 'rgb(244, 245, 247)');
    await page.context().close();
  });

  it('stacks the sidebar above the workspace at 700 pixels', async () => {
    const page = await open({ width: 700 });
    const box = async (sel) => page.locator(sel).boundingBox();
    const sidebar = await box('.sidebar');
    const workspace = await box('.workspace');
    assert.ok(sidebar.y + sidebar.height <= workspace.y + 1);
    assert.ok(sidebar.height <= 820 * 0.36 + 1);
    assert.equal(await page.locator('.counters').isVisible(), true);
    await page.setViewportSize({ width: 600, height: 820 });
    assert.equal(await page.locator('.counters').isVisible(), false);
    await page.context().close();
  });
});
