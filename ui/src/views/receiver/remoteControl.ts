/**
 * The receiver's request to control the sender over the control channel, and the input sent
 * through it once granted.
 *
 * The core owns the channel and reports every step as "remote-control"; the view only shows
 * that state and asks for changes. While the channel is granted, pointer actions over the
 * picture, the wheel and the keys go to `send_remote_input` with real buttons, the frame's
 * size and the keys' Windows codes.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke, listen } from '../../bridge';
import type { RemoteControlState } from '../../events';
import type { RemoteEndReason } from '../../texts/receiver';
import type { RemoteMessage } from '../../types';
import { toCanvasPixels } from './geometry';
import { keyCodes, wheelDelta } from './keymap';

/** How long the end of a request, or a failure to make one, stays in the status bar. */
export const NOTICE_MS = 5000;

export const IDLE: RemoteControlState = { state: 'idle', code: null, reason: null, address: null };

const STATES: ReadonlySet<string> = new Set(['idle', 'connecting', 'waiting', 'granted']);
const REASONS: ReadonlySet<string> = new Set<RemoteEndReason>([
  'refused',
  'busy',
  'wait',
  'timeout',
  'ended',
  'unreachable',
  'closed',
  'stopped',
]);

/** The core's state as the view uses it; anything unreadable counts as idle. */
export function readState(payload: unknown): RemoteControlState {
  if (typeof payload !== 'object' || payload === null) return IDLE;
  const { state, code, reason, address } = payload as Record<string, unknown>;
  if (typeof state !== 'string' || !STATES.has(state)) return IDLE;
  return {
    state: state as RemoteControlState['state'],
    code: typeof code === 'string' && code !== '' ? code : null,
    reason: state === 'idle' && typeof reason === 'string' && REASONS.has(reason) ? (reason as RemoteEndReason) : null,
    address: typeof address === 'string' && address !== '' ? address : null,
  };
}

/** What the status bar says in place of the request button for a while. */
export type Notice = { reason: RemoteEndReason } | { error: string };

export interface RemoteControl {
  control: RemoteControlState;
  notice: Notice | null;
  /** A request is on its way to the core. */
  requesting: boolean;
  request(): void;
  end(): void;
}

/** Follows the core's channel state, and asks for a channel or its end. */
export function useRemoteControl(): RemoteControl {
  const [control, setControl] = useState<RemoteControlState>(IDLE);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [requesting, setRequesting] = useState(false);
  const alive = useRef(true);
  const noticeTimer = useRef<ReturnType<typeof setTimeout>>();

  const showNotice = (shown: Notice | null) => {
    clearTimeout(noticeTimer.current);
    setNotice(shown);
    if (shown) noticeTimer.current = setTimeout(() => alive.current && setNotice(null), NOTICE_MS);
  };

  useEffect(() => {
    alive.current = true;
    // An event decides the state; the answer to the question asked at start only fills in
    // what existed before this view listened.
    let decided = false;
    const stop = listen('remote-control', (payload) => {
      decided = true;
      const next = readState(payload);
      setControl(next);
      if (next.state !== 'idle') showNotice(null);
      else if (next.reason) showNotice({ reason: next.reason });
    });
    invoke('get_remote_control').then(
      (state) => {
        if (alive.current && !decided) setControl({ ...readState(state), reason: null });
      },
      (failure: unknown) => console.error('Failed to get the remote control state:', errorText(failure)),
    );
    return () => {
      alive.current = false;
      stop();
      clearTimeout(noticeTimer.current);
    };
  }, []);

  const request = () => {
    setRequesting(true);
    showNotice(null);
    invoke('request_remote_control')
      .catch((failure: unknown) => {
        console.error('request_remote_control failed:', errorText(failure));
        if (alive.current) showNotice({ error: errorText(failure) });
      })
      .finally(() => alive.current && setRequesting(false));
  };

  const end = () => {
    invoke('end_remote_control').catch((failure: unknown) =>
      console.error('end_remote_control failed:', errorText(failure)),
    );
  };

  return { control, notice, requesting, request, end };
}

export function sendRemote(message: RemoteMessage): void {
  invoke('send_remote_input', { event: message }).catch((failure: unknown) =>
    console.error('Failed to send remote input:', errorText(failure)),
  );
}

/** The sender's button for a browser button: primary and secondary only. */
const REMOTE_BUTTONS: Record<number, 0 | 1> = { 0: 0, 2: 1 };

/** Where on the frame the pointer is, and the frame's pixel size. */
function framePoint(picture: HTMLCanvasElement, event: MouseEvent) {
  return { ...toCanvasPixels(picture, event), frame_width: picture.width, frame_height: picture.height };
}

/** Sends a pointer action over the picture; buttons other than the two main ones send nothing. */
export function sendRemotePointer(
  picture: HTMLCanvasElement,
  event: MouseEvent,
  type: 'mouse_move' | 'mouse_down' | 'mouse_up',
): void {
  if (type === 'mouse_move') {
    sendRemote({ type, ...framePoint(picture, event) });
    return;
  }
  const button = REMOTE_BUTTONS[event.button];
  if (button !== undefined) sendRemote({ type, ...framePoint(picture, event), button });
}

export function sendRemoteWheel(picture: HTMLCanvasElement, event: WheelEvent): void {
  const { delta_x, delta_y } = wheelDelta(event);
  if (delta_x === 0 && delta_y === 0) return;
  sendRemote({ type: 'mouse_wheel', ...framePoint(picture, event), delta_x, delta_y });
}

/**
 * While `active`, every key the key table knows, pressed or released anywhere in the window,
 * goes to the sender instead of the page; a held key's repeats go as further presses. Keys
 * held when it ends get no release from here: once the grant is gone nothing reaches the sender.
 */
export function useRemoteKeys(active: boolean): void {
  useEffect(() => {
    if (!active) return;
    const forward = (type: 'key_press' | 'key_release') => (event: KeyboardEvent) => {
      const codes = keyCodes(event.code);
      if (!codes) return;
      event.preventDefault();
      sendRemote({ type, ...codes });
    };
    const press = forward('key_press');
    const release = forward('key_release');
    window.addEventListener('keydown', press);
    window.addEventListener('keyup', release);
    return () => {
      window.removeEventListener('keydown', press);
      window.removeEventListener('keyup', release);
    };
  }, [active]);
}
