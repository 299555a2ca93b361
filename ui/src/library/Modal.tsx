// The rules every modal dialog of the page follows: backdrop press closes, focus moves in and is
// trapped, Escape closes, focus goes back where it was.
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { focusableIn, rememberFocus } from '../focus';

export { focusableIn };

export interface ModalProps {
  onClose: () => void;
  role?: 'dialog' | 'alertdialog';
  labelledBy?: string;
  describedBy?: string;
  class?: string;
  children: ComponentChildren;
}

export function Modal({ onClose, role = 'dialog', labelledBy, describedBy, class: className, children }: ModalProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  // A layout effect, so the focus is inside as soon as the dialog is on screen: a key pressed right
  // after opening (Escape, Tab) already reaches the dialog.
  useLayoutEffect(() => {
    const restore = rememberFocus();
    const dialog = dialogRef.current!;
    (focusableIn(dialog)[0] ?? dialog).focus();
    return () => restore(dialog);
  }, []);

  const onKeyDown = (event: KeyboardEvent) => {
    const dialog = dialogRef.current!;
    if (event.key === 'Escape') {
      event.preventDefault();
      closeRef.current();
      return;
    }
    if (event.key !== 'Tab') return;
    const items = focusableIn(dialog);
    if (items.length === 0) {
      event.preventDefault();
      dialog.focus();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || active === dialog)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && active === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <div
      class="modal-backdrop"
      onMouseDown={(event) => {
        if (event.target !== event.currentTarget) return;
        // The press must not also move the focus out of the dialog (to the page's body): the
        // dialog may stay open (the editor asks before dropping edits).
        event.preventDefault();
        closeRef.current();
      }}
    >
      <div
        ref={dialogRef}
        class={`modal ${className ?? ''}`}
        role={role}
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-describedby={describedBy}
        tabIndex={-1}
        onKeyDown={onKeyDown}
        onMouseDown={(event) => event.stopPropagation()}
      >
        <div class="brand-rule" aria-hidden="true" />
        {children}
      </div>
    </div>
  );
}
