// The main window's sender view in Chromium, driven through the scripted channel: what the
// user sees and which commands the clicks and keys send.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { MAKER_SITE } from '../../src/site';
import { config, emit, openWindow, requests, shellReplies, twoFrames, usePageHarness, type Reply } from './harness';

usePageHarness();

const now = () => Date.now() / 1000;
/** A receiver as the core lists it; `age` is how many seconds ago it last answered. */
const device = (id: string, name: string, ip = '192.168.1.20', port = 20000, age = 0) => ({ id, name, ip, port, age });
type Device = ReturnType<typeof device>;
const listed = ({ age, ...info }: Device) => ({ ...info, last_seen: now() - age });

const ROOM_A = device('a1b2c3d4-0000-4000-8000-00000000000a', '会议室 A', '192.168.1.20');
const ROOM_B = device('b1b2c3d4-0000-4000-8000-00000000000b', '会议室 B', '192.168.1.21', 20001);
const ROOM_C = device('c1b2c3d4-0000-4000-8000-00000000000c', '前台', '192.168.1.22');

/** Opens the main window's sender view with the usual answers, some replaced. */
async function openSender(replies: Record<string, Reply | Reply[]> = {}, heading = '发现设备') {
  const window = await openWindow({ label: 'main', replies: { ...shellReplies, ...replies } });
  await window.page.getByText(heading, { exact: true }).waitFor();
  return window;
}

/** The core reports a new device list. */
async function showDevices(page: Page, devices: Device[]) {
  await page.evaluate((list) => window.__setReply('get_discovered_devices', { ok: list }), devices.map(listed));
  const before = (await requests(page, 'get_discovered_devices')).length;
  await emit(page, 'devices-updated');
  await waitForRequest(page, 'get_discovered_devices', before + 1);
  await twoFrames(page);
}

/** Waits until the page has made `count` requests of the name. */
const waitForRequest = (page: Page, name: string, count = 1) =>
  page.waitForFunction(([n, c]) => window.__requests.filter((r) => r.name === n).length >= (c as number), [
    name,
    count,
  ] as const);

const item = (page: Page, name: string) => page.locator('.device-item', { hasText: name });
const castButton = (page: Page) => page.locator('.cast-button');
const alertText = (page: Page) => page.getByRole('alert').textContent();
const argsOf = async (page: Page, name: string) => (await requests(page, name)).map((r) => r.args);

describe('the cast button', () => {
  it.each<[string, Array<[action: 'click' | 'list', what: string | Device[]]>, string, string[] | null]>([
    ['nothing selected', [], '请先选择接收端', null],
    ['one device', [['click', ROOM_B.name]], '投屏到 "会议室 B"', [ROOM_B.id]],
    [
      'three devices, in the order chosen',
      [
        ['click', ROOM_C.name],
        ['click', ROOM_A.name],
        ['click', ROOM_B.name],
      ],
      '广播投屏到 3 台设备',
      [ROOM_C.id, ROOM_A.id, ROOM_B.id],
    ],
    [
      'a second click takes a device out again',
      [
        ['click', ROOM_A.name],
        ['click', ROOM_C.name],
        ['click', ROOM_A.name],
      ],
      '投屏到 "前台"',
      [ROOM_C.id],
    ],
    [
      'the selected device has left the list',
      [
        ['click', ROOM_A.name],
        ['list', [ROOM_B, ROOM_C]],
      ],
      '投屏到 ""',
      [ROOM_A.id],
    ],
  ])('%s', async (_, steps, label, castIds) => {
    const { page } = await openSender();
    await showDevices(page, [ROOM_A, ROOM_B, ROOM_C]);
    for (const [action, what] of steps) {
      if (action === 'click') await item(page, what as string).click();
      else await showDevices(page, what as Device[]);
    }
    const button = castButton(page);
    expect(await button.textContent()).toBe(label);
    expect(await button.isEnabled()).toBe(castIds !== null);
    if (castIds) {
      await button.click();
      await waitForRequest(page, 'start_cast');
      expect(await argsOf(page, 'start_cast')).toEqual([{ deviceIds: castIds }]);
    }
  });

  it('while casting: stop button, marked and locked items; a failed start shows the core’s text', async () => {
    const { page } = await openSender({ start_cast: [{ error: '投屏已在进行中' }, { ok: null }] });
    await showDevices(page, [ROOM_A, ROOM_B]);
    await item(page, ROOM_A.name).click();
    await castButton(page).click();
    await page.getByRole('alert').waitFor();
    expect(await alertText(page)).toBe('投屏已在进行中');

    // The next start clears the error; the core then tells the view that the cast runs.
    await castButton(page).click();
    await page.getByRole('alert').waitFor({ state: 'detached' });
    await emit(page, 'cast-started', ROOM_A.name);
    await page.getByText('■ 停止投屏', { exact: true }).waitFor();
    expect(await item(page, ROOM_A.name).locator('.device-status').textContent()).toBe('投屏中');
    expect(await item(page, ROOM_B.name).locator('.device-status').textContent()).toBe('● 在线');
    expect(await page.locator('.device-item:disabled').count()).toBe(2);

    await castButton(page).click();
    await waitForRequest(page, 'stop_cast');
    await emit(page, 'cast-stopped');
    await page.getByText('投屏到 "会议室 A"', { exact: true }).waitFor();
    expect(await page.locator('.device-item:disabled').count()).toBe(0);
  });
});

