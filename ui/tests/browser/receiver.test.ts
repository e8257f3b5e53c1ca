// The receiver window in Chromium: the frames the shell paints beneath the page (the page
// places its transparent picture box where they are painted), the counter and frame rate, pointer actions sent to the core, annotation, the status bar, the exit button and
// the brand.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { config, emit, openWindow, requests, shellReplies, twoFrames, usePageHarness, type Reply } from './harness';

usePageHarness();

const PICTURE = 'canvas.receiver-picture';
const DRAWING = 'canvas.receiver-drawing';

async function openReceiver(replies: Record<string, Reply | Reply[]> = {}) {
  const window = await openWindow({ label: 'receiver', replies: { ...shellReplies, ...replies } });
  await window.page.locator('footer.receiver-status').waitFor({ state: 'visible' });
  return window;
}

/** A frame the shell has painted, as it tells the page: its size, JPEG length and the shell's count of replaced frames. */
type Frame = { width: number; height: number; bytes: number; replaced: number };

const frame = (width: number, height: number, replaced = 0): Frame => ({ width, height, bytes: 1000, replaced });

/** The shell tells of painted frames, one after the other within one task. */
async function emitFrames(page: Page, frames: Frame[]) {
  await page.evaluate((payloads) => {
    for (const payload of payloads) window.__emit('receiver-frame', payload);
  }, frames);
}

const stats = (page: Page) => page.evaluate(() => ({ ...window.__mirabeamReceiverStats! }));

/** Waits until the status bar has shown what came. */
const settle = (page: Page) => twoFrames(page);

/** RGBA of one pixel of a canvas, in its own pixel grid. */
const pixel = (page: Page, selector: string, x: number, y: number) =>
  page.evaluate(
    ([s, px, py]) => [...document.querySelector<HTMLCanvasElement>(s)!.getContext('2d')!.getImageData(px, py, 1, 1).data],
    [selector, x, y] as const,
  );

const canvasSize = (page: Page, selector: string) =>
  page.evaluate((s) => {
    const canvas = document.querySelector<HTMLCanvasElement>(s)!;
    const box = canvas.getBoundingClientRect();
    return { width: canvas.width, height: canvas.height, box: { left: box.left, top: box.top, width: box.width, height: box.height } };
  }, selector);

/** Where a pixel of the picture lies on screen. */
async function onScreen(page: Page, x: number, y: number) {
  const { width, height, box } = await canvasSize(page, PICTURE);
  return { x: box.left + (x * box.width) / width, y: box.top + (y * box.height) / height };
}

/** A drag across the picture, given in picture pixels. */
async function drag(page: Page, from: [number, number], to: [number, number]) {
  const start = await onScreen(page, ...from);
  const end = await onScreen(page, ...to);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(end.x, end.y, { steps: 8 });
  await page.mouse.up();
}

/** Moves, presses and releases (both buttons) over the middle of the view. */
async function pointAround(page: Page) {
  await page.mouse.move(300, 150);
  await page.mouse.move(320, 160);
  await page.mouse.down();
  await page.mouse.up();
  await page.mouse.down({ button: 'right' });
  await page.mouse.up({ button: 'right' });
  await twoFrames(page);
}

const sentEvents = async (page: Page) => (await requests(page, 'send_input_event')).map((r) => (r.args as { event: unknown }).event);

const near = (expected: number[], actual: number[], tolerance = 12) =>
  expect(actual.map((value, i) => Math.abs(value - expected[i]!) <= tolerance), `${actual} near ${expected}`).toEqual(
    expected.map(() => true),
  );

const GREEN = [0, 255, 0, 255];
const TRANSPARENT = [0, 0, 0, 0];

const text = (page: Page, content: string) => page.getByText(content, { exact: true });

describe('before the first frame', () => {
  it('waits, shows no counter, sends nothing, and starts with the settings and full screen', async () => {
    const { page } = await openReceiver();
    await text(page, '等待投屏...').waitFor();
    await pointAround(page);
    expect(await page.getByText(/帧/).count()).toBe(0);
    expect(await text(page, '已连接').count()).toBe(0);
    expect(await sentEvents(page)).toEqual([]);
    // The core's counters are asked all the while the view shows.
    const names = (await requests(page)).map((r) => r.name).filter((n) => n !== 'get_config' && n !== 'get_receiver_stats');
    expect(names).toEqual(['get_remote_control', 'get_settings', 'window.fullscreen']);
  });
});

