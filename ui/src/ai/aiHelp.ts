// Receiving AI help requests from the back end and the overlay's open/closed state.
//
// The back end keeps a request in its slot until it is taken, so one trigger normally arrives
// twice: first by the "ai-help-requested" event, then by the next take_pending_ai_help poll. The
// second arrival carries the same multi-megabyte screenshot; it must neither decode the picture
// again nor reopen an overlay that the user has already closed.
import { useEffect, useState } from 'preact/hooks';
import { inDesktopShell, invoke, listen } from '../bridge';
import { defaultAiRequest, sameRequest, toAiHelpRequest, type AiHelpRequest } from './prompt';

export const POLL_INTERVAL_MS = 500;

export interface AiHelpState {
  aiRequest: AiHelpRequest;
  aiOverlayOpen: boolean;
}

let state: AiHelpState = { aiRequest: defaultAiRequest, aiOverlayOpen: false };
const subscribers = new Set<(s: AiHelpState) => void>();
// The request last delivered by the event and not yet seen again by a poll.
let awaitingPollEcho: AiHelpRequest | null = null;

function publish(next: AiHelpState) {
  if (next.aiRequest === state.aiRequest && next.aiOverlayOpen === state.aiOverlayOpen) return;
  state = next;
  for (const fn of subscribers) fn(state);
}

export function aiHelpState(): AiHelpState {
  return state;
}

export function subscribeAiHelp(fn: (s: AiHelpState) => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

/** Shows the overlay with this request. An open overlay stays open and keeps its box. */
export function openAiHelp(request: AiHelpRequest): void {
  // Keep the request already shown when an equal one arrives, so the picture is not decoded again.
  const aiRequest = sameRequest(state.aiRequest, request) ? state.aiRequest : request;
  publish({ aiRequest, aiOverlayOpen: true });
}

export function closeAiHelp(): void {
  publish({ ...state, aiOverlayOpen: false });
}

function fromEvent(payload: unknown): void {
  const request = toAiHelpRequest(payload) ?? defaultAiRequest;
  awaitingPollEcho = request;
  openAiHelp(request);
}

function fromPoll(result: unknown): void {
  if (result === null || result === undefined) return;
  const request = toAiHelpRequest(result) ?? defaultAiRequest;
  if (awaitingPollEcho && sameRequest(awaitingPollEcho, request)) {
    // The event already delivered this request; the poll only emptied the back end's slot.
    awaitingPollEcho = null;
    if (state.aiOverlayOpen) openAiHelp(request);
    return;
  }
  openAiHelp(request);
}

let stopReceiving: (() => void) | null = null;

/** Starts listening and polling once for the rest of the run (inside the desktop shell only). */
export function startAiHelpReceiver(): void {
  if (stopReceiving || !inDesktopShell) return;
  const unlisten = listen('ai-help-requested', fromEvent);
  const poll = () => {
    invoke('take_pending_ai_help').then(fromPoll, (error) => {
      console.error('Unable to check pending AI help request', error);
    });
  };
  poll();
  const timer = setInterval(poll, POLL_INTERVAL_MS);
  stopReceiving = () => {
    unlisten();
    clearInterval(timer);
    stopReceiving = null;
  };
}

/** Test hook: stops the receiver and resets the state. */
export function resetAiHelpForTests(): void {
  stopReceiving?.();
  awaitingPollEcho = null;
  state = { aiRequest: defaultAiRequest, aiOverlayOpen: false };
  subscribers.clear();
}

export function useAiHelpState(): AiHelpState {
  const [current, setCurrent] = useState(state);
  useEffect(() => {
    setCurrent(state);
    return subscribeAiHelp(setCurrent);
  }, []);
  return current;
}
