/**
 * The events the core sends to the views, and what each one carries.
 *
 * The core keeps the same list in src/core/app/events.h; a test (tests/events.test.ts) holds
 * the two lists together, and the compiler holds every listener to its event's payload, so a
 * misspelt event name does not build.
 */
import type { AppConfig } from './types';

/** What the tray asks the views to do. */
export type TrayAction = 'start_cast' | 'open_settings' | 'about';

/**
 * One frame of the cast, painted in the receiver window: the core hands the shell the JPEG,
 * the shell decodes and paints it beneath the page and tells the pages of each frame it
 * painted.
 */
export interface FrameDrawn {
  /** The frame's size in pixels. */
  width: number;
  height: number;
  /** The length of its JPEG, in bytes. */
  bytes: number;
  /** Frames the shell has replaced by a newer one before it could paint them, in all. */
  replaced: number;
}

/** Where this receiver's request to control the sender stands ("remote-control"). */
export interface RemoteControlState {
  state: 'idle' | 'connecting' | 'waiting' | 'granted';
  /** The six-digit code both sides show, known from "waiting" on. */
  code: string | null;
  /** Why the last request or grant ended; only with "idle". */
  reason: 'refused' | 'busy' | 'wait' | 'timeout' | 'ended' | 'unreachable' | 'closed' | 'stopped' | null;
  /** The sender asked (its IPv4 address), shown beside the code; null before a request. */
  address: string | null;
}

/** A receiver on another machine that asks to control, or controls, this one ("control-session"). */
export interface ControlSession {
  session_id: string;
  /** The requesting device's name and address. */
  name: string;
  address: string;
  code: string;
  state: 'pending' | 'granted';
}

/** The payload of each event, as the bridge hands it to a listener. */
export interface EventPayloads {
  /** The receivers' names, or the manual address. */
  'cast-started': string;
  'cast-stopped': null;
  'receiver-started': null;
  'receiver-stopped': null;
  'receiver-frame': FrameDrawn;
  /** The list itself comes from `get_discovered_devices`. */
  'devices-updated': null;
  /** The session id of the receiver that asks for control. */
  'control-request': string;
  /** The session id. */
  'control-granted': string;
  /** The session id; null when a grant ends. */
  'control-denied': string | null;
  /** The state of this receiver's request to control its sender. */
  'remote-control': RemoteControlState;
  /** The remote request or grant on this sender; null when there is none. */
  'control-session': ControlSession | null;
  /** "dark" or "light". */
  'theme-changed': string;
  /** The configuration as saved. */
  'settings-saved': AppConfig;
  'tray-action': TrayAction;
  'hotkey-start': null;
  'hotkey-stop': null;
}

export type EventName = keyof EventPayloads;

/**
 * How the core sends a payload: nothing, a text, an object, or a frame (a JPEG to the shell,
 * which tells the pages of each one painted). A text or an object may also be null.
 */
export type PayloadKind = 'none' | 'text' | 'object' | 'frame';

/** The kind a payload type travels as; `never` for a type that none of them carries. */
type KindOf<P> = [P] extends [null]
  ? 'none'
  : [P] extends [FrameDrawn]
    ? 'frame'
    : [P] extends [string | null]
      ? 'text'
      : [P] extends [object | null]
        ? 'object'
        : never;

/**
 * The kind of every event's payload. The type makes it list exactly the events of
 * `EventPayloads`, each with the kind its payload type travels as.
 */
export const EVENT_PAYLOAD_KINDS: { readonly [E in EventName]: KindOf<EventPayloads[E]> } = {
  'cast-started': 'text',
  'cast-stopped': 'none',
  'receiver-started': 'none',
  'receiver-stopped': 'none',
  'receiver-frame': 'frame',
  'devices-updated': 'none',
  'control-request': 'text',
  'control-granted': 'text',
  'control-denied': 'text',
  'remote-control': 'object',
  'control-session': 'object',
  'theme-changed': 'text',
  'settings-saved': 'object',
  'tray-action': 'text',
  'hotkey-start': 'none',
  'hotkey-stop': 'none',
};