describe('frames', () => {
  it('places the picture box where the shell paints each frame, whole pixels, over a transparent page', async () => {
    const { page } = await openReceiver();
    // [view, frame, the box on the page (the shell's rule), counter]
    const steps: Array<[[number, number], Frame, { left: number; top: number; width: number; height: number }, string]> = [
      [[800, 600], frame(64, 48), { left: 0, top: 0, width: 800, height: 600 }, '1 帧 · 0 FPS'],
      [[800, 600], frame(120, 40, 3), { left: 0, top: 166, width: 800, height: 267 }, '2 帧 · 0 FPS'],
      [[801, 601], frame(1280, 720, 5), { left: 0, top: 75, width: 801, height: 451 }, '3 帧 · 0 FPS'],
      [[1000, 500], frame(1280, 1024, 5), { left: 187, top: 0, width: 625, height: 500 }, '4 帧 · 0 FPS'],
    ];
    for (const [[width, height], shown, box, counter] of steps) {
      await page.setViewportSize({ width, height });
      await emitFrames(page, [shown]);
      await settle(page);
      const picture = await canvasSize(page, PICTURE);
      expect({ width: picture.width, height: picture.height }).toEqual({ width: shown.width, height: shown.height });
      expect(picture.box).toEqual(box);
      await text(page, counter).waitFor();
    }
    expect(await stats(page)).toMatchObject({ received: 4, drawn: 4, skipped: 5 });
    // Nothing of the page covers the picture: the page's background and the picture are transparent.
    const backgrounds = await page.evaluate((selectors) =>
      selectors.map((s) => getComputedStyle(document.querySelector(s)!).backgroundColor),
      ['body', '.receiver-screen', '.receiver-area', PICTURE],
    );
    expect(backgrounds).toEqual(Array(4).fill('rgba(0, 0, 0, 0)'));
    expect(await pixel(page, PICTURE, 10, 10)).toEqual(TRANSPARENT);
  });

  it('follows a resize of the view with the frame size kept', async () => {
    const { page } = await openReceiver();
    await page.setViewportSize({ width: 800, height: 600 });
    await emitFrames(page, [frame(1280, 720)]);
    await settle(page);
    await page.setViewportSize({ width: 1001, height: 700 });
    await page.waitForFunction(() => document.querySelector('canvas.receiver-picture')!.getBoundingClientRect().width === 1001);
    expect((await canvasSize(page, PICTURE)).box).toEqual({ left: 0, top: 68, width: 1001, height: 563 });
  });

  it('counts frames and shows the rate from the eleventh on, with pauses kept in it', async () => {
    const { page } = await openReceiver();
    // The page's clock, driven by the test: frames arrive at the given times.
    await page.evaluate(() => {
      const real = performance.now.bind(performance);
      const clock = window as unknown as { __now: number };
      clock.__now = 0;
      performance.now = () => clock.__now || real();
    });
    const at = (times: number[]) =>
      page.evaluate((ts) => {
        for (const t of ts) {
          (window as unknown as { __now: number }).__now = t;
          window.__emit('receiver-frame', { width: 64, height: 48, bytes: 4, replaced: 0 });
        }
        (window as unknown as { __now: number }).__now = 0;
      }, times);
    const every40 = (from: number, count: number) => Array.from({ length: count }, (_, i) => from + 40 * i);

    const steps: Array<[string, number[], string]> = [
      ['the first frame', [1000], '1 帧 · 0 FPS'],
      ['nine intervals', every40(1040, 9), '10 帧 · 0 FPS'],
      ['ten intervals of 40 ms', [1400], '11 帧 · 25 FPS'],
      ['a pause of one second (1400 ms / 11)', [2400], '12 帧 · 8 FPS'],
    ];
    for (const [what, times, counter] of steps) {
      await at(times);
      await twoFrames(page);
      await text(page, counter)
        .waitFor({ timeout: 2000 })
        .catch(() => {
          throw new Error(`after ${what}: "${counter}" is not shown`);
        });
    }
  });
});

