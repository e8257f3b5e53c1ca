// The settings view of the built user interface in Chromium: editing and saving the
// configuration, the update card and the about tab's links.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { HELP_PAGE, HOME_PAGE } from '../../src/site';
import { config, emit, openWindow, requests, shellReplies, twoFrames, usePageHarness, type Reply } from './harness';

usePageHarness();

const DEFAULTS = config('会议室大屏');
const STORED = {
  ...DEFAULTS,
  general: { ...DEFAULTS.general, theme: 'light' },
  cast: { ...DEFAULTS.cast, resolution: '4k' },
  vrn: { enabled: true, manual_ips: ['10.0.0.5', '172.16.1.9'] },
};

const ARGS_ERROR = 'invalid args `config` for command `save_settings`: invalid type: string "", expected u32';

/** Opens the main window and goes to the settings view the way a user does. */
async function openSettings(replies: Record<string, Reply | Reply[]> = {}) {
  const window = await openWindow({
    label: 'main',
    replies: { ...shellReplies, get_settings: { ok: STORED }, ...replies },
  });
  await window.page.getByTitle('设置').click();
  await window.page.getByText('← 返回', { exact: true }).waitFor();
  return window;
}

const tab = (page: Page, name: string) => page.getByRole('tab', { name, exact: true }).click();
const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });
const text = (page: Page, value: string) => page.getByText(value, { exact: true });

/** Presses "保存设置" and returns the "config" of the save_settings request it made. */
async function save(page: Page): Promise<unknown> {
  const before = (await requests(page, 'save_settings')).length;
  await button(page, '保存设置').click();
  await expect.poll(async () => (await requests(page, 'save_settings')).length).toBe(before + 1);
  const all = await requests(page, 'save_settings');
  return (all[before].args as { config: unknown }).config;
}

