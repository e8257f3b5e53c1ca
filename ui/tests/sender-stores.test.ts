// The sender view's stores, each alone on a scripted bridge: what they ask the core, what
// they make of its answers and events, and in which order those may arrive.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createBridge } from '../src/bridge';
import { DISCOVERY_RUNNING } from '../src/commands';
import type { Core } from '../src/store';
import { SENDER_TEXTS } from '../src/texts/sender';
import type { DeviceInfo } from '../src/types';
import { CastStore, portNumber } from '../src/views/sender/cast';
import { CastCounters } from '../src/views/sender/castCounters';
import { ControlRequestStore, controlSession } from '../src/views/sender/controlRequest';
import { DeviceStore, SEARCH_INDICATION_MS } from '../src/views/sender/devices';
import { ErrorLine } from '../src/views/sender/errorLine';
import { ReceiverSwitch } from '../src/views/sender/receiverSwitch';
import { ScriptedChannel, type RecordedRequest } from './scripted-channel';

/** Lets pending promise callbacks run, without timers (some tests fake them). */
async function flush() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

interface Setup {
  channel: ScriptedChannel;
  core: Core;
  errors: ErrorLine;
  emit(name: string, payload?: unknown): Promise<void>;
  /** The requests of one name, or all, as [name, args]. */
  asked(name?: string): [string, unknown][];
  /** Answers the oldest unanswered request of the name. */
  answer(name: string, reply: { ok: unknown } | { error: string }): Promise<void>;
}

/** A scripted core; `respond` answers requests as they arrive, the others wait for `answer`. */
function setup(respond?: (request: RecordedRequest) => string | undefined): Setup {
  const channel = new ScriptedChannel();
  channel.respond = respond;
  const bridge = createBridge(async () => channel);
  const answered = new Set<number>();
  return {
    channel,
    core: { invoke: bridge.invoke, listen: bridge.listen },
    errors: new ErrorLine(),
    async emit(name, payload = null) {
      await flush(); // the bridge connects on its first use
      channel.emit(name, JSON.stringify(payload));
      await flush();
    },
    asked: (name) =>
      channel.requests.filter((r) => name === undefined || r.name === name).map((r) => [r.name, r.args]),
    async answer(name, reply) {
      const request = channel.requests.find((r) => r.name === name && !answered.has(r.id));
      if (!request) throw new Error(`No unanswered ${name}`);
      answered.add(request.id);
      channel.answer(request.id, JSON.stringify(reply));
      await flush();
    },
  };
}

const device = (id: string): DeviceInfo => ({ id, name: `room ${id}`, ip: '10.0.0.7', port: 20000, last_seen: 1 });

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the device list', () => {
  it('answers a burst of updates with one fetch after the running one, showing the last answer', async () => {
    const core = setup((r) => (r.name === 'discover_devices' ? '{"ok":null}' : undefined));
    const store = new DeviceStore(core.core, core.errors);
    store.start();
    await flush();
    await core.emit('devices-updated');
    for (let i = 0; i < 50; i++) await core.emit('devices-updated');
    expect(core.asked('get_discovered_devices')).toHaveLength(1);
    await core.answer('get_discovered_devices', { ok: [device('a')] });
    expect(store.state.devices).toEqual([device('a')]);
    expect(core.asked('get_discovered_devices')).toHaveLength(2);
    await core.answer('get_discovered_devices', { ok: [device('a'), device('b')] });
    expect(store.state.devices).toEqual([device('a'), device('b')]);
    // Quiet again: an update is one fetch.
    expect(core.asked('get_discovered_devices')).toHaveLength(2);
    await core.emit('devices-updated');
    expect(core.asked('get_discovered_devices')).toHaveLength(3);
  });

  it('keeps the list when a fetch fails or answers something else than a list', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const core = setup((r) => (r.name === 'discover_devices' ? '{"ok":null}' : undefined));
    const store = new DeviceStore(core.core, core.errors);
    store.start();
    await core.emit('devices-updated');
    await core.answer('get_discovered_devices', { ok: [device('a')] });
    await core.emit('devices-updated');
    await core.answer('get_discovered_devices', { error: 'gone' });
    await core.emit('devices-updated');
    await core.answer('get_discovered_devices', { ok: { id: 'a' } });
    expect(store.state.devices).toEqual([device('a')]);
    expect(core.errors.state.message).toBe('');
  });

  it.each([
    ['a search under way', DISCOVERY_RUNNING, ''],
    ['a failure', '无法发送广播', '无法发送广播'],
    ['success', null, ''],
  ])('shows the search for a while after the answer, and %s on the error line as %j', async (_what, failure, shown) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const core = setup();
    const store = new DeviceStore(core.core, core.errors);
    store.start();
    await flush();
    expect(core.asked()).toEqual([['discover_devices', {}]]);
    expect(store.state.searching).toBe(true);
    vi.advanceTimersByTime(SEARCH_INDICATION_MS * 2);
    expect(store.state.searching).toBe(true); // until the core has answered
    await core.answer('discover_devices', failure === null ? { ok: null } : { error: failure });
    expect(core.errors.state.message).toBe(shown);
    vi.advanceTimersByTime(SEARCH_INDICATION_MS - 1);
    expect(store.state.searching).toBe(true);
    vi.advanceTimersByTime(1);
    expect(store.state.searching).toBe(false);
  });

  it('ignores what comes after it stopped', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const core = setup();
    const store = new DeviceStore(core.core, core.errors);
    const stop = store.start();
    await core.emit('devices-updated');
    stop();
    await core.answer('discover_devices', { error: 'late' });
    await core.answer('get_discovered_devices', { ok: [device('a')] });
    await core.emit('devices-updated');
    vi.runAllTimers();
    expect(store.state).toEqual({ devices: [], searching: true });
    expect(core.errors.state.message).toBe('');
    expect(core.asked('get_discovered_devices')).toHaveLength(1);
  });
});

