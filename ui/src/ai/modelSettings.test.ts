import { beforeEach, describe, expect, it } from 'vitest';
import { makeModel } from '../model/settings';
import type { Settings } from '../model/types';
import {
  addModel, changeProvider, clearAllTestStatusesForTests, removeModel, setDefaultModel, testModel, testStatusOf, updateModel,
} from './modelSettings';

function settingsWith(...models: ReturnType<typeof makeModel>[]): Settings {
  return { compact: false, sort: 'updated', theme: 'light', models, activeModelId: models[0]?.id ?? '', pasteAbove: 200 };
}

beforeEach(() => clearAllTestStatusesForTests());

describe('model list edits', () => {
  it('switching Gemini to Ollama keeps a name and key, empties the address', () => {
    const m = makeModel({ id: 'a', provider: 'gemini', model: 'my-model', apiKey: 'k', baseUrl: 'x', label: 'L' });
    expect(changeProvider(settingsWith(m), 'a', 'ollama').models[0]).toEqual({ ...m, provider: 'ollama', baseUrl: '' });
  });
  it('a blank model name takes the new provider placeholder', () => {
    const m = makeModel({ id: 'a', provider: 'gemini', model: '  ' });
    expect(changeProvider(settingsWith(m), 'a', 'ollama').models[0].model).toBe('llama3.2-vision');
  });
  it('removing the default makes the first remaining model the default; the last leaves none', () => {
    const a = makeModel({ id: 'a' });
    const b = makeModel({ id: 'b' });
    const c = makeModel({ id: 'c' });
    let s = setDefaultModel(settingsWith(a, b, c), 'b');
    s = removeModel(s, 'b');
    expect(s.activeModelId).toBe('a');
    expect(removeModel(s, 'c').activeModelId).toBe('a');
    s = removeModel(removeModel(s, 'a'), 'c');
    expect(s).toMatchObject({ models: [], activeModelId: '' });
    s = addModel(s);
    expect(s.models[0]).toMatchObject({ label: 'New model', provider: 'ollama', model: 'llama3.2-vision', apiKey: '', baseUrl: '' });
    expect(s.activeModelId).toBe(s.models[0].id);
    expect(addModel(s).activeModelId).toBe(s.models[0].id);
  });
});

describe('testModel', () => {
  it('reports a missing key without calling', async () => {
    let calls = 0;
    const m = makeModel({ id: 'g', provider: 'gemini', label: 'Flash' });
    await testModel(m, { desktop: true, call: async () => { calls++; return 'OK'; } });
    expect(testStatusOf('g')).toEqual({ state: 'error', message: 'Add an API key for "Flash" in AI settings.' });
    expect(calls).toBe(0);
  });
  it('shows testing, then the trimmed reply; an edit drops the status while the result still lands', async () => {
    let answer!: (v: unknown) => void;
    const m = makeModel({ id: 'o', provider: 'ollama' });
    const running = testModel(m, { desktop: true, call: () => new Promise((r) => (answer = r)) });
    expect(testStatusOf('o')).toEqual({ state: 'testing', message: 'Testing connection...' });
    updateModel(settingsWith(m), 'o', { label: 'x' });
    expect(testStatusOf('o')).toBeUndefined();
    answer('\n OK \n');
    await running;
    expect(testStatusOf('o')).toEqual({ state: 'ok', message: 'Connected — replied "OK"' });
  });
  it.each([
    [async () => { throw '401 Unauthorized: {}'; }, '401 Unauthorized: {}'],
    [async () => { throw undefined; }, 'Test failed.'],
    [async () => '   ', 'Ollama (local) returned an empty response.'],
  ])('shows the failure text', async (call, message) => {
    await testModel(makeModel({ id: 'o', provider: 'ollama' }), { desktop: true, call });
    expect(testStatusOf('o')).toEqual({ state: 'error', message });
  });
});
