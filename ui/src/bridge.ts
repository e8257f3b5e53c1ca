/**
 * The only door between the views and the core.
 *
 * The desktop shell publishes one object, `mirabeam`, on a Qt WebChannel whose transport
 * is `qt.webChannelTransport`; the shell serves Qt's client script at `./qwebchannel.js`.
 * The object offers:
 *
 *   label, version                        properties: the window's label, the program's version
 *   request(id, kind, name, argsJson)     asks for work; kind "command" runs a command of the
 *                                         core by name, kind "service" a service of the shell
 *   reply(id, resultJson)                 signal answering one request with
 *                                         {"ok": <value>} or {"error": "<failure text>"}
 *   event(name, payloadJson)              signal carrying every event of the core
 *
 * The connection is made once, on first use. Calls made before it is ready wait for it and
 * go out in the order in which they were made. A page that runs outside the shell (no
 * transport) gets every call rejected with an error that says so.
 *
 * `createBridge` takes the connector as a parameter so tests can drive a scripted object.
 */
import type { CallArgs, CommandName, Commands, ServiceName, Services, Update } from './commands';
import type { EventName, EventPayloads } from './events';

/** A signal of a channel object, as Qt's client script exposes it. */
export interface ChannelSignal<A extends unknown[]> {
  connect(handler: (...args: A) => void): void;
  disconnect?(handler: (...args: A) => void): void;
}

export type RequestKind = 'command' | 'service';

/** The object the shell publishes on its web channel. */
export interface ChannelObject {
  readonly label: string;
  readonly version: string;
  request(id: number, kind: RequestKind, name: string, argsJson: string): void;
  readonly reply: ChannelSignal<[id: number, resultJson: string]>;
  readonly event: ChannelSignal<[name: string, payloadJson: string]>;
}

/** Produces the channel object once the page can reach it. */
export type Connector = () => Promise<ChannelObject>;

/** Name under which the shell publishes its object. */
export const CHANNEL_OBJECT_NAME = 'mirabeam';

export type { CommandName, ServiceName, Update } from './commands';

export type Unlisten = () => void;

export interface WindowServices {
  show(): Promise<void>;
  hide(): Promise<void>;
  focus(): Promise<void>;
  /** Puts the own window into full-screen mode, or takes it out with `false`. */
  setFullscreen(fullscreen?: boolean): Promise<void>;
  close(): Promise<void>;
}

export interface Bridge {
  /**
   * Runs a command of the core; resolves with its value, rejects with its failure text.
   * Only the core's commands (./commands.ts) can be named, each with its own arguments.
   */
  invoke<C extends CommandName>(command: C, ...args: CallArgs<Commands[C]['args']>): Promise<Commands[C]['result']>;
  /**
   * Calls `handler` with the payload of every `event` until the returned function is called.
   * Only the core's events (./events.ts) can be named.
   */
  listen<E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void): Unlisten;
  /** Resolves once the channel is connected; rejects when it cannot be. */
  ready(): Promise<void>;
  /** The window's label ("main" or "receiver"); throws until `ready()` has resolved. */
  windowLabel(): string;
  currentWindow: WindowServices;
  appVersion(): Promise<string>;
  /** Asks the update server; resolves with null when the program is up to date. */
  checkUpdate(): Promise<Update | null>;
  /** Downloads and installs the update found by the last check. */
  downloadAndInstall(): Promise<void>;
  relaunch(): Promise<void>;
  openUrl(url: string): Promise<void>;
}

interface PendingCall {
  name: string;
  resolve(value: unknown): void;
  reject(error: Error): void;
}

interface Subscription {
  handler(payload: unknown): void;
}

