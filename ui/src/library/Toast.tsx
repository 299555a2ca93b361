// The page's one notification area: one message at a time.
import { Check, X } from '../icons';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import type { NotifyAction } from '../model/storage';
import { reducedMotion } from './motion';

const LEAVE_MS = 180;

export interface ToastState {
  id: number;
  message: string;
  action?: NotifyAction;
  leaving?: boolean;
}

export const TOAST_MS = 1800;

export function useToast() {
  const [toast, setToast] = useState<ToastState | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const counter = useRef(0);

  const clearTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };

  const notify = useCallback((message: string, action?: NotifyAction) => {
    clearTimer();
    const id = ++counter.current;
    setToast({ id, message, action });
    if (!action) timer.current = setTimeout(() => hide(id), TOAST_MS);
  }, []);

  // Slides out, then goes; a newer notification is never touched.
  const hide = (id: number) => {
    clearTimer();
    if (reducedMotion()) {
      setToast((t) => (t && t.id === id ? null : t));
      return;
    }
    setToast((t) => (t && t.id === id ? { ...t, leaving: true } : t));
    timer.current = setTimeout(() => setToast((t) => (t && t.id === id ? null : t)), LEAVE_MS);
  };

  const dismiss = useCallback(() => hide(counter.current), []);

  useEffect(() => clearTimer, []);
  return { toast, notify, dismiss };
}

export function Toast({ toast, dismiss }: { toast: ToastState | null; dismiss: () => void }) {
  return (
    <div class="toast-region" role="status" aria-live="polite">
      {toast && (
        <div class={`toast ${toast.leaving ? 'leaving' : ''}`} key={toast.id}>
          <Check size={16} aria-hidden="true" class="toast-check" />
          <span class="toast-message">{toast.message}</span>
          {toast.action && (
            <button
              type="button"
              class="toast-action"
              onClick={() => {
                const action = toast.action!;
                dismiss();
                action.run();
              }}
            >
              {toast.action.label}
            </button>
          )}
          <button type="button" class="icon-button toast-dismiss" aria-label="Dismiss notification" onClick={dismiss}>
            <X size={15} aria-hidden="true" />
          </button>
        </div>
      )}
    </div>
  );
}
