// Settings and AI model records, their defaults and normalisation.
import { isProviderId, providerInfo } from '../ai/providers';
import { appNames } from './appRules';
import { newId } from './ids';
import { isMissing, isRecord } from './library';
import type { AiModel, ProviderId, Settings } from './types';

export interface ModelMembers {
  id?: string;
  label?: string;
  provider?: string;
  model?: string;
  apiKey?: string;
  baseUrl?: string;
}

export function makeModel(members: ModelMembers = {}): AiModel {
  const provider: ProviderId = isProviderId(members.provider) ? members.provider : 'gemini';
  const info = providerInfo(provider);
  return {
    id: members.id ? members.id : newId(),
    label: members.label !== undefined ? members.label : info.label,
    provider,
    model: members.model !== undefined ? members.model : info.modelPlaceholder,
    apiKey: members.apiKey ?? '',
    baseUrl: members.baseUrl ?? '',
  };
}

export function defaultModels(): AiModel[] {
  return [
    makeModel({ label: 'Gemini Flash', provider: 'gemini', model: 'gemini-2.5-flash' }),
    makeModel({ label: 'Ollama (local)', provider: 'ollama', model: 'llama3.2-vision' }),
  ];
}

export const DEFAULT_PASTE_ABOVE = 200;

export function makeDefaultSettings(): Settings {
  const models = defaultModels();
  return {
    compact: false, sort: 'updated', theme: 'light', models, activeModelId: models[0].id, pasteAbove: DEFAULT_PASTE_ABOVE,
    pickerHotkey: DEFAULT_PICKER_HOTKEY,
  };
}

// A whole number of characters; null (the user turned it off) stays; anything else is the default.
export function normalizePasteAbove(value: unknown): number | null {
  if (value === null) return null;
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0 ? value : DEFAULT_PASTE_ABOVE;
}

export const DEFAULT_PICKER_HOTKEY = 'Ctrl+Alt+Space';

// Made once per page start: its model ids stay the same until the settings are first saved.
export const defaultSettings: Settings = makeDefaultSettings();

export function normalizeModel(value: unknown): AiModel | undefined {
  if (!isRecord(value) || typeof value.id !== 'string' || value.id === '') return undefined;
  const provider: ProviderId = isProviderId(value.provider) ? value.provider : 'gemini';
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  return {
    id: value.id,
    label: typeof value.label === 'string' && value.label.trim() !== '' ? value.label : providerInfo(provider).label,
    provider,
    model: text(value.model),
    apiKey: text(value.apiKey),
    baseUrl: text(value.baseUrl),
  };
}

// Never fails. Takes in the older single-model members geminiModel / geminiApiKey.
export function normalizeSettings(value: unknown): Settings {
  const raw = isRecord(value) ? value : {};
  let models: AiModel[] = [];
  if (Array.isArray(raw.models)) {
    for (const m of raw.models) {
      const model = normalizeModel(m);
      if (model) models.push(model);
    }
  }
  if (models.length === 0) {
    const legacyModel = typeof raw.geminiModel === 'string' && raw.geminiModel.trim() !== ''
      ? raw.geminiModel.trim() : 'gemini-2.5-flash';
    models = [makeModel({
      label: 'Gemini Flash',
      provider: 'gemini',
      model: legacyModel,
      apiKey: typeof raw.geminiApiKey === 'string' ? raw.geminiApiKey : '',
    })];
  }
  const activeModelId = typeof raw.activeModelId === 'string' && models.some((m) => m.id === raw.activeModelId)
    ? raw.activeModelId : models[0].id;
  const settings: Settings = {
    compact: !isMissing(raw.compact),
    sort: raw.sort === 'title' || raw.sort === 'shortcut' ? raw.sort : 'updated',
    theme: raw.theme === 'dark' ? 'dark' : 'light',
    models,
    activeModelId,
    pasteAbove: normalizePasteAbove(raw.pasteAbove),
    pickerHotkey: typeof raw.pickerHotkey === 'string' ? raw.pickerHotkey.trim() : DEFAULT_PICKER_HOTKEY,
  };
  const expansionOffApps = appNames(raw.expansionOffApps);
  if (expansionOffApps) settings.expansionOffApps = expansionOffApps;
  const release = raw.releaseHiddenAfterSeconds;
  if (release === null) settings.releaseHiddenAfterSeconds = null;
  else if (typeof release === 'number' && Number.isFinite(release) && release >= 0) {
    settings.releaseHiddenAfterSeconds = Math.min(Math.round(release), MAX_RELEASE_SECONDS);
  }
  return settings;
}

// The longest wait the back end takes (a day); longer ones are as good as "never".
export const MAX_RELEASE_SECONDS = 86400;
export const DEFAULT_RELEASE_SECONDS = 120;

// What the back end is told: seconds, or null for never.
export function releaseHiddenAfter(settings: Settings): number | null {
  const value = settings.releaseHiddenAfterSeconds;
  return value === undefined ? DEFAULT_RELEASE_SECONDS : value;
}