describe('the tray’s start_cast', () => {
  it.each<[string, string[], string | null]>([
    ['with nothing selected asks for a receiver', [], '请先选择接收端设备'],
    ['casts to the selection in the order chosen', [ROOM_B.name, ROOM_A.name], null],
  ])('%s', async (_, names, error) => {
    const { page } = await openSender();
    await showDevices(page, [ROOM_A, ROOM_B]);
    for (const name of names) await item(page, name).click();
    await emit(page, 'tray-action', 'start_cast');
    if (error) {
      await page.getByRole('alert').waitFor();
      expect(await alertText(page)).toBe(error);
      expect(await requests(page, 'start_cast')).toEqual([]);
    } else {
      await waitForRequest(page, 'start_cast');
      expect(await argsOf(page, 'start_cast')).toEqual([{ deviceIds: [ROOM_B.id, ROOM_A.id] }]);
    }
  });
});

describe('the manual address', () => {
  type How = 'Enter in address' | 'Enter in port' | 'button';
  it.each<[address: string, port: string, how: How, sent: object | null, error: string | null]>([
    ['   ', '20000', 'Enter in address', null, null],
    ['', '20000', 'Enter in port', null, null],
    ['  10.8.0.7 ', '20001', 'Enter in port', { ip: '10.8.0.7', port: 20001 }, null],
    ['receiver.vrn.example', '20000', 'button', { ip: 'receiver.vrn.example', port: 20000 }, null],
    [
      '10.8.0.7',
      '',
      'Enter in address',
      { ip: '10.8.0.7', port: null },
      'invalid args `port` for command `start_cast_manual`: invalid type: null, expected u16',
    ],
  ])('%j port %j, %s', async (address, port, how, sent, error) => {
    const replies = error ? { start_cast_manual: { error } } : { start_cast_manual: { ok: null } };
    const { page } = await openSender(replies);
    await page.getByText('▼ 手动输入 IP（跨网段/VRN）', { exact: true }).click();
    await page.getByText('▲ 手动输入 IP（跨网段/VRN）', { exact: true }).waitFor();

    const addressField = page.getByPlaceholder('接收端 IP（如 192.168.1.100）', { exact: true });
    const portField = page.getByPlaceholder('端口', { exact: true });
    expect(await portField.inputValue()).toBe('20000');
    await addressField.fill(address);
    await portField.fill(port);
    const button = page.locator('.manual-row button');
    expect(await button.isEnabled()).toBe(address.trim() !== '');

    if (how === 'button') await button.click();
    else await (how === 'Enter in port' ? portField : addressField).press('Enter');
    await twoFrames(page);
    if (sent) await waitForRequest(page, 'start_cast_manual');
    expect(await argsOf(page, 'start_cast_manual')).toEqual(sent ? [sent] : []);
    if (error) expect(await alertText(page)).toBe(error);
  });
});

