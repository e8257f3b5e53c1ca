import type { AppConfig, CastSettings } from '../../types';

/**
 * The configuration as the settings view edits it. It is `AppConfig` except that a number
 * field the user has emptied holds an empty text: the view saves what it holds, and the
 * core answers such a value with its argument error.
 */
export interface SettingsDraft extends Omit<AppConfig, 'cast'> {
  cast: Omit<CastSettings, 'jitter_buffer_ms'> & { jitter_buffer_ms: number | '' };
}

export type SectionKey = keyof SettingsDraft;

/** What a tab gets: its section of the configuration and a way to change some of its keys. */
export interface SectionProps<K extends SectionKey> {
  section: SettingsDraft[K];
  onChange(patch: Partial<SettingsDraft[K]>): void;
}
