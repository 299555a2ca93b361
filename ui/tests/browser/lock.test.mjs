// The passcode lock in the real page: in an ordinary browser (hash in localStorage), and with a
// stand-in for the desktop shell's bridge that keeps app-data files in memory.
import assert from 'node:assert/strict';
import { createCipheriv, createHash, pbkdf2Sync, randomBytes } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import { snippet, startPage } from './page-support.mjs';

let h;
before(async () => { h = await startPage(); });
after(async () => { await h?.close(); });

const sha = (text) => createHash('sha256').update(text, 'utf8').digest('hex');
// A salted PBKDF2-SHA-256 verifier of the passcode, checked independently.
function isVerifierOf(text, passcode) {
  const match = /^pbkdf2-sha256\$600000\$([A-Za-z0-9+/=]+)\$([A-Za-z0-9+/=]+)$/.exec(text ?? '');
  return match !== null && pbkdf2Sync(passcode, Buffer.from(match[1], 'base64'), 600000, 32, 'sha256').toString('base64') === match[2];
}
const library = () => ({ groups: [], snippets: [snippet('sig', 'Email signature'), snippet('addr', 'Home address')] });
const lockCard = (page) => page.locator('.lock-card');
const errorLine = (page) => page.getByRole('alert');
const storedHash = (page) => page.evaluate(() => localStorage.getItem('pravel-passcode-hash-v1'));
const heading = (page) => page.getByRole('heading', { name: 'Snippet Library' });

function encrypt(lib, passcode) {
  const salt = randomBytes(16);
  const iv = randomBytes(12);
  const key = pbkdf2Sync(Buffer.from(passcode, 'utf8'), salt, 250000, 32, 'sha256');
  const cipher = createCipheriv('aes-256-gcm', key, iv);
  const data = Buffer.concat([cipher.update(JSON.stringify(lib), 'utf8'), cipher.final(), cipher.getAuthTag()]);
  return {
    version: 2, encrypted: true, algorithm: 'AES-GCM', kdf: 'PBKDF2-SHA256', iterations: 250000,
    salt: salt.toString('base64'), iv: iv.toString('base64'), data: data.toString('base64'),
  };
}

async function browserPage() {
  const page = await h.newPage({ library: library() });
  await heading(page).waitFor();
  return page;
}

// A page whose bridge serves the given app-data files and records the shortcut lists it is sent.
const desktopPage = (files) => h.newPage({ desktop: files });
const lastShortcuts = (page) => page.evaluate(() => window.__ipc.shortcutLists.at(-1));

