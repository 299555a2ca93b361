// Per-application rules: where a snippet may expand, and where expansion is off altogether.
// Applications are named by executable on Windows ("KeePass.exe") and by window class on Linux
// ("KeePassXC"); the back end compares names whole, without regard to case.
//
// A snippet fires unless the focused application is in its "not in" list, or its "only in" list
// is not empty and the application is not in it. The engine leaves out the snippets the focused
// application does not allow and picks among the rest as usual (the longest shortcut that ends
// the typed text), so a shorter shortcut, or another snippet with the same shortcut, may fire
// instead. In an application of the global list nothing expands.

// The lists are stored only when not empty: records without rules stay as they were.
export interface AppRuleMembers {
  onlyInApps?: string[];
  notInApps?: string[];
}

function sameName(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

// Stored or imported names: text only, trimmed, without empties or repeats (case ignored);
// undefined when nothing is left.
export function appNames(value: unknown): string[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const names: string[] = [];
  for (const item of value) {
    if (typeof item !== 'string') continue;
    const name = item.trim();
    if (name && !names.some((n) => sameName(n, name))) names.push(name);
  }
  return names.length > 0 ? names : undefined;
}

export function withAppName(list: readonly string[] | undefined, name: string): string[] | undefined {
  return appNames([...(list ?? []), name]);
}

export function withoutAppName(list: readonly string[] | undefined, name: string): string[] | undefined {
  return appNames((list ?? []).filter((n) => !sameName(n, name)));
}

// The members of `record` with the given lists, an empty list leaving its member out.
export function withAppRules<T extends AppRuleMembers>(record: T, rules: AppRuleMembers): T {
  const next = { ...record, ...rules };
  if (!next.onlyInApps?.length) delete next.onlyInApps;
  if (!next.notInApps?.length) delete next.notInApps;
  return next;
}

export function sameAppNames(a: readonly string[] | undefined, b: readonly string[] | undefined): boolean {
  const x = a ?? [];
  const y = b ?? [];
  return x.length === y.length && x.every((n, i) => n === y[i]);
}