describe('editing and saving', () => {
  it('one "保存设置" saves the edits of every tab, as a whole configuration', async () => {
    const { page } = await openSettings({ save_settings: { ok: null } });

    await page.getByLabel('主题', { exact: true }).selectOption('dark');
    await page.getByRole('switch', { name: '开机自启' }).click();
    await page.getByLabel('停止投屏热键', { exact: true }).fill('Ctrl+Alt+S');
    await tab(page, 'OEM');
    await page.getByLabel('品牌名称', { exact: true }).fill('<b>前台</b>');
    await tab(page, '投屏');
    await page.getByLabel('分辨率', { exact: true }).selectOption('720p');
    await page.getByLabel('画质', { exact: true }).selectOption('low');

    expect(await save(page)).toEqual({
      general: { ...STORED.general, theme: 'dark', auto_start: true, hotkey_stop: 'Ctrl+Alt+S' },
      cast: { ...STORED.cast, quality: 'low', resolution: '720p' },
      vrn: STORED.vrn,
      oem: { ...STORED.oem, brand_name: '<b>前台</b>' },
    });
    await text(page, '设置已保存').waitFor();
  });

  it('"← 返回" drops unsaved edits: the next visit fetches and shows the stored values on "通用"', async () => {
    const { page } = await openSettings();
    await tab(page, 'OEM');
    await page.getByLabel('品牌名称', { exact: true }).fill('未保存的名字');

    await button(page, '← 返回').click();
    await page.getByTitle('设置').click();

    await expect.poll(async () => (await requests(page, 'get_settings')).length).toBe(2);
    expect(await page.getByRole('tab', { name: '通用' }).getAttribute('aria-selected')).toBe('true');
    expect(await page.getByLabel('主题', { exact: true }).inputValue()).toBe('light');
    await tab(page, '投屏');
    expect(await page.getByLabel('分辨率', { exact: true }).inputValue()).toBe('4k');
    await tab(page, 'OEM');
    expect(await page.getByLabel('品牌名称', { exact: true }).inputValue()).toBe('会议室大屏');
    expect(await requests(page, 'save_settings')).toEqual([]);
  });

  it.each<[string, (page: Page) => Promise<void>, string[]]>([
    [
      'removing every row saves an empty list',
      async (page) => {
        await button(page, '删除 IP 地址 1').click();
        await button(page, '删除 IP 地址 1').click();
      },
      [],
    ],
    [
      '"+ 添加 IP" appends an empty text',
      (page) => button(page, '+ 添加 IP').click(),
      ['10.0.0.5', '172.16.1.9', ''],
    ],
    [
      'a row is removed by its own "✕", and a new row takes what is typed',
      async (page) => {
        await button(page, '删除 IP 地址 1').click();
        await button(page, '+ 添加 IP').click();
        await page.getByPlaceholder('192.168.1.100').last().fill('10.8.0.2');
      },
      ['172.16.1.9', '10.8.0.2'],
    ],
  ])('VRN rows: %s', async (_, act, expected) => {
    const { page } = await openSettings({ save_settings: { ok: null } });
    await tab(page, 'VRN');
    await act(page);
    const saved = (await save(page)) as typeof STORED;
    expect(saved.vrn).toEqual({ enabled: true, manual_ips: expected });
  });

  it('an emptied number field saves "" and shows the core’s error; a new save replaces the outcome', async () => {
    const { page } = await openSettings({
      save_settings: [{ error: ARGS_ERROR }, { ok: null }, { error: '拒绝访问。 (os error 5)' }],
    });
    await tab(page, '投屏');
    const jitter = page.getByLabel('抖动缓冲 (ms)', { exact: true });

    await jitter.fill('');
    expect(((await save(page)) as typeof STORED).cast.jitter_buffer_ms).toBe('');
    const error = page.getByRole('alert');
    await error.waitFor();
    expect(await error.textContent()).toBe(ARGS_ERROR);
    expect(await error.evaluate((e) => getComputedStyle(e).color)).toBe('rgb(248, 113, 113)');
    // A failed save keeps the edits.
    expect(await jitter.inputValue()).toBe('');

    await jitter.fill('120');
    expect(((await save(page)) as typeof STORED).cast.jitter_buffer_ms).toBe(120);
    await text(page, '设置已保存').waitFor();
    expect(await page.getByRole('alert').count()).toBe(0);

    await save(page);
    await text(page, '拒绝访问。 (os error 5)').waitFor();
    expect(await text(page, '设置已保存').count()).toBe(0);
  });

  it('the frame-rate slider updates its label at once and saves a number', async () => {
    const { page } = await openSettings({ save_settings: { ok: null } });
    await tab(page, '投屏');
    await text(page, '帧率: 30 FPS').waitFor();
    const slider = page.getByLabel('帧率: 30 FPS');

    await slider.focus();
    await page.keyboard.press('ArrowRight');
    await text(page, '帧率: 31 FPS').waitFor();
    await page.keyboard.press('End');
    await text(page, '帧率: 60 FPS').waitFor();

    expect(((await save(page)) as typeof STORED).cast.fps).toBe(60);
  });

  it('without a loaded configuration the four settings tabs show nothing, the about tab shows', async () => {
    const { page, console } = await openSettings({ get_settings: { error: '无法读取' } });
    await expect.poll(() => console.some((line) => line === 'Failed to load settings: 无法读取')).toBe(true);
    for (const name of ['通用', '投屏', 'VRN', 'OEM']) {
      await tab(page, name);
      expect(await page.getByRole('tabpanel').innerText(), name).toBe('');
    }
    await tab(page, '关于');
    await text(page, '版本更新').waitFor();
  });
});