describe('the cast', () => {
  const status = (active: boolean, mode: string, id: string | null) => ({
    ok: { active, mode, target_device: id === null ? null : { ...device(id), id }, frame_count: 0, receivers: [], frames_unchanged: 0, frames_too_large: 0, capture_problem: null, capture_error: null },
  });

  it.each<[string, ReturnType<typeof status>, { casting: boolean; selection: string[] }]>([
    ['a cast to chosen receivers', status(true, 'auto', 'a,b'), { casting: true, selection: ['a', 'b'] }],
    ['a cast to a typed address', status(true, 'manual', '10.0.0.9:20000'), { casting: true, selection: [] }],
    ['no cast', status(false, '', null), { casting: false, selection: [] }],
  ])('takes %s from the status asked at start', async (_what, answer, state) => {
    const core = setup();
    const store = new CastStore(core.core, core.errors);
    store.start();
    await flush();
    await core.answer('get_cast_status', answer);
    expect(store.state).toEqual(state);
  });

  it.each([
    ['cast-stopped', false],
    ['cast-started', true],
  ])('lets "%s" before the status answer decide', async (event, casting) => {
    const core = setup();
    const store = new CastStore(core.core, core.errors);
    store.start();
    await flush();
    await core.emit(event, event === 'cast-started' ? 'room a' : null);
    await core.answer('get_cast_status', status(!casting, 'auto', 'x'));
    expect(store.state.casting).toBe(casting);
    expect(store.state.selection).toEqual([]);
  });

  it('casts to the receivers in the order chosen, from the button or the tray', async () => {
    const core = setup((r) => (r.name === 'get_cast_status' ? undefined : '{"ok":null}'));
    const store = new CastStore(core.core, core.errors);
    store.start();
    await flush();
    for (const id of ['b', 'a', 'c', 'a']) store.toggle(id);
    expect(store.state.selection).toEqual(['b', 'c']);
    store.cast();
    await core.emit('tray-action', 'start_cast');
    await core.emit('tray-action', 'about');
    expect(core.asked('start_cast')).toEqual([
      ['start_cast', { deviceIds: ['b', 'c'] }],
      ['start_cast', { deviceIds: ['b', 'c'] }],
    ]);
  });

  it('answers the tray without a choice by a notice in the language shown', async () => {
    const core = setup();
    const store = new CastStore(core.core, core.errors);
    store.start();
    await core.emit('tray-action', 'start_cast');
    store.cast();
    await flush();
    expect(core.asked('start_cast')).toEqual([]);
    expect(core.errors.text(SENDER_TEXTS['zh-CN'])).toBe(SENDER_TEXTS['zh-CN'].trayNoSelection);
    expect(core.errors.text(SENDER_TEXTS.en)).toBe(SENDER_TEXTS.en.trayNoSelection);
  });

  it('casts to a typed address: trimmed, the port as a number or null, nothing without an address', async () => {
    const core = setup((r) => (r.name === 'start_cast_manual' ? '{"error":"投屏已在进行中"}' : undefined));
    const store = new CastStore(core.core, core.errors);
    store.start();
    store.castTo('   ', '20000');
    store.castTo(' 10.0.0.9 ', '20001');
    store.castTo('10.0.0.9', ' ');
    store.castTo('10.0.0.9', 'x1');
    await flush();
    expect(core.asked('start_cast_manual').map(([, args]) => args)).toEqual([
      { ip: '10.0.0.9', port: 20001 },
      { ip: '10.0.0.9', port: null },
      { ip: '10.0.0.9', port: null },
    ]);
    expect(core.errors.state.message).toBe('投屏已在进行中');
  });

  it.each([
    ['20000', 20000],
    [' 8080 ', 8080],
    ['', null],
    ['abc', null],
    ['70000', 70000], // the core refuses it, with its own text
  ])('reads the port %j as %j', (typed, port) => {
    expect(portNumber(typed)).toBe(port);
  });

  it('clears the last failure when a cast starts again', async () => {
    const core = setup();
    const store = new CastStore(core.core, core.errors);
    store.start();
    store.toggle('a');
    store.cast();
    await flush();
    await core.answer('start_cast', { error: '未找到选中的接收端' });
    expect(core.errors.state.message).toBe('未找到选中的接收端');
    store.cast();
    expect(core.errors.state.message).toBe('');
  });
});

