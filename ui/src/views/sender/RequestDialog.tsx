import { Dialog } from '../../components/Dialog';
import type { SenderTexts } from '../../texts/sender';

export interface RequestDialogProps {
  session: string;
  texts: SenderTexts;
  onAllow(): void;
  onReject(): void;
}

/** Asks the user whether a receiver may control this computer. */
export function RequestDialog({ session, texts, onAllow, onReject }: RequestDialogProps) {
  return (
    <Dialog title={texts.requestTitle} class="request-dialog" onOverlayClick={onReject}>
      <p class="dialog-text">{texts.requestText}</p>
      <p class="request-session">
        {texts.requestSession}
        {session.slice(0, 8)}...
      </p>
      <div class="dialog-buttons">
        <button type="button" class="btn-secondary" onClick={onReject}>
          {texts.reject}
        </button>
        <button type="button" class="btn-primary" onClick={onAllow}>
          {texts.allow}
        </button>
      </div>
    </Dialog>
  );
}
