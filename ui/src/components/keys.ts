/** Keys a view answers wherever the focus is in its window. */
import { useEffect, useRef } from 'preact/hooks';

/**
 * Escape anywhere in the window calls `onEscape` while it is given (null: Escape does nothing
 * here). A key that someone nearer took (a dialog's Escape) or that an input method is still
 * composing does not count.
 */
export function useEscapeKey(onEscape: (() => void) | null): void {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  const active = onEscape !== null;
  useEffect(() => {
    if (!active) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !event.isComposing && !event.defaultPrevented) latest.current?.();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [active]);
}
