// The built user interface (ui/dist) in Chromium, served from 127.0.0.1, with a scripted
// stand-in for the shell's web channel in place of qwebchannel.js.
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { serveDirectory, type StaticServer } from './static-server';

const CHROMIUM = process.env.MIRABEAM_CHROMIUM ?? '/usr/bin/chromium';
const DIST = fileURLToPath(new URL('../../dist/', import.meta.url));
const STANDIN = fileURLToPath(new URL('./qwebchannel-standin.js', import.meta.url));

const CSP =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: mirabeam:; " +
  "connect-src 'self' mirabeam: https://www.velmora.example";

type Reply = { ok: unknown } | { error: string };
interface Scenario {
  label: string;
  version?: string;
  replies?: Record<string, Reply>;
}

declare global {
  interface Window {
    __scenario?: Scenario;
    __violations: string[];
    __requests: Array<{ kind: string; name: string; args: unknown }>;
    __emit(name: string, payload?: unknown): void;
    qt?: unknown;
  }
}

const config = (brandName: string) => ({
  general: { locale: 'zh-CN', theme: 'dark', auto_start: false, hotkey_start: 'Ctrl+Shift+C', hotkey_stop: 'Ctrl+Shift+X' },
  cast: { quality: 'auto', fps: 30, bitrate: 0, jitter_buffer_ms: 50, resolution: '1080p' },
  vrn: { enabled: false, manual_ips: [] },
  oem: { brand_name: brandName, brand_logo_path: '', brand_color: '#22D3EE' },
});

/** Both windows' usual answers: the main view reads get_config, the receiver view get_settings. */
const shellReplies: Record<string, Reply> = {
  get_config: { ok: config('主窗品牌') },
  get_settings: { ok: config('接收品牌') },
  'app.version': { ok: '9.8.7' },
  'window.fullscreen': { ok: null },
};

let server: StaticServer;
let context: BrowserContext;
let profile: string;
const pages: Page[] = [];

beforeAll(async () => {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error(`${DIST}index.html is missing: run "npm run build" first`);
  server = await serveDirectory(DIST, { '/qwebchannel.js': STANDIN });
  profile = await mkdtemp(join(tmpdir(), 'mirabeam-ui-chromium-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  context.setDefaultTimeout(15_000);
});

afterAll(async () => {
  await context?.close();
  await server?.close();
  if (profile) await rm(profile, { recursive: true, force: true });
});

afterEach(async () => {
  for (const page of pages.splice(0)) await page.close();
});

interface OpenWindow {
  page: Page;
  console: string[];
}

/** Loads the page like a window of the shell (or, with no scenario, like a plain browser tab). */
async function openWindow(scenario: Scenario | null): Promise<OpenWindow> {
  const page = await context.newPage();
  pages.push(page);
  const consoleLines: string[] = [];
  page.on('console', (message) => consoleLines.push(message.text()));
  page.on('pageerror', (error) => consoleLines.push(`page error: ${error.message}`));
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  if (scenario) {
    await page.addInitScript((s: Scenario) => {
      window.__scenario = s;
      // Qt puts the transport on the page before any script runs.
      window.qt = { webChannelTransport: { send() {}, onmessage: null } };
    }, scenario);
  }
  await page.goto(server.url);
  return { page, console: consoleLines };
}

const emit = (page: Page, name: string, payload: unknown = null) =>
  page.evaluate(([n, p]) => window.__emit(n as string, p), [name, payload] as const);

/** Lets the page finish what an event started: two display refreshes. */
const twoFrames = (page: Page) =>
  page.evaluate(() => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))));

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
    ['main', 'sender', ['光影匣 Mirabeam', '已连接 · 主窗品牌']],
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
    expect(names).not.toContain('get_config');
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

    // The settings view shows the logo, an image file that the policy must let through.
    await page.getByTitle('设置').click();
    await expectView(page, 'settings');
    const logo = page.locator('img.about-logo');
    await page.waitForFunction(() => {
      const img = document.querySelector<HTMLImageElement>('img.about-logo');
      return img?.complete && img.naturalWidth > 0;
    });
    expect(await logo.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBeGreaterThan(0);

    expect(await page.evaluate(() => window.__violations)).toEqual([]);
  });

  it.each([
    'Command get_config not found',
    '投屏已在进行中',
    'invalid args `port` for command `start_cast_manual`: 70000 is out of range',
  ])('shows the failure text %j of a rejected command', async (text) => {
    const { page } = await openWindow({ label: 'main', replies: { ...shellReplies, get_config: { error: text } } });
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
      'receiver',
      [
        ['cast-stopped', event('cast-stopped'), 'receiver'],
        ['tray action open_settings', event('tray-action', 'open_settings'), 'settings'],
        ['cast-started', event('cast-started', '10.0.0.7'), 'sender'],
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
    await page.getByText('版本 v9.8.7', { exact: true }).waitFor({ state: 'visible' });
  });
});
