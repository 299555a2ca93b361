// Library records and the rules that turn stored or imported JSON into them.
//
// Stored data may hold members of the wrong type. Only `id`, `title` and `name` are checked
// strictly (records without them are dropped). Every other member is coerced so that later steps
// (trimming, searching, ordering, comparing dates) always see the declared type:
// - text members (`shortcut`, `content`, `kind`): a number or `true` becomes its decimal text; an
//   object or array counts as missing and takes the normal form;
// - `groupId`: a number becomes its text; an object, array or `true` counts as missing (null);
// - `createdAt` / `updatedAt`: a finite number is read as milliseconds since the epoch and written
//   as an ISO timestamp; anything else that is not text counts as missing (the time of loading);
// - `deletedAt`: a number as above; any other non-text value that is present (true, an object)
//   keeps the snippet in the trash, dated at the time of loading.
import { appNames } from './appRules';
import { newId, nowStamp } from './ids';
import type { Group, Library, Snippet } from './types';

export const INVALID_LIBRARY = 'Invalid library';

type Json = unknown;

export function isRecord(value: Json): value is Record<string, Json> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// A member counts as missing when it is absent, null, false, 0 or empty text.
export function isMissing(value: Json): boolean {
  return value === undefined || value === null || value === false || value === 0 || value === '' ||
    (typeof value === 'number' && Number.isNaN(value));
}

function scalarText(value: Json): string | undefined {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  if (value === true) return 'true';
  return undefined;
}

function textMember(value: Json, fallback: string): string {
  if (isMissing(value)) return fallback;
  return scalarText(value) ?? fallback;
}

function epochStamp(value: number): string | undefined {
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? undefined : date.toISOString();
}

function stampMember(value: Json, now: string): string {
  if (isMissing(value)) return now;
  if (typeof value === 'string') return value;
  if (typeof value === 'number') return epochStamp(value) ?? now;
  return now;
}

function deletedMember(value: Json, now: string): string | null {
  if (isMissing(value)) return null;
  if (typeof value === 'string') return value;
  if (typeof value === 'number') return epochStamp(value) ?? now;
  return now;
}

function groupIdMember(value: Json): string | null {
  if (isMissing(value)) return null;
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return null;
}

export function newSnippet(members: Partial<Snippet> = {}): Snippet {
  const stamp = nowStamp();
  return {
    id: newId(),
    title: '',
    shortcut: '',
    content: '',
    aiMode: false,
    groupId: null,
    favorite: false,
    kind: 'doc',
    createdAt: stamp,
    updatedAt: stamp,
    deletedAt: null,
    ...members,
  };
}

export function emptyLibrary(): Library {
  return { groups: [], snippets: [] };
}

function normalizeSnippet(value: Json, now: string): Snippet | undefined {
  if (!isRecord(value) || typeof value.id !== 'string' || typeof value.title !== 'string') return undefined;
  // Built as one literal per member set rather than with spreads, which cost a temporary object
  // each (a tenth of the start of a big library); the member order stays the stored one.
  const id = value.id;
  const title = value.title;
  const shortcut = textMember(value.shortcut, '');
  const content = textMember(value.content, '');
  const aiMode = !isMissing(value.aiMode);
  const groupId = groupIdMember(value.groupId);
  const favorite = !isMissing(value.favorite);
  const kind = textMember(value.kind, 'doc');
  const createdAt = stampMember(value.createdAt, now);
  const updatedAt = stampMember(value.updatedAt, now);
  const deletedAt = deletedMember(value.deletedAt, now);
  const snippet: Snippet = isMissing(value.paste)
    ? { id, title, shortcut, content, aiMode, groupId, favorite, kind, createdAt, updatedAt, deletedAt }
    : { id, title, shortcut, content, aiMode, paste: true, groupId, favorite, kind, createdAt, updatedAt, deletedAt };
  if (value.placeholders === true) snippet.placeholders = true;
  if (value.matchCase === true) snippet.matchCase = true;
  if (value.word === true) snippet.word = true;
  // Application rules: present only when they name an application.
  if (value.onlyInApps !== undefined) {
    const onlyInApps = appNames(value.onlyInApps);
    if (onlyInApps) snippet.onlyInApps = onlyInApps;
  }
  if (value.notInApps !== undefined) {
    const notInApps = appNames(value.notInApps);
    if (notInApps) snippet.notInApps = notInApps;
  }
  return snippet;
}

function normalizeGroup(value: Json): Group | undefined {
  if (!isRecord(value) || typeof value.id !== 'string' || typeof value.name !== 'string') return undefined;
  return { id: value.id, name: value.name };
}

// Throws Error("Invalid library") unless the value is an object with array `groups` and `snippets`.
export function normalizeLibrary(value: Json): Library {
  if (!isRecord(value) || !Array.isArray(value.groups) || !Array.isArray(value.snippets)) {
    throw new Error(INVALID_LIBRARY);
  }
  const now = nowStamp();
  const groups: Group[] = [];
  for (const g of value.groups) {
    const group = normalizeGroup(g);
    if (group) groups.push(group);
  }
  const snippets: Snippet[] = [];
  for (const s of value.snippets) {
    const snippet = normalizeSnippet(s, now);
    if (snippet) snippets.push(snippet);
  }
  return { groups, snippets };
}
