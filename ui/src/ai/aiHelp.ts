// The AI help part of the page's store: receiving requests from the back end and the overlay's
// open/closed state.
//
// The back end keeps a request in its slot until it is taken, so one trigger normally arrives
// twice: first by the "ai-help-requested" event, then by the next take_pending_ai_help poll. The
// second arrival carries the same multi-megabyte screenshot; it must neither decode the picture
// again nor reopen an overlay that the user has already closed.
import { useEffect, useState } from 'preact/hooks';
import type { Commands } from '../model/commands';
import { defaultAiRequest, sameRequest, toAiHelpRequest, type AiHelpRequest } from './prompt';

export const POLL_INTERVAL_MS = 500;

export interface AiHelpState {
  aiRequest: AiHelpRequest;
  aiOverlayOpen: boolean;
}

export class AiHelp {
  private current: AiHelpState = { aiRequest: defaultAiRequest, aiOverlayOpen: false };
  private readonly subscribers = new Set<(s: AiHelpState) => void>();
  // The request last delivered by the event and not yet seen again by a poll.
  private awaitingPollEcho: AiHelpRequest | null = null;
  private stopReceiving: (() => void) | null = null;
  // Whether the first check for a waiting request has been answered.
  private answered = false;

  // Without commands (an ordinary browser) nothing is ever received.
  constructor(readonly commands: Commands | null) {}

  get state(): AiHelpState {
    return this.current;
  }

  /** True once the page knows whether a request was waiting for it (always true outside the shell). */
  get checked(): boolean {
    return this.answered || !this.commands;
  }

  subscribe(fn: (s: AiHelpState) => void): () => void {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }

  private publish(next: AiHelpState): void {
    if (next.aiRequest === this.current.aiRequest && next.aiOverlayOpen === this.current.aiOverlayOpen) return;
    this.current = next;
    for (const fn of this.subscribers) fn(next);
  }

  /** Shows the overlay with this request. An open overlay stays open and keeps its box. */
  open = (request: AiHelpRequest): void => {
    // Keep the request already shown when an equal one arrives, so the picture is not decoded again.
    const aiRequest = sameRequest(this.current.aiRequest, request) ? this.current.aiRequest : request;
    this.publish({ aiRequest, aiOverlayOpen: true });
  };

  close = (): void => {
    this.publish({ ...this.current, aiOverlayOpen: false });
  };

  private fromEvent(payload: unknown): void {
    const request = toAiHelpRequest(payload) ?? defaultAiRequest;
    this.awaitingPollEcho = request;
    this.open(request);
  }

  private fromPoll(result: unknown): void {
    if (result === null || result === undefined) return;
    const request = toAiHelpRequest(result) ?? defaultAiRequest;
    if (this.awaitingPollEcho && sameRequest(this.awaitingPollEcho, request)) {
      // The event already delivered this request; the poll only emptied the back end's slot.
      this.awaitingPollEcho = null;
      if (this.current.aiOverlayOpen) this.open(request);
      return;
    }
    this.open(request);
  }

  /** Starts listening and polling once for the rest of the run (inside the desktop shell only). */
  start(): void {
    const commands = this.commands;
    if (this.stopReceiving || !commands) return;
    const unlisten = commands.onAiHelpRequested((payload) => this.fromEvent(payload));
    const poll = () => {
      commands
        .takePendingAiHelp()
        .then((result) => this.fromPoll(result), (error) => {
          console.error('Unable to check pending AI help request', error);
        })
        .finally(() => {
          if (this.answered) return;
          // Told even when nothing was waiting: the page may now say whether it is busy.
          this.answered = true;
          for (const fn of this.subscribers) fn(this.current);
        });
    };
    poll();
    const timer = setInterval(poll, POLL_INTERVAL_MS);
    this.stopReceiving = () => {
      unlisten();
      clearInterval(timer);
      this.stopReceiving = null;
    };
  }

  stop(): void {
    this.stopReceiving?.();
  }
}

export function useAiHelpState(help: AiHelp): AiHelpState {
  const [current, setCurrent] = useState(help.state);
  useEffect(() => {
    setCurrent(help.state);
    return help.subscribe(setCurrent);
  }, [help]);
  return current;
}
