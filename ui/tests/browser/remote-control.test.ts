// Control of the sender from another machine, in Chromium, with the core's channel scripted:
// the receiver's request, its states and what it sends once granted; the sender's dialog for
// such a request and its way to take control back.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { config, emit, openWindow, requests, shellReplies, twoFrames, usePageHarness, type Reply } from './harness';

usePageHarness();

const text = (page: Page, content: string) => page.getByText(content, { exact: true });
const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });
const argsOf = async (page: Page, name: string) => (await requests(page, name)).map((r) => r.args);
const sent = async (page: Page, name: 'send_input_event' | 'send_remote_input') =>
  (await argsOf(page, name)).map((args) => (args as { event: Record<string, unknown> }).event);
const waitForRequest = (page: Page, name: string, count = 1) =>
  page.waitForFunction(([n, c]) => window.__requests.filter((r) => r.name === n).length >= (c as number), [
    name,
    count,
  ] as const);

const channel = (state: string, code: string | null = null, reason: string | null = null, address: string | null = null) => ({
  state,
  code,
  reason,
  address,
});

describe('the receiver', () => {
  const FRAME = { width: 200, height: 100 };

  async function openReceiver(replies: Record<string, Reply | Reply[]> = {}, locale = 'zh-CN') {
    const window = await openWindow({
      label: 'receiver',
      replies: {
        ...shellReplies,
        get_config: { ok: config('品牌', locale) },
        send_input_event: { ok: null },
        send_remote_input: { ok: null },
        request_remote_control: { ok: null },
        end_remote_control: { ok: null },
        ...replies,
      },
    });
    await window.page.locator('footer.receiver-status').waitFor();
    return window;
  }

  /**
   * The shell paints a frame of FRAME's size, and the same again every half second after
   * that, so the view stays connected however slowly the test runs.
   */
  async function showFrames(page: Page) {
    await page.evaluate(({ width, height }) => {
      const frame = { width, height, bytes: 1000, replaced: 0 };
      window.__emit('receiver-frame', frame);
      setInterval(() => window.__emit('receiver-frame', frame), 500);
    }, FRAME);
    await page.waitForFunction(
      (w) => document.querySelector<HTMLCanvasElement>('canvas.receiver-picture')!.width === w,
      FRAME.width,
    );
  }

  /** Where a pixel of the frame lies on screen. */
  async function onScreen(page: Page, x: number, y: number) {
    const box = await page.locator('canvas.receiver-picture').evaluate((e) => e.getBoundingClientRect().toJSON());
    return { x: box.left + (x * box.width) / FRAME.width, y: box.top + (y * box.height) / FRAME.height };
  }

  /** Moves to a frame pixel, then clicks there with the left, right and middle buttons. */
  async function pointAndClick(page: Page, x: number, y: number) {
    const at = await onScreen(page, x, y);
    await page.mouse.move(at.x, at.y);
    for (const which of ['left', 'right', 'middle'] as const) {
      await page.mouse.down({ button: which });
      await page.mouse.up({ button: which });
    }
    await twoFrames(page);
  }

  /** Turns the wheel one notch down and types a known key and one the table does not know. */
  async function wheelAndKeys(page: Page) {
    await page.mouse.wheel(0, 100);
    await page.keyboard.press('KeyA');
    await page.keyboard.press('NumpadMultiply');
    await twoFrames(page);
  }

  it('asks for control, shows each step with the code, and drives the sender only while granted', async () => {
    const { page } = await openReceiver();
    await showFrames(page);
    const request = button(page, '请求控制');

    // Not granted: the pointer goes the old way, with the primary button only; no wheel, no keys.
    await pointAndClick(page, 50, 25);
    await wheelAndKeys(page);
    const direct = await sent(page, 'send_input_event');
    expect(direct.map((e) => [e.type, e.button])).toEqual([
      ['mouse_move', undefined],
      ...['left', 'right', 'middle'].flatMap(() => [
        ['mouse_down', 0],
        ['mouse_up', 0],
      ]),
    ]);
    expect(direct.every((e) => !('frame_width' in e))).toBe(true);
    expect(await requests(page, 'send_remote_input')).toEqual([]);

    await request.click();
    await waitForRequest(page, 'request_remote_control');
    expect(await argsOf(page, 'request_remote_control')).toEqual([{}]);

    await emit(page, 'remote-control', channel('connecting'));
    await text(page, '正在连接...').waitFor();
    // The sender asked is named beside the code, while waiting and once granted.
    await emit(page, 'remote-control', channel('waiting', '123456', null, '10.20.0.5'));
    await text(page, '验证码 123456 · 等待对方允许').waitFor();
    await text(page, '发送端 10.20.0.5').waitFor();
    expect(await request.isDisabled()).toBe(true);
    expect(await text(page, '反控已授权').count()).toBe(0);
    // The request can be withdrawn while it waits: "取消" closes the channel.
    await button(page, '取消').click();
    await waitForRequest(page, 'end_remote_control');

    await emit(page, 'remote-control', channel('granted', '123456', null, '10.20.0.5'));
    for (const shown of ['反控已授权', '验证码 123456', '发送端 10.20.0.5', '结束控制']) await text(page, shown).waitFor();

    await pointAndClick(page, 50, 25);
    await wheelAndKeys(page);
    await page.keyboard.down('ControlRight');
    await page.keyboard.down('ControlRight'); // held: a repeat
    await page.keyboard.up('ControlRight');
    await twoFrames(page);
    const remote = await sent(page, 'send_remote_input');
    const pointer = remote.filter((e) => String(e.type).startsWith('mouse_'));
    for (const e of pointer) {
      expect(e).toMatchObject({ frame_width: FRAME.width, frame_height: FRAME.height });
      expect(e.x as number).toBeCloseTo(50, 0);
      expect(e.y as number).toBeCloseTo(25, 0);
    }
    expect(pointer.map(({ type, button, delta_x, delta_y }) => ({ type, button, delta_x, delta_y }))).toEqual([
      { type: 'mouse_move' },
      { type: 'mouse_down', button: 0 },
      { type: 'mouse_up', button: 0 },
      { type: 'mouse_down', button: 1 },
      { type: 'mouse_up', button: 1 },
      { type: 'mouse_wheel', delta_x: 0, delta_y: -120 },
    ]);
    expect(remote.filter((e) => String(e.type).startsWith('key_'))).toEqual([
      { type: 'key_press', key_code: 0x41, scan_code: 0x1e },
      { type: 'key_release', key_code: 0x41, scan_code: 0x1e },
      { type: 'key_press', key_code: 0xa3, scan_code: 0xe01d },
      { type: 'key_press', key_code: 0xa3, scan_code: 0xe01d },
      { type: 'key_release', key_code: 0xa3, scan_code: 0xe01d },
    ]);
    expect(await sent(page, 'send_input_event')).toEqual(direct);

    await button(page, '结束控制').click();
    await waitForRequest(page, 'end_remote_control', 2);
    await emit(page, 'remote-control', channel('idle', null, 'stopped'));
    await text(page, '控制已结束').waitFor();
    expect(await text(page, '反控已授权').count()).toBe(0);

    // Out of the grant: nothing more through the channel, the pointer the old way again.
    const before = remote.length;
    await pointAndClick(page, 10, 10);
    await wheelAndKeys(page);
    expect(await sent(page, 'send_remote_input')).toHaveLength(before);
    expect((await sent(page, 'send_input_event')).length).toBeGreaterThan(direct.length);
  });

  it('a request that was already granted when the view opened drives the sender', async () => {
    const { page } = await openReceiver({ get_remote_control: { ok: channel('granted', '654321') } });
    await showFrames(page);
    for (const shown of ['反控已授权', '验证码 654321', '结束控制']) await text(page, shown).waitFor();
    await page.keyboard.press('ArrowUp');
    await waitForRequest(page, 'send_remote_input', 2);
    expect(await sent(page, 'send_remote_input')).toEqual([
      { type: 'key_press', key_code: 0x26, scan_code: 0xe048 },
      { type: 'key_release', key_code: 0x26, scan_code: 0xe048 },
    ]);
  });

  it('says why the last request or grant ended, for a while, then offers the button again', async () => {
    const { page } = await openReceiver();
    await showFrames(page);
    const reasons: Array<[string, string]> = [
      ['refused', '对方已拒绝'],
      ['busy', '对方正在处理其他请求'],
      ['wait', '请稍后再试'],
      ['timeout', '对方未响应'],
      ['ended', '控制已结束'],
      ['unreachable', '无法连接发送端'],
      ['closed', '连接已断开'],
    ];
    for (const [reason, shown] of reasons) {
      await emit(page, 'remote-control', channel('waiting', '111222'));
      await emit(page, 'remote-control', channel('idle', null, reason));
      await text(page, shown).waitFor();
      expect(await page.locator('footer button', { hasText: '请求控制' }).count(), reason).toBe(0);
    }
    await button(page, '请求控制').waitFor({ timeout: 10_000 });
    expect(await text(page, '连接已断开').count()).toBe(0);
  });

  it('speaks English when the configuration says "en"', async () => {
    const { page } = await openReceiver({}, 'en');
    await showFrames(page);
    await button(page, 'Request control').waitFor();
    const steps: Array<[ReturnType<typeof channel>, string[]]> = [
      [channel('connecting'), ['Connecting...']],
      [channel('waiting', '111222', null, '10.20.0.5'), ['Code 111222 · waiting for the other side', 'Sender 10.20.0.5']],
      [channel('granted', '111222', null, '10.20.0.5'), ['Remote control granted', 'Code 111222', 'Sender 10.20.0.5', 'End control']],
      [channel('idle', null, 'timeout'), ['The other side did not answer']],
    ];
    for (const [state, shown] of steps) {
      await emit(page, 'remote-control', state);
      for (const line of shown) await text(page, line).waitFor();
    }
  });

  it('a refused request shows the core’s text and says so in the console', async () => {
    const { page, console } = await openReceiver({ request_remote_control: { error: '反控请求已在进行中' } });
    await showFrames(page);
    await button(page, '请求控制').click();
    await text(page, '反控请求已在进行中').waitFor();
    expect(console).toContain('request_remote_control failed: 反控请求已在进行中');
  });
});

