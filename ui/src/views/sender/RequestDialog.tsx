import { useEffect, useState } from 'preact/hooks';
import { Dialog } from '../../components/Dialog';
import type { ControlSession } from '../../events';
import type { SenderTexts } from '../../texts/sender';
import './remoteControl.css';

/** How long "允许" stays disabled after a request appears, so a click aimed at something else cannot grant it. */
export const ALLOW_DELAY_MS = 1000;

export interface RequestDialogProps {
  session: string;
  /** The request's device and code, when it came over the control channel from another machine. */
  remote?: ControlSession | null;
  texts: SenderTexts;
  onAllow(): void;
  onReject(): void;
}

/**
 * Asks the user whether a receiver may control this computer. A request from another machine
 * also names the device and shows the code its user sees, so the two can be compared.
 */
export function RequestDialog({ session, remote, texts, onAllow, onReject }: RequestDialogProps) {
  // Armed anew for every request, also when one replaces another in the open dialog.
  const [armedFor, setArmedFor] = useState<string | null>(null);
  useEffect(() => {
    const timer = setTimeout(() => setArmedFor(session), ALLOW_DELAY_MS);
    return () => clearTimeout(timer);
  }, [session]);
  const armed = armedFor === session;
  return (
    <Dialog title={texts.requestTitle} class="request-dialog" onOverlayClick={onReject}>
      <p class="dialog-text">{texts.requestText}</p>
      {remote && (
        <>
          <p class="request-device">{texts.requestDevice(remote.name, remote.address)}</p>
          <p class="request-code">
            {texts.requestCode}
            <span class="request-code-digits">{remote.code}</span>
          </p>
          <p class="request-code-hint">{texts.requestCodeHint}</p>
        </>
      )}
      <p class="request-session">
        {texts.requestSession}
        {session.slice(0, 8)}...
      </p>
      <div class="dialog-buttons">
        <button type="button" class="btn-secondary" onClick={onReject}>
          {texts.reject}
        </button>
        <button type="button" class="btn-primary" disabled={!armed} onClick={armed ? onAllow : undefined}>
          {texts.allow}
        </button>
      </div>
    </Dialog>
  );
}
