// Identifiers and timestamps shared by every record of the page.

// Random base-36 digits followed by the current time in milliseconds in base 36.
export function newId(): string {
  return Math.random().toString(36).slice(2) + Date.now().toString(36);
}

// ISO 8601 in UTC with milliseconds, e.g. 2025-03-04T09:15:30.250Z.
export function nowStamp(): string {
  return new Date().toISOString();
}
