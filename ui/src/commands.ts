/**
 * What the pages may ask of the core and of the shell: every command and service by name,
 * with the arguments it takes and the value it answers with.
 *
 * The core keeps its commands in one table (src/core/commands.cpp and the `add_*_commands`
 * it calls), the shell adds its services in src/shell/services.cpp; a test
 * (tests/commands.test.ts) holds those lists and these together, and the compiler holds
 * every call to its entry's arguments and answer, so a misspelt name, a missing or extra
 * argument or a wrong answer type does not build.
 */
import type { ControlSession, RemoteControlState } from './events';
import type {
  AppConfig,
  CastStatus,
  DeviceInfo,
  MonitorInfo,
  PointerMessage,
  ReceiverSessionStats,
  RemoteMessage,
} from './types';

/** The arguments of an entry that takes none: no key at all may be passed. */
type NoArgs = Record<string, never>;

/** An update offered by the update check. */
export interface Update {
  version: string;
  notes?: string | null;
}

/** Whether the global hotkeys can work on this desktop; the reason is the core's text, in English. */
export interface HotkeySupport {
  available: boolean;
  reason: string;
}

/** The core's commands. A failure rejects with the core's text instead of answering. */
export interface Commands {
  get_settings: { args: NoArgs; result: AppConfig };
  get_config: { args: NoArgs; result: AppConfig };
  save_settings: { args: { config: AppConfig }; result: null };
  is_portable: { args: NoArgs; result: boolean };
  get_hotkey_support: { args: NoArgs; result: HotkeySupport };
  open_url: { args: { url: string }; result: null };

  discover_devices: { args: NoArgs; result: null };
  get_discovered_devices: { args: NoArgs; result: DeviceInfo[] };

  start_cast: { args: { deviceIds: string[] }; result: null };
  /** A port that is no number goes as null, and the core refuses it with its argument error. */
  start_cast_manual: { args: { ip: string; port: number | null }; result: null };
  stop_cast: { args: NoArgs; result: null };
  get_cast_status: { args: NoArgs; result: CastStatus };
  /** In enumeration order; a monitor whose geometry cannot be read is left out. */
  get_monitors: { args: NoArgs; result: MonitorInfo[] };

  start_receiver: { args: NoArgs; result: null };
  stop_receiver: { args: NoArgs; result: null };
  get_receiver_status: { args: NoArgs; result: boolean };
  get_receiver_stats: { args: NoArgs; result: ReceiverSessionStats };

  send_input_event: { args: { event: PointerMessage }; result: null };
  accept_control: { args: { sessionId: string }; result: null };
  reject_control: { args: { sessionId: string }; result: null };
  get_control_session: { args: NoArgs; result: ControlSession | null };
  stop_remote_control: { args: NoArgs; result: null };

  request_remote_control: { args: NoArgs; result: null };
  send_remote_input: { args: { event: RemoteMessage }; result: null };
  end_remote_control: { args: NoArgs; result: null };
  get_remote_control: { args: NoArgs; result: RemoteControlState };
}

/** The shell's services for the page that asks. */
export interface Services {
  'window.show': { args: NoArgs; result: null };
  'window.hide': { args: NoArgs; result: null };
  'window.focus': { args: NoArgs; result: null };
  /** Full screen, or back to normal with `false`. */
  'window.fullscreen': { args: { fullscreen?: boolean }; result: null };
  'window.close': { args: NoArgs; result: null };
  'app.version': { args: NoArgs; result: string };
  /** Null when the program is up to date. */
  'updater.check': { args: NoArgs; result: Update | null };
  'updater.install': { args: NoArgs; result: null };
  'process.restart': { args: NoArgs; result: null };
  'opener.open': { args: { url: string }; result: null };
}

export type CommandName = keyof Commands;
export type ServiceName = keyof Services;

/**
 * The arguments of a call: left out where the entry takes none (or only optional ones),
 * required otherwise.
 */
export type CallArgs<A> = {} extends A ? [args?: A] : [args: A];

/**
 * The core's answer to `discover_devices` once a search is under way. The search runs until
 * the program ends, so this answer means "searching", not a failure.
 */
export const DISCOVERY_RUNNING = '设备发现已在运行';

/** How an argument travels; "?" marks one that may be left out. */
export type ArgKind = 'text' | 'number' | 'boolean' | 'texts' | 'record';

type KindOf<T> = [T] extends [string]
  ? 'text'
  : [T] extends [number]
    ? 'number'
    : [T] extends [boolean]
      ? 'boolean'
      : [T] extends [string[]]
        ? 'texts'
        : [T] extends [object]
          ? 'record'
          : never;

/** Name → kind of every argument of an entry; an entry without arguments lists none. */
type ArgKinds<A> = string extends keyof A
  ? Record<string, never>
  : {
      readonly [K in keyof A]-?: undefined extends A[K]
        ? `${KindOf<NonNullable<A[K]>>}?`
        : KindOf<NonNullable<A[K]>>;
    };

/**
 * The arguments of every command. The type makes it list exactly the commands of `Commands`,
 * each with exactly its arguments, so the test can hold them against the core's table.
 */
export const COMMAND_ARGUMENTS: { readonly [C in CommandName]: ArgKinds<Commands[C]['args']> } = {
  get_settings: {},
  get_config: {},
  save_settings: { config: 'record' },
  is_portable: {},
  get_hotkey_support: {},
  open_url: { url: 'text' },
  discover_devices: {},
  get_discovered_devices: {},
  start_cast: { deviceIds: 'texts' },
  start_cast_manual: { ip: 'text', port: 'number' },
  stop_cast: {},
  get_cast_status: {},
  get_monitors: {},
  start_receiver: {},
  stop_receiver: {},
  get_receiver_status: {},
  get_receiver_stats: {},
  send_input_event: { event: 'record' },
  accept_control: { sessionId: 'text' },
  reject_control: { sessionId: 'text' },
  get_control_session: {},
  stop_remote_control: {},
  request_remote_control: {},
  send_remote_input: { event: 'record' },
  end_remote_control: {},
  get_remote_control: {},
};

/** The same for the shell's services. */
export const SERVICE_ARGUMENTS: { readonly [S in ServiceName]: ArgKinds<Services[S]['args']> } = {
  'window.show': {},
  'window.hide': {},
  'window.focus': {},
  'window.fullscreen': { fullscreen: 'boolean?' },
  'window.close': {},
  'app.version': {},
  'updater.check': {},
  'updater.install': {},
  'process.restart': {},
  'opener.open': { url: 'text' },
};
