// The AI help request as the back end hands it over, and the prompt built from it.

export interface AiHelpRequest {
  title: string;
  shortcut: string;
  instructions: string;
  /** "data:image/png;base64,..." of the whole screen, or empty text when the capture failed. */
  screenshot: string;
}

export const defaultAiRequest: AiHelpRequest = {
  title: 'IT Support AI Help',
  shortcut: '/ai-help',
  instructions:
    "Respond to the user's selected screenshot as an IT support assistant. Be current to today's date, informative, and practical. Give clear troubleshooting steps, include likely causes, checks to perform, and escalation guidance. If the user's name is visible, use it naturally once; otherwise do not invent a name.",
  screenshot: '',
};

const FALLBACK_INSTRUCTIONS = 'Respond to the selected screenshot as a practical IT support assistant.';

/** Today's date in the user's locale, e.g. "Monday, March 3, 2025" in US English. */
export function longDate(now: Date, locale?: string | string[]): string {
  return now.toLocaleDateString(locale, { weekday: 'long', month: 'long', day: 'numeric', year: 'numeric' });
}

export function buildAiPrompt(request: AiHelpRequest, now: Date = new Date(), locale?: string | string[]): string {
  const shortcut = typeof request.shortcut === 'string' && request.shortcut !== '' ? request.shortcut : 'manual AI help';
  const instructions = typeof request.instructions === 'string' ? request.instructions.trim() : '';
  return [
    `Today is ${longDate(now, locale)}.`,
    `Snippet trigger: ${shortcut}.`,
    `Snippet instructions:\n${instructions || FALLBACK_INSTRUCTIONS}`,
    "Read the selected screenshot area and answer the user's question or troubleshoot the visible issue.",
    "If a user's name is clearly present, use it naturally once. If no name is visible, do not invent one.",
    'Keep the answer short and sweet: 3 to 6 practical bullets unless the snippet instructions clearly require more.',
    'Be informative and practical. Give clear next steps, likely causes only when useful, and when to escalate.',
    'Return paste-ready plain text only. Do not use Markdown, asterisks, bold text, tables, code fences, or bullet symbols.',
    'Use short numbered steps like 1. 2. 3. when listing actions.',
    'If the screenshot lacks enough information, state what is missing and ask for the specific detail needed.',
    "Do not claim to have completed any action on the user's device.",
  ].join('\n');
}

/**
 * Reads a request handed over by the back end (event payload or take_pending_ai_help result).
 * Anything that is not an object with text members falls back member by member, so a malformed
 * hand-over still opens the overlay instead of breaking it.
 */
export function toAiHelpRequest(value: unknown): AiHelpRequest | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  const text = (x: unknown) => (typeof x === 'string' ? x : '');
  return { title: text(v.title), shortcut: text(v.shortcut), instructions: text(v.instructions), screenshot: text(v.screenshot) };
}

export function sameRequest(a: AiHelpRequest, b: AiHelpRequest): boolean {
  return a === b || (a.shortcut === b.shortcut && a.instructions === b.instructions && a.title === b.title && a.screenshot === b.screenshot);
}
