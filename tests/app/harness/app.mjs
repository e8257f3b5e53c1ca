// The real Mirabeam desktop application on a test display, with its own home directory,
// and the pages of its two windows as Playwright sees them through the remote-debugging port.
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { startCdpAdapter } from './cdp-adapter.mjs';
import { pageBridgeScript } from './page-bridge.mjs';
import { start, stopAll } from './processes.mjs';
import { PATIENCE_MS, fatal, waitFor, within } from './wait.mjs';

export const ENTRY_URL = 'mirabeam://app/index.html';

export function executable() {
  const exe = process.env.MIRABEAM_EXE;
  if (!exe) throw new Error('MIRABEAM_EXE must name the built mirabeam executable (ctest sets it)');
  return exe;
}

/** A fresh home for one application: HOME and the XDG directories below it. */
export async function makeHome() {
  const root = await mkdtemp(join(tmpdir(), 'mirabeam-app-test-'));
  const home = {
    root,
    config: join(root, '.config'),
    data: join(root, '.local', 'share'),
    cache: join(root, '.cache'),
    runtime: join(root, 'runtime'),
  };
  home.configFile = join(home.config, 'com.velmora.mirabeam', 'config.json');
  home.logFile = join(home.data, 'com.velmora.mirabeam', 'logs', 'mirabeam.log');
  await mkdir(home.runtime, { mode: 0o700 });
  home.remove = () => rm(root, { recursive: true, force: true });
  return home;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/**
 * Starts the application on `display`. `bus` is the session bus address it gets
 * ("disabled:" keeps it off every bus). `debug` opens the remote-debugging port.
 * Extra environment entries in `env` win over the defaults.
 */
export async function launchApp({ display, home, bus = 'disabled:', debug = true, env = {} }) {
  const port = debug ? await freePort() : null;
  const environment = appEnvironment({ display, home, bus, debugAddress: debug ? `127.0.0.1:${port}` : null, env });
  const proc = start(executable(), [], { env: environment, cwd: home.root, name: 'mirabeam' });
  return new App(proc, port, display, home);
}

/**
 * The environment of an application under test: its screen, its home, its session bus,
 * its remote-debugging address (none: closed), and `env` over all that.
 */
export function appEnvironment({ display, home, bus = 'disabled:', debugAddress = null, env = {} }) {
  const environment = {
    ...process.env,
    DISPLAY: display.name,
    HOME: home.root,
    XDG_CONFIG_HOME: home.config,
    XDG_DATA_HOME: home.data,
    XDG_CACHE_HOME: home.cache,
    XDG_RUNTIME_DIR: home.runtime,
    DBUS_SESSION_BUS_ADDRESS: bus,
    NO_COLOR: '1',
    ...(process.getuid?.() === 0 ? { QTWEBENGINE_DISABLE_SANDBOX: '1' } : {}),
    ...(debugAddress ? { QTWEBENGINE_REMOTE_DEBUGGING: debugAddress } : {}),
    ...env,
  };
  delete environment.QT_QPA_PLATFORM;
  return environment;
}

/** Ends what a suite started: the application, every helper program, the screen, the home. */
export async function shutDown({ app, display, home }) {
  await app?.stop();
  await stopAll();
  await display?.stop();
  await home?.remove();
}

export class App {
  constructor(proc, port, display, home) {
    this.process = proc;
    this.port = port;
    this.display = display;
    this.home = home;
    this.browser = null;
    this.adapter = null;
  }

  get stderr() {
    return this.process.stderr;
  }

  running() {
    return this.process.running();
  }

  /** How the process ended, in words. */
  async ending() {
    const { code, signal, error } = await this.process.exited;
    return error ? `could not start: ${error.message}` : signal ? `signal ${signal}` : `status ${code}`;
  }

  /** Resolves with {code, signal} once the process has ended. */
  waitForExit(timeout = PATIENCE_MS) {
    return within('the application to end', this.process.exited, timeout);
  }

  /**
   * Connects Playwright to the application and waits for both windows' pages to be loaded
   * and connected to the core. Resolves with {main, receiver}, each a WindowPage.
   */
  async connect() {
    const version = await waitFor('the remote-debugging port', async () => {
      if (!this.running()) throw fatal(`the application ended early (${await this.ending()}): ${this.stderr}`);
      const response = await fetch(`http://127.0.0.1:${this.port}/json/version`);
      return response.ok ? response.json() : null;
    });
    this.adapter = await startCdpAdapter(version.webSocketDebuggerUrl);
    this.browser = await chromium.connectOverCDP(this.adapter.endpoint);
    const context = this.browser.contexts()[0];
    const pages = await waitFor('the pages of both windows', () => {
      const found = context.pages().filter((page) => page.url() === ENTRY_URL);
      return found.length === 2 ? found : null;
    });
    const script = await pageBridgeScript();
    const windows = {};
    for (const page of pages) {
      await waitFor('the page to load its web channel client', () =>
        page.evaluate(
          () =>
            document.readyState === 'complete' &&
            typeof QWebChannel === 'function' &&
            typeof qt?.webChannelTransport?.onmessage === 'function',
        ),
      );
      const label = await within('the test client to connect', page.evaluate(script));
      windows[label] = new WindowPage(page, label);
    }
    if (!windows.main || !windows.receiver)
      throw new Error(`expected the windows "main" and "receiver", found ${Object.keys(windows).join(', ')}`);
    this.windows = windows;
    return windows;
  }

  /** The X window of the application titled `title`. */
  async xWindow(title) {
    return waitFor(`the X window "${title}"`, () => this.display.windowNamed(title));
  }

  /** Ends the application (if it still runs) and the connection to it. */
  async stop() {
    await this.browser?.close().catch(() => {});
    await this.adapter?.close();
    this.browser = null;
    this.adapter = null;
    await this.process.stop();
  }
}

/** The page of one window, with the user interface's bridge running in it. */
export class WindowPage {
  constructor(page, label) {
    this.page = page;
    this.label = label;
  }

  /** Resolves with {ok: value} or {error: text}, as the bridge's invoke settled. */
  invoke(command, args) {
    return within(
      `${command} in the ${this.label} window`,
      this.page.evaluate(([c, a]) => globalThis.__appTest.invoke(c, a), [command, args]),
    );
  }

  /** Calls a service of the window (show, hide, focus, setFullscreen, close). */
  service(name, ...args) {
    return within(
      `${name} of the ${this.label} window`,
      this.page.evaluate(([n, a]) => globalThis.__appTest.service(n, ...a), [name, args]),
    );
  }

  /** The events this page has received so far: [{name, payload}]. */
  events(name) {
    return this.page
      .evaluate(() => globalThis.__appTest.events)
      .then((all) => (name ? all.filter((event) => event.name === name) : all));
  }

  /** Waits until the page has received `count` events called `name`; resolves with their payloads. */
  async waitForEvents(name, count = 1) {
    const seen = await waitFor(`${count} "${name}" event(s) in the ${this.label} window`, async () => {
      const events = await this.events(name);
      return events.length >= count ? events : null;
    });
    return seen.map((event) => event.payload);
  }

  evaluate(fn, arg) {
    return this.page.evaluate(fn, arg);
  }
}