describe('the connection', () => {
  it('"receiver-stopped" keeps picture, counter and rate; pointer actions stop until the next frame', async () => {
    const { page } = await openReceiver({ send_input_event: { ok: null } });
    const dot = page.locator('.receiver-dot');
    const dotColour = () => dot.evaluate((e) => getComputedStyle(e).backgroundColor);

    await emitFrames(page, [frame(64, 48)]);
    await settle(page);
    await text(page, '已连接').waitFor();
    expect(await dotColour()).toBe('rgb(74, 222, 128)');

    await emit(page, 'receiver-stopped');
    await text(page, '等待投屏...').waitFor();
    expect(await dotColour()).toBe('rgb(127, 152, 183)');
    await text(page, '1 帧 · 0 FPS').waitFor();
    await pointAround(page);
    expect(await sentEvents(page)).toEqual([]);

    await emitFrames(page, [frame(64, 48)]);
    await settle(page);
    await text(page, '已连接').waitFor();
    await text(page, '2 帧 · 0 FPS').waitFor();
    await pointAround(page);
    expect((await sentEvents(page)).length).toBeGreaterThan(0);
  });

  it('waits again after three seconds without a frame, the picture and counter kept', async () => {
    const { page } = await openReceiver();
    await page.evaluate(() => {
      const clock = window as unknown as { __now: number };
      clock.__now = 1000;
      performance.now = () => clock.__now;
    });
    await emitFrames(page, [frame(64, 48)]);
    await settle(page);
    await text(page, '已连接').waitFor();

    const silentFor = (ms: number) =>
      page.evaluate((t) => ((window as unknown as { __now: number }).__now = 1000 + t), ms);
    await silentFor(2900);
    await page.waitForTimeout(600);
    await text(page, '已连接').waitFor({ timeout: 1000 });
    await silentFor(3100);
    await text(page, '等待投屏...').waitFor();
    await text(page, '1 帧 · 0 FPS').waitFor();

    await emitFrames(page, [frame(64, 48)]);
    await text(page, '已连接').waitFor();
  });

  it('shows the control badge while control is granted', async () => {
    const { page } = await openReceiver();
    const badge = text(page, '反控已授权');
    for (const [event, shown] of [
      ['control-granted', true],
      ['control-denied', false],
      ['control-granted', true],
    ] as const) {
      await emit(page, event, 'session-1');
      await twoFrames(page);
      expect(await badge.count(), event).toBe(shown ? 1 : 0);
    }
  });
});

describe('pointer actions', () => {
  it('go out at once in frame pixels, with button 0 for every button', async () => {
    // The first action's answer is held back: the later ones must not wait for it.
    const { page, console } = await openReceiver({ send_input_event: [{ pending: true }, { error: '反控未授权' }] });
    await page.setViewportSize({ width: 600, height: 400 });
    await emitFrames(page, [frame(200, 100)]);
    await settle(page);
    // 200x100 in 600x400: three times as large, from y = 50 down to y = 350.
    expect((await canvasSize(page, PICTURE)).box).toEqual({ left: 0, top: 50, width: 600, height: 300 });

    await page.evaluate(() => {
      window.addEventListener('contextmenu', (e) => ((window as unknown as { __menu: boolean }).__menu = e.defaultPrevented));
    });
    await page.mouse.move(300, 200);
    await page.mouse.move(100, 100);
    await page.mouse.down({ button: 'right' });
    await page.mouse.up({ button: 'right' });
    await page.mouse.move(0, 50);
    await page.mouse.down();
    await page.mouse.up();
    await twoFrames(page);

    const close = (value: number) => expect.closeTo(value, 6);
    expect(await sentEvents(page)).toEqual([
      { type: 'mouse_move', x: 100, y: 50 },
      { type: 'mouse_move', x: close(100 / 3), y: close(50 / 3) },
      { type: 'mouse_down', x: close(100 / 3), y: close(50 / 3), button: 0 },
      { type: 'mouse_up', x: close(100 / 3), y: close(50 / 3), button: 0 },
      { type: 'mouse_move', x: 0, y: 0 },
      { type: 'mouse_down', x: 0, y: 0, button: 0 },
      { type: 'mouse_up', x: 0, y: 0, button: 0 },
    ]);
    expect(await page.evaluate(() => (window as unknown as { __menu: boolean }).__menu)).toBe(true);
    expect(console.filter((line) => line.startsWith('Failed to send mouse event:'))).toEqual(
      Array(6).fill('Failed to send mouse event: 反控未授权'),
    );
  });
});

