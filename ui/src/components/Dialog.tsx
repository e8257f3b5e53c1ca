import type { ComponentChildren } from 'preact';
import { useId, useRef } from 'preact/hooks';

export interface DialogProps {
  /** Heading of the dialog; it also names the dialog for assistive technology. */
  title: ComponentChildren;
  /** A click on the dimmed window around the dialog (not on the dialog itself). */
  onOverlayClick?(): void;
  /** Extra class names of the dialog box. */
  class?: string;
  children?: ComponentChildren;
}

/**
 * A dialog centred over the whole window, which is dimmed behind it. Only a press and a
 * release both on the dimmed part count as a click outside: a drag that starts inside the
 * dialog (selecting, moving the pointer off a button) never closes it.
 */
export function Dialog({ title, onOverlayClick, class: className, children }: DialogProps) {
  const titleId = useId();
  const pressedOutside = useRef(false);

  return (
    <div
      class="overlay"
      onPointerDown={(event) => {
        pressedOutside.current = event.target === event.currentTarget;
      }}
      onClick={(event) => {
        const outside = pressedOutside.current && event.target === event.currentTarget;
        pressedOutside.current = false;
        if (outside) onOverlayClick?.();
      }}
    >
      <div
        class={className ? `dialog ${className}` : 'dialog'}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
      >
        <h2 class="dialog-title" id={titleId}>
          {title}
        </h2>
        {children}
      </div>
    </div>
  );
}
