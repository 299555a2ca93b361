// Edits of the settings' model list made by the AI Models dialog. Each gives new settings; the
// connection test statuses live beside them and are dropped when their model is edited.
import { makeModel } from '../model/settings';
import type { AiModel, ProviderId, Settings } from '../model/types';
import { providerInfo } from './providers';
import { connectedMessage, failureText, TEST_PICTURE, TEST_PROMPT, TESTING_MESSAGE, type TestStatus } from './testStatus';
import { generateWithModel, modelProblem, type GenerateCall } from './modelAccess';

export type ModelChanges = Partial<Omit<AiModel, 'id'>>;

export function updateModel(settings: Settings, id: string, changes: ModelChanges): Settings {
  clearTestStatus(id);
  return { ...settings, models: settings.models.map((m) => (m.id === id ? { ...m, ...changes } : m)) };
}

export function changeProvider(settings: Settings, id: string, provider: ProviderId): Settings {
  const current = settings.models.find((m) => m.id === id);
  if (!current) return settings;
  const model = current.model.trim() !== '' ? current.model : providerInfo(provider).modelPlaceholder;
  return updateModel(settings, id, { provider, baseUrl: '', model });
}

export function addModel(settings: Settings): Settings {
  const added = makeModel({ provider: 'ollama', label: 'New model' });
  return {
    ...settings,
    models: [...settings.models, added],
    activeModelId: settings.activeModelId === '' ? added.id : settings.activeModelId,
  };
}

export function removeModel(settings: Settings, id: string): Settings {
  const models = settings.models.filter((m) => m.id !== id);
  const activeModelId = settings.activeModelId === id ? (models[0]?.id ?? '') : settings.activeModelId;
  return { ...settings, models, activeModelId };
}

export function setDefaultModel(settings: Settings, id: string): Settings {
  return { ...settings, activeModelId: id };
}

// The connection test statuses: kept for the whole run (not saved), shown again when the dialog
// is reopened, and written when a test finishes even if the dialog is closed by then.
const testStatuses = new Map<string, TestStatus>();
const listeners = new Set<() => void>();

function changed() {
  for (const fn of listeners) fn();
}

export function testStatusOf(id: string): TestStatus | undefined {
  return testStatuses.get(id);
}

export function subscribeTestStatus(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function setTestStatus(id: string, status: TestStatus): void {
  testStatuses.set(id, status);
  changed();
}

export function clearTestStatus(id: string): void {
  if (testStatuses.delete(id)) changed();
}

export function clearAllTestStatusesForTests(): void {
  testStatuses.clear();
  changed();
}

/** Tests a model with a real call; a model that cannot be used is reported without one. */
export async function testModel(model: AiModel, options: { desktop?: boolean; call?: GenerateCall } = {}): Promise<void> {
  if (testStatuses.get(model.id)?.state === 'testing') return;
  const problem = modelProblem(model);
  if (problem) {
    setTestStatus(model.id, { state: 'error', message: problem });
    return;
  }
  setTestStatus(model.id, { state: 'testing', message: TESTING_MESSAGE });
  try {
    const reply = await generateWithModel(model, TEST_PROMPT, TEST_PICTURE, options);
    setTestStatus(model.id, { state: 'ok', message: connectedMessage(reply) });
  } catch (error) {
    setTestStatus(model.id, { state: 'error', message: failureText(error, 'Test failed.') });
  }
}