describe('annotation', () => {
  const alphaSum = (page: Page) =>
    page.evaluate((s) => {
      const canvas = document.querySelector<HTMLCanvasElement>(s)!;
      const data = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
      let sum = 0;
      for (let i = 3; i < data.length; i += 4) sum += data[i]!;
      return sum;
    }, DRAWING);
  const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });

  it('draws with the pen, erases, clears, and a new frame size clears the drawing; nothing is sent meanwhile', async () => {
    const { page } = await openReceiver({ send_input_event: { ok: null } });
    await page.setViewportSize({ width: 800, height: 500 });
    await emitFrames(page, [frame(200, 100)]);
    await settle(page);

    await button(page, '✏️ 标注').click();
    await page.locator('[role="toolbar"]').waitFor();
    expect(await page.locator('footer.receiver-status').count()).toBe(0);
    const size = await canvasSize(page, DRAWING);
    expect({ width: size.width, height: size.height }).toEqual({ width: 200, height: 100 });
    expect(size.box).toEqual((await canvasSize(page, PICTURE)).box);
    expect(await button(page, '画笔').getAttribute('aria-pressed')).toBe('true');

    await drag(page, [20, 30], [180, 30]);
    near([0xff, 0x44, 0x44, 255], await pixel(page, DRAWING, 100, 30), 2);
    expect(await pixel(page, DRAWING, 100, 34)).toEqual(TRANSPARENT); // 3 px wide

    await button(page, '橡皮擦').click();
    await drag(page, [80, 30], [120, 30]);
    expect(await pixel(page, DRAWING, 100, 30)).toEqual(TRANSPARENT);
    near([0xff, 0x44, 0x44, 255], await pixel(page, DRAWING, 40, 30), 2);

    await button(page, '清除标注').click();
    expect(await alphaSum(page)).toBe(0);

    await button(page, '画笔').click();
    await drag(page, [20, 60], [180, 60]);
    expect(await alphaSum(page)).toBeGreaterThan(0);
    await emitFrames(page, [frame(160, 120)]);
    await settle(page);
    const resized = await canvasSize(page, DRAWING);
    expect({ width: resized.width, height: resized.height }).toEqual({ width: 160, height: 120 });
    expect(resized.box).toEqual((await canvasSize(page, PICTURE)).box);
    expect(await alphaSum(page)).toBe(0);

    await pointAround(page);
    expect(await sentEvents(page)).toEqual([]);
  });

  it('"✕" takes the drawing away and brings the status bar back; tool and colour stay', async () => {
    const { page } = await openReceiver();
    await emitFrames(page, [frame(200, 100)]);
    await settle(page);

    await button(page, '✏️ 标注').click();
    await page.locator('input[type="color"]').fill('#00ff00');
    await drag(page, [20, 50], [180, 50]);
    near(GREEN, await pixel(page, DRAWING, 100, 50), 2);
    await button(page, '橡皮擦').click();

    await button(page, '结束标注').click();
    await text(page, '已连接').waitFor();
    expect(await page.locator(DRAWING).count()).toBe(0);
    expect(await page.locator('[role="toolbar"]').count()).toBe(0);

    await button(page, '✏️ 标注').click();
    expect(await alphaSum(page)).toBe(0);
    expect(await button(page, '橡皮擦').getAttribute('aria-pressed')).toBe('true');
    expect(await button(page, '画笔').getAttribute('aria-pressed')).toBe('false');
    expect(await page.locator('input[type="color"]').inputValue()).toBe('#00ff00');
  });
});

describe('the exit button', () => {
  it.each<[string, Record<string, Reply>, string[]]>([
    ['stops the receiver, then closes the window', {}, []],
    ['closes the window when stopping fails', { stop_receiver: { error: '接收端故障' } }, ['stop_receiver failed: 接收端故障']],
    ['reports a window that does not close', { 'window.close': { error: '窗口不存在' } }, ['close failed: 窗口不存在']],
  ])('%s', async (_, replies, failures) => {
    const { page, console } = await openReceiver({ stop_receiver: { ok: null }, 'window.close': { ok: null }, ...replies });
    await text(page, '退出').click();
    await page.waitForFunction(() => window.__requests.some((r) => r.name === 'window.close'));
    await twoFrames(page);
    const names = (await requests(page)).map((r) => r.name).filter((n) => n === 'stop_receiver' || n === 'window.close');
    expect(names).toEqual(['stop_receiver', 'window.close']);
    expect(console.filter((line) => /failed:/.test(line))).toEqual(failures);
  });
});

