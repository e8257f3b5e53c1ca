// The two windows of the real application on a bare X screen (no window manager): what they
// show, the security policy of their pages, commands and events through the page's own bridge
// code, the close rule of the main window and the full-screen receiver window.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { before, describe, it } from 'node:test';
import { ENTRY_URL } from './harness/app.mjs';
import { MAIN_TITLE, RECEIVER_TITLE, appSuite } from './harness/suite.mjs';
import { waitFor } from './harness/wait.mjs';

const MAKER_ORIGIN = 'https://www.velmora.example';

/** A 64x48 JPEG of one grey, made by cjpeg. */
const smallJpeg = () => {
  const ppm = Buffer.concat([Buffer.from('P6\n64 48\n255\n'), Buffer.alloc(64 * 48 * 3, 0x80)]);
  return execFileSync('cjpeg', ['-quality', '90'], { input: ppm });
};

describe('the windows of the application on a screen without a window manager', () => {
  let display;
  let app;
  let main;
  let receiver;

  const suite = appSuite({ screen: { width: 1920, height: 1080 } });
  before(() => ({ display, app, main, receiver } = suite));

  it('shows the main window, 520 × 640 and centred, and keeps the receiver window hidden', async () => {
    const screen = await display.screen();
    const mainWindow = await app.xWindow(MAIN_TITLE);
    const shown = await display.info(mainWindow.id);
    assert.equal(shown.mapState, 'IsViewable');
    assert.deepEqual([shown.width, shown.height], [520, 640]);
    const margins = {
      left: shown.x,
      right: screen.width - shown.x - shown.width,
      top: shown.y,
      bottom: screen.height - shown.y - shown.height,
    };
    assert.ok(Math.abs(margins.left - margins.right) <= 1, `centred across: ${JSON.stringify(margins)}`);
    assert.ok(Math.abs(margins.top - margins.bottom) <= 1, `centred down: ${JSON.stringify(margins)}`);

    const receiverWindow = await app.display.windowNamed(RECEIVER_TITLE);
    if (receiverWindow) assert.notEqual((await display.info(receiverWindow.id)).mapState, 'IsViewable');
  });

  it('loads the entry page in both windows under the content-security policy', async () => {
    for (const page of [main, receiver]) {
      assert.equal(page.page.url(), ENTRY_URL, `${page.label} window`);
      const policy = await page.evaluate(() =>
        [...document.querySelectorAll('meta[http-equiv="Content-Security-Policy"]')].map((meta) => meta.content),
      );
      assert.equal(policy.length, 1, `one policy in the ${page.label} window`);
      const directives = Object.fromEntries(
        policy[0]
          .split(';')
          .map((part) => part.trim().split(/\s+/))
          .filter((words) => words[0])
          .map(([name, ...sources]) => [name, sources]),
      );
      assert.deepEqual(directives['default-src'], ["'self'"]);
      assert.deepEqual(directives['style-src'], ["'self'", "'unsafe-inline'"]);
      for (const source of ["'self'", 'data:', 'mirabeam:']) assert.ok(directives['img-src'].includes(source), source);
      for (const source of ["'self'", 'mirabeam:', MAKER_ORIGIN])
        assert.ok(directives['connect-src'].includes(source), source);
      assert.ok(!('script-src' in directives), 'scripts fall back to default-src');
      // The interface itself has rendered.
      assert.ok(await page.evaluate(() => document.getElementById('app').childElementCount > 0));
    }
  });

  it('raised no content-security violation while the pages loaded', () => {
    assert.doesNotMatch(app.stderr, /Content Security Policy|Refused to/);
  });

  // What the policy lets a page do, tried in both pages: [what, attempt, allowed, directive].
  const attempts = [
    ['an inline script', 'inline-script', false, 'script-src-elem'],
    ['eval', 'eval', false, 'script-src'],
    ['a request to another origin', 'fetch', false, 'connect-src'],
    ['an image from another origin', 'remote-image', false, 'img-src'],
    ['an image from a data: address', 'data-image', true, null],
    ['an inline style', 'inline-style', true, null],
  ];

  for (const [what, attempt, allowed, directive] of attempts) {
    it(`${allowed ? 'allows' : 'blocks'} ${what} in both windows`, async () => {
      for (const page of [main, receiver]) {
        const outcome = await page.evaluate(async (kind) => {
          const violations = [];
          const record = (event) => violations.push(event.effectiveDirective);
          document.addEventListener('securitypolicyviolation', record);
          let done = false;
          try {
            if (kind === 'inline-script') {
              globalThis.__inlineRan = false;
              const script = document.createElement('script');
              script.textContent = 'globalThis.__inlineRan = true';
              document.head.append(script);
              done = globalThis.__inlineRan;
            } else if (kind === 'eval') {
              // From a task of the page's own: the debugger's evaluation is exempt from the policy.
              done = await new Promise((resolve) =>
                setTimeout(() => {
                  try {
                    resolve((0, eval)('1 + 1') === 2);
                  } catch {
                    resolve(false);
                  }
                }, 0),
              );
            } else if (kind === 'fetch') {
              done = await fetch('http://127.0.0.1:9/').then(() => true, () => false);
            } else if (kind === 'remote-image' || kind === 'data-image') {
              const image = new Image();
              done = await new Promise((resolve) => {
                image.onload = () => resolve(true);
                image.onerror = () => resolve(false);
                image.src =
                  kind === 'data-image'
                    ? 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7'
                    : 'http://127.0.0.1:9/pixel.png';
              });
            } else if (kind === 'inline-style') {
              const probe = document.createElement('div');
              probe.setAttribute('style', 'width: 37px');
              document.body.append(probe);
              done = probe.getBoundingClientRect().width === 37;
              probe.remove();
            }
            // Violation events are queued as tasks; give them one turn of the event loop.
            await new Promise((resolve) => setTimeout(resolve, 0));
          } finally {
            document.removeEventListener('securitypolicyviolation', record);
          }
          return { done, violations };
        }, attempt);
        assert.equal(outcome.done, allowed, `${what} in the ${page.label} window`);
        if (directive) assert.ok(outcome.violations.includes(directive), `${page.label}: ${outcome.violations}`);
        else assert.deepEqual(outcome.violations, []);
      }
    });
  }

  it('reports the violations of the attempts above where none appeared at load', async () => {
    // The same channel the load was checked on: page errors go to the application's stderr.
    await waitFor('both inline-script violations on stderr', () =>
      (app.stderr.match(/page error: Refused to execute inline script/g) ?? []).length >= 2,
    );
  });

  // Commands through the bridge: [command, arguments, expected outcome].
  const commands = [
    ['get_Config', {}, { error: 'Command get_Config not found' }],
    ['get_confi', {}, { error: 'Command get_confi not found' }],
    ['save_settings', {}, { error: 'command save_settings missing required key config' }],
    ['get_receiver_status', {}, { ok: false }],
    ['is_portable', {}, { ok: false }],
    ['stop_cast', {}, { ok: null }],
  ];

  for (const [command, args, expected] of commands) {
    it(`invoke("${command}") ${expected.error ? 'rejects with the failure text' : 'resolves'} in both windows`, async () => {
      for (const page of [main, receiver]) assert.deepEqual(await page.invoke(command, args), expected, page.label);
    });
  }

  it('invoke("get_config") resolves with the configuration in force in both windows', async () => {
    const fromMain = await main.invoke('get_config');
    assert.ok(fromMain.ok, JSON.stringify(fromMain));
    assert.deepEqual(Object.keys(fromMain.ok), ['general', 'cast', 'vrn', 'oem']);
    assert.deepEqual(await receiver.invoke('get_config'), fromMain);
  });

  it('rejects an argument of the wrong type with the argument failure text', async () => {
    const outcome = await main.invoke('start_cast_manual', { ip: '127.0.0.1', port: 70000 });
    assert.match(outcome.error ?? '', /^invalid args `port` for command `start_cast_manual`: ./);
    assert.deepEqual(await main.invoke('get_cast_status').then((status) => status.ok.active), false);
  });

  it("answers a service's bad arguments with the texts of a command's", async () => {
    const outcome = await main.service('setFullscreen', 'yes');
    assert.match(
      outcome.error ?? '',
      /^invalid args `fullscreen` for command `window.fullscreen`: invalid type: .*, expected a boolean$/,
    );
  });

  it('delivers the events of every save to both windows and gives the windows the saved theme', async () => {
    const { ok: config } = await main.invoke('get_config');
    const variant = async (title) => display.property((await app.xWindow(title)).id, '_GTK_THEME_VARIANT');
    assert.equal(await variant(MAIN_TITLE), config.general.theme === 'dark' ? '"dark"' : '"light"');

    // Saved from either window: [theme, saved by].
    const saves = [
      ['light', receiver],
      ['dark', main],
      ['light', main],
    ];
    for (const [index, [theme, from]] of saves.entries()) {
      const saved = structuredClone(config);
      saved.general.theme = theme;
      assert.deepEqual(await from.invoke('save_settings', { config: saved }), { ok: null });
      for (const page of [main, receiver]) {
        const themes = await page.waitForEvents('theme-changed', index + 1);
        assert.equal(themes.at(-1), theme, page.label);
        const configs = await page.waitForEvents('settings-saved', index + 1);
        assert.deepEqual(configs.at(-1), saved, page.label);
      }
      for (const title of [MAIN_TITLE, RECEIVER_TITLE])
        await waitFor(`the ${theme} theme on "${title}"`, async () => (await variant(title)) === `"${theme}"`);
      assert.deepEqual(await main.invoke('get_config'), { ok: saved });
    }
  });

  it('hides the main window when it is closed; the process and both pages live on', async () => {
    const mainWindow = await app.xWindow(MAIN_TITLE);
    assert.deepEqual(await main.service('close'), { ok: null });
    await waitFor('the main window to be hidden', async () => !(await display.viewable(mainWindow.id)));
    assert.ok(app.running(), 'the application still runs');
    assert.deepEqual(await receiver.invoke('get_receiver_status'), { ok: false });
    assert.deepEqual(await main.invoke('get_receiver_status'), { ok: false });
  });

  it('shows the receiver window over the whole screen on start_receiver and hides it on stop_receiver', async () => {
    const screen = await display.screen();
    assert.deepEqual(await main.invoke('start_receiver'), { ok: null });
    for (const page of [main, receiver]) await page.waitForEvents('receiver-started');
    const receiverWindow = await app.xWindow(RECEIVER_TITLE);
    const shown = await waitFor('the receiver window to cover the screen', async () => {
      const info = await display.info(receiverWindow.id);
      return info.mapState === 'IsViewable' && info.width === screen.width && info.height === screen.height
        ? info
        : null;
    });
    assert.deepEqual([shown.x, shown.y], [0, 0]);
    assert.deepEqual(await receiver.invoke('get_receiver_status'), { ok: true });

    assert.deepEqual(await main.invoke('stop_receiver'), { ok: null });
    for (const page of [main, receiver]) await page.waitForEvents('receiver-stopped');
    await waitFor('the receiver window to be hidden', async () => !(await display.viewable(receiverWindow.id)));
    assert.deepEqual(await receiver.invoke('get_receiver_status'), { ok: false });
    assert.ok(app.running());
  });

  it('keeps the order in which events were emitted: no frame reaches a page after "receiver-stopped"', async () => {
    assert.deepEqual(await main.invoke('start_receiver'), { ok: null });
    await receiver.waitForEvents('receiver-started', 2);

    // A peer sends one small JPEG to the media port as fast as it can, and goes on until well
    // after the stop; the receiver window paints them and tells the pages of each one.
    const payload = smallJpeg();
    const socket = createSocket('udp4');
    let sending = true;
    let number = 0;
    const blast = () => {
      if (!sending) return;
      for (let i = 0; i < 8; i++) {
        const datagram = Buffer.alloc(8 + payload.length);
        datagram.writeUInt32BE(number++, 0);
        datagram.writeUInt32BE(payload.length, 4);
        payload.copy(datagram, 8);
        socket.send(datagram, 20000, '127.0.0.1');
      }
      setImmediate(blast);
    };
    blast();
    try {
      await receiver.waitForEvents('receiver-frame', 50);
      assert.deepEqual(await main.invoke('stop_receiver'), { ok: null });
      await new Promise((resolve) => setTimeout(resolve, 500));
    } finally {
      sending = false;
      socket.close();
    }

    for (const page of [main, receiver]) {
      const names = (await page.events()).map((event) => event.name);
      const stopped = names.lastIndexOf('receiver-stopped');
      assert.ok(names.slice(0, stopped).includes('receiver-frame'), `${page.label} got frames before the stop`);
      assert.deepEqual(
        names.slice(stopped + 1).filter((name) => name === 'receiver-frame'),
        [],
        `${page.label}: frames after "receiver-stopped"`,
      );
    }
    assert.equal((await receiver.events('receiver-frame')).at(-1).payload, payload.length);
  });
});
