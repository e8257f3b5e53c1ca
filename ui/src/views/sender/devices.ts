import { errorText } from '../../bridge';
import { DISCOVERY_RUNNING } from '../../commands';
import { Store, type Core, type Running } from '../../store';
import type { DeviceInfo } from '../../types';
import type { ErrorLine } from './errorLine';

/** How long the refresh button shows the search after the core has answered. */
export const SEARCH_INDICATION_MS = 3000;

export interface DevicesState {
  devices: DeviceInfo[];
  /** The refresh button shows a search. */
  searching: boolean;
}

/**
 * The receivers found on the network. A search starts with the view; the list is fetched
 * again on every "devices-updated", but never twice at a time: events that arrive while a
 * fetch runs are answered by one more fetch after it, so that a burst of them (or a network
 * that floods them) costs a few fetches, and the last fetch always follows the last event.
 */
export class DeviceStore extends Store<DevicesState> implements Running {
  #active = false;
  #fetching = false;
  #fetchAgain = false;
  readonly #timers = new Set<ReturnType<typeof setTimeout>>();

  constructor(
    private readonly core: Core,
    private readonly errors: ErrorLine,
  ) {
    super({ devices: [], searching: false });
  }

  start(): () => void {
    this.#active = true;
    const unlisten = this.core.listen('devices-updated', () => this.#fetch());
    this.search();
    return () => {
      this.#active = false;
      unlisten();
      this.#timers.forEach((timer) => clearTimeout(timer));
      this.#timers.clear();
    };
  }

  /** Asks the core to search; a search already under way is no failure. */
  search(): void {
    this.update({ searching: true });
    this.core
      .invoke('discover_devices')
      .then(
        () => undefined,
        (failure: unknown) => {
          if (this.#active && errorText(failure) !== DISCOVERY_RUNNING) this.errors.report(failure);
        },
      )
      .finally(() => {
        if (!this.#active) return;
        const timer = setTimeout(() => {
          this.#timers.delete(timer);
          this.update({ searching: false });
        }, SEARCH_INDICATION_MS);
        this.#timers.add(timer);
      });
  }

  #fetch(): void {
    if (this.#fetching) {
      this.#fetchAgain = true;
      return;
    }
    this.#fetching = true;
    this.core
      .invoke('get_discovered_devices')
      .then(
        (list) => this.#active && Array.isArray(list) && this.update({ devices: list }),
        (failure: unknown) => console.error('Failed to get devices:', errorText(failure)),
      )
      .finally(() => {
        this.#fetching = false;
        if (this.#fetchAgain) {
          this.#fetchAgain = false;
          this.#fetch();
        }
      });
  }
}