describe('the about tab', () => {
  it.each<[string, Reply, string]>([
    ['the reported version', { ok: '9.8.7' }, '版本 v9.8.7'],
    ['1.1.0 for an empty version', { ok: '' }, '版本 v1.1.0'],
    ['1.1.0 when the version cannot be read', { error: 'no version' }, '版本 v1.1.0'],
  ])('shows %s', async (_, reply, line) => {
    const { page } = await openSettings({ 'app.version': reply });
    await tab(page, '关于');
    await text(page, line).waitFor();
    for (const fixed of ['光影匣 Mirabeam', '局域网投屏 · 零配置 · 低延迟']) {
      await text(page, fixed).waitFor();
    }
  });

  it.each<[string, Reply, string, string | null]>([
    [
      'an update found',
      { ok: { version: '2.0.0', notes: '修复投屏卡顿\n<b>新增</b> 英文界面' } },
      '发现新版本 v2.0.0（当前 v9.8.7）',
      '下载并安装 v2.0.0',
    ],
    ['no update', { ok: null }, '当前已是最新版本（v9.8.7）', null],
    ['a failed check', { error: 'error sending request' }, '检查更新失败: error sending request', null],
  ])('check with %s: the button is disabled while it runs, then the message tells', async (_, answer, message, install) => {
    const { page } = await openSettings({ 'updater.check': { pending: true } });
    await tab(page, '关于');
    await button(page, '检查更新').click();

    expect(await button(page, '检查中…').isDisabled()).toBe(true);
    await text(page, '正在检查更新…').waitFor();

    await page.evaluate((a) => window.__answer('updater.check', a), answer);
    await text(page, message).waitFor();
    expect(await button(page, '检查更新').isEnabled()).toBe(true);
    expect(await page.getByRole('button', { name: /^下载并安装/ }).count()).toBe(install ? 1 : 0);
    if (install) {
      // Release notes keep their line breaks and show markup as text.
      await text(page, '更新说明：').waitFor();
      const notes = page.getByText('修复投屏卡顿');
      expect(await notes.innerText()).toBe('修复投屏卡顿\n<b>新增</b> 英文界面');
      expect(await notes.locator('b').count()).toBe(0);
    }
  });

  it.each<[string, Reply, Reply, string, boolean]>([
    ['installed', { ok: null }, { ok: null }, '更新已安装，正在重启…', true],
    ['failing to install', { error: 'bad signature' }, { ok: null }, '更新失败: bad signature', false],
    ['failing to restart', { ok: null }, { error: 'cannot restart' }, '更新失败: cannot restart', true],
  ])('install, %s', async (_, installAnswer, restartAnswer, message, restarted) => {
    const { page } = await openSettings({
      'updater.check': { ok: { version: '2.0.0' } },
      'updater.install': { pending: true },
      'process.restart': restartAnswer,
    });
    await tab(page, '关于');
    await button(page, '检查更新').click();
    await button(page, '下载并安装 v2.0.0').click();

    await text(page, '正在下载并安装更新…').waitFor();
    expect(await button(page, '下载安装中…').isDisabled()).toBe(true);
    expect(await button(page, '检查更新').isDisabled()).toBe(true);
    expect(await requests(page, 'process.restart')).toEqual([]);

    await page.evaluate((a) => window.__answer('updater.install', a), installAnswer);
    await text(page, message).waitFor();
    await button(page, '下载并安装 v2.0.0').waitFor();
    expect(await button(page, '检查更新').isEnabled()).toBe(true);
    expect((await requests(page, 'process.restart')).length).toBe(restarted ? 1 : 0);
  });

  it('the link buttons open the help and home pages through open_url', async () => {
    const { page, console } = await openSettings({ open_url: [{ ok: null }, { error: 'no handler for https' }] });
    await tab(page, '关于');
    await button(page, '使用帮助').click();
    await button(page, '官网产品页').click();
    await expect.poll(async () => (await requests(page, 'open_url')).map((r) => r.args)).toEqual([
      { url: HELP_PAGE },
      { url: HOME_PAGE },
    ]);
    await expect.poll(() => console.includes('open_url failed: no handler for https')).toBe(true);
  });
});

describe('English', () => {
  it('a saved choice of English switches the view at once; the language names stay as they are', async () => {
    const { page } = await openSettings({ save_settings: { ok: null } });
    const language = page.getByLabel('语言', { exact: true });
    expect(await language.locator('option').allTextContents()).toEqual(['简体中文', 'English']);
    await language.selectOption('en');
    const saved = await save(page);
    await emit(page, 'settings-saved', saved);

    await text(page, 'Settings saved').waitFor();
    for (const label of ['← Back', 'Settings', 'Save settings']) await text(page, label).waitFor();
    expect(await page.getByRole('tab').allTextContents()).toEqual(['General', 'Cast', 'VRN', 'OEM', 'About']);
    const english = page.getByLabel('Language', { exact: true });
    expect(await english.inputValue()).toBe('en');
    expect(await english.locator('option').allTextContents()).toEqual(['简体中文', 'English']);
    await tab(page, 'About');
    await text(page, 'Version v9.8.7').waitFor();
  });
});

