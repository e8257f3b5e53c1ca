import { afterEach, describe, expect, it, vi } from 'vitest';
import { createBridge, qtConnector, type Bridge, type QtScope } from '../src/bridge';
import { ScriptedChannel, settle } from './scripted-channel';

function connectedBridge(channel = new ScriptedChannel()): { bridge: Bridge; channel: ScriptedChannel } {
  return { bridge: createBridge(async () => channel), channel };
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('invoke', () => {
  it.each([
    ['null', '{"ok":null}', null],
    ['a boolean', '{"ok":false}', false],
    ['a text', '{"ok":"1.1.2"}', '1.1.2'],
    ['a list of devices', '{"ok":[{"id":"a","name":"会议室","ip":"10.0.0.7","port":20000,"last_seen":1.5}]}',
      [{ id: 'a', name: '会议室', ip: '10.0.0.7', port: 20000, last_seen: 1.5 }]],
    ['an object', '{"ok":{"oem":{"brand_name":"光影匣 Mirabeam"}}}', { oem: { brand_name: '光影匣 Mirabeam' } }],
  ])('resolves with the value of a reply carrying %s', async (_what, resultJson, value) => {
    const { bridge, channel } = connectedBridge();
    channel.respond = () => resultJson;
    await expect(bridge.invoke('get_config')).resolves.toEqual(value);
  });

  it.each([
    '投屏已在进行中',
    'Command get_Config not found',
    'command save_settings missing required key config',
    'invalid args `port` for command `start_cast_manual`: number out of range',
    '',
  ])('rejects with an Error whose message is exactly %j', async (text) => {
    const { bridge, channel } = connectedBridge();
    channel.respond = () => JSON.stringify({ error: text });
    const failure = await bridge.invoke('start_cast', { deviceIds: ['x'] }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(text);
  });

  it('sends the command by name with its arguments as a JSON object', async () => {
    const { bridge, channel } = connectedBridge();
    channel.respond = () => '{"ok":null}';
    await bridge.invoke('start_cast_manual', { ip: '192.168.1.20', port: 20000 });
    await bridge.invoke('stop_cast');
    expect(channel.requests.map(({ kind, name, args }) => ({ kind, name, args }))).toEqual([
      { kind: 'command', name: 'start_cast_manual', args: { ip: '192.168.1.20', port: 20000 } },
      { kind: 'command', name: 'stop_cast', args: {} },
    ]);
  });

  it('matches replies to their calls by id, whatever order they come back in', async () => {
    const { bridge, channel } = connectedBridge();
    const first = bridge.invoke('get_receiver_status');
    const second = bridge.invoke('is_portable');
    const third = bridge.invoke('start_receiver');
    await settle();
    const [a, b, c] = channel.requests;
    expect(new Set([a.id, b.id, c.id]).size).toBe(3);
    channel.answer(c.id, '{"error":"接收端已在运行"}');
    channel.answer(a.id, '{"ok":true}');
    channel.answer(b.id, '{"ok":false}');
    await expect(first).resolves.toBe(true);
    await expect(second).resolves.toBe(false);
    await expect(third).rejects.toThrow('接收端已在运行');
  });

  it('ignores replies to unknown ids and second replies to the same id', async () => {
    const { bridge, channel } = connectedBridge();
    const call = bridge.invoke('get_config');
    await settle();
    const { id } = channel.requests[0];
    channel.answer(id + 1000, '{"error":"not for this page"}');
    channel.answer(id, '{"ok":1}');
    channel.answer(id, '{"error":"late"}');
    await expect(call).resolves.toBe(1);
  });

  it.each([
    ['is not JSON', 'not json'],
    ['has neither ok nor error', '{"result":1}'],
    ['is a bare value', '42'],
  ])('rejects with a clear error when the reply %s', async (_what, resultJson) => {
    const { bridge, channel } = connectedBridge();
    channel.respond = () => resultJson;
    await expect(bridge.invoke('get_config')).rejects.toThrow(/^Malformed reply to get_config/);
  });

  it('rejects when the channel throws while sending', async () => {
    const channel = new ScriptedChannel();
    channel.request = () => {
      throw new Error('channel closed');
    };
    const { bridge } = connectedBridge(channel);
    await expect(bridge.invoke('stop_cast')).rejects.toThrow('channel closed');
  });
});

describe('services', () => {
  it.each<[string, (b: Bridge) => Promise<unknown>, string, object]>([
    ['show', (b) => b.currentWindow.show(), 'window.show', {}],
    ['hide', (b) => b.currentWindow.hide(), 'window.hide', {}],
    ['focus', (b) => b.currentWindow.focus(), 'window.focus', {}],
    ['setFullscreen()', (b) => b.currentWindow.setFullscreen(), 'window.fullscreen', { fullscreen: true }],
    ['setFullscreen(false)', (b) => b.currentWindow.setFullscreen(false), 'window.fullscreen', { fullscreen: false }],
    ['close', (b) => b.currentWindow.close(), 'window.close', {}],
    ['downloadAndInstall', (b) => b.downloadAndInstall(), 'updater.install', {}],
    ['relaunch', (b) => b.relaunch(), 'process.restart', {}],
    ['openUrl', (b) => b.openUrl('https://example.org/a?b=c'), 'opener.open', { url: 'https://example.org/a?b=c' }],
  ])('%s asks the shell for service %s', async (_call, run, name, args) => {
    const { bridge, channel } = connectedBridge();
    channel.respond = () => '{"ok":null}';
    await expect(run(bridge)).resolves.toBeUndefined();
    expect(channel.requests).toMatchObject([{ kind: 'service', name, args }]);
  });

  it.each([
    ['no update', '{"ok":null}', null],
    ['an update', '{"ok":{"version":"1.2.0","notes":"修复\\n改进"}}', { version: '1.2.0', notes: '修复\n改进' }],
  ])('checkUpdate resolves with %s', async (_what, resultJson, value) => {
    const { bridge, channel } = connectedBridge();
    channel.respond = ({ name }) => (name === 'updater.check' ? resultJson : undefined);
    await expect(bridge.checkUpdate()).resolves.toEqual(value);
  });

  it('appVersion resolves with the text of the shell', async () => {
    const { bridge, channel } = connectedBridge();
    channel.respond = ({ name }) => (name === 'app.version' ? '{"ok":"1.1.2"}' : undefined);
    await expect(bridge.appVersion()).resolves.toBe('1.1.2');
  });

  it('a failed service rejects with the failure text', async () => {
    const { bridge, channel } = connectedBridge();
    channel.respond = () => '{"error":"signature verification failed"}';
    await expect(bridge.downloadAndInstall()).rejects.toThrow(/^signature verification failed$/);
  });
});

describe('listen', () => {
  it('hands each listener the parsed payload of its own event only', async () => {
    const { bridge, channel } = connectedBridge();
    const tray: unknown[] = [];
    const started: unknown[] = [];
    const frames: unknown[] = [];
    bridge.listen('tray-action', (p) => tray.push(p));
    bridge.listen('cast-started', (p) => started.push(p));
    bridge.listen('receiver-frame', (p) => frames.push(p));
    await bridge.ready();

    channel.emit('tray-action', '"open_settings"');
    channel.emit('cast-started', '"会议室, 前台"');
    channel.emit('receiver-frame', '{"width":1280,"height":720,"bytes":4,"replaced":0}');
    channel.emit('cast-stopped', 'null');
    channel.emit('devices-updated', '');

    expect(tray).toEqual(['open_settings']);
    expect(started).toEqual(['会议室, 前台']);
    expect(frames).toEqual([{ width: 1280, height: 720, bytes: 4, replaced: 0 }]);
  });

  it('delivers null for events without content', async () => {
    const { bridge, channel } = connectedBridge();
    const seen: unknown[] = [];
    bridge.listen('cast-stopped', (p) => seen.push(p));
    bridge.listen('devices-updated', (p) => seen.push(p));
    await bridge.ready();
    channel.emit('cast-stopped', 'null');
    channel.emit('devices-updated', '');
    expect(seen).toEqual([null, null]);
  });

  it('stops delivering after unsubscribe, and leaves other listeners of the event alone', async () => {
    const { bridge, channel } = connectedBridge();
    const first: unknown[] = [];
    const second: unknown[] = [];
    const handler = (p: unknown) => first.push(p);
    const stopFirst = bridge.listen('hotkey-start', handler);
    bridge.listen('hotkey-start', (p) => second.push(p ?? 'fired'));
    const stopAgain = bridge.listen('hotkey-start', handler); // same function, second subscription
    await bridge.ready();

    channel.emit('hotkey-start', 'null');
    stopFirst();
    stopFirst(); // a second call changes nothing
    channel.emit('hotkey-start', 'null');
    stopAgain();
    channel.emit('hotkey-start', 'null');

    expect(first).toEqual([null, null, null]);
    expect(second).toEqual(['fired', 'fired', 'fired']);
  });

  it('does not call a listener removed by an earlier listener of the same event', async () => {
    const { bridge, channel } = connectedBridge();
    const calls: string[] = [];
    let stopSecond = () => {};
    bridge.listen('cast-started', () => {
      calls.push('first');
      stopSecond();
    });
    stopSecond = bridge.listen('cast-started', () => calls.push('second'));
    await bridge.ready();
    channel.emit('cast-started', '"10.0.0.7:20000"');
    expect(calls).toEqual(['first']);
  });

  it('keeps delivering to the others when one listener throws', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { bridge, channel } = connectedBridge();
    const seen: unknown[] = [];
    bridge.listen('control-request', () => {
      throw new Error('boom');
    });
    bridge.listen('control-request', (p) => seen.push(p));
    await bridge.ready();
    channel.emit('control-request', '"5f0c6a1e-0000-4000-8000-000000000000"');
    expect(seen).toEqual(['5f0c6a1e-0000-4000-8000-000000000000']);
    expect(error).toHaveBeenCalledWith('Listener of event control-request failed:', expect.any(Error));
  });

  it('skips an event whose payload is not JSON', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { bridge, channel } = connectedBridge();
    const seen: unknown[] = [];
    bridge.listen('theme-changed', (p) => seen.push(p));
    await bridge.ready();
    channel.emit('theme-changed', '{dark');
    channel.emit('theme-changed', '"light"');
    expect(seen).toEqual(['light']);
    expect(error).toHaveBeenCalledOnce();
  });

  it('a listener made before the channel is ready receives events once it is', async () => {
    let open!: (c: ScriptedChannel) => void;
    const channel = new ScriptedChannel();
    const bridge = createBridge(() => new Promise((resolve) => (open = resolve)));
    const seen: unknown[] = [];
    bridge.listen('settings-saved', (p) => seen.push(p));
    await settle();
    open(channel);
    await bridge.ready();
    channel.emit('settings-saved', '{"oem":{"brand_name":"X"}}');
    expect(seen).toEqual([{ oem: { brand_name: 'X' } }]);
  });
});

