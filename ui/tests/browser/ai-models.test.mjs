// The "AI Models" dialog in Chromium: in an ordinary browser, and inside a fake desktop bridge
// where every keystroke saves the settings and the keys go only to the protected key file.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startPage } from './page-support.mjs';

let h;
before(async () => { h = await startPage(); });
after(async () => { await h?.close(); });

const small = { width: 800, height: 600, timeout: 5000 };

async function openDialog(page) {
  const button = page.getByRole('button', { name: 'Open AI settings' });
  await button.click();
  const dialog = page.getByRole('dialog', { name: 'AI Models' });
  await dialog.waitFor();
  return dialog;
}

const cards = (dialog) => dialog.locator('.ai-model-card');

describe('AI Models dialog', () => {
  it('adds, edits, removes and tests models in an ordinary browser', async () => {
    const page = await h.newPage(small);
    const dialog = await openDialog(page);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Close', 'the first focusable element has the focus');
    assert.equal(await cards(dialog).count(), 2);
    const gemini = cards(dialog).nth(0);
    assert.equal(await gemini.getByRole('button', { name: 'Default' }).isDisabled(), true);
    assert.equal(await gemini.getByLabel('API key').getAttribute('type'), 'password');
    assert.equal(await gemini.getByLabel('Base URL').count(), 0, 'Gemini has no address field');

    // A Gemini model without a key is reported at once, without a call.
    await gemini.getByRole('button', { name: 'Test connection' }).click();
    assert.equal(await gemini.getByRole('status').textContent(), 'Add an API key for "Gemini Flash" in AI settings.');

    // A real test outside the desktop app.
    const ollama = cards(dialog).nth(1);
    await ollama.getByRole('button', { name: 'Test connection' }).click();
    assert.equal(await ollama.getByRole('status').textContent(), 'AI snippets are only available in the desktop app.');
    // An edit drops the status.
    await ollama.getByLabel('Model nickname').fill('Local vision');
    assert.equal(await ollama.getByRole('status').count(), 0);

    await dialog.getByRole('button', { name: 'Add model' }).click();
    const added = cards(dialog).nth(2);
    assert.equal(await added.getByLabel('Model nickname').inputValue(), 'New model');
    assert.equal(await added.getByLabel('Model name').inputValue(), 'llama3.2-vision');
    assert.equal(await added.getByLabel('API key (optional)').getAttribute('placeholder'), 'Optional bearer token');
    assert.equal(await added.getByLabel('Server URL').getAttribute('placeholder'), 'http://127.0.0.1:11434');

    await added.getByLabel('Server URL').fill('http://10.0.0.5:11434');
    await added.getByLabel('Provider').selectOption({ label: 'OpenAI compatible' });
    assert.equal(await added.getByLabel('Model name').inputValue(), 'llama3.2-vision', 'a non-blank name is kept');
    assert.equal(await added.getByLabel('Base URL').inputValue(), '', 'the address is emptied');
    assert.equal(await added.getByLabel('Base URL').getAttribute('placeholder'), 'https://api.openai.com/v1');
    assert.equal(await added.getByLabel('API key', { exact: true }).getAttribute('placeholder'), 'Paste your API key');
    assert.match(await added.textContent(), /Works with OpenAI, OpenRouter, Groq, LM Studio/);

    // Removing the default makes the first remaining model the default.
    await gemini.getByRole('button', { name: 'Remove Gemini Flash' }).click();
    assert.equal(await cards(dialog).count(), 2);
    assert.equal(await cards(dialog).nth(0).getByRole('button', { name: 'Default' }).count(), 1);
    assert.equal(await cards(dialog).nth(1).getByRole('button', { name: 'Set default' }).count(), 1);

    const saved = JSON.parse(await page.evaluate(() => localStorage.getItem('pravel-settings-v1')));
    assert.deepEqual(saved.models.map((m) => [m.label, m.provider]), [['Local vision', 'ollama'], ['New model', 'openai']]);
    assert.equal(saved.activeModelId, saved.models[0].id);

    // Removing every model leaves the empty text; the next model becomes the default.
    await cards(dialog).nth(0).getByRole('button', { name: 'Remove Local vision' }).click();
    await cards(dialog).nth(0).getByRole('button', { name: 'Remove New model' }).click();
    assert.equal(await dialog.getByText('No models yet. Add a cloud model with an API key, or a local Ollama model.').count(), 1);
    await dialog.getByRole('button', { name: 'Add model' }).click();
    assert.equal(await cards(dialog).nth(0).getByRole('button', { name: 'Default' }).count(), 1);

    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Open AI settings');
    await page.context().close();
  });

  it('inside the desktop app saves on every keystroke with the key only in the protected file, and tests for real', async () => {
    const page = await h.newPage({ ...small, desktop: {} });
    const dialog = await openDialog(page);
    const gemini = cards(dialog).nth(0);
    await gemini.getByLabel('API key').pressSequentially('sk-123');
    await page.waitForFunction(() => (window.__ipc.files['ai-keys.dat'] ?? '') !== '');
    const files = await page.evaluate(() => window.__ipc.files);
    assert.ok(!files['settings.json'].includes('sk-123'), 'no key in settings.json');
    assert.ok(!files['ai-keys.dat'].includes('sk-123'), 'the key file is protected');

    await page.evaluate(() => {
      window.__ipc.generate = () => new Promise((resolve) => (window.__answer = resolve));
    });
    await gemini.getByRole('button', { name: 'Test connection' }).click();
    assert.equal(await gemini.getByRole('button', { name: 'Testing...' }).getAttribute('aria-disabled'), 'true');
    assert.equal(await gemini.getByRole('status').textContent(), 'Testing connection...');
    // The test runs on while the dialog is closed; its result is shown on reopening.
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.__answer('\n  OK\n'));
    const again = await openDialog(page);
    assert.equal(await cards(again).nth(0).getByRole('status').textContent(), 'Connected — replied "OK"');
    const [sent] = await page.evaluate(() => window.__ipc.calls.filter((c) => c.command === 'ai_generate').map((c) => c.args.request));
    assert.deepEqual({ ...sent, imageBase64: sent.imageBase64.slice(0, 8) }, {
      provider: 'gemini', model: 'gemini-2.5-flash', baseUrl: '', apiKey: 'sk-123', prompt: 'Reply with the single word: OK.',
      imageBase64: 'iVBORw0K', mimeType: 'image/png', temperature: 0.35, maxTokens: 900,
    });

    await page.evaluate(() => {
      window.__ipc.generate = async () => {
        throw '401 Unauthorized: {"error":{"message":"bad key"}}';
      };
    });
    await cards(again).nth(0).getByRole('button', { name: 'Test connection' }).click();
    await page.waitForFunction(() => document.querySelector('.ai-test-status.is-error'));
    assert.equal(await cards(again).nth(0).getByRole('status').textContent(), '401 Unauthorized: {"error":{"message":"bad key"}}');
    await page.context().close();
  });

  it('says when the locked keyring keeps a typed key from being saved, keeps the key, and saves it once unlocked', async () => {
    const locked = 'The keyring is locked: unlock it to keep API keys there';
    const oldKeys = 'sealed:' + btoa('{"g":"sk-old"}');
    const settings = { models: [{ id: 'g', label: 'Gemini Flash', provider: 'gemini', model: 'gemini-2.5-flash' }], activeModelId: 'g' };
    const page = await h.newPage({ ...small, desktop: { 'settings.json': JSON.stringify(settings), 'ai-keys.dat': oldKeys } });
    await page.evaluate((why) => {
      window.__ipc.protectionNotice = why;
      window.__ipc.protectFailure = why;
    }, locked);
    const dialog = await openDialog(page);
    const alert = dialog.getByRole('alert');
    await alert.waitFor();
    assert.equal(await alert.textContent(), locked);

    const key = cards(dialog).nth(0).getByLabel('API key');
    assert.equal(await key.inputValue(), 'sk-old');
    await key.fill('sk-typed');
    await dialog.getByText('API keys were not saved: ' + locked).waitFor();
    const stored = await page.evaluate(() => window.__ipc.files['ai-keys.dat']);
    assert.equal(stored, oldKeys, 'the stored keys stay as they were');
    assert.equal(await key.inputValue(), 'sk-typed', 'the typed key stays in the field');

    // Unlocked: "Save again" stores it, and the notice goes.
    await page.evaluate(() => {
      window.__ipc.protectionNotice = '';
      window.__ipc.protectFailure = null;
    });
    await dialog.getByRole('button', { name: 'Save again' }).click();
    await alert.waitFor({ state: 'detached' });
    const saved = await page.evaluate(() => window.__ipc.files['ai-keys.dat']);
    assert.match(decodeURIComponent(escape(atob(saved.slice(7)))), /"sk-typed"/);
    await page.context().close();
  });
});