describe('the receiver button', () => {
  it.each<[string, Reply, string, string | null]>([
    ['turns the receiver on', { ok: null }, '■ 关闭接收端', null],
    [
      'rolls back when the receiver cannot start',
      { error: '接收端已在运行' },
      '▶ 本机作为接收端',
      '接收端已在运行',
    ],
  ])('%s', async (_, answer, label, error) => {
    const { page } = await openSender({ start_receiver: { pending: true } });
    const button = page.locator('.receiver-button');
    expect(await button.textContent()).toBe('▶ 本机作为接收端');
    await button.click();
    // The button turns at once and waits for the core's answer.
    await page.getByText('■ 关闭接收端', { exact: true }).waitFor();
    await page.evaluate((a) => window.__answer('start_receiver', a), answer);
    await page.getByText(label, { exact: true }).waitFor();
    if (error) expect(await alertText(page)).toBe(error);
    else expect(await page.getByRole('alert').count()).toBe(0);

    await button.click();
    await waitForRequest(page, error ? 'start_receiver' : 'stop_receiver', error ? 2 : 1);
    expect((await requests(page)).filter((r) => r.name.endsWith('_receiver')).map((r) => r.name)).toEqual(
      error ? ['start_receiver', 'start_receiver'] : ['start_receiver', 'stop_receiver'],
    );
  });
});

describe('the control request dialog', () => {
  const LONG = '7c9e6679-7425-40de-944b-e07fc1f90ae7';
  it.each<[string, string[], string, 'allow' | 'reject' | 'overlay', string, Reply]>([
    ['“允许” grants control', [LONG], '会话: 7c9e6679...', 'allow', 'accept_control', { ok: null }],
    ['a click beside the dialog refuses', ['ab12'], '会话: ab12...', 'overlay', 'reject_control', { ok: null }],
    [
      '“拒绝” refuses the latest request and a failure shows',
      ['ab12', LONG],
      '会话: 7c9e6679...',
      'reject',
      'reject_control',
      { error: 'Command reject_control not found' },
    ],
  ])('%s', async (_, sessions, line, action, command, answer) => {
    const { page } = await openSender({ [command]: { pending: true } });
    for (const session of sessions) await emit(page, 'control-request', session);
    const dialog = page.getByRole('dialog', { name: '反控请求' });
    await dialog.waitFor();
    expect(await dialog.locator('.dialog-text').textContent()).toBe('接收端请求控制你的电脑，是否允许？');
    expect(await dialog.locator('.request-session').textContent()).toBe(line);

    if (action === 'overlay') await page.locator('.overlay').click({ position: { x: 4, y: 4 } });
    else await dialog.getByText(action === 'allow' ? '允许' : '拒绝', { exact: true }).click();
    await waitForRequest(page, command);
    expect(await argsOf(page, command)).toEqual([{ sessionId: sessions.at(-1) }]);

    // The dialog stays until the core has answered.
    await twoFrames(page);
    expect(await dialog.count()).toBe(1);
    await page.evaluate(([c, a]) => window.__answer(c as string, a as Reply), [command, answer] as const);
    await dialog.waitFor({ state: 'detached' });
    if ('error' in answer) expect(await alertText(page)).toBe(answer.error);
    const other = command === 'accept_control' ? 'reject_control' : 'accept_control';
    expect(await requests(page, other)).toEqual([]);
  });

  it('a click inside the dialog, off its buttons, keeps it open', async () => {
    const { page } = await openSender();
    await emit(page, 'control-request', 'ab12');
    const dialog = page.getByRole('dialog');
    await dialog.getByText('反控请求', { exact: true }).click();
    await twoFrames(page);
    expect(await dialog.count()).toBe(1);
    expect(await requests(page, 'reject_control')).toEqual([]);
  });
});

