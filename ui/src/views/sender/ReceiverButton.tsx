import type { SenderTexts } from '../../texts/sender';

export interface ReceiverButtonProps {
  on: boolean;
  texts: SenderTexts;
  onToggle(): void;
}

/** Turns this computer's own receiver on and off. */
export function ReceiverButton({ on, texts, onToggle }: ReceiverButtonProps) {
  return (
    <button
      type="button"
      class={on ? 'btn-secondary receiver-button on' : 'btn-secondary receiver-button'}
      aria-pressed={on}
      onClick={onToggle}
    >
      {on ? texts.receiverOn : texts.receiverOff}
    </button>
  );
}