describe('the cast counters', () => {
  const status = (active: boolean, sent: number) => ({
    ok: { active, mode: 'auto', target_device: null, frame_count: sent, receivers: [], frames_unchanged: 7, frames_too_large: 1, capture_problem: null, capture_error: null },
  });

  it('are asked every second while a cast runs, one question at a time, and dropped when it ends', async () => {
    vi.useFakeTimers();
    const core = setup();
    const asked = () => core.asked('get_cast_status').length;
    const store = new CastCounters(core.core);
    const stop = store.start();
    store.follow(false);
    await vi.advanceTimersByTimeAsync(3000);
    expect(asked()).toBe(0);

    // The view follows the cast on every render: one cast, one question.
    store.follow(true);
    store.follow(true);
    await vi.advanceTimersByTimeAsync(3000);
    expect(asked()).toBe(1);
    await core.answer('get_cast_status', status(true, 40));
    expect(store.state.counts).toEqual({ sent: 40, unchanged: 7, tooLarge: 1, problem: null });

    // A status without a cast (its stop on the way) changes nothing: the events decide.
    await vi.advanceTimersByTimeAsync(1000);
    expect(asked()).toBe(2);
    await core.answer('get_cast_status', status(false, 0));
    expect(store.state.counts).toEqual({ sent: 40, unchanged: 7, tooLarge: 1, problem: null });

    // The end of the cast drops the counts and the answer still out.
    await vi.advanceTimersByTimeAsync(1000);
    expect(asked()).toBe(3);
    store.follow(false);
    await core.answer('get_cast_status', status(true, 99));
    await vi.advanceTimersByTimeAsync(3000);
    expect(store.state.counts).toBeNull();
    expect(asked()).toBe(3);

    // The view going away stops a cast's questions too.
    store.follow(true);
    await flush();
    stop();
    await vi.advanceTimersByTimeAsync(3000);
    expect(asked()).toBe(4);
  });
});

describe('the own receiver switch', () => {
  it('shows a switch at once, and puts it back with the core’s text when it fails', async () => {
    const core = setup();
    const store = new ReceiverSwitch(core.core, core.errors);
    store.start();
    store.toggle();
    expect(store.state.on).toBe(true);
    await flush();
    await core.answer('start_receiver', { error: '接收端已在运行' });
    expect(store.state.on).toBe(false);
    expect(core.errors.state.message).toBe('接收端已在运行');
    // The status answer comes too late to undo what the user did.
    await core.answer('get_receiver_status', { ok: true });
    expect(store.state.on).toBe(false);
  });

  it.each([
    ['no event', [], true, true],
    ['"receiver-stopped"', ['receiver-stopped'], true, false],
    ['"receiver-started"', ['receiver-started'], false, true],
  ])('with %s before the status answer, shows the receiver on: %s', async (_what, events, answer, on) => {
    const core = setup();
    const store = new ReceiverSwitch(core.core, core.errors);
    store.start();
    await flush();
    for (const event of events) await core.emit(event);
    await core.answer('get_receiver_status', { ok: answer });
    expect(store.state.on).toBe(on);
  });

  it('stops the receiver it shows running', async () => {
    const core = setup((r) => (r.name === 'get_receiver_status' ? '{"ok":true}' : '{"ok":null}'));
    const store = new ReceiverSwitch(core.core, core.errors);
    store.start();
    await flush();
    store.toggle();
    await flush();
    expect(core.asked().map(([name]) => name)).toEqual(['get_receiver_status', 'stop_receiver']);
    expect(store.state.on).toBe(false);
  });
});