describe('the view starts from the core’s state', () => {
  const idle = shellReplies.get_cast_status;
  const running = {
    ok: {
      active: true,
      target_device: {
        ...listed(ROOM_A),
        id: `${ROOM_A.id},${ROOM_B.id}`,
        name: '会议室 A, 会议室 B',
        last_seen: 0,
      },
      mode: 'broadcast',
      frame_count: 120,
      receivers: [ROOM_A, ROOM_B, ROOM_C].map(listed),
      frames_unchanged: 0,
      frames_too_large: 0,
      capture_problem: null,
      capture_error: null,
    },
  };

  it('coming back from the settings during a cast shows the cast and the running receiver', async () => {
    const { page } = await openSender({
      get_cast_status: [idle, running],
      get_receiver_status: [{ ok: false }, { ok: true }],
    });
    await page.getByText('请先选择接收端', { exact: true }).waitFor();
    expect(await page.locator('.receiver-button').textContent()).toBe('▶ 本机作为接收端');

    await page.getByTitle('设置').click();
    await page.getByText('← 返回', { exact: true }).click();
    await page.getByText('■ 停止投屏', { exact: true }).waitFor();
    await page.getByText('■ 关闭接收端', { exact: true }).waitFor();

    // The cast's receivers are the selection.
    await showDevices(page, [ROOM_A, ROOM_B, ROOM_C]);
    const marks = await page.locator('.device-status').allTextContents();
    expect(marks).toEqual(['投屏中', '投屏中', '● 在线']);
    await emit(page, 'cast-stopped');
    await page.getByText('广播投屏到 2 台设备', { exact: true }).waitFor();
  });

  it('an event that arrives before the status answer wins', async () => {
    const { page } = await openSender({ get_cast_status: { pending: true }, get_receiver_status: { pending: true } });
    await emit(page, 'cast-stopped');
    await emit(page, 'receiver-started');
    await page.evaluate(([cast]) => {
      window.__answer('get_cast_status', cast as Reply);
      window.__answer('get_receiver_status', { ok: false });
    }, [running] as const);
    await twoFrames(page);
    expect(await castButton(page).textContent()).toBe('请先选择接收端');
    expect(await page.locator('.receiver-button').textContent()).toBe('■ 关闭接收端');
  });
});

describe('the refresh', () => {
  const RUNNING = '设备发现已在运行';
  const FAILURE = 'Network is unreachable (os error 101)';
  it.each<[string, Reply, string, string | null]>([
    ['a search under way is no error', { error: RUNNING }, '正在搜索局域网内的接收端...', null],
    ['a failure shows in place of the searching message', { error: FAILURE }, FAILURE, FAILURE],
  ])('%s', async (_, answer, message, error) => {
    const { page } = await openSender({ discover_devices: answer });
    const refresh = page.locator('.refresh-button');
    await waitForRequest(page, 'get_receiver_status');
    await twoFrames(page);
    expect(await refresh.textContent()).toBe('搜索中...');
    expect(await page.locator('.device-empty-message').textContent()).toBe(message);
    expect(await page.getByRole('alert').count()).toBe(error ? 1 : 0);

    // Each click asks again; the indication ends with the first timer that runs out.
    await refresh.click();
    await waitForRequest(page, 'discover_devices', 2);
    await page.getByText('刷新', { exact: true }).waitFor({ timeout: 10_000 });
  });
});

