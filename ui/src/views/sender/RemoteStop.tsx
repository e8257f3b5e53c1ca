import type { ControlSession } from '../../events';
import type { SenderTexts } from '../../texts/sender';
import './remoteControl.css';

export interface RemoteStopProps {
  /** The granted session of a receiver on another machine. */
  session: ControlSession;
  texts: SenderTexts;
  onStop(): void;
}

/** While another machine controls this one: who it is, and the way to take control back. */
export function RemoteStop({ session, texts, onStop }: RemoteStopProps) {
  return (
    <div class="remote-stop">
      <button type="button" class="btn-danger remote-stop-button" onClick={onStop}>
        {texts.stopRemoteControl}
      </button>
      <span class="remote-stop-device">{texts.remoteController(session.name)}</span>
    </div>
  );
}
