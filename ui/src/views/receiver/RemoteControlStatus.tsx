import type { ReceiverTexts } from '../../texts/receiver';
import type { RemoteControl } from './remoteControl';
import './remoteControl.css';

interface Props {
  t: ReceiverTexts;
  remote: RemoteControl;
  /** Frames are arriving: only then can a request find the sender. */
  connected: boolean;
}

/** A text with the code in it, the code set off so it can be compared with the sender's at a glance. */
function withCode(text: string, code: string | null) {
  const at = code ? text.indexOf(code) : -1;
  if (!code || at < 0) return text;
  return (
    <>
      {text.slice(0, at)}
      <strong class="receiver-remote-code">{code}</strong>
      {text.slice(at + code.length)}
    </>
  );
}

/** Which sender was asked, so the user can tell it is the one whose picture is shown. */
function sender(t: ReceiverTexts, address: string | null) {
  return address && <span class="receiver-remote-note receiver-remote-sender">{t.remoteSender(address)}</span>;
}

/**
 * The status bar's part for controlling the sender: the request button, the code while the
 * sender's user is asked and while control lasts, the end button, and for a few seconds why
 * the last request or grant ended.
 */
export function RemoteControlStatus({ t, remote, connected }: Props) {
  const { control, notice, requesting } = remote;

  switch (control.state) {
    case 'connecting':
      return <span class="receiver-remote-note">{t.remoteConnecting}</span>;
    case 'waiting':
      return (
        <>
          <button type="button" class="receiver-remote-request" disabled>
            {t.requestControl}
          </button>
          <span class="receiver-remote-note">{withCode(t.remoteWaiting(control.code), control.code)}</span>
          {sender(t, control.address)}
          <button type="button" class="receiver-remote-end" onClick={remote.end}>
            {t.cancelRequest}
          </button>
        </>
      );
    case 'granted':
      return (
        <>
          {control.code && (
            <span class="receiver-remote-note">{withCode(t.remoteCode(control.code), control.code)}</span>
          )}
          {sender(t, control.address)}
          <button type="button" class="receiver-remote-end" onClick={remote.end}>
            {t.endControl}
          </button>
        </>
      );
    case 'idle':
      if (notice) {
        return (
          <span class="receiver-remote-note" role="status">
            {'reason' in notice ? t.remoteEnded[notice.reason] : notice.error}
          </span>
        );
      }
      if (!connected) return null;
      return (
        <button type="button" class="receiver-remote-request" disabled={requesting} onClick={remote.request}>
          {t.requestControl}
        </button>
      );
  }
}