describe('the device list', () => {
  it('shows a receiver silent for more than ten seconds as offline until it answers again', async () => {
    const { page } = await openSender();
    const quiet = { ...ROOM_B, age: 60 };
    await showDevices(page, [ROOM_A, quiet]);
    const mark = (name: string) => item(page, name).locator('.device-status');
    expect(await mark(ROOM_A.name).textContent()).toBe('● 在线');
    expect(await mark(ROOM_B.name).textContent()).toBe('○ 离线');
    const colours = await page.evaluate(() => {
      const style = getComputedStyle(document.documentElement);
      return [style.getPropertyValue('--success'), style.getPropertyValue('--text-muted')];
    });
    const toRgb = (hex: string) =>
      `rgb(${[1, 3, 5].map((i) => parseInt(hex.trim().slice(i, i + 2), 16)).join(', ')})`;
    expect(await mark(ROOM_A.name).evaluate((e) => getComputedStyle(e).color)).toBe(toRgb(colours[0]));
    expect(await mark(ROOM_B.name).evaluate((e) => getComputedStyle(e).color)).toBe(toRgb(colours[1]));
    expect(await item(page, ROOM_B.name).locator('.device-address').textContent()).toBe('192.168.1.21:20001');

    await showDevices(page, [ROOM_A, ROOM_B]);
    expect(await mark(ROOM_B.name).textContent()).toBe('● 在线');
  });

  it('shows names and addresses from the network as text, never as markup', async () => {
    const { page } = await openSender();
    const name = '<img src=x onerror=alert(1)>';
    const ip = '<b>10.0.0.9</b>';
    await showDevices(page, [device('evil', name, ip)]);
    expect(await page.locator('.device-name').textContent()).toBe(name);
    expect(await page.locator('.device-address').textContent()).toBe(`${ip}:20000`);
    expect(await page.locator('.device-list img, .device-list b').count()).toBe(0);
    await page.locator('.device-item').click();
    expect(await castButton(page).textContent()).toBe(`投屏到 "${name}"`);
  });

  it('answers a burst of updates with a few fetches, the last one after the last update', async () => {
    const { page } = await openSender();
    await showDevices(page, [ROOM_A]);
    const before = (await requests(page, 'get_discovered_devices')).length;
    // 500 updates in one go, the list changing on the last one.
    await page.evaluate((last) => {
      for (let i = 0; i < 499; i += 1) window.__emit('devices-updated', null);
      window.__setReply('get_discovered_devices', { ok: last });
      window.__emit('devices-updated', null);
    }, [ROOM_A, ROOM_C].map(listed));
    await page.locator('.device-item', { hasText: ROOM_C.name }).waitFor();
    const made = (await requests(page, 'get_discovered_devices')).length - before;
    expect(made).toBeGreaterThanOrEqual(1);
    expect(made).toBeLessThanOrEqual(3);
  });

  it('keeps the list when it cannot be fetched, and says why in the console', async () => {
    const { page, console } = await openSender();
    await showDevices(page, [ROOM_A]);
    const failure = { error: 'Command get_discovered_devices not found' };
    await page.evaluate((f) => window.__setReply('get_discovered_devices', f), failure);
    await emit(page, 'devices-updated');
    await waitForRequest(page, 'get_discovered_devices', 2);
    await twoFrames(page);
    expect(await page.locator('.device-name').allTextContents()).toEqual([ROOM_A.name]);
    expect(console).toContain('Failed to get devices: Command get_discovered_devices not found');
  });
});

describe('the about box', () => {
  it('opens from the tray, opens the web site outside, and closes by its button or beside it', async () => {
    const { page } = await openSender({ 'opener.open': { ok: null } });
    const box = page.getByRole('dialog', { name: '光影匣 Mirabeam' });
    for (const close of ['button', 'overlay'] as const) {
      await emit(page, 'tray-action', 'about');
      await box.waitFor();
      if (close === 'button') await box.getByText('确定', { exact: true }).click();
      else await page.locator('.overlay').click({ position: { x: 4, y: 4 } });
      await box.waitFor({ state: 'detached' });
    }
    await emit(page, 'tray-action', 'about');
    expect(await box.locator('.about-site').textContent()).toBe(`网站：${MAKER_SITE}`);
    const tabs = page.context().pages().length;
    await box.getByRole('link').click();
    await waitForRequest(page, 'opener.open');
    expect(await argsOf(page, 'opener.open')).toEqual([{ url: MAKER_SITE }]);
    // The shell opens it; the page itself opens nothing.
    expect(page.context().pages()).toHaveLength(tabs);
  });
});

