// The AI help overlay: the captured screen over the whole window, a box drawn around the question
// or error, and the answer generated, copied and pasted back into the user's application.
import { Bot, RotateCcw, X } from '../icons';
import { createPortal } from 'preact/compat';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { focusableIn, rememberFocus } from '../focus';
import type { Commands } from '../model/commands';
import type { AiModel } from '../model/types';
import { copyToClipboard, cropScreenshot } from './crop';
import { useAiHelpState, type AiHelp } from './aiHelp';
import {
  clampPoint, isUsable, moveSelection, pictureFactors, resizeSelection, selectionHandles, spanRect, toolbarPlacement,
  MIN_USABLE_SIDE, type HandleId, type Point, type Rect,
} from './geometry';
import { generateWithModel, modelProblem } from './modelAccess';
import { buildAiPrompt } from './prompt';
import { providerInfo } from './providers';
import { failureText } from './testStatus';
import './ai.css';

export const NO_CAPTURE_AT_ASK = 'Screen capture was not available. Press Esc and try the trigger again.';

interface Drag {
  mode: 'draw' | 'move' | 'resize';
  handle?: HandleId;
  start: Point;
  selection: Rect | null;
  pointerId: number;
}

// The model picked in the overlay outlives one opening: it is kept while the model still exists.
let lastChosenModelId: string | null = null;

