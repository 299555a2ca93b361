export * from './types';
export { newId, nowStamp } from './ids';
export { newSnippet, emptyLibrary, normalizeLibrary, INVALID_LIBRARY, isRecord, isMissing } from './library';
export {
  makeModel, defaultModels, makeDefaultSettings, defaultSettings, normalizeModel, normalizeSettings,
} from './settings';
export type { ModelMembers } from './settings';