describe('the language', () => {
  const ENGLISH = ['Discover devices', 'Select a receiver first', '▶ Use this computer as a receiver'];
  const CHINESE = ['发现设备', '请先选择接收端', '▶ 本机作为接收端'];

  it.each<[string, string, string[], string[]]>([
    ['en', 'zh-CN', ENGLISH, CHINESE],
    ['zh-CN', 'en', CHINESE, ENGLISH],
  ])('starts in %s and switches to %s when the settings are saved', async (first, saved, before, after) => {
    const { page } = await openWindow({
      label: 'main',
      replies: { ...shellReplies, get_config: { ok: config('品牌', first) } },
    });
    for (const text of before) await page.getByText(text, { exact: true }).waitFor();
    expect(await page.evaluate(() => document.documentElement.lang)).toBe(first);

    await emit(page, 'settings-saved', config('品牌', saved));
    for (const text of after) await page.getByText(text, { exact: true }).waitFor();
    expect(await page.evaluate(() => document.documentElement.lang)).toBe(saved);
    expect(await page.getByTitle(saved === 'en' ? 'Settings' : '设置').count()).toBe(1);
  });

  it('in English, the texts built from values and the tray’s request', async () => {
    const { page } = await openSender({ get_config: { ok: config('', 'en') } }, 'Discover devices');
    await showDevices(page, [ROOM_A, ROOM_B, { ...ROOM_C, age: 60 }]);
    expect(await page.locator('.device-status').allTextContents()).toEqual(['● Online', '● Online', '○ Offline']);
    await emit(page, 'tray-action', 'start_cast');
    await page.getByRole('alert').waitFor();
    expect(await alertText(page)).toBe('Select a receiver device first');
    await item(page, ROOM_A.name).click();
    expect(await castButton(page).textContent()).toBe('Cast to "会议室 A"');
    await item(page, ROOM_B.name).click();
    expect(await castButton(page).textContent()).toBe('Cast to 2 devices');
  });
});

describe('the monitor to cast', () => {
  const FIRST = { index: 0, x: 0, y: 0, width: 1920, height: 1080 };
  const SECOND = { index: 1, x: 1920, y: 0, width: 1280, height: 720 };
  const choice = (page: Page, label = '投屏屏幕') => page.getByLabel(label, { exact: true });
  const options = (page: Page, label?: string) => choice(page, label).locator('option').allTextContents();

  it.each<[string, string, Reply, string, string[] | null]>([
    ['one monitor: no choice', 'zh-CN', { ok: [FIRST] }, '投屏屏幕', null],
    ['no list: no choice', 'zh-CN', { error: 'Command get_monitors not found' }, '投屏屏幕', null],
    ['two monitors, numbered from 1', 'zh-CN', { ok: [FIRST, SECOND] }, '投屏屏幕', ['屏幕 1 (1920×1080)', '屏幕 2 (1280×720)']],
    ['two monitors in English', 'en', { ok: [FIRST, SECOND] }, 'Screen to cast', ['Screen 1 (1920×1080)', 'Screen 2 (1280×720)']],
  ])('%s', async (_, locale, monitors, label, offered) => {
    const { page } = await openSender(
      { get_config: { ok: config('品牌', locale) }, get_monitors: monitors },
      locale === 'en' ? 'Discover devices' : '发现设备',
    );
    await waitForRequest(page, 'get_monitors');
    await twoFrames(page);
    if (offered === null) {
      expect(await page.locator('.monitor-choice').count()).toBe(0);
      return;
    }
    expect(await options(page, label)).toEqual(offered);
    expect(await choice(page, label).inputValue()).toBe('0');
  });

  it('a choice saves the whole configuration with its index and is fixed while a cast runs', async () => {
    const stored = config('主窗品牌');
    const { page } = await openSender({ get_monitors: { ok: [FIRST, SECOND] }, save_settings: { ok: null } });
    await choice(page).selectOption({ label: '屏幕 2 (1280×720)' });
    await waitForRequest(page, 'save_settings');
    expect(await argsOf(page, 'save_settings')).toEqual([{ config: { ...stored, cast: { ...stored.cast, monitor: 1 } } }]);
    expect(await choice(page).inputValue()).toBe('1');

    // A configuration saved elsewhere shows its monitor; one without "monitor" casts the first.
    await emit(page, 'settings-saved', stored);
    await expect.poll(() => choice(page).inputValue()).toBe('0');

    await emit(page, 'cast-started', 'Room');
    await page.getByText('■ 停止投屏', { exact: true }).waitFor();
    expect(await choice(page).isDisabled()).toBe(true);
    await emit(page, 'cast-stopped');
    await expect.poll(() => choice(page).isEnabled()).toBe(true);
    expect(await requests(page, 'save_settings')).toHaveLength(1);
  });

  it('a save that fails says why and shows the configuration in force again', async () => {
    const { page } = await openSender({
      get_monitors: { ok: [FIRST, SECOND] },
      save_settings: { error: 'Permission denied (os error 13)' },
    });
    await choice(page).waitFor();
    const asked = (await requests(page, 'get_config')).length;
    await choice(page).selectOption({ label: '屏幕 2 (1280×720)' });
    await page.getByRole('alert').waitFor();
    expect(await alertText(page)).toBe('Permission denied (os error 13)');
    await waitForRequest(page, 'get_config', asked + 1);
    await expect.poll(() => choice(page).inputValue()).toBe('0');
  });
});