describe('connection', () => {
  it('queues calls made before the channel is ready and sends them in order once it is', async () => {
    let open!: (c: ScriptedChannel) => void;
    const connect = vi.fn(() => new Promise<ScriptedChannel>((resolve) => (open = resolve)));
    const bridge = createBridge(connect);
    const channel = new ScriptedChannel();
    channel.respond = ({ name }) => JSON.stringify({ ok: name });

    const calls = [
      bridge.invoke('discover_devices'),
      bridge.appVersion(),
      bridge.invoke('get_discovered_devices'),
      bridge.currentWindow.focus(),
    ];
    await settle();
    expect(channel.requests).toEqual([]);
    expect(() => bridge.windowLabel()).toThrow(/not known before the bridge has connected/);

    open(channel);
    await expect(Promise.all(calls)).resolves.toEqual(['discover_devices', 'app.version', 'get_discovered_devices', undefined]);
    expect(channel.requests.map((r) => r.name)).toEqual([
      'discover_devices',
      'app.version',
      'get_discovered_devices',
      'window.focus',
    ]);
    expect(connect).toHaveBeenCalledOnce();
  });

  it('connects once, however many calls and listeners there are', async () => {
    const channel = new ScriptedChannel();
    channel.respond = () => '{"ok":null}';
    const connect = vi.fn(async () => channel);
    const bridge = createBridge(connect);
    bridge.listen('cast-started', () => {});
    await Promise.all([bridge.invoke('stop_cast'), bridge.invoke('stop_receiver'), bridge.ready()]);
    await bridge.invoke('stop_cast');
    expect(connect).toHaveBeenCalledOnce();
  });

  it.each(['main', 'receiver'])('reports the window label %s once connected', async (label) => {
    const { bridge } = connectedBridge(new ScriptedChannel(label));
    await bridge.ready();
    expect(bridge.windowLabel()).toBe(label);
  });

  it('fails every call with the connection error when the channel cannot be reached', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = createBridge(async () => {
      throw new Error('no channel here');
    });
    await expect(bridge.invoke('get_config')).rejects.toThrow('no channel here');
    await expect(bridge.checkUpdate()).rejects.toThrow('no channel here');
    await expect(bridge.ready()).rejects.toThrow('no channel here');
    expect(() => bridge.listen('cast-started', () => {})).not.toThrow();
  });
});