describe('passcode lock in a browser', () => {
  it('checks the setup form, creates a lock, locks and unlocks', async () => {
    const page = await browserPage();
    await page.getByRole('button', { name: 'Create an optional password lock' }).click();
    await lockCard(page).getByRole('heading', { name: 'Device lock setup' }).waitFor();
    assert.match(await lockCard(page).textContent(), /Add an optional password for this device/);
    assert.match(await lockCard(page).textContent(), /Skipping stores snippets locally without an app-level password\./);
    const created = page.getByLabel('New passcode');
    assert.equal(await created.evaluate((el) => el === document.activeElement), true, 'New passcode has the focus');

    await created.fill('abc');
    await page.getByLabel('Confirm passcode').fill('xyz');
    await page.getByRole('button', { name: 'Create lock' }).click();
    assert.equal(await errorLine(page).textContent(), 'Use at least 4 characters.');
    assert.equal(await created.getAttribute('aria-invalid'), 'true');
    assert.equal(await page.getByLabel('Confirm passcode').getAttribute('aria-invalid'), 'true');

    await created.fill(' abcd ');
    await page.getByLabel('Confirm passcode').fill(' abcd');
    await page.getByRole('button', { name: 'Create lock' }).click();
    assert.equal(await errorLine(page).textContent(), 'Passcodes do not match.');

    await page.getByLabel('Confirm passcode').fill(' abcd ');
    await page.getByLabel('Confirm passcode').press('Enter');
    await heading(page).waitFor();
    assert.equal(isVerifierOf(await storedHash(page), ' abcd '), true);
    assert.equal(await page.getByText('Device protected').count(), 1, 'a browser library is never encrypted');

    // Lock; a wrong passcode keeps its text; the right one, blanks included, opens.
    await page.getByRole('button', { name: 'Lock the encrypted library' }).click();
    await lockCard(page).getByRole('heading', { name: 'Pravel' }).waitFor();
    assert.match(await lockCard(page).textContent(), /Unlock the encrypted local library\./);
    assert.equal(await page.getByRole('button', { name: 'Close lock setup' }).count(), 0);
    const field = page.getByLabel('Passcode', { exact: true });
    await field.fill('abcd');
    await page.getByRole('button', { name: 'Unlock' }).click();
    await errorLine(page).waitFor();
    assert.equal(await errorLine(page).textContent(), 'Incorrect passcode.');
    assert.equal(await field.inputValue(), 'abcd');
    await field.fill(' abcd ');
    await field.press('Enter');
    await heading(page).waitFor();

    // A new page opens on the lock screen.
    await page.reload();
    await page.getByLabel('Passcode', { exact: true }).fill(' abcd ');
    await page.getByRole('button', { name: 'Unlock' }).click();
    await heading(page).waitFor();
    assert.equal(await page.getByRole('article', { name: 'Email signature' }).count(), 1);
    await page.context().close();
  });

  it('"Reset" keeps the typed text and keeps the unlock title; a new lock replaces the old one', async () => {
    const page = await browserPage();
    await page.evaluate((hash) => localStorage.setItem('pravel-passcode-hash-v1', hash), sha('first'));
    await page.reload();
    await page.getByLabel('Passcode', { exact: true }).fill('second');
    await page.getByRole('button', { name: 'Reset' }).click();
    assert.equal(await page.getByLabel('New passcode').inputValue(), 'second');
    await lockCard(page).getByRole('heading', { name: 'Pravel' }).waitFor();
    await page.getByLabel('Confirm passcode').fill('second');
    await page.getByRole('button', { name: 'Create lock' }).click();
    await heading(page).waitFor();
    assert.equal(isVerifierOf(await storedHash(page), 'second'), true);
    await page.context().close();
  });

  it('removes the lock from the lock screen, and skips the setup', async () => {
    const page = await browserPage();
    await page.evaluate((hash) => localStorage.setItem('pravel-passcode-hash-v1', hash), sha('first'));
    await page.reload();
    await page.getByRole('button', { name: 'Remove passcode lock' }).click();
    await heading(page).waitFor();
    assert.equal(await storedHash(page), null);
    const lockButton = page.getByRole('button', { name: 'Create an optional password lock' });
    await lockButton.click();
    await page.getByRole('button', { name: 'Skip for now' }).click();
    await heading(page).waitFor();
    await lockButton.click();
    await page.getByRole('button', { name: 'Close lock setup' }).click();
    await heading(page).waitFor();
    assert.equal(await storedHash(page), null);
    await page.context().close();
  });

  it('after five wrong passcodes says how long to wait, also after a reload', async () => {
    const page = await browserPage();
    await page.evaluate((hash) => localStorage.setItem('pravel-passcode-hash-v1', hash), sha('right'));
    await page.reload();
    const field = page.getByLabel('Passcode', { exact: true });
    for (let i = 0; i < 5; i++) {
      await field.fill(`wrong ${i}`);
      await page.getByRole('button', { name: 'Unlock' }).click();
      await errorLine(page).waitFor();
    }
    await errorLine(page).filter({ hasText: /^Too many attempts\. Try again in (30|29) seconds\.$/ }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Unlock' }).isDisabled(), true);
    await page.reload();
    await errorLine(page).filter({ hasText: /^Too many attempts\. Try again in \d+ seconds\.$/ }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Unlock' }).isDisabled(), true);
    await page.context().close();
  });

  it('shows the seven security notes, without "Disable password lock" in a browser', async () => {
    const page = await browserPage();
    await page.getByRole('button', { name: 'Open security and privacy notes' }).click();
    const dialog = page.getByRole('dialog', { name: 'Security & Privacy' });
    await dialog.waitFor();
    assert.match(await dialog.textContent(), /Local-only design notes for this build\./);
    const headings = await dialog.getByRole('heading', { level: 3 }).allTextContents();
    assert.deepEqual(headings, ['Storage', 'Optional password', 'API keys', 'Clipboard', 'Keyboard scope', 'Exports', 'Distribution']);
    assert.match(await dialog.textContent(), /No app password is enabled, so the library file is local plaintext/);
    // This browser runs on Linux: the notes name what is here, not Windows.
    assert.doesNotMatch(await dialog.textContent(), /Windows/);
    assert.equal(await dialog.getByRole('button', { name: 'Disable password lock' }).count(), 0);
    // Starting at sign-in is the desktop app's alone.
    assert.equal(await dialog.getByRole('switch').count(), 0);
    const columns = await dialog.locator('.security-notes').evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(' ').length);
    assert.equal(columns, 2);
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.context().close();
  });
});

describe('passcode lock inside the desktop shell', () => {
  it('holds the empty shortcut list while locked, refuses to remove an encrypted lock, and disables it', async () => {
    const page = await desktopPage({
      'library.json': JSON.stringify(encrypt(library(), 'open sesame'), null, 2),
      'passcode.sha256': sha('open sesame'),
    });
    await lockCard(page).waitFor();
    await page.waitForFunction(() => window.__ipc.shortcutLists.length > 0);
    assert.deepEqual(await lastShortcuts(page), []);

    // The notification shows over the lock screen.
    await page.getByRole('button', { name: 'Remove passcode lock' }).click();
    const toast = page.locator('.toast');
    await toast.waitFor();
    assert.match(await toast.textContent(), /Unlock before removing an encrypted lock\./);
    const onTop = await toast.evaluate((el) => {
      const r = el.getBoundingClientRect();
      return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.closest('.toast') === el;
    });
    assert.equal(onTop, true);

    await page.getByLabel('Passcode', { exact: true }).fill('open sesame');
    await page.getByRole('button', { name: 'Unlock' }).click();
    await heading(page).waitFor();
    await page.waitForFunction(() => window.__ipc.shortcutLists.at(-1).length === 2);
    assert.deepEqual(await lastShortcuts(page), ['/sig', '/addr']);
    await page.getByText('Encrypted', { exact: true }).waitFor();

    await page.getByRole('button', { name: 'Lock the encrypted library' }).click();
    await lockCard(page).waitFor();
    await page.waitForFunction(() => window.__ipc.shortcutLists.at(-1).length === 0);
    await page.getByLabel('Passcode', { exact: true }).fill('open sesame');
    await page.getByLabel('Passcode', { exact: true }).press('Enter');
    await heading(page).waitFor();
    await page.waitForFunction(() => window.__ipc.shortcutLists.at(-1).length === 2);

    await page.getByRole('button', { name: 'Open security and privacy notes' }).click();
    const dialog = page.getByRole('dialog', { name: 'Security & Privacy' });
    assert.match(await dialog.textContent(), /encrypted with AES-GCM using a key derived from the password with PBKDF2-SHA256/);
    await dialog.getByRole('button', { name: 'Disable password lock' }).click();
    await dialog.getByText(/No app password is enabled/).waitFor();
    assert.match(await toast.textContent(), /Password lock disabled/);
    assert.equal(await dialog.getByRole('button', { name: 'Disable password lock' }).count(), 0);
    const files = await page.evaluate(() => ({ ...window.__ipc.files }));
    assert.equal(files['passcode.sha256'], undefined);
    assert.deepEqual(JSON.parse(files['library.json']).snippets.map((s) => s.id), ['sig', 'addr']);
    await page.context().close();
  });

  it('offers no way past the lock screen of an encrypted library but its passcode', async () => {
    const page = await desktopPage({ 'library.json': JSON.stringify(encrypt(library(), 'open sesame'), null, 2) });
    // Without a stored verifier too, the unlock form shows.
    await lockCard(page).getByRole('heading', { name: 'Pravel' }).waitFor();
    const noWayPast = async () => {
      for (const name of ['Reset', 'Skip for now', 'Close lock setup']) {
        assert.equal(await page.getByRole('button', { name }).count(), 0, name);
      }
    };
    await noWayPast();
    await page.getByLabel('Passcode', { exact: true }).fill('open sesame');
    await page.getByRole('button', { name: 'Unlock' }).click();
    await heading(page).waitFor();
    await page.getByRole('button', { name: 'Lock the encrypted library' }).click();
    await lockCard(page).waitFor();
    await noWayPast();
    await page.context().close();
  });

  it('holds "Skip for now" and the close button while the lock is being created', async () => {
    const page = await desktopPage({ 'library.json': JSON.stringify(library(), null, 2) });
    await heading(page).waitFor();
    await page.getByRole('button', { name: 'Create an optional password lock' }).click();
    await page.getByLabel('New passcode').fill('abcd');
    await page.getByLabel('Confirm passcode').fill('abcd');
    await page.evaluate(() => {
      window.__ipc.gate = new Promise((resolve) => { window.__releaseWrites = resolve; });
    });
    await page.getByRole('button', { name: 'Create lock' }).click();
    await page.waitForFunction(() => document.querySelector('.lock-form button[type="submit"]').disabled);
    for (const name of ['Skip for now', 'Close lock setup']) {
      assert.equal(await page.getByRole('button', { name }).isDisabled(), true, name);
    }
    await page.evaluate(() => window.__releaseWrites());
    await heading(page).waitFor();
    const files = await page.evaluate(() => ({ ...window.__ipc.files }));
    assert.equal(JSON.parse(files['library.json']).encrypted, true);
    assert.equal(isVerifierOf(files['passcode.sha256'], 'abcd'), true);
    await page.context().close();
  });

  it('reads and changes the start at sign-in through the back end', async () => {
    const page = await h.newPage({
      desktop: { 'library.json': JSON.stringify(library(), null, 2) },
      beforeLoad: (p) => p.addInitScript(() => { window.__ipc.signInStart = true; }),
    });
    await heading(page).waitFor();
    await page.getByRole('button', { name: 'Open security and privacy notes' }).click();
    const toggle = page.getByRole('switch', { name: 'Start Pravel when I sign in' });
    await page.waitForFunction(() => window.__ipc.count('get_start_at_sign_in') === 1);
    await toggle.and(page.locator(':enabled')).waitFor();
    assert.equal(await toggle.isChecked(), true);
    await toggle.click();
    await page.waitForFunction(() => window.__ipc.signInStart === false);
    assert.equal(await toggle.isChecked(), false);
    assert.deepEqual(await page.evaluate(() => window.__ipc.calls.filter((c) => c.command === 'set_start_at_sign_in').map((c) => c.args)), [{ enabled: false }]);
    await page.context().close();
  });
});
