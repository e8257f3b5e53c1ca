import { errorText } from '../../bridge';
import { Store, type Core, type Running } from '../../store';
import type { AppConfig, MonitorInfo } from '../../types';
import type { ErrorLine } from './errorLine';

export interface MonitorState {
  /** The monitors as listed when the view opened. */
  monitors: MonitorInfo[];
  /** The configuration in force, which a choice saves as a whole; null until known. */
  config: AppConfig | null;
}

/**
 * The monitor a cast shows: the monitors, listed once when the view opens, and the
 * configured one. A choice saves the whole configuration with the new index, as the
 * settings view saves it; "settings-saved" keeps the configuration current.
 */
export class MonitorChoice extends Store<MonitorState> implements Running {
  #active = false;

  constructor(
    private readonly core: Core,
    private readonly errors: ErrorLine,
  ) {
    super({ monitors: [], config: null });
  }

  /** The configured index; a configuration without one casts the first monitor. */
  get chosen(): number {
    return this.state.config?.cast.monitor ?? 0;
  }

  start(): () => void {
    this.#active = true;
    const unlisten = this.core.listen('settings-saved', (config) => this.update({ config }));
    this.core.invoke('get_monitors').then(
      (monitors) => this.#active && this.update({ monitors }),
      (failure: unknown) => console.error('Failed to get monitors:', errorText(failure)),
    );
    this.#fetchConfig();
    return () => {
      this.#active = false;
      unlisten();
    };
  }

  choose(index: number): void {
    const config = this.state.config;
    if (!config || index === this.chosen) return;
    const chosen = { ...config, cast: { ...config.cast, monitor: index } };
    this.update({ config: chosen });
    this.core.invoke('save_settings', { config: chosen }).catch((failure: unknown) => {
      if (!this.#active) return;
      this.errors.report(failure);
      // A file that cannot be written still leaves the new record in force: show what is.
      this.#fetchConfig();
    });
  }

  #fetchConfig(): void {
    this.core.invoke('get_config').then(
      (config) => this.#active && this.update({ config }),
      (failure: unknown) => console.error('Failed to get config:', errorText(failure)),
    );
  }
}
