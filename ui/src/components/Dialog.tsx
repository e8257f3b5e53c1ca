import type { ComponentChildren } from 'preact';
import { useId, useLayoutEffect, useRef } from 'preact/hooks';
import { focusableIn } from './focus';

/** The dialogs open in the window, in the order they opened. */
const openDialogs: HTMLElement[] = [];

export interface DialogProps {
  /** Heading of the dialog; it also names the dialog for assistive technology. */
  title: ComponentChildren;
  /** A click on the dimmed window around the dialog (not on the dialog itself), and Escape. */
  onOverlayClick?(): void;
  /** Extra class names of the dialog box. */
  class?: string;
  children?: ComponentChildren;
}

/**
 * A modal dialog centred over the whole window, which is dimmed behind it. Only a press and a
 * release both on the dimmed part count as a click outside: a drag that starts inside the
 * dialog (selecting, moving the pointer off a button) never closes it.
 *
 * While it is open it holds the keyboard: it takes the focus on its first enabled button,
 * Tab and Shift+Tab go round its own controls, focus that lands outside it is brought back,
 * and Escape closes it. When it closes, the focus goes back to where it was before.
 */
export function Dialog({ title, onOverlayClick, class: className, children }: DialogProps) {
  const titleId = useId();
  const pressedOutside = useRef(false);
  const overlayRef = useRef<HTMLDivElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const box = boxRef.current!;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    // The dialog opened last lies over the others and is the one that holds the focus.
    openDialogs.push(box);
    overlayRef.current!.style.zIndex = String(100 + openDialogs.length);
    const onTop = () => openDialogs[openDialogs.length - 1] === box;
    const first = () => box.querySelector<HTMLElement>('button:not(:disabled)') ?? focusableIn(box)[0] ?? box;
    first().focus();

    const keepFocusInside = (event: FocusEvent) => {
      if (onTop() && event.target instanceof Node && !box.contains(event.target)) first().focus();
    };
    document.addEventListener('focusin', keepFocusInside);
    return () => {
      document.removeEventListener('focusin', keepFocusInside);
      const wasOnTop = onTop();
      openDialogs.splice(openDialogs.indexOf(box), 1);
      if (wasOnTop && opener?.isConnected && opener !== document.body) opener.focus();
    };
  }, []);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape' && !event.isComposing) {
      event.preventDefault();
      event.stopPropagation();
      onOverlayClick?.();
      return;
    }
    if (event.key !== 'Tab') return;
    const controls = focusableIn(boxRef.current!);
    if (controls.length === 0) {
      event.preventDefault();
      return;
    }
    const at = controls.indexOf(document.activeElement as HTMLElement);
    const last = controls.length - 1;
    if (event.shiftKey && at <= 0) {
      event.preventDefault();
      controls[last]!.focus();
    } else if (!event.shiftKey && (at === last || at < 0)) {
      event.preventDefault();
      controls[0]!.focus();
    }
  };

  return (
    <div
      ref={overlayRef}
      class="overlay"
      onPointerDown={(event) => {
        pressedOutside.current = event.target === event.currentTarget;
      }}
      onClick={(event) => {
        const outside = pressedOutside.current && event.target === event.currentTarget;
        pressedOutside.current = false;
        if (outside) onOverlayClick?.();
      }}
      onKeyDown={onKeyDown}
    >
      <div
        ref={boxRef}
        class={className ? `dialog ${className}` : 'dialog'}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
      >
        <h2 class="dialog-title" id={titleId}>
          {title}
        </h2>
        {children}
      </div>
    </div>
  );
}