describe('the sender', () => {
  const SESSION = '7c9e6679-7425-40de-944b-e07fc1f90ae7';
  const remoteSession = (state: 'pending' | 'granted', session_id = SESSION) => ({
    session_id,
    name: '会议室 B',
    address: '192.168.1.21',
    code: '123456',
    state,
  });

  async function openSender(replies: Record<string, Reply | Reply[]> = {}, locale = 'zh-CN') {
    const window = await openWindow({
      label: 'main',
      replies: { ...shellReplies, get_config: { ok: config('品牌', locale) }, ...replies },
    });
    await window.page.locator('.cast-button').waitFor();
    await waitForRequest(window.page, 'get_control_session');
    return window;
  }

  const dialog = (page: Page) => page.getByRole('dialog');

  it.each<[string, string[]]>([
    ['zh-CN', ['设备: 会议室 B（192.168.1.21）', '验证码: 123456', '请确认与接收端显示的验证码一致', '会话: 7c9e6679...']],
    ['en', ['Device: 会议室 B (192.168.1.21)', 'Code: 123456', 'Make sure the receiver shows the same code', 'Session: 7c9e6679...']],
  ])('in %s, a request from another machine names the device and shows the code', async (locale, lines) => {
    const { page } = await openSender({ accept_control: { ok: null } }, locale);
    await emit(page, 'control-session', remoteSession('pending'));
    await emit(page, 'control-request', SESSION);
    await dialog(page).waitFor();
    expect(await dialog(page).locator('p:not(.dialog-text)').allTextContents()).toEqual(lines);

    await button(page, locale === 'en' ? 'Allow' : '允许').click();
    await waitForRequest(page, 'accept_control');
    expect(await argsOf(page, 'accept_control')).toEqual([{ sessionId: SESSION }]);
    await dialog(page).waitFor({ state: 'detached' });
  });

  it('enables “允许” only a second after the request appears, and again after a new request', async () => {
    const { page } = await openSender({ accept_control: { ok: null } });
    const allow = button(page, '允许');
    await emit(page, 'control-session', remoteSession('pending'));
    await emit(page, 'control-request', SESSION);
    await dialog(page).waitFor();
    const shown = Date.now();
    expect(await allow.isDisabled()).toBe(true);
    await allow.click({ force: true }); // a click that lands at once grants nothing
    await twoFrames(page);
    expect(await requests(page, 'accept_control')).toEqual([]);

    await page.waitForFunction(() => !document.querySelector<HTMLButtonElement>('.request-dialog .btn-primary')?.disabled);
    expect(Date.now() - shown).toBeGreaterThanOrEqual(900);
    await emit(page, 'control-request', 'another');
    await twoFrames(page);
    expect(await allow.isDisabled()).toBe(true);
    await allow.click(); // waits until it is enabled
    expect(await argsOf(page, 'accept_control')).toEqual([{ sessionId: 'another' }]);
  });

  it.each<[string, unknown, boolean]>([
    ['closes when the request is gone', null, true],
    ['closes when another request takes its place', remoteSession('pending', 'another'), true],
    ['stays when the request is granted', remoteSession('granted'), false],
  ])('the dialog of a remote request %s', async (_, next, closes) => {
    const { page } = await openSender();
    await emit(page, 'control-session', remoteSession('pending'));
    await emit(page, 'control-request', SESSION);
    await dialog(page).waitFor();
    await emit(page, 'control-session', next);
    if (closes) await dialog(page).waitFor({ state: 'detached' });
    else await twoFrames(page);
    expect(await dialog(page).count()).toBe(closes ? 0 : 1);
    expect([...(await requests(page, 'accept_control')), ...(await requests(page, 'reject_control'))]).toEqual([]);
  });

  it('a request of this machine’s own receiver shows no device and is not closed by a remote session', async () => {
    const { page } = await openSender();
    await emit(page, 'control-request', 'ab12');
    await dialog(page).waitFor();
    await emit(page, 'control-session', remoteSession('pending'));
    await emit(page, 'control-session', null);
    await twoFrames(page);
    expect(await dialog(page).locator('p').allTextContents()).toEqual(['接收端请求控制你的电脑，是否允许？', '会话: ab12...']);
  });

  it('offers to stop a granted remote control, from the start or once granted, until it ends', async () => {
    const { page } = await openSender({
      get_control_session: { ok: remoteSession('granted') },
      stop_remote_control: { ok: null },
    });
    const stop = button(page, '■ 停止反控');
    await stop.waitFor();
    await text(page, '控制方: 会议室 B').waitFor();
    await stop.click();
    await waitForRequest(page, 'stop_remote_control');
    expect(await argsOf(page, 'stop_remote_control')).toEqual([{}]);

    await emit(page, 'control-session', null);
    await stop.waitFor({ state: 'detached' });
    await emit(page, 'control-session', remoteSession('pending'));
    await twoFrames(page);
    expect(await stop.count()).toBe(0);
    await emit(page, 'control-session', remoteSession('granted'));
    await stop.waitFor();
  });
});
