// The shell of the built user interface in Chromium: which view each window shows, the
// page's frame and content-security policy, and the switches between views.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { emit, openWindow, shellReplies, twoFrames, usePageHarness } from './harness';

const CSP =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: mirabeam:; " +
  "connect-src 'self' mirabeam: https://www.velmora.example";

usePageHarness();

/** What marks each view on screen. */
const VIEW_MARK = {
  sender: '发现设备',
  receiver: '等待投屏...',
  settings: '← 返回',
} as const;
type ViewName = keyof typeof VIEW_MARK;

async function expectView(page: Page, view: ViewName) {
  await page.getByText(VIEW_MARK[view], { exact: true }).waitFor({ state: 'visible' });
  for (const other of Object.keys(VIEW_MARK) as ViewName[]) {
    if (other !== view) expect(await page.getByText(VIEW_MARK[other], { exact: true }).count(), other).toBe(0);
  }
}

describe('the window label chooses the view', () => {
  it.each<[string, ViewName, string[]]>([
    ['main', 'sender', ['光影匣 Mirabeam', '正在搜索局域网内的接收端...', '请先选择接收端']],
    ['receiver', 'receiver', ['接收品牌']],
  ])('label %s shows the %s view', async (label, view, texts) => {
    const { page, console } = await openWindow({ label, replies: shellReplies });
    await expectView(page, view);
    for (const text of texts) await page.getByText(text, { exact: true }).waitFor({ state: 'visible' });
    expect(console.filter((line) => /error|failed/i.test(line))).toEqual([]);
  });

  it('the receiver window never starts the main view’s work', async () => {
    const { page } = await openWindow({ label: 'receiver', replies: shellReplies });
    await page.getByText('接收品牌', { exact: true }).waitFor();
    const names = await page.evaluate(() => window.__requests.map((r) => r.name));
    for (const work of ['discover_devices', 'get_cast_status', 'get_receiver_status']) {
      expect(names).not.toContain(work);
    }
  });
});

describe('the page', () => {
  it('carries the content-security policy, loads only scripts from files, and breaks none of its rules', async () => {
    const { page } = await openWindow({ label: 'main', replies: shellReplies });
    await expectView(page, 'sender');

    const frame = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      title: document.title,
      csp: [...document.querySelectorAll('meta[http-equiv="Content-Security-Policy"]')].map((m) =>
        m.getAttribute('content'),
      ),
      scripts: [...document.scripts].map((s) => ({
        src: s.getAttribute('src'),
        type: s.type,
        defer: s.defer,
        inline: s.textContent?.trim() !== '',
      })),
      references: [...document.querySelectorAll('[src], link[href]')].map(
        (e) => e.getAttribute('src') ?? e.getAttribute('href'),
      ),
      background: getComputedStyle(document.body).backgroundColor,
      accent: getComputedStyle(document.documentElement).getPropertyValue('--accent').trim().toLowerCase(),
    }));

    expect(frame.lang).toBe('zh-CN');
    expect(frame.title).toBe('光影匣 Mirabeam');
    expect(frame.csp).toEqual([CSP]);
    expect(frame.scripts.filter((s) => s.inline || !s.src)).toEqual([]);
    // Qt's client runs first, then the application bundle.
    expect(frame.scripts.map((s) => [s.src, s.type || 'classic', s.defer])).toEqual([
      ['./qwebchannel.js', 'classic', true],
      [expect.stringMatching(/^\.\/assets\/[\w-]+\.js$/), 'module', false],
    ]);
    for (const reference of frame.references) expect(reference).toMatch(/^\.\//);
    // The style sheet loaded under the policy and paints the palette.
    expect(frame.background).toBe('rgb(10, 22, 38)');
    expect(frame.accent).toBe('#22d3ee');

    // The settings view's about tab shows the logo, an image file that the policy must let through.
    await page.getByTitle('设置').click();
    await expectView(page, 'settings');
    await page.getByRole('tab', { name: '关于' }).click();
    const logo = page.locator('img.about-logo');
    await page.waitForFunction(() => {
      const img = document.querySelector<HTMLImageElement>('img.about-logo');
      return img?.complete && img.naturalWidth > 0;
    });
    expect(await logo.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBeGreaterThan(0);

    expect(await page.evaluate(() => window.__violations)).toEqual([]);
  });

  it.each([
    'Command discover_devices not found',
    'Address already in use (os error 98)',
    'invalid args `port` for command `start_cast_manual`: 70000 is out of range',
  ])('shows the failure text %j of a rejected command', async (text) => {
    const replies = { ...shellReplies, discover_devices: { error: text } };
    const { page } = await openWindow({ label: 'main', replies });
    const alert = page.getByRole('alert');
    await alert.waitFor({ state: 'visible' });
    expect(await alert.textContent()).toBe(text);
  });

  it('outside the shell, says that the bridge is unavailable', async () => {
    const { page, console } = await openWindow(null);
    const alert = page.getByRole('alert');
    await alert.waitFor({ state: 'visible' });
    expect(await alert.textContent()).toBe(
      'Mirabeam bridge unavailable: this page is not running inside the Mirabeam window (qt.webChannelTransport is missing)',
    );
    await expectView(page, 'sender');
    expect(console.some((line) => line.startsWith('Failed to get window label:'))).toBe(true);
  });
});

type Step = [action: string, run: (page: Page) => Promise<unknown>, view: ViewName];

const click = (text: string) => (page: Page) => page.getByText(text, { exact: true }).click();
const event = (name: string, payload: unknown = null) => (page: Page) => emit(page, name, payload);

describe('the shell switches views', () => {
  it.each<[string, Step[]]>([
    [
      'main',
      [
        ['⚙ button', (page) => page.getByTitle('设置').click(), 'settings'],
        ['← 返回', click('← 返回'), 'sender'],
        ['tray action about', event('tray-action', 'about'), 'sender'],
        ['tray action start_cast', event('tray-action', 'start_cast'), 'sender'],
        ['tray action open_settings', event('tray-action', 'open_settings'), 'settings'],
        ['cast-stopped', event('cast-stopped'), 'settings'],
        ['hotkey-start', event('hotkey-start'), 'sender'],
        ['tray action open_settings', event('tray-action', 'open_settings'), 'settings'],
        ['cast-started', event('cast-started', '会议室, 前台'), 'sender'],
      ],
    ],
    [
      // The receiver window keeps its view whatever the tray, the hotkeys or a cast do.
      'receiver',
      [
        ['cast-stopped', event('cast-stopped'), 'receiver'],
        ['tray action open_settings', event('tray-action', 'open_settings'), 'receiver'],
        ['cast-started', event('cast-started', '10.0.0.7'), 'receiver'],
        ['hotkey-start', event('hotkey-start'), 'receiver'],
      ],
    ],
  ])('in the %s window', async (label, steps) => {
    const { page } = await openWindow({ label, replies: shellReplies });
    await expectView(page, label === 'receiver' ? 'receiver' : 'sender');
    for (const [action, run, view] of steps) {
      await run(page);
      await twoFrames(page);
      await expectView(page, view).catch((error: Error) => {
        throw new Error(`after ${action}: ${error.message}`);
      });
    }
  });

  it('the settings view shows the version the shell reports', async () => {
    const { page } = await openWindow({ label: 'main', replies: shellReplies });
    await page.getByTitle('设置').click();
    await page.getByRole('tab', { name: '关于' }).click();
    await page.getByText('版本 v9.8.7', { exact: true }).waitFor({ state: 'visible' });
  });
});