describe('the look of the controls', () => {
  it('a switch is a 44×24 track whose 18 px knob moves 20 px right and turns accent-coloured when on', async () => {
    const { page } = await openSettings();
    const control = page.getByRole('switch', { name: '开机自启' });
    const look = () =>
      control.evaluate((track) => {
        const knob = track.firstElementChild as HTMLElement;
        const t = track.getBoundingClientRect();
        const k = knob.getBoundingClientRect();
        return {
          track: [t.width, t.height],
          knob: [k.width, k.height],
          left: k.left - t.left,
          colour: getComputedStyle(knob).backgroundColor,
        };
      });

    const off = await look();
    expect(off.track).toEqual([44, 24]);
    expect(off.knob).toEqual([18, 18]);
    await control.click();
    expect(await control.getAttribute('aria-checked')).toBe('true');
    // Let the slide finish.
    await control.evaluate((track) =>
      Promise.all(track.firstElementChild!.getAnimations().map((slide) => slide.finished)),
    );
    const on = await look();
    expect(on.left - off.left).toBe(20);
    expect(on.colour).toBe('rgb(34, 211, 238)');
  });
});

describe('the monitor to cast', () => {
  const MONITORS = [
    { index: 0, x: 0, y: 0, width: 1920, height: 1080 },
    { index: 1, x: -1280, y: 0, width: 1280, height: 720 },
  ];

  it('is a field of "投屏" only with more than one monitor', async () => {
    const { page } = await openSettings();
    const asked = (await requests(page, 'get_monitors')).length;
    await tab(page, '投屏');
    await expect.poll(async () => (await requests(page, 'get_monitors')).length).toBe(asked + 1);
    await page.getByLabel('抖动缓冲 (ms)', { exact: true }).waitFor();
    await twoFrames(page);
    expect(await page.getByLabel('投屏屏幕', { exact: true }).count()).toBe(0);
  });

  it('shows the stored monitor and saves the one chosen', async () => {
    const { page } = await openSettings({
      get_settings: { ok: { ...STORED, cast: { ...STORED.cast, monitor: 1 } } },
      get_monitors: { ok: MONITORS },
      save_settings: { ok: null },
    });
    await tab(page, '投屏');
    const monitor = page.getByLabel('投屏屏幕', { exact: true });
    expect(await monitor.inputValue()).toBe('1');
    expect(await monitor.locator('option').allTextContents()).toEqual(['屏幕 1 (1920×1080)', '屏幕 2 (1280×720)']);
    await monitor.selectOption({ label: '屏幕 1 (1920×1080)' });
    expect(((await save(page)) as typeof STORED & { cast: { monitor: number } }).cast).toEqual({ ...STORED.cast, monitor: 0 });
  });
});

describe('full resolution for typed-in addresses', () => {
  const LABEL = '手动地址使用全分辨率（仅限光影匣接收端）';

  // [what, stored, clicks, saved]: a configuration without the key means off, and keeps it out.
  it.each<[string, boolean | undefined, number, boolean | undefined]>([
    ['off and left alone: saved without the key', undefined, 0, undefined],
    ['switched on', undefined, 1, true],
    ['stored on and left alone', true, 0, true],
    ['stored on, switched off', true, 1, false],
  ])('%s', async (_, stored, clicks, saved) => {
    const cast = stored === undefined ? STORED.cast : { ...STORED.cast, manual_split_frames: stored };
    const { page } = await openSettings({ get_settings: { ok: { ...STORED, cast } }, save_settings: { ok: null } });
    await tab(page, '投屏');
    const toggle = page.getByRole('switch', { name: LABEL });
    expect(await toggle.getAttribute('aria-checked')).toBe(String(stored ?? false));
    for (let i = 0; i < clicks; i++) await toggle.click();
    const sent = ((await save(page)) as { cast: Record<string, unknown> }).cast;
    if (saved === undefined) expect(sent).not.toHaveProperty('manual_split_frames');
    else expect(sent).toEqual({ ...STORED.cast, manual_split_frames: saved });
  });
});
