import type { RefObject } from 'preact';
import { useRef } from 'preact/hooks';
import { focusDropped, focusFirst, useOnChange } from '../../components/focus';
import type { ReceiverTexts } from '../../texts/receiver';
import type { ReceiverSessionStats } from '../../types';
import { RemoteControlStatus } from './RemoteControlStatus';
import type { RemoteControl } from './remoteControl';
import { sessionLine } from './sessionStats';

export interface ReceiverStatus {
  connected: boolean;
  frameCount: number;
  frameRate: number;
}

interface Props {
  t: ReceiverTexts;
  brandName: string;
  status: ReceiverStatus;
  /** The core's counters of the receiver; null until it has answered. */
  session: ReceiverSessionStats | null;
  controlGranted: boolean;
  remote: RemoteControl;
  onAnnotate(): void;
  onExit(): void;
  /** The button that enters annotation mode, which has the focus again when the mode is left. */
  annotateRef?: RefObject<HTMLButtonElement>;
}

/**
 * The bar along the bottom edge: brand, connection, counter with the core's counters in small
 * print beneath, control badge, the request to control the sender, and buttons. The badge
 * shows a grant that "control-granted" reports as well as one over the control channel.
 */
export function StatusBar({ t, brandName, status, session, controlGranted, remote, onAnnotate, onExit, annotateRef }: Props) {
  const line = sessionLine(session, t);

  // A request to control the sender swaps the bar's buttons ("请求控制" is disabled while it
  // waits, "取消" and "结束控制" come and go): focus lost with them goes to the one that is there.
  const bar = useRef<HTMLElement>(null);
  useOnChange(remote.control.state, () => {
    const root = bar.current;
    if (!root || !focusDropped()) return;
    focusFirst(
      root.querySelector<HTMLElement>('.receiver-remote-end'),
      root.querySelector<HTMLElement>('.receiver-remote-request'),
      annotateRef?.current,
    );
  });

  return (
    <footer class="receiver-status" ref={bar}>
      <div class="receiver-status-left">
        <span class="receiver-brand">{brandName}</span>
        <span class={status.connected ? 'receiver-dot receiver-dot-on' : 'receiver-dot'} aria-hidden="true" />
        <span class="receiver-state">{status.connected ? t.connected : t.waiting}</span>
      </div>
      <div class="receiver-status-right">
        {(status.frameCount > 0 || line) && (
          <span class="receiver-counters">
            {status.frameCount > 0 && (
              <span class="receiver-counter">{t.counter(status.frameCount, status.frameRate)}</span>
            )}
            {line && (
              <span class="receiver-session" title={line}>
                {line}
              </span>
            )}
          </span>
        )}
        {(controlGranted || remote.control.state === 'granted') && (
          <span class="receiver-badge">{t.controlGranted}</span>
        )}
        <RemoteControlStatus t={t} remote={remote} connected={status.connected} />
        <button type="button" ref={annotateRef} class="receiver-annotate" onClick={onAnnotate}>
          {t.annotate}
        </button>
        <button type="button" class="receiver-exit" onClick={onExit}>
          {t.exit}
        </button>
      </div>
    </footer>
  );
}