describe('the core’s counters under the frame counter', () => {
  const counted = (received: number, incomplete: number, rebuilt: number, lost: number): Reply => ({
    ok: { frames_received: received, frames_incomplete: incomplete, frames_rebuilt: rebuilt, datagrams_lost: lost },
  });

  it.each<[string, string, Reply, string]>([
    ['frames received, nothing split lost', 'zh-CN', counted(250, 0, 0, 0), '已接收 250 帧'],
    ['split frames rebuilt only', 'zh-CN', counted(250, 0, 5, 9), '已接收 250 帧 · 丢失数据包 9 · 不完整帧 0 · 已修复 5'],
    ['split frames lost', 'zh-CN', counted(250, 1, 0, 40), '已接收 250 帧 · 丢失数据包 40 · 不完整帧 1 · 已修复 0'],
    ['in English', 'en', counted(7, 1, 2, 12), '7 frames received · 12 datagrams lost · 1 incomplete frames · 2 rebuilt'],
  ])('%s', async (_, locale, stats, shown) => {
    // Nothing received yet: no line; the answers after that have frames.
    const { page } = await openReceiver({ get_config: { ok: config('Acme', locale) } });
    await page.waitForFunction(() => window.__requests.some((r) => r.name === 'get_receiver_stats'));
    await settle(page);
    expect(await page.locator('.receiver-session').count()).toBe(0);
    await page.evaluate((reply) => window.__setReply('get_receiver_stats', reply), stats);
    await text(page, shown).waitFor();
    await emitFrames(page, [frame(32, 32)]);
    await settle(page);
    await text(page, locale === 'en' ? '1 frames · 0 FPS' : '1 帧 · 0 FPS').waitFor();
    expect(await page.locator('.receiver-session').textContent()).toBe(shown);
  });
});

describe('brand and language', () => {
  const withOem = (brand_name: string, brand_color: string) => {
    const settings = config(brand_name);
    return { ok: { ...settings, oem: { ...settings.oem, brand_color } } };
  };

  it.each<[string, Reply, string, string, string[]]>([
    ['an empty brand shows the product name', withOem('', ''), '光影匣 Mirabeam', '#22d3ee', []],
    ['a brand name with markup is shown as text', withOem('<b>Acme</b>', '#FF8800'), '<b>Acme</b>', '#ff8800', []],
    ['no "oem" section keeps the defaults', { ok: {} }, '光影匣 Mirabeam', '#22d3ee', []],
    [
      'failures keep the defaults and are reported',
      { error: '配置损坏' },
      '光影匣 Mirabeam',
      '#22d3ee',
      ['Failed to load OEM config: 配置损坏', 'Fullscreen failed: 无法全屏'],
    ],
  ])('%s', async (_, settings, brand, accent, failures) => {
    const fullscreen: Reply = failures.length ? { error: '无法全屏' } : { ok: null };
    const { page, console } = await openReceiver({ get_settings: settings, 'window.fullscreen': fullscreen });
    await page.waitForFunction(() => window.__requests.some((r) => r.name === 'window.fullscreen'));
    await twoFrames(page);
    const shown = await page.locator('.receiver-brand').evaluate((e) => ({
      text: e.textContent,
      elements: e.children.length,
      colour: getComputedStyle(e).color,
      accent: getComputedStyle(document.documentElement).getPropertyValue('--accent').trim().toLowerCase(),
    }));
    expect(shown).toMatchObject({ text: brand, elements: 0, accent });
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(accent.slice(i, i + 2), 16));
    expect(shown.colour).toBe(`rgb(${r}, ${g}, ${b})`);
    expect(console.filter((line) => /failed/i.test(line)).sort()).toEqual(failures);
  });

  it('speaks English when the configuration says "en"', async () => {
    const { page } = await openReceiver({ get_config: { ok: config('Acme', 'en') } });
    await text(page, 'Waiting for a cast...').waitFor();
    await emitFrames(page, [frame(32, 32)]);
    await settle(page);
    await emit(page, 'control-granted', 's');
    for (const shown of ['Connected', '1 frames · 0 FPS', 'Remote control granted', 'Exit', '✏️ Annotate']) {
      await text(page, shown).waitFor();
    }
  });
});
