// The receiver window's frame presenter alone, on a scripted bridge and fake timers: what the
// status bar shows of the frames painted, and when.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBridge } from '../src/bridge';
import type { FrameDrawn } from '../src/events';
import { PRODUCT_NAME, type AppConfig } from '../src/types';
import { FramePresenter, SILENCE_MS, STATUS_INTERVAL_MS } from '../src/views/receiver/framePresenter';
import { brandOf } from '../src/views/receiver/windowHooks';
import { ScriptedChannel } from './scripted-channel';

async function flush() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

const FRAME: FrameDrawn = { width: 1280, height: 720, bytes: 40_000, replaced: 0 };

/** A started presenter, the statuses it has published, and a way to send it frames. */
async function presenter() {
  const channel = new ScriptedChannel('receiver');
  const bridge = createBridge(async () => channel);
  const placed: [number, number][] = [];
  const store = new FramePresenter(bridge, {
    now: () => Date.now(),
    place: ({ width, height }) => placed.push([width, height]),
  });
  const shown: { connected: boolean; frameCount: number; frameRate: number }[] = [];
  store.subscribe(() => shown.push(store.state.status));
  const stop = store.start();
  await flush();
  const frame = (drawn: Partial<FrameDrawn> = {}) => channel.emit('receiver-frame', JSON.stringify({ ...FRAME, ...drawn }));
  return { store, shown, placed, stop, frame, emit: (name: string) => channel.emit(name, 'null') };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the frame presenter', () => {
  it('shows the first frame after a quiet spell at once, then new counts at most once a refresh', async () => {
    const { shown, frame } = await presenter();
    frame();
    expect(shown).toEqual([]);
    vi.advanceTimersByTime(0);
    expect(shown).toEqual([{ connected: true, frameCount: 1, frameRate: 0 }]);
    // Ten frames within one refresh interval: one more update, after the interval, with all of them.
    for (let i = 0; i < 10; i++) {
      vi.advanceTimersByTime(20);
      frame();
    }
    expect(shown).toHaveLength(1);
    vi.advanceTimersByTime(STATUS_INTERVAL_MS - 200 - 1);
    expect(shown).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(shown).toHaveLength(2);
    expect(shown[1]).toMatchObject({ connected: true, frameCount: 11 });
    // Quiet for longer than an interval: the next change shows at once again.
    vi.advanceTimersByTime(STATUS_INTERVAL_MS * 2);
    frame();
    vi.advanceTimersByTime(0);
    expect(shown.at(-1)).toMatchObject({ frameCount: 12 });
  });

  it('works the rate out of the arrivals', async () => {
    const { store, frame } = await presenter();
    for (let i = 0; i < 12; i++) {
      frame();
      vi.advanceTimersByTime(40);
    }
    vi.advanceTimersByTime(STATUS_INTERVAL_MS);
    expect(store.state.status).toEqual({ connected: true, frameCount: 12, frameRate: 25 });
  });

  it.each([
    ['falls silent', () => {}, SILENCE_MS + 250],
    ['stops its receiver', (emit: (name: string) => void) => emit('receiver-stopped'), 0],
  ])('waits again, the count kept, once the sender %s', async (_what, end, after) => {
    const { store, frame, emit } = await presenter();
    frame();
    frame();
    vi.advanceTimersByTime(STATUS_INTERVAL_MS);
    end(emit);
    vi.advanceTimersByTime(Math.max(0, after - STATUS_INTERVAL_MS * 2));
    expect(store.connected).toBe(after === 0 ? false : true);
    vi.advanceTimersByTime(STATUS_INTERVAL_MS * 2);
    expect(store.connected).toBe(false);
    expect(store.state.status).toEqual({ connected: false, frameCount: 2, frameRate: 0 });
    expect(store.receiving).toBe(true);
  });

  it('does not call a sender silent before the silence is long enough', async () => {
    const { store, frame } = await presenter();
    for (let i = 0; i < 5; i++) {
      frame();
      vi.advanceTimersByTime(SILENCE_MS - 250);
    }
    expect(store.state.status.connected).toBe(true);
  });

  it('places every frame before counting it, and keeps the counters the benchmark reads', async () => {
    const { store, placed, frame } = await presenter();
    frame({ width: 1920, height: 1080, bytes: 10, replaced: 0 });
    frame({ width: 1920, height: 1080, bytes: 20, replaced: 3 });
    frame({ width: 800, height: 600, bytes: 30, replaced: 4 });
    expect(placed).toEqual([
      [1920, 1080],
      [1920, 1080],
      [800, 600],
    ]);
    expect(store.stats).toMatchObject({ received: 3, drawn: 3, skipped: 4 });
    expect(store.stats.draws.map(([frame, bytes]) => [frame, bytes])).toEqual([
      [1, 10],
      [2, 20],
      [3, 30],
    ]);
  });

  it('shows nothing more once stopped', async () => {
    const { store, shown, frame, stop } = await presenter();
    frame();
    stop();
    frame();
    vi.advanceTimersByTime(SILENCE_MS * 2);
    expect(shown).toEqual([]);
    expect(store.stats.received).toBe(1);
  });
});

describe('the brand of the receiver window', () => {
  const config = (oem: Partial<AppConfig['oem']> | undefined) => ({ oem }) as AppConfig;

  it.each<[string, AppConfig | null, ReturnType<typeof brandOf>]>([
    ['no configuration', null, null],
    ['no OEM section', config(undefined), null],
    ['a brand', config({ brand_name: '星河教育', brand_color: '#FF8800' }), { name: '星河教育', colour: '#FF8800' }],
    ['empty fields', config({ brand_name: '', brand_color: '' }), { name: PRODUCT_NAME, colour: '#22D3EE' }],
  ])('with %s is %j', (_what, configured, brand) => {
    expect(brandOf(configured)).toEqual(brand);
  });
});
