/** Records exchanged with the core, in the JSON form its commands and events use. */

export interface GeneralSettings {
  locale: string;
  theme: string;
  auto_start: boolean;
  hotkey_start: string;
  hotkey_stop: string;
}

export interface CastSettings {
  quality: string;
  fps: number;
  bitrate: number;
  jitter_buffer_ms: number;
  resolution: string;
}

export interface VrnSettings {
  enabled: boolean;
  manual_ips: string[];
}

export interface OemSettings {
  brand_name: string;
  brand_logo_path: string;
  brand_color: string;
}

/** The whole configuration, as returned by `get_config` / `get_settings` and saved by `save_settings`. */
export interface AppConfig {
  general: GeneralSettings;
  cast: CastSettings;
  vrn: VrnSettings;
  oem: OemSettings;
}

/** One receiver found on the network (`get_discovered_devices`). */
export interface DeviceInfo {
  id: string;
  name: string;
  ip: string;
  port: number;
  last_seen: number;
}

/** Answer of `get_cast_status`. */
export interface CastStatus {
  active: boolean;
  target_device: DeviceInfo | null;
  mode: string;
  frame_count: number;
  receivers: DeviceInfo[];
}

/** The product name shown wherever no brand name is configured. */
export const PRODUCT_NAME = '光影匣 Mirabeam';