function asError(value: unknown): Error {
  return value instanceof Error ? value : new Error(String(value));
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function createBridge(connect: Connector): Bridge {
  let connection: Promise<ChannelObject> | undefined;
  let channel: ChannelObject | undefined;
  let unavailableReported = false;
  let nextId = 1;
  const pending = new Map<number, PendingCall>();
  const subscriptions = new Map<string, Set<Subscription>>();

  function onReply(id: number, resultJson: string): void {
    const call = pending.get(Number(id));
    if (!call) return; // answered already, or not a request of this page
    pending.delete(Number(id));
    let reply: unknown;
    try {
      reply = JSON.parse(resultJson);
    } catch (error) {
      call.reject(new Error(`Malformed reply to ${call.name}: ${asError(error).message}`));
      return;
    }
    if (isRecord(reply) && 'error' in reply) {
      call.reject(new Error(String(reply.error)));
    } else if (isRecord(reply) && 'ok' in reply) {
      call.resolve(reply.ok);
    } else {
      call.reject(new Error(`Malformed reply to ${call.name}: ${resultJson}`));
    }
  }

  function onEvent(name: string, payloadJson: string): void {
    if (!subscriptions.get(name)?.size) return;
    let payload: unknown = null;
    if (payloadJson !== '' && payloadJson !== undefined && payloadJson !== null) {
      try {
        payload = JSON.parse(payloadJson);
      } catch (error) {
        console.error(`Malformed payload of event ${name}:`, asError(error).message);
        return;
      }
    }
    dispatch(name, payload);
  }

  function dispatch(name: string, payload: unknown): void {
    const listeners = subscriptions.get(name);
    if (!listeners) return;
    for (const subscription of [...listeners]) {
      if (!listeners.has(subscription)) continue; // removed by an earlier listener
      try {
        subscription.handler(payload);
      } catch (error) {
        console.error(`Listener of event ${name} failed:`, error);
      }
    }
  }

  function connected(): Promise<ChannelObject> {
    connection ??= Promise.resolve()
      .then(connect)
      .then((object) => {
        object.reply.connect(onReply);
        object.event.connect(onEvent);
        channel = object;
        return object;
      });
    return connection;
  }

  function request<T>(kind: RequestKind, name: string, args: object = {}): Promise<T> {
    let argsJson: string;
    try {
      argsJson = JSON.stringify(args);
    } catch (error) {
      return Promise.reject(new Error(`Arguments of ${name} are not JSON: ${asError(error).message}`));
    }
    return connected().then(
      (object) =>
        new Promise<T>((resolve, reject) => {
          const id = nextId++;
          pending.set(id, { name, resolve: resolve as (value: unknown) => void, reject });
          try {
            object.request(id, kind, name, argsJson);
          } catch (error) {
            pending.delete(id);
            reject(asError(error));
          }
        }),
    );
  }

  const service = <S extends ServiceName>(name: S, ...args: CallArgs<Services[S]['args']>) =>
    request<Services[S]['result']>('service', name, args[0]);
  const done = <S extends ServiceName>(name: S, ...args: CallArgs<Services[S]['args']>) =>
    service(name, ...args).then(() => undefined);

  return {
    invoke: <C extends CommandName>(command: C, ...args: CallArgs<Commands[C]['args']>) =>
      request<Commands[C]['result']>('command', command, args[0]),

    listen<E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void): Unlisten {
      const subscription: Subscription = { handler: handler as (payload: unknown) => void };
      let listeners = subscriptions.get(event);
      if (!listeners) subscriptions.set(event, (listeners = new Set()));
      listeners.add(subscription);
      connected().catch((error: unknown) => {
        if (unavailableReported) return;
        unavailableReported = true;
        console.error('Events cannot arrive:', asError(error).message);
      });
      return () => {
        if (!listeners.delete(subscription)) return;
      };
    },

    ready: () => connected().then(() => undefined),

    windowLabel(): string {
      if (!channel) throw new Error('The window label is not known before the bridge has connected');
      return String(channel.label);
    },

    currentWindow: {
      show: () => done('window.show'),
      hide: () => done('window.hide'),
      focus: () => done('window.focus'),
      setFullscreen: (fullscreen = true) => done('window.fullscreen', { fullscreen }),
      close: () => done('window.close'),
    },
    appVersion: () => service('app.version'),
    checkUpdate: () => service('updater.check'),
    downloadAndInstall: () => done('updater.install'),
    relaunch: () => done('process.restart'),
    openUrl: (url: string) => done('opener.open', { url }),
  };
}

/** What the Qt connector reads from the page's global scope. */
export interface QtScope {
  qt?: { webChannelTransport?: unknown };
  QWebChannel?: new (
    transport: unknown,
    initialised: (channel: { objects: Record<string, unknown> }) => void,
  ) => unknown;
  document?: { readyState: string };
  addEventListener?(type: 'load', listener: () => void, options?: { once: boolean }): void;
}

export const NO_TRANSPORT_TEXT =
  'Mirabeam bridge unavailable: this page is not running inside the Mirabeam window (qt.webChannelTransport is missing)';
export const NO_CLIENT_TEXT =
  'Mirabeam bridge unavailable: the web channel client (qwebchannel.js) did not load';
export const NO_OBJECT_TEXT = `Mirabeam bridge unavailable: the shell publishes no "${CHANNEL_OBJECT_NAME}" object`;

/**
 * Connects through Qt's web channel. The client script is loaded with `defer` before the
 * application bundle; should it still be missing, the connector waits for the page's load
 * event once before it gives up.
 */
export function qtConnector(scope: QtScope = globalThis as QtScope): Connector {
  const pageLoaded = () =>
    new Promise<void>((resolve) => {
      if (!scope.document || scope.document.readyState === 'complete' || !scope.addEventListener) resolve();
      else scope.addEventListener('load', () => resolve(), { once: true });
    });

  return async () => {
    const transport = scope.qt?.webChannelTransport;
    if (!transport) throw new Error(NO_TRANSPORT_TEXT);
    if (typeof scope.QWebChannel !== 'function') await pageLoaded();
    const QWebChannel = scope.QWebChannel;
    if (typeof QWebChannel !== 'function') throw new Error(NO_CLIENT_TEXT);
    return new Promise<ChannelObject>((resolve, reject) => {
      new QWebChannel(transport, (webChannel) => {
        const object = webChannel.objects[CHANNEL_OBJECT_NAME] as ChannelObject | undefined;
        if (object) resolve(object);
        else reject(new Error(NO_OBJECT_TEXT));
      });
    });
  };
}

const bridge = createBridge(qtConnector());

export const invoke = bridge.invoke;
export const listen = bridge.listen;
export const bridgeReady = bridge.ready;
export const windowLabel = bridge.windowLabel;
export const currentWindow = bridge.currentWindow;
export const appVersion = bridge.appVersion;
export const checkUpdate = bridge.checkUpdate;
export const downloadAndInstall = bridge.downloadAndInstall;
export const relaunch = bridge.relaunch;
export const openUrl = bridge.openUrl;

/** The text of a rejection, as the views show it. */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