/** Runs `fn` at the next display frame, or shortly after when frames are not delivered (hidden window). */
function atNextFrame(fn: () => void): () => void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    fn();
  };
  const frame = requestAnimationFrame(run);
  // A hidden window gets no frames at all: do not wait for one that will not come.
  const timer = setTimeout(run, document.visibilityState === 'hidden' ? 0 : 50);
  return () => {
    done = true;
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

/** The overlay as the library window draws it: receives requests and shows the overlay while open. */
export function AiHelpHost(props: { help: AiHelp; models: AiModel[]; activeModelId: string }) {
  const { help } = props;
  useEffect(() => help.start(), [help]);
  const { aiRequest, aiOverlayOpen } = useAiHelpState(help);
  if (!aiOverlayOpen) return null;
  // Drawn straight into the body, above everything else and clear of any ancestor's layout.
  return createPortal(
    <AiOverlay request={aiRequest} models={props.models} activeModelId={props.activeModelId} onClose={help.close} commands={help.commands} />,
    document.body,
  );
}

export function AiOverlay(props: {
  request: { shortcut: string; instructions: string; screenshot: string; title: string };
  models: AiModel[];
  activeModelId: string;
  onClose: () => void;
  // The back end's commands; none outside the desktop shell.
  commands?: Commands | null;
}) {
  const { request, models, activeModelId, onClose, commands = null } = props;
  const rootRef = useRef<HTMLDivElement>(null);
  const stageRef = useRef<HTMLDivElement>(null);
  const imageRef = useRef<HTMLImageElement>(null);
  const askRef = useRef<HTMLButtonElement>(null);
  const [selection, setSelection] = useState<Rect | null>(null);
  const [chosenModelId, setChosenModelIdState] = useState(() => lastChosenModelId ?? activeModelId);
  const setChosenModelId = (next: string | ((chosen: string) => string)) =>
    setChosenModelIdState((chosen) => (lastChosenModelId = typeof next === 'function' ? next(chosen) : next));
  const [busy, setBusy] = useState(false);
  const [statusMessage, setStatusMessage] = useState('');
  const dragRef = useRef<Drag | null>(null);
  const busyRef = useRef(false);
  const [viewport, setViewport] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));
  // The loaded picture's pixel size, tagged with its source so that a replaced picture never
  // lends its size to the next one.
  const [loaded, setLoaded] = useState<{ src: string; width: number; height: number } | null>(null);

  // Whatever had the focus before the overlay (a field of an open dialog) gets it back after.
  useLayoutEffect(() => {
    const restore = rememberFocus();
    const root = rootRef.current;
    return () => restore(root);
  }, []);

  // Opening, and again when the model list or the default changes while open.
  const modelKey = models.map((m) => m.id).join('\n') + '\n' + activeModelId;
  useLayoutEffect(() => {
    setStatusMessage('');
    setSelection(null);
    dragRef.current = null;
    setChosenModelId((chosen) => (models.some((m) => m.id === chosen) ? chosen : activeModelId));
    return atNextFrame(() => {
      commands?.showAiOverlayWindow().catch((error) => console.error('Unable to show AI overlay', error));
      rootRef.current?.focus({ preventScroll: true });
    });
  }, [modelKey]);

  useEffect(() => {
    const onResize = () => setViewport({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  const hasPicture = request.screenshot !== '';

  const currentModel = models.find((m) => m.id === chosenModelId) ?? models[0] ?? null;
  const problem = modelProblem(currentModel);
  const usable = isUsable(selection);

  const displayedSize = () => {
    const r = stageRef.current?.getBoundingClientRect();
    return { width: r?.width ?? 0, height: r?.height ?? 0 };
  };

  const pointFrom = (event: PointerEvent): Point => {
    const r = stageRef.current!.getBoundingClientRect();
    return clampPoint({ x: event.clientX - r.left, y: event.clientY - r.top }, r.width, r.height);
  };

  const onPointerDown = (event: JSX.TargetedPointerEvent<HTMLDivElement>) => {
    if (busyRef.current || !hasPicture || event.button !== 0) return;
    event.preventDefault();
    const point = pointFrom(event);
    const target = event.target as HTMLElement;
    const handle = target.dataset?.handle as HandleId | undefined;
    let drag: Drag;
    if (handle && selection) drag = { mode: 'resize', handle, start: point, selection, pointerId: event.pointerId };
    else if (selection && target.closest('.ai-box')) drag = { mode: 'move', start: point, selection, pointerId: event.pointerId };
    else {
      drag = { mode: 'draw', start: point, selection: null, pointerId: event.pointerId };
      setSelection({ x: point.x, y: point.y, width: 0, height: 0 });
    }
    dragRef.current = drag;
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // Capture is a convenience: without it, moves outside the window are simply not seen.
    }
    rootRef.current?.focus({ preventScroll: true });
  };

  // The box a pointer position gives during a drag.
  const dragged = (drag: Drag, point: Point): Rect | null => {
    if (drag.mode === 'draw') return spanRect(drag.start, point);
    if (!drag.selection) return null;
    if (drag.mode === 'move') {
      const size = displayedSize();
      return moveSelection(drag.selection, drag.start, point, size.width, size.height);
    }
    return drag.handle ? resizeSelection(drag.selection, drag.handle, point) : drag.selection;
  };

  const onPointerMove = (event: JSX.TargetedPointerEvent<HTMLDivElement>) => {
    const drag = dragRef.current;
    if (!drag || drag.pointerId !== event.pointerId) return;
    setSelection(dragged(drag, pointFrom(event)));
  };

  const endDrag = (event: JSX.TargetedPointerEvent<HTMLDivElement>) => {
    const drag = dragRef.current;
    if (!drag || drag.pointerId !== event.pointerId) return;
    dragRef.current = null;
    // The release point counts as the last position: some platforms coalesce the moves before it.
    if (event.type === 'pointerup') {
      const box = dragged(drag, pointFrom(event));
      const tooSmall = !box || box.width < MIN_USABLE_SIDE || box.height < MIN_USABLE_SIDE;
      setSelection(drag.mode === 'draw' && tooSmall ? null : box);
    } else if (drag.mode === 'draw') {
      setSelection((box) => (box && (box.width < MIN_USABLE_SIDE || box.height < MIN_USABLE_SIDE) ? null : box));
    }
  };

  const cancel = () => {
    if (busyRef.current) return;
    commands?.finishAiCapture(false).catch(() => {});
    onClose();
  };

  const ask = async () => {
    if (busyRef.current) return;
    if (problem) {
      setStatusMessage(problem);
      return;
    }
    const image = imageRef.current;
    if (!hasPicture || !image || !image.complete || image.naturalWidth === 0) {
      setStatusMessage(NO_CAPTURE_AT_ASK);
      return;
    }
    busyRef.current = true;
    setBusy(true);
    setStatusMessage('');
    try {
      const picture = {
        image,
        natural: { width: image.naturalWidth, height: image.naturalHeight },
        displayed: displayedSize(),
      };
      const cropped = cropScreenshot(request.screenshot, picture, selection);
      const reply = await generateWithModel(currentModel!, buildAiPrompt(request), cropped);
      await copyToClipboard(reply);
      await commands?.finishAiCapture(true);
      onClose();
    } catch (error) {
      console.error('AI help failed', error);
      setStatusMessage(failureText(error, 'AI help failed.'));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLDivElement>) => {
    // The overlay is modal: the window's own shortcuts (search, new snippet) stay out of it.
    event.stopPropagation();
    if (event.key === 'Escape') {
      if (busyRef.current) return;
      event.preventDefault();
      cancel();
    } else if (event.key === 'Tab') {
      // Keep the focus among the overlay's own controls.
      const root = rootRef.current!;
      const items = focusableIn(root);
      const active = document.activeElement;
      if (items.length === 0) {
        event.preventDefault();
        root.focus();
      } else if (event.shiftKey && (active === items[0] || active === root)) {
        event.preventDefault();
        items[items.length - 1].focus();
      } else if (!event.shiftKey && active === items[items.length - 1]) {
        event.preventDefault();
        items[0].focus();
      }
    } else if (event.key === 'Enter') {
      // Enter asks from the overlay itself or "Ask AI"; on any other control it does what that
      // control does (Enter on "Cancel" cancels).
      if (event.target !== rootRef.current && event.target !== askRef.current) return;
      if (busyRef.current || !usable) return;
      event.preventDefault();
      void ask();
    }
  };

  let status: string;
  let statusIsError = false;
  if (busy) status = `Generating with ${currentModel?.label ?? 'AI model'}...`;
  else if (statusMessage) {
    status = statusMessage;
    statusIsError = true;
  } else if (usable) status = 'Adjust the box, then press Ask AI or Enter.';
  else status = 'Drag over the question or error text. Esc cancels.';

  const natural = loaded && loaded.src === request.screenshot ? loaded : { width: 0, height: 0 };
  const factors = pictureFactors(natural, viewport);
  const placement = selection ? toolbarPlacement(selection, viewport.width, viewport.height) : null;

  return (
    <div
      ref={rootRef}
      class={`ai-overlay${busy ? ' is-busy' : ''}`}
      role="dialog"
      aria-modal="true"
      aria-label="Select screen area for AI snippet"
      tabIndex={-1}
      onKeyDown={onKeyDown}
    >
      <div
        ref={stageRef}
        class="ai-stage"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
        onLostPointerCapture={endDrag}
      >
        {hasPicture ? (
          <img
            ref={imageRef}
            class="ai-picture"
            src={request.screenshot}
            alt=""
            draggable={false}
            onLoad={(e) => {
              const img = e.currentTarget;
              setLoaded({ src: request.screenshot, width: img.naturalWidth, height: img.naturalHeight });
            }}
          />
        ) : (
          <div class="ai-no-picture">Screen capture unavailable.</div>
        )}
        {selection && (
          <div
            class="ai-box"
            style={{ left: `${selection.x}px`, top: `${selection.y}px`, width: `${selection.width}px`, height: `${selection.height}px` }}
          >
            {selectionHandles.map((h) => (
              <span
                key={h.id}
                class="ai-handle"
                data-handle={h.id}
                style={{ left: `${h.fx * 100}%`, top: `${h.fy * 100}%`, cursor: h.cursor }}
              />
            ))}
            {usable && (
              <span class={`ai-size-label${selection.y < 26 ? ' is-inside' : ''}`}>
                {Math.round(selection.width * factors.fx)} × {Math.round(selection.height * factors.fy)}
              </span>
            )}
          </div>
        )}
      </div>
      <div class={`ai-status${statusIsError ? ' is-error' : ''}`} role="status" aria-live="polite">
        {status}
      </div>
      {selection && placement && (
        <div
          class="ai-toolbar"
          style={{
            left: `${placement.left}px`,
            top: `${placement.y}px`,
            transform: placement.edge === 'bottom' ? 'translateY(-100%)' : undefined,
          }}
          onPointerDown={(e) => e.stopPropagation()}
        >
          {models.length > 0 ? (
            <label class="ai-model-pick">
              <span class="visually-hidden">AI model</span>
              <select
                value={currentModel?.id ?? ''}
                disabled={busy}
                onChange={(e) => {
                  setChosenModelId(e.currentTarget.value);
                  setStatusMessage('');
                }}
              >
                {models.map((m) => (
                  <option key={m.id} value={m.id}>
                    {m.label} · {providerInfo(m.provider).label}
                  </option>
                ))}
              </select>
            </label>
          ) : (
            <span class="ai-no-models">No AI models configured</span>
          )}
          <button ref={askRef} type="button" class="ai-ask" disabled={busy || !usable || problem !== null} onClick={() => void ask()}>
            <Bot size={16} aria-hidden="true" />
            {busy ? 'Working...' : 'Ask AI'}
          </button>
          <button
            type="button"
            class="ai-secondary"
            aria-label="Clear selection"
            disabled={busy}
            onClick={() => {
              setSelection(null);
              setStatusMessage('');
            }}
          >
            <RotateCcw size={16} aria-hidden="true" />
            Redo
          </button>
          <button type="button" class="ai-secondary" aria-label="Cancel AI capture" disabled={busy} onClick={cancel}>
            <X size={16} aria-hidden="true" />
            Cancel
          </button>
        </div>
      )}
    </div>
  );
}
