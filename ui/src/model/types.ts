// The two documents the page holds in memory: the library (groups and snippets) and the settings.

export type SnippetKind = 'doc' | 'email' | 'code' | 'person';
export type ProviderId = 'gemini' | 'openai' | 'ollama' | 'anthropic';
export type SortOrder = 'updated' | 'title' | 'shortcut';
export type Theme = 'light' | 'dark';

export interface Snippet {
  id: string;
  title: string;
  shortcut: string;
  content: string;
  aiMode: boolean;
  // Goes in through the clipboard instead of being typed; stored only when set.
  paste?: boolean;
  // Stored only when on, so that older versions read the file as before.
  placeholders?: boolean; // fill in {{date}}, {{clipboard}}, {{cursor}}, ... when expanding
  matchCase?: boolean; // "Sig" types the text capitalised, "SIG" in capitals
  word?: boolean; // fires only as a whole word, when a delimiter is typed after the shortcut
  groupId: string | null;
  favorite: boolean;
  // One of SnippetKind normally; any other stored text is kept as it is.
  kind: string;
  createdAt: string;
  updatedAt: string;
  deletedAt: string | null;
  // Where it may expand (see appRules.ts); absent: everywhere.
  onlyInApps?: string[];
  notInApps?: string[];
}

export interface Group {
  id: string;
  name: string;
}

export interface Library {
  groups: Group[];
  snippets: Snippet[];
}

export interface AiModel {
  id: string;
  label: string;
  provider: ProviderId;
  model: string;
  apiKey: string;
  baseUrl: string;
}

export interface Settings {
  compact: boolean;
  sort: SortOrder;
  theme: Theme;
  models: AiModel[];
  activeModelId: string;
  // Text longer than this many characters is pasted instead of typed; null: never for length.
  pasteAbove: number | null;
  // The system-wide hotkey that opens the snippet picker; "" turns it off, absent is the default.
  pickerHotkey?: string;
  // Applications where nothing expands; absent when none.
  expansionOffApps?: string[];
  // Seconds a hidden window keeps this page before letting it go to free its memory; 0 lets it go
  // at once, null never. Absent: the default (two minutes).
  releaseHiddenAfterSeconds?: number | null;
}