describe('control requests', () => {
  const session = (id: string, state: 'pending' | 'granted' = 'pending') => ({
    session_id: id,
    name: '会议室',
    address: '10.0.0.8',
    code: '123456',
    state,
  });

  async function asked(id = 's1') {
    const core = setup((r) => (r.name === 'get_control_session' ? undefined : '{"ok":null}'));
    const store = new ControlRequestStore(core.core, core.errors);
    store.start();
    await core.emit('control-request', id);
    await core.emit('control-session', session(id));
    return { core, store };
  }

  it('answers the latest request with its session, and closes the dialog once the core has the answer', async () => {
    const core = setup();
    const store = new ControlRequestStore(core.core, core.errors);
    store.start();
    await core.emit('control-request', 'first');
    await core.emit('control-request', 'second');
    expect(store.state).toMatchObject({ requestOpen: true, requestSession: 'second' });
    store.answer(false);
    await flush();
    expect(store.state.requestOpen).toBe(true);
    await core.answer('reject_control', { error: 'no such session' });
    expect(store.state.requestOpen).toBe(false);
    expect(core.errors.state.message).toBe('no such session');
    expect(core.asked('reject_control')).toEqual([['reject_control', { sessionId: 'second' }]]);
  });

  it.each<[string, unknown, boolean]>([
    ['is granted', session('s1', 'granted'), true],
    ['times out or is withdrawn', null, false],
    ['gives way to another', session('s2'), false],
  ])('keeps the dialog of a request on screen open while its session %s: %s', async (_what, next, open) => {
    const { core, store } = await asked('s1');
    await core.emit('control-session', next);
    expect(store.state.requestOpen).toBe(open);
    expect(store.state.remoteSession).toEqual(controlSession(next));
  });

  it('leaves a dialog open whose request the session never named', async () => {
    const core = setup();
    const store = new ControlRequestStore(core.core, core.errors);
    store.start();
    await core.emit('control-session', session('s1'));
    await core.emit('control-request', 'local');
    await core.emit('control-session', null);
    expect(store.state.requestOpen).toBe(true);
  });

  it('takes the session asked at start only until an event has told it', async () => {
    const core = setup();
    const store = new ControlRequestStore(core.core, core.errors);
    store.start();
    await flush();
    await core.emit('control-session', null);
    await core.answer('get_control_session', { ok: session('old', 'granted') });
    expect(store.state.remoteSession).toBeNull();

    const fresh = setup();
    const other = new ControlRequestStore(fresh.core, fresh.errors);
    other.start();
    await flush();
    await fresh.answer('get_control_session', { ok: session('old', 'granted') });
    expect(other.state.remoteSession).toEqual(session('old', 'granted'));
  });

  it('ends a grant, clearing the last failure first', async () => {
    const { core, store } = await asked();
    core.errors.show('earlier');
    store.stopRemote();
    expect(core.errors.state.message).toBe('');
    await flush();
    expect(core.asked('stop_remote_control')).toEqual([['stop_remote_control', {}]]);
  });

  it.each<[string, unknown, ReturnType<typeof controlSession>]>([
    ['nothing', null, null],
    ['a text', 's1', null],
    ['no session id', { name: 'x' }, null],
    ['an empty session id', { session_id: '' }, null],
    [
      'fields of other types',
      { session_id: 's', name: 7, address: null, code: 123456, state: 'odd' },
      { session_id: 's', name: '7', address: '', code: '123456', state: 'pending' },
    ],
  ])('reads %s as a session: %j', (_what, payload, read) => {
    expect(controlSession(payload)).toEqual(read);
  });
});
