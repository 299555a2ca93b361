// Keyboard focus helpers shared by the dialogs and the AI help overlay.

const FOCUSABLE = [
  'a[href]', 'button:not([disabled])', 'input:not([disabled]):not([type="hidden"])', 'select:not([disabled])',
  'textarea:not([disabled])', '[tabindex]:not([tabindex="-1"])',
].join(',');

export function focusableIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(isShown);
}

function isShown(el: HTMLElement): boolean {
  if (el.tabIndex === -1 || el.hidden) return false;
  const style = getComputedStyle(el);
  return style.display !== 'none' && style.visibility !== 'hidden' && el.getClientRects().length > 0;
}

// Whether the element can take the focus: still in the page, shown, enabled, focusable, and not
// part of the dialog that is closing.
function canTake(el: HTMLElement, closing: HTMLElement | null): boolean {
  if (!el.isConnected || (el as HTMLButtonElement).disabled) return false;
  if (el.tabIndex < 0 && !el.hasAttribute('tabindex')) return false;
  const style = getComputedStyle(el);
  return style.display !== 'none' && style.visibility !== 'hidden' && el.getClientRects().length > 0 &&
    !(closing?.contains(el) ?? false);
}

// The topmost open modal dialog other than `except` (dialogs opened later lie above).
function topDialog(except: HTMLElement | null): HTMLElement | null {
  const open = Array.from(document.querySelectorAll<HTMLElement>('[aria-modal="true"]'))
    .filter((d) => d !== except && !(except?.contains(d) ?? false));
  return open[open.length - 1] ?? null;
}

function focusInside(root: HTMLElement): void {
  (focusableIn(root)[0] ?? root).focus();
}

/**
 * Remembers the element that has the focus now (before a dialog or overlay takes it) and returns
 * the function that gives it back when `closing` (the dialog's own element) goes away. When that
 * element is gone (a confirmation removed its card), the focus goes to the card now in its place,
 * or the one before it, or the list; failing that, to the nearest remaining part of the page that
 * held it, or the topmost dialog still open. It never stays on the document body. Nothing is moved
 * when the focus has meanwhile gone somewhere outside `closing` (another dialog took it).
 */
export function rememberFocus(): (closing: HTMLElement | null) => void {
  const active = document.activeElement;
  const previous = active instanceof HTMLElement && active !== document.body ? active : null;
  const ancestors: HTMLElement[] = [];
  for (let el = previous?.parentElement ?? null; el && el !== document.body; el = el.parentElement) ancestors.push(el);
  const item = previous?.closest<HTMLElement>('[role="listitem"][aria-posinset]') ?? null;
  const list = item?.closest<HTMLElement>('[role="list"]') ?? null;
  const position = Number(item?.getAttribute('aria-posinset') ?? 0);
  const label = previous?.getAttribute('aria-label') ?? previous?.textContent?.trim() ?? '';

  return (closing) => {
    const now = document.activeElement;
    if (now && now !== document.body && closing && !closing.contains(now)) return;
    const dialog = topDialog(closing);
    if (previous && canTake(previous, closing) && (!dialog || dialog.contains(previous))) {
      previous.focus();
      return;
    }
    if (dialog) {
      focusInside(dialog);
      return;
    }
    if (list?.isConnected) {
      const items = Array.from(list.querySelectorAll<HTMLElement>('[role="listitem"][aria-posinset]'));
      const at = (p: number) => items.find((i) => Number(i.getAttribute('aria-posinset')) === p);
      const before = items.filter((i) => Number(i.getAttribute('aria-posinset')) < position)
        .sort((a, b) => Number(b.getAttribute('aria-posinset')) - Number(a.getAttribute('aria-posinset')))[0];
      const next = at(position) ?? before;
      if (next) {
        const same = focusableIn(next).find((el) => (el.getAttribute('aria-label') ?? el.textContent?.trim() ?? '') === label);
        const target = same ?? focusableIn(next)[0];
        if (target) {
          target.focus();
          return;
        }
      }
    }
    // The nearest remaining container that takes the focus itself (the list, the workspace).
    const holder = ancestors.find((el) => el.isConnected && el.hasAttribute('tabindex') && !(closing?.contains(el) ?? false));
    if (holder) {
      holder.focus();
      return;
    }
    const main = document.querySelector<HTMLElement>('main');
    main?.focus();
  };
}
