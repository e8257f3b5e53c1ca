/** Where the keyboard focus can go, and putting it there once the page has drawn a change. */
import { useLayoutEffect, useRef } from 'preact/hooks';

const FOCUSABLE = [
  'button:not(:disabled)',
  'a[href]',
  'input:not(:disabled)',
  'select:not(:disabled)',
  'textarea:not(:disabled)',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

/** The controls inside `root` that Tab reaches, in document order; hidden ones are left out. */
export function focusableIn(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) => element.tabIndex >= 0 && element.getClientRects().length > 0,
  );
}

/** Focuses the first of the candidates that exists and can take the focus; true when one did. */
export function focusFirst(...candidates: Array<HTMLElement | null | undefined>): boolean {
  for (const candidate of candidates) {
    if (!candidate?.isConnected || (candidate as HTMLButtonElement).disabled) continue;
    candidate.focus();
    if (document.activeElement === candidate) return true;
  }
  return false;
}

/** Whether the focus is nowhere in particular, or inside `root`: then a view may move it. */
export function focusIsFree(root: Element | null): boolean {
  const active = document.activeElement;
  if (!active || active === document.body) return true;
  if (active.closest('[role="dialog"]')) return false;
  return !!root?.contains(active);
}

/** Whether the focus has been lost: it is nowhere, or on a control that is now disabled. */
export function focusDropped(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || !active.isConnected || (active as HTMLButtonElement).disabled === true;
}

/**
 * Runs `place` when `value` has changed, in the same commit as the change (so the focus is
 * never seen lost), and not for the value the component starts with.
 */
export function useOnChange<T>(value: T, place: (value: T) => void): void {
  const before = useRef(value);
  useLayoutEffect(() => {
    if (before.current === value) return;
    before.current = value;
    place(value);
  }, [value]);
}
