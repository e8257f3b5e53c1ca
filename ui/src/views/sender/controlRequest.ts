import { errorText } from '../../bridge';
import type { ControlSession } from '../../events';
import { Store, type Core, type Running } from '../../store';
import type { ErrorLine } from './errorLine';

export interface ControlRequestState {
  /** The dialog that asks the user to allow or refuse is shown. */
  requestOpen: boolean;
  /** The session the dialog answers. */
  requestSession: string;
  /** The remote request or grant on this sender, as the core last told it. */
  remoteSession: ControlSession | null;
}

/** A "control-session" payload or `get_control_session` answer; anything else is no session. */
export function controlSession(value: unknown): ControlSession | null {
  if (typeof value !== 'object' || value === null) return null;
  const { session_id, name, address, code, state } = value as Record<string, unknown>;
  if (typeof session_id !== 'string' || session_id === '') return null;
  const text = (field: unknown) => (typeof field === 'string' ? field : String(field ?? ''));
  return {
    session_id,
    name: text(name),
    address: text(address),
    code: text(code),
    state: state === 'granted' ? 'granted' : 'pending',
  };
}

/**
 * Requests to control this computer: the dialog for the latest one, the user's answer, the
 * session of another machine (its device and code, and whether it holds the grant), and the
 * end of a grant. A request on screen that times out or is withdrawn closes its dialog.
 */
export class ControlRequestStore extends Store<ControlRequestState> implements Running {
  #active = false;

  constructor(
    private readonly core: Core,
    private readonly errors: ErrorLine,
  ) {
    super({ requestOpen: false, requestSession: '', remoteSession: null });
  }

  start(): () => void {
    this.#active = true;
    let decided = false;
    const unlisten = [
      this.core.listen('control-request', (session) => {
        const id = typeof session === 'string' ? session : String(session ?? '');
        this.update({ requestSession: id, requestOpen: true });
      }),
      this.core.listen('control-session', (session) => {
        decided = true;
        this.#showRemote(controlSession(session));
      }),
    ];
    this.core.invoke('get_control_session').then(
      (session) => {
        if (this.#active && !decided) this.#showRemote(controlSession(session));
      },
      (failure: unknown) => console.error('Failed to get the control session:', errorText(failure)),
    );
    return () => {
      this.#active = false;
      unlisten.forEach((stop) => stop());
    };
  }

  /** The user's answer to the request on screen; the dialog closes once the core has it. */
  answer(allow: boolean): void {
    this.core
      .invoke(allow ? 'accept_control' : 'reject_control', { sessionId: this.state.requestSession })
      .catch((failure: unknown) => this.#fail(failure))
      .finally(() => this.#active && this.update({ requestOpen: false }));
  }

  /** Ends the grant of another machine. */
  stopRemote(): void {
    this.errors.clear();
    this.core.invoke('stop_remote_control').catch((failure: unknown) => this.#fail(failure));
  }

  #showRemote(session: ControlSession | null): void {
    const { requestOpen, requestSession, remoteSession } = this.state;
    // The remote request on screen has timed out or was withdrawn: nothing is left to answer.
    const asked = requestOpen && remoteSession?.session_id === requestSession;
    const gone = asked && session?.session_id !== requestSession;
    this.update(gone ? { remoteSession: session, requestOpen: false } : { remoteSession: session });
  }

  #fail(failure: unknown): void {
    if (this.#active) this.errors.report(failure);
  }
}
