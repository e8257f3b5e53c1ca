// The real application in a Wayland session, as a program without Wayland windows runs
// there (its windows on the desktop's X server, here an Xvfb of its own): its screen comes
// through the desktop portal's screen cast, so a cast started with the view's buttons
// reaches host C with the desktop's picture. When the desktop refuses to share the screen,
// the sender view says so in words; the settings say that global hotkeys are unavailable on
// this desktop. The suite saves pictures of both for the documentation.
//
// The desktop is tests/e2e/wayland_session.py's headless sway, through
// harness/wayland_desktop.py; it and A run in hosts of a private network, C is
// mirabeam-headless.
import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { executable, makeHome } from './harness/app.mjs';
import { startXvfb } from './harness/display.mjs';
import { windowShot } from './harness/image.mjs';
import { NetLab } from './harness/netlab.mjs';
import { start, stopAll } from './harness/processes.mjs';
import { MAIN_TITLE } from './harness/suite.mjs';
import { waitFor, within } from './harness/wait.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const SHOTS = process.env.MIRABEAM_SCREENSHOTS ?? join(dirname(dirname(executable())), 'screenshots');
const HEADLESS = process.env.MIRABEAM_HEADLESS_EXE ?? join(dirname(executable()), 'mirabeam-headless');
/** The desktop's picture: bands of these colours, left to right. */
const BANDS = ['204,51,51', '51,204,51', '51,51,204', '240,240,240'];

const button = (page, text) => page.page.locator(`button:text-is(${JSON.stringify(text)})`);
const hasText = (page, text) => page.evaluate((t) => document.body.innerText.includes(t), text);

/** The Wayland desktop, answering one command at a time. */
async function startDesktop() {
  const desktop = start('/usr/bin/python3', [join(here, 'harness', 'wayland_desktop.py'), ...BANDS], {
    stdio: ['pipe', 'pipe', 'pipe'],
    name: 'the Wayland desktop',
  });
  const lines = createInterface({ input: desktop.child.stdout })[Symbol.asyncIterator]();
  const next = async (what) => {
    const { value, done } = await within(what, lines.next(), 60_000);
    if (done) throw new Error(`the Wayland desktop ended: ${desktop.stderr}`);
    return value;
  };
  const env = JSON.parse(await next('the Wayland desktop to start'));
  return {
    env,
    async command(line) {
      desktop.child.stdin.write(`${line}\n`);
      assert.equal(await next(`the desktop to do "${line}"`), 'ok');
    },
    stop: () => desktop.stop(),
  };
}

describe('the application in a Wayland session', () => {
  let lab;
  let display;
  let desktop;
  let app;
  let a; // A's main window
  const homes = {};
  let c;

  const framesOnC = () => (c.stdout.match(/"event":"receiver-frame"/g) ?? []).length;

  before(async () => {
    lab = await NetLab.create(['a', 'c']);
    desktop = await startDesktop();
    display = await startXvfb({ width: 1280, height: 800 });
    homes.a = await makeHome();
    app = await lab.launchApp('a', { display, home: homes.a, env: desktop.env });
    homes.c = await makeHome();
    c = lab.start('c', HEADLESS, [], {
      stdio: ['pipe', 'pipe', 'pipe'],
      env: { ...process.env, HOME: homes.c.root, XDG_CONFIG_HOME: homes.c.config, XDG_DATA_HOME: homes.c.data, NO_COLOR: '1' },
    });
    c.child.stdin.write('{"id":1,"cmd":"start_receiver","args":{}}\n');
    await waitFor('C to start its receiver', () => /"id":1,"ok":null/.test(c.stdout));
    ({ main: a } = await app.connect());
  });

  after(async () => {
    await app?.stop();
    await desktop?.stop();
    await stopAll();
    await display?.stop();
    await lab?.close();
    for (const home of Object.values(homes)) await home.remove();
  });

  it("casts the desktop's screen to C with the view's buttons", async () => {
    await waitFor('A to list C', () => hasText(a, `${lab.address('c')}:20000`));
    await a.page.locator(`text="${lab.address('c')}:20000"`).click();
    await button(a, '投屏到 "Mirabeam Receiver"').click();
    await waitFor('the stop button', () => button(a, '■ 停止投屏').isVisible());
    await waitFor('frames on C', () => framesOnC() > 3);
    await waitFor('the counters of the cast', () => hasText(a, '已发送'));
    assert.equal(await a.page.locator('.cast-problem').count(), 0, 'no trouble shown');
    // (wayland_cast checks the picture itself, pixel by pixel.)
    const { ok } = await a.invoke('get_cast_status');
    assert.equal(ok.capture_problem, null);
    await button(a, '■ 停止投屏').click();
    await waitFor('the cast to stop', () => button(a, '投屏到 "Mirabeam Receiver"').isVisible());
  });

  it('says in words that the desktop refused to share the screen', async () => {
    // A desktop that asks and a user who declines: no permission kept from before.
    await rm(join(homes.a.config, 'com.velmora.mirabeam', 'screencast-restore-token'), { force: true });
    await desktop.command('refuse');
    const before = framesOnC();
    await button(a, '投屏到 "Mirabeam Receiver"').click();
    await waitFor('the refusal explained', () => hasText(a, '屏幕共享被拒绝'));
    assert.equal(framesOnC(), before, 'nothing reaches C');
    const mainWindow = await app.xWindow(MAIN_TITLE);
    await (await windowShot(display, mainWindow.id)).save(join(SHOTS, 'wayland-refused.png'));
    await button(a, '■ 停止投屏').click();
    await waitFor('the cast to stop', () => button(a, '投屏到 "Mirabeam Receiver"').isVisible());
    assert.equal(await a.page.locator('.cast-problem').count(), 0, 'the explanation goes with the cast');
  });

  it('tells in the settings that global hotkeys are unavailable on this desktop', async () => {
    await a.page.locator('[title="设置"]').click();
    await waitFor('the hotkey line', () => hasText(a, '全局热键在此桌面上无法使用'));
    const mainWindow = await app.xWindow(MAIN_TITLE);
    await (await windowShot(display, mainWindow.id)).save(join(SHOTS, 'wayland-hotkeys.png'));
    await button(a, '← 返回').click();
  });
});
