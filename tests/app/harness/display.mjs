// A private X screen (Xvfb) per test, optionally with a window manager and a tray, and the
// X11 tools that look at it the way a user would: which windows are shown, where, how big.
import { execFile } from 'node:child_process';
import { start, check, run } from './processes.mjs';
import { fatal, waitFor, within } from './wait.mjs';

/** Starts Xvfb on a free display number (it picks one and tells it through -displayfd). */
export async function startXvfb({ width = 1920, height = 1080 } = {}) {
  const server = start(
    'Xvfb',
    ['-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset', '-displayfd', '3'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'], name: 'Xvfb' },
  );
  let said = '';
  const number = await within(
    'Xvfb to name its display',
    new Promise((resolve, reject) => {
      server.child.stdio[3].setEncoding('utf8').on('data', (text) => {
        said += text;
        if (said.includes('\n')) resolve(said.trim());
      });
      server.exited.then(({ code }) => reject(new Error(`Xvfb ended with status ${code}: ${server.stderr}`)));
    }),
  );
  const display = new Display(`:${number}`, server);
  await waitFor('the X screen to answer', () => display.tool('xwininfo', ['-root']).then(() => true));
  return display;
}

/** One parsed line of `xwininfo -tree`, with its children. */
function parseTree(text) {
  const line = /^(\s*)(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \((?:"([^"]*)" "([^"]*)")?\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)/;
  const root = { id: 'root', children: [], indent: -1 };
  const stack = [root];
  for (const raw of text.split('\n')) {
    const m = line.exec(raw);
    if (!m) continue;
    const node = {
      id: m[2],
      name: m[3] ?? null,
      instance: m[4] ?? null,
      className: m[5] ?? null,
      width: Number(m[6]),
      height: Number(m[7]),
      x: Number(m[10]),
      y: Number(m[11]),
      indent: m[1].length,
      children: [],
    };
    while (stack.length > 1 && stack[stack.length - 1].indent >= node.indent) stack.pop();
    node.parent = stack[stack.length - 1];
    node.parent.children.push(node);
    stack.push(node);
  }
  return root;
}

function* walk(node) {
  for (const child of node.children) {
    yield child;
    yield* walk(child);
  }
}

export class Display {
  constructor(name, server) {
    this.name = name;
    this.server = server;
  }

  env(extra = {}) {
    // The X tools print window names in the locale's character set: UTF-8 whatever the
    // user running the tests has chosen.
    return { ...process.env, DISPLAY: this.name, LC_ALL: 'C.UTF-8', ...extra };
  }

  /** Runs an X11 tool against this display; resolves with its output. */
  tool(command, args) {
    return check(command, args, { env: this.env() });
  }

  /** Every window of the screen as a tree ({id, name, className, width, height, x, y, children}). */
  async tree() {
    return parseTree(await this.tool('xwininfo', ['-root', '-tree']));
  }

  /** All windows, depth first. */
  async windows() {
    return [...walk(await this.tree())];
  }

  /** The window whose title is exactly `name`, or undefined. */
  async windowNamed(name) {
    return (await this.windows()).find((window) => window.name === name);
  }

  /** What `xwininfo -id` says: {mapState, x, y, width, height}. */
  async info(id) {
    const text = await this.tool('xwininfo', id === 'root' ? ['-root'] : ['-id', id]);
    const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(text)[1]);
    return {
      mapState: /Map State:\s+(\w+)/.exec(text)[1],
      x: number('Absolute upper-left X'),
      y: number('Absolute upper-left Y'),
      width: number('Width'),
      height: number('Height'),
    };
  }

  /** Whether the window is shown; a window that no longer exists is not. */
  async viewable(id) {
    try {
      return (await this.info(id)).mapState === 'IsViewable';
    } catch (error) {
      if (/BadWindow|BadDrawable|No such window/.test(error.message)) return false;
      throw error;
    }
  }

  /** The size of the screen, as the root window reports it. */
  async screen() {
    const { width, height } = await this.info('root');
    return { width, height };
  }

  /** A property of a window as `xprop` prints it (text after "="), or null when unset. */
  async property(id, name) {
    const text = await this.tool('xprop', ['-id', id, name]);
    const m = /=\s*(.*)$/m.exec(text);
    return m ? m[1].trim() : null;
  }

  /** The colour of one pixel of a window as "#rrggbb", read from an `xwd` dump of it. */
  async pixel(id, x, y) {
    const dump = await new Promise((resolve, reject) => {
      execFile('xwd', ['-id', id, '-silent'], { env: this.env(), encoding: 'buffer', maxBuffer: 64 << 20 }, (error, out) =>
        error ? reject(error) : resolve(out),
      );
    });
    // XWD header: 25 big-endian 32-bit fields, then the window name, then the colour map.
    const field = (index) => dump.readUInt32BE(index * 4);
    const [headerSize, format, bitsPerPixel, bytesPerLine, byteOrder] = [field(0), field(2), field(11), field(12), field(7)];
    const [redMask, greenMask, blueMask, colours] = [field(14), field(15), field(16), field(19)];
    if (format !== 2 || bitsPerPixel !== 32) throw new Error(`unexpected xwd image: format ${format}, ${bitsPerPixel} bits`);
    const offset = headerSize + colours * 12 + y * bytesPerLine + x * 4;
    const value = byteOrder === 0 ? dump.readUInt32LE(offset) : dump.readUInt32BE(offset);
    const channel = (mask) => {
      let shift = 0;
      while (mask && !((mask >>> shift) & 1)) shift += 1;
      return (value & mask) >>> shift;
    };
    return `#${[redMask, greenMask, blueMask].map((mask) => channel(mask).toString(16).padStart(2, '0')).join('')}`;
  }

  xdotool(...args) {
    return this.tool('xdotool', args);
  }

  /** Starts openbox and waits until it manages the screen. */
  async startWindowManager(home) {
    const wm = start('openbox', ['--sm-disable'], { env: this.env({ HOME: home }), name: 'openbox' });
    await waitFor('the window manager to take the screen', async () => {
      if (!wm.running()) throw fatal(`openbox ended: ${wm.stderr}`);
      const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: this.env() });
      return /window id #/.test(stdout);
    });
    return wm;
  }

  /**
   * Starts trayer, an XEmbed system tray, as a panel at the top right of the screen and
   * waits for its panel. Resolves with {process, panel()}.
   */
  async startTray() {
    const tray = start(
      'trayer',
      ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '32', '--expand', 'false',
        '--SetDockType', 'false', '--SetPartialStrut', 'false', '--transparent', 'false'],
      { env: this.env(), name: 'trayer' },
    );
    const panel = () =>
      this.windows().then((all) => all.find((w) => w.name === 'panel' && w.className === 'trayer'));
    await waitFor('the tray panel', async () => {
      if (!tray.running()) throw fatal(`trayer ended: ${tray.stderr}`);
      return panel();
    });
    return { process: tray, panel };
  }

  async stop() {
    await this.server.stop();
  }
}
