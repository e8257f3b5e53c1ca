import type { Ref } from 'preact';
import type { SenderTexts } from '../../texts/sender';

export interface ManualCastProps {
  open: boolean;
  address: string;
  port: string;
  casting: boolean;
  texts: SenderTexts;
  onToggle(): void;
  onAddress(address: string): void;
  onPort(port: string): void;
  /** Starts a cast to the typed address; does nothing while it is blank. */
  onCast(): void;
  castButtonRef?: Ref<HTMLButtonElement>;
}

/** The row for casting to a receiver by its address, for receivers outside the own subnet. */
export function ManualCast(props: ManualCastProps) {
  const { open, address, port, casting, texts, onToggle, onAddress, onPort, onCast, castButtonRef } = props;
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Enter' && !event.isComposing) onCast();
  };

  return (
    <section class="manual-section">
      <button type="button" class="manual-toggle" aria-expanded={open} aria-controls="sender-manual-row" onClick={onToggle}>
        {open ? texts.manualOpen : texts.manualClosed}
      </button>
      {open && (
        <div class="manual-row" id="sender-manual-row">
          <input
            type="text"
            class="manual-address"
            aria-label={texts.addressLabel}
            placeholder={texts.addressPlaceholder}
            value={address}
            spellcheck={false}
            autocomplete="off"
            onInput={(event) => onAddress(event.currentTarget.value)}
            onKeyDown={onKeyDown}
          />
          <input
            type="number"
            class="manual-port"
            aria-label={texts.portLabel}
            placeholder={texts.portPlaceholder}
            min={0}
            max={65535}
            value={port}
            onInput={(event) => onPort(event.currentTarget.value)}
            onKeyDown={onKeyDown}
          />
          <button type="button" ref={castButtonRef} class="btn-primary" disabled={address.trim() === '' || casting} onClick={onCast}>
            {texts.manualCast}
          </button>
        </div>
      )}
    </section>
  );
}