describe('Qt connector', () => {
  function fakeQt(objects: Record<string, unknown>): Pick<QtScope, 'qt' | 'QWebChannel'> {
    return {
      qt: { webChannelTransport: { send() {} } },
      QWebChannel: class {
        constructor(transport: unknown, initialised: (c: { objects: Record<string, unknown> }) => void) {
          expect(transport).toBeTruthy();
          queueMicrotask(() => initialised({ objects }));
        }
      },
    };
  }

  const outsideTheShell = /^Mirabeam bridge unavailable: this page is not running inside the Mirabeam window \(qt\.webChannelTransport is missing\)$/;
  it.each<[string, QtScope, RegExp]>([
    ['no qt object', {}, outsideTheShell],
    ['qt without a transport', { qt: {} }, outsideTheShell],
    ['a transport without the client script', { qt: { webChannelTransport: {} } }, /^Mirabeam bridge unavailable: .*qwebchannel\.js/],
    ['a channel without the mirabeam object', fakeQt({ other: {} }), /^Mirabeam bridge unavailable: .*"mirabeam" object/],
  ])('with %s, every call fails with a clear error', async (_situation, scope, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = createBridge(qtConnector(scope));
    await expect(bridge.invoke('get_config')).rejects.toThrow(text);
    await expect(bridge.currentWindow.setFullscreen()).rejects.toThrow(text);
    expect(() => bridge.windowLabel()).toThrow();
  });

  it('waits for the page to load when the client script has not run yet', async () => {
    const channel = new ScriptedChannel('receiver');
    channel.respond = () => '{"ok":"done"}';
    const scope: QtScope & { load?: () => void } = {
      qt: { webChannelTransport: {} },
      document: { readyState: 'interactive' },
      addEventListener(_type, listener) {
        scope.load = listener;
      },
    };
    const bridge = createBridge(qtConnector(scope));
    const call = bridge.invoke('get_receiver_status');
    await settle();
    expect(scope.load).toBeTypeOf('function');

    Object.assign(scope, fakeQt({ mirabeam: channel }));
    scope.load!();
    await expect(call).resolves.toBe('done');
    expect(bridge.windowLabel()).toBe('receiver');
  });

  it('talks to the published object once the channel is up', async () => {
    const channel = new ScriptedChannel('main', '1.1.2');
    channel.respond = ({ name }) => (name === 'get_receiver_status' ? '{"ok":false}' : undefined);
    const bridge = createBridge(qtConnector(fakeQt({ mirabeam: channel })));
    const seen: unknown[] = [];
    bridge.listen('receiver-started', (p) => seen.push(p ?? 'started'));
    await expect(bridge.invoke('get_receiver_status')).resolves.toBe(false);
    channel.emit('receiver-started', 'null');
    expect(seen).toEqual(['started']);
    expect(bridge.windowLabel()).toBe('main');
  });
});
