import { errorText } from '../../bridge';
import { Store, type Core, type Running } from '../../store';
import type { CastStatus } from '../../types';
import type { ErrorLine } from './errorLine';

export interface CastState {
  casting: boolean;
  /** The ids of the receivers chosen, in the order chosen. */
  selection: string[];
}

/** The typed port as the number sent to the core; a field that holds no number sends null, which the core refuses. */
export function portNumber(typed: string): number | null {
  const value = typed.trim() === '' ? Number.NaN : Number(typed);
  return Number.isFinite(value) ? value : null;
}

/** The receiver ids of a running cast to discovered devices (a cast to a typed address has none). */
function castDeviceIds(status: CastStatus): string[] {
  if (status.mode === 'manual' || !status.target_device?.id) return [];
  return status.target_device.id.split(',').filter((id) => id !== '');
}

/**
 * The cast: the receivers chosen, a start to them or to a typed address, its stop, and the
 * tray's start. The core's events decide whether a cast runs; the status asked at start
 * only fills in a cast that began before the view listened.
 */
export class CastStore extends Store<CastState> implements Running {
  #active = false;

  constructor(
    private readonly core: Core,
    private readonly errors: ErrorLine,
  ) {
    super({ casting: false, selection: [] });
  }

  start(): () => void {
    this.#active = true;
    let decided = false;
    const unlisten = [
      this.core.listen('cast-started', () => {
        decided = true;
        this.update({ casting: true });
      }),
      this.core.listen('cast-stopped', () => {
        decided = true;
        this.update({ casting: false });
      }),
      this.core.listen('tray-action', (action) => {
        if (action !== 'start_cast') return;
        if (this.state.selection.length > 0) this.cast();
        else this.errors.show((texts) => texts.trayNoSelection);
      }),
    ];
    this.core.invoke('get_cast_status').then(
      (status) => {
        if (!this.#active || decided || !status?.active) return;
        const ids = castDeviceIds(status);
        this.update(ids.length > 0 ? { casting: true, selection: ids } : { casting: true });
      },
      (failure: unknown) => console.error('Failed to get cast status:', errorText(failure)),
    );
    return () => {
      this.#active = false;
      unlisten.forEach((stop) => stop());
    };
  }

  toggle(id: string): void {
    const ids = this.state.selection;
    this.update({ selection: ids.includes(id) ? ids.filter((other) => other !== id) : [...ids, id] });
  }

  /** Casts to the receivers chosen. */
  cast(): void {
    const deviceIds = this.state.selection;
    if (deviceIds.length === 0) return;
    this.errors.clear();
    this.core.invoke('start_cast', { deviceIds }).catch((failure: unknown) => this.#fail(failure));
  }

  /** Casts to a typed address and port. */
  castTo(address: string, port: string): void {
    const ip = address.trim();
    if (ip === '') return;
    this.errors.clear();
    this.core
      .invoke('start_cast_manual', { ip, port: portNumber(port) })
      .catch((failure: unknown) => this.#fail(failure));
  }

  stop(): void {
    this.core.invoke('stop_cast').catch((failure: unknown) => this.#fail(failure));
  }

  #fail(failure: unknown): void {
    if (this.#active) this.errors.report(failure);
  }
}
