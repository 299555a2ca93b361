// The connection test's status texts.

export type TestState = 'testing' | 'ok' | 'error';

export interface TestStatus {
  state: TestState;
  message: string;
}

export const TEST_PROMPT = 'Reply with the single word: OK.';
export const TESTING_MESSAGE = 'Testing connection...';
const REPLY_SHOWN_CHARACTERS = 60;

/** "Connected — replied "…"" with the reply's white space collapsed and cut to 60 characters. */
export function connectedMessage(reply: string): string {
  const collapsed = Array.from(reply.replace(/\s+/g, ' ')).slice(0, REPLY_SHOWN_CHARACTERS).join('');
  return `Connected — replied "${collapsed}"`;
}

/** The text a failure carries: an Error's message, a failure text, or `fallback` when there is none. */
export function failureText(error: unknown, fallback: string): string {
  if (typeof error === 'string') return error || fallback;
  if (error instanceof Error) return error.message || fallback;
  if (error && typeof error === 'object' && 'message' in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === 'string' && message) return message;
  }
  return fallback;
}

// The test picture: a one-pixel 8-bit grey-with-alpha PNG.
export const TEST_PICTURE =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mP4/x8AAwAB/2+Bq7YAAAAASUVORK5CYII=';
