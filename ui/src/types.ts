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
  /** Index of the cast monitor in the platform's enumeration; absent means 0. */
  monitor?: number;
  /** A cast to a typed-in address sends full-size split frames, which only our own receivers take; absent means false. */
  manual_split_frames?: boolean;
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
  /** Passes whose picture had not changed: nothing was encoded. */
  frames_unchanged: number;
  /** Pictures that no JPEG of one datagram could hold. */
  frames_too_large: number;
  /** Why the running cast captures nothing, while it does; null once a frame goes out. */
  capture_problem: CaptureProblem | null;
  /** The log's text of that failure. */
  capture_error: string | null;
}

/**
 * Kinds of capture failure: the user declined to share the screen, the desktop ended the
 * sharing, the desktop has no way to share it, the desktop has not sent a first picture,
 * anything else.
 */
export type CaptureProblem = 'refused' | 'ended' | 'no_service' | 'waiting' | 'failed';

/**
 * Answer of `get_receiver_stats`, for the running or the latest receiver. The last three
 * count split frames only: a lost frame of one datagram leaves no trace.
 */
export interface ReceiverSessionStats {
  frames_received: number;
  /** Split frames dropped because too few of their datagrams arrived. */
  frames_incomplete: number;
  /** Split frames put together again with the help of their parity. */
  frames_rebuilt: number;
  datagrams_lost: number;
}

/** One monitor of `get_monitors`: its position in the platform's enumeration and its desktop rectangle. */
export interface MonitorInfo {
  index: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A pointer action over the picture, replayed by the sender's own input channel (`send_input_event`). */
export type PointerMessage =
  | { type: 'mouse_move'; x: number; y: number }
  | { type: 'mouse_down' | 'mouse_up'; x: number; y: number; button: 0 };

/** The codes of one key as the sender's injector takes them. */
export interface KeyCodes {
  /** Windows virtual-key code. */
  key_code: number;
  /** PC set-1 make code; 0xE0xx for an extended key. */
  scan_code: number;
}

/** Where on the frame an action happened: frame pixels, and the frame's size. */
interface FramePoint {
  x: number;
  y: number;
  frame_width: number;
  frame_height: number;
}

/** One action sent over a granted control channel (`send_remote_input`). */
export type RemoteMessage =
  | ({ type: 'mouse_move' } & FramePoint)
  | ({ type: 'mouse_down' | 'mouse_up'; button: 0 | 1 } & FramePoint)
  | ({ type: 'mouse_wheel'; delta_x: number; delta_y: number } & FramePoint)
  | ({ type: 'key_press' | 'key_release' } & KeyCodes);

/** The product name shown wherever no brand name is configured. */
export const PRODUCT_NAME = '光影匣 Mirabeam';
