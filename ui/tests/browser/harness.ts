// What every page test needs: the built user interface (ui/dist) served from 127.0.0.1 with
// a scripted stand-in for the shell's web channel in place of qwebchannel.js, one headless
// Chromium for the file, and windows opened like the shell's.
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll } from 'vitest';
import { serveDirectory, type StaticServer } from './static-server';

const CHROMIUM = process.env.MIRABEAM_CHROMIUM ?? '/usr/bin/chromium';
const DIST = fileURLToPath(new URL('../../dist/', import.meta.url));
const STANDIN = fileURLToPath(new URL('./qwebchannel-standin.js', import.meta.url));

export type Reply = { ok: unknown } | { error: string } | { pending: true };
export interface Scenario {
  label: string;
  version?: string;
  /** One answer per command or service name, or a list of answers given one per call. */
  replies?: Record<string, Reply | Reply[]>;
}

declare global {
  interface Window {
    __scenario?: Scenario;
    __violations: string[];
    __requests: Array<{ kind: string; name: string; args: unknown }>;
    __emit(name: string, payload?: unknown): void;
    __answer(name: string, answer: Reply): void;
    __setReply(name: string, answer: Reply | Reply[]): void;
    qt?: unknown;
  }
}

export const config = (brandName: string, locale = 'zh-CN') => ({
  general: { locale, theme: 'dark', auto_start: false, hotkey_start: 'Ctrl+Shift+C', hotkey_stop: 'Ctrl+Shift+X' },
  cast: { quality: 'auto', fps: 30, bitrate: 0, jitter_buffer_ms: 50, resolution: '1080p' },
  vrn: { enabled: false, manual_ips: [] as string[] },
  oem: { brand_name: brandName, brand_logo_path: '', brand_color: '#22D3EE' },
});

/** Both windows' usual answers. */
export const shellReplies: Record<string, Reply> = {
  get_config: { ok: config('主窗品牌') },
  get_settings: { ok: config('接收品牌') },
  get_cast_status: { ok: { active: false, target_device: null, mode: 'idle', frame_count: 0, receivers: [], frames_unchanged: 0, frames_too_large: 0, capture_problem: null, capture_error: null } },
  get_receiver_status: { ok: false },
  get_receiver_stats: { ok: { frames_received: 0, frames_incomplete: 0, frames_rebuilt: 0, datagrams_lost: 0 } },
  discover_devices: { ok: null },
  get_discovered_devices: { ok: [] },
  get_monitors: { ok: [{ index: 0, x: 0, y: 0, width: 1920, height: 1080 }] },
  'app.version': { ok: '9.8.7' },
  'window.fullscreen': { ok: null },
  get_remote_control: { ok: { state: 'idle', code: null, reason: null } },
  get_control_session: { ok: null },
};

let server: StaticServer;
let context: BrowserContext;
let profile: string;
const pages: Page[] = [];

/** Starts the server and the browser for the calling test file, and closes them after it. */
export function usePageHarness(): void {
  beforeAll(async () => {
    if (!existsSync(join(DIST, 'index.html'))) throw new Error(`${DIST}index.html is missing: run "npm run build" first`);
    server = await serveDirectory(DIST, { '/qwebchannel.js': STANDIN });
    profile = await mkdtemp(join(tmpdir(), 'mirabeam-ui-chromium-'));
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: [
        ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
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
}

export interface OpenWindow {
  page: Page;
  console: string[];
}

/** Loads the page like a window of the shell (or, with no scenario, like a plain browser tab). */
export async function openWindow(scenario: Scenario | null): Promise<OpenWindow> {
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

export const emit = (page: Page, name: string, payload: unknown = null) =>
  page.evaluate(([n, p]) => window.__emit(n as string, p), [name, payload] as const);

/** Lets the page finish what an event started: two display refreshes. */
export const twoFrames = (page: Page) =>
  page.evaluate(() => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))));

/** The requests the page has made so far, optionally only those of one name. */
export const requests = (page: Page, name?: string) =>
  page.evaluate((n) => window.__requests.filter((r) => n === undefined || r.name === n), name);
