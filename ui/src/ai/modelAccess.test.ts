import { describe, expect, it, vi } from 'vitest';
import { generateWithModel, modelProblem, splitDataUrl, type AiGenerateRequest, type ModelFields } from './modelAccess';
import { connectedMessage, failureText } from './testStatus';

const model = (over: Partial<ModelFields> = {}): ModelFields => ({
  label: 'Flash', provider: 'gemini', model: 'gemini-2.5-flash', apiKey: 'k', baseUrl: '', ...over,
});

describe('modelProblem', () => {
  it.each([
    [null, 'Add an AI model in settings before using AI snippets.'],
    // The model name is checked before the key.
    [model({ model: '  ', apiKey: '' }), 'Add a model name for "Flash" in AI settings.'],
    [model({ apiKey: ' \t' }), 'Add an API key for "Flash" in AI settings.'],
    [model({ provider: 'anthropic', apiKey: '', label: '' }), 'Add an API key for "" in AI settings.'],
    [model({ provider: 'ollama', apiKey: '' }), null],
    [model(), null],
  ])('%o gives %s', (m, expected) => {
    expect(modelProblem(m)).toBe(expected);
  });
});

describe('splitDataUrl', () => {
  it.each([
    ['data:image/png;base64,AAAA', 'image/png', 'AAAA'],
    ['data:image/jpeg;base64,QQ==,x', 'image/jpeg', 'QQ==,x'],
    ['data:image/png,AAAA', 'image/png', 'AAAA'],
    ['garbage;base64,BBBB', 'image/png', 'BBBB'],
    ['data:image/webp;base64,', 'image/webp', ''],
  ])('%s', (url, mimeType, data) => {
    expect(splitDataUrl(url)).toEqual({ mimeType, data });
  });
});

describe('generateWithModel', () => {
  const ok = (reply: unknown) => vi.fn(async (_request: AiGenerateRequest) => reply);

  it('sends the trimmed fields, the default address and the fixed sampling values', async () => {
    const call = ok('  1. Restart the router.\n');
    const reply = await generateWithModel(model({ provider: 'ollama', model: ' llava ', apiKey: ' t ', baseUrl: '  ' }), 'P', 'data:image/jpeg;base64,QUJD', { desktop: true, call });
    expect(reply).toBe('1. Restart the router.');
    expect(call.mock.calls[0][0]).toEqual({
      provider: 'ollama', model: 'llava', baseUrl: 'http://127.0.0.1:11434', apiKey: 't', prompt: 'P',
      imageBase64: 'QUJD', mimeType: 'image/jpeg', temperature: 0.35, maxTokens: 900,
    });
  });
  it('sends an empty address for Gemini, whose address the back end fixes', async () => {
    const call = ok('OK');
    await generateWithModel(model(), 'P', 'data:image/png;base64,AA', { desktop: true, call });
    expect(call.mock.calls[0][0].baseUrl).toBe('');
  });
  it('refuses outside the desktop app without calling', async () => {
    const call = ok('OK');
    await expect(generateWithModel(model(), 'P', 'data:image/png;base64,AA', { desktop: false, call })).rejects.toThrow('AI snippets are only available in the desktop app.');
    expect(call).not.toHaveBeenCalled();
  });
  it.each([[' \n\t '], [null], [42]])('an empty reply %o names the provider', async (reply) => {
    await expect(generateWithModel(model({ provider: 'openai' }), 'P', 'data:image/png;base64,AA', { desktop: true, call: ok(reply) }))
      .rejects.toThrow('OpenAI compatible returned an empty response.');
  });
  it('passes the back end failure text through unchanged', async () => {
    const call = vi.fn(async () => { throw '401 Unauthorized: {"error":"bad key"}'; });
    await expect(generateWithModel(model(), 'P', 'data:image/png;base64,AA', { desktop: true, call })).rejects.toBe('401 Unauthorized: {"error":"bad key"}');
  });
});

describe('test status texts', () => {
  it('collapses white space and keeps 60 characters', () => {
    expect(connectedMessage('OK')).toBe('Connected — replied "OK"');
    expect(connectedMessage('a\n\n b\tc')).toBe('Connected — replied "a b c"');
    expect(connectedMessage('x'.repeat(59) + '\n\nyz')).toBe(`Connected — replied "${'x'.repeat(59)} "`);
  });
  it.each([
    [new Error('boom'), 'boom'], ['text', 'text'], ['', 'Test failed.'], [undefined, 'Test failed.'], [new Error(''), 'Test failed.'], [{ message: 'm' }, 'm'],
  ])('failure %o reads %s', (error, expected) => {
    expect(failureText(error, 'Test failed.')).toBe(expected);
  });
});