describe('the cast counters', () => {
  const casting = ([sent, unchanged, tooLarge]: number[], problem: string | null = null, error = ''): Reply => ({
    ok: {
      active: true,
      target_device: null,
      mode: 'manual',
      frame_count: sent,
      receivers: [],
      frames_unchanged: unchanged,
      frames_too_large: tooLarge,
      capture_problem: problem,
      capture_error: problem ? error : null,
    },
  });
  const counters = (page: Page) => page.locator('.cast-counters');

  it.each<[string, string, number[][], string[]]>([
    [
      'follow the core; the too-large part once there are some',
      'zh-CN',
      [
        [120, 30, 0],
        [150, 42, 2],
      ],
      ['已发送 120 帧 · 画面未变 30', '已发送 150 帧 · 画面未变 42 · 过大丢弃 2'],
    ],
    ['in English', 'en', [[5, 0, 3]], ['5 frames sent · 0 unchanged · 3 dropped as too large']],
  ])('%s, while a cast runs', async (_, locale, counts, shown) => {
    const { page } = await openSender(
      { get_config: { ok: config('品牌', locale) } },
      locale === 'en' ? 'Discover devices' : '发现设备',
    );
    await waitForRequest(page, 'get_cast_status');
    expect(await counters(page).count()).toBe(0);
    await emit(page, 'cast-started', '10.0.0.9');
    for (const [i, count] of counts.entries()) {
      await page.evaluate((reply) => window.__setReply('get_cast_status', reply), casting(count));
      await expect.poll(() => counters(page).textContent()).toBe(shown[i]);
    }
    await emit(page, 'cast-stopped');
    await counters(page).waitFor({ state: 'detached' });
  });

  it.each<[string, string, string, string]>([
    ['refused', 'zh-CN', 'the request to share the screen was declined', '屏幕共享被拒绝'],
    ['ended', 'zh-CN', 'the desktop ended the screen sharing', '系统已结束屏幕共享'],
    ['no_service', 'en', 'this desktop offers no screen cast', 'no screen-sharing service (xdg-desktop-portal)'],
    ['waiting', 'en', 'waiting for the desktop to share the screen', 'Waiting for the desktop to share the screen'],
    ['failed', 'zh-CN', 'the X server closed the connection', '无法捕获屏幕：the X server closed the connection'],
  ])('a capture that fails (%s) is explained under the counters until pictures go out', async (kind, locale, error, said) => {
    const { page } = await openSender(
      { get_config: { ok: config('品牌', locale) } },
      locale === 'en' ? 'Discover devices' : '发现设备',
    );
    await emit(page, 'cast-started', '10.0.0.9');
    await page.evaluate((reply) => window.__setReply('get_cast_status', reply), casting([0, 0, 0], kind, error));
    const problem = page.locator('.cast-problem');
    await expect.poll(() => problem.textContent()).toContain(said);
    expect(await problem.getAttribute('role')).toBe('status');
    await page.evaluate((reply) => window.__setReply('get_cast_status', reply), casting([3, 0, 0]));
    await problem.waitFor({ state: 'detached' });
  });
});
