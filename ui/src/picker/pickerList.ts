// What the snippet picker lists: the library's live snippets that can be inserted, found by the
// library's search rules (title, shortcut, body or group, any case), favourites first, then the
// ones changed last.
import type { Library, Snippet } from '../model';
import type { PickerChoice } from '../model/commands';
import { searchKeys, sortSnippets } from '../library/logic';

export interface PickerEntry {
  snippet: Snippet;
  choice: PickerChoice;
}

// A snippet with a shortcut is inserted as the engine would expand it (an AI snippet opens its
// overlay); one without is typed as it stands.
export function pickerChoice(snippet: Snippet): PickerChoice | null {
  const shortcut = snippet.shortcut.trim();
  if (shortcut !== '' && (snippet.aiMode || snippet.content !== '')) return { shortcut };
  if (!snippet.aiMode && snippet.content !== '') return { content: snippet.content };
  return null;
}

export function pickerEntries(library: Library, query: string, limit = 50): PickerEntry[] {
  const live = library.snippets.filter((s) => !s.deletedAt);
  const sorted = sortSnippets(live, 'updated');
  const ordered = [...sorted.filter((s) => s.favorite), ...sorted.filter((s) => !s.favorite)];
  const wanted = query.trim().toLowerCase();
  const keys = wanted === '' ? [] : searchKeys(ordered, library.groups);
  const entries: PickerEntry[] = [];
  for (let i = 0; i < ordered.length && entries.length < limit; i++) {
    if (wanted !== '' && !keys[i].includes(wanted)) continue;
    const choice = pickerChoice(ordered[i]);
    if (choice) entries.push({ snippet: ordered[i], choice });
  }
  return entries;
}
