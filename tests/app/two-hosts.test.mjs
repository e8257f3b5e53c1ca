// The real application on two hosts of a private network (network namespaces on a bridge),
// each on a screen of its own, used the way a user uses it: B turns its receiver on, A finds
// B, casts its screen to it and stops; B's receiver window shows A's picture, counts frames,
// falls back to waiting and is closed with its exit button; A changes settings, saves them
// and switches to English. A third host C runs a receiver without windows, so that A finds
// two. On the way the suite saves pictures of the views (PNG) for the documentation.
//
// While A casts, B asks for control of A from its receiver window, A's user compares the
// code and allows it, B's pointer over the picture drives A's pointer and clicks A's own
// window, and A's user takes control back.
//
// Only the real buttons are clicked. The page bridge is used to wait and read, and once to
// stand in for a peer that asks for control (the core takes such a request only as a command).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { hostname } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { executable, makeHome } from './harness/app.mjs';
import { startXvfb } from './harness/display.mjs';
import { colourDistance, rgb, screenshot, windowShot } from './harness/image.mjs';
import { NetLab } from './harness/netlab.mjs';
import { stopAll } from './harness/processes.mjs';
import { MAIN_TITLE, RECEIVER_TITLE } from './harness/suite.mjs';
import { waitFor } from './harness/wait.mjs';

/**
 * The hosts' screens: B's is larger than A's and of the same shape, so B shows A's picture
 * scaled up by SCALE, and B's pointer over it has to be scaled back to reach A's pixels.
 */
const SCREENS = { a: { width: 1280, height: 720 }, b: { width: 1600, height: 900 } };
const SCALE = SCREENS.b.width / SCREENS.a.width;
/** Where B's screen shows a region of A's screen during the cast. */
const onB = ({ x, y, width, height }) => ({
  x: Math.round(x * SCALE),
  y: Math.round(y * SCALE),
  width: Math.round(width * SCALE),
  height: Math.round(height * SCALE),
});
/** A's desktop: this colour everywhere but where its main window covers it. */
const PATTERN = '#3a7bd5';
/** Colours of one picture seen through JPEG and scaling stay this close, per channel. */
const TOLERANCE = 28;

const SHOTS = process.env.MIRABEAM_SCREENSHOTS ?? join(dirname(dirname(executable())), 'screenshots');
const HEADLESS = process.env.MIRABEAM_HEADLESS_EXE ?? join(dirname(executable()), 'mirabeam-headless');

/** The button whose whole text is `text`. */
const button = (page, text) => page.page.locator(`button:text-is(${JSON.stringify(text)})`);

/** The control that the label with the text `text` names. */
async function labelled(page, text) {
  const id = await page.page.locator(`label:text-is(${JSON.stringify(text)})`).getAttribute('for');
  return page.page.locator(`[id=${JSON.stringify(id)}]`);
}

/** "N 帧 · M FPS" from the receiver's status bar as {frames, fps}, or null while it is not shown. */
async function counter(page) {
  const text = await page.evaluate(() => document.querySelector('.receiver-status')?.textContent ?? '');
  const m = /(\d+) 帧 · (\d+) FPS/.exec(text);
  return m ? { frames: Number(m[1]), fps: Number(m[2]) } : null;
}

/** The contrast ratio of two colours given as [r, g, b]. */
function contrast(first, second) {
  const luminance = (colour) => {
    const [r, g, b] = colour.map((c) => {
      const v = c / 255;
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [high, low] = [luminance(first), luminance(second)].sort((x, y) => y - x);
  return (high + 0.05) / (low + 0.05);
}

const hasText = (page, text) => page.evaluate((t) => document.body.innerText.includes(t), text);

/** Where the X pointer of `display` is, as {x, y}. */
async function pointer(display) {
  const m = /x:(-?\d+) y:(-?\d+)/.exec(await display.xdotool('getmouselocation'));
  return { x: Number(m[1]), y: Number(m[2]) };
}

/**
 * The receiver's picture: its box on B's page and, for a pixel of the sender's screen of size
 * `screen`, the point of B's page over it (the picture shows that screen scaled to the box).
 */
async function pictureOf(page, screen) {
  const box = await page.page.locator('canvas.receiver-picture').boundingBox();
  return {
    box,
    /** The sender's pixel under the point (x, y) of B's page. */
    desktopAt: (x, y) => ({
      x: Math.floor(((x - box.x) * screen.width) / box.width),
      y: Math.floor(((y - box.y) * screen.height) / box.height),
    }),
    /** A whole point of B's page over the middle of the sender's pixel (x, y). */
    over: (x, y) => ({
      x: Math.round(box.x + ((x + 0.5) * box.width) / screen.width),
      y: Math.round(box.y + ((y + 0.5) * box.height) / screen.height),
    }),
  };
}

describe('a cast between two hosts of a private network, as users do it', () => {
  let lab;
  const displays = {};
  const homes = {};
  const apps = {};
  let a; // A's main window
  let b; // B's main window
  let bReceiver; // B's receiver window
  /** What B's screen showed last during the cast. */
  let castPicture;

  before(async () => {
    lab = await NetLab.create(['a', 'b', 'c']);
    for (const host of ['a', 'b']) {
      displays[host] = await startXvfb(SCREENS[host]);
      homes[host] = await makeHome();
      apps[host] = await lab.launchApp(host, { display: displays[host], home: homes[host] });
    }
    await displays.a.tool('xsetroot', ['-solid', PATTERN]);

    // C: a receiver without windows, turned on through its command lines.
    homes.c = await makeHome();
    const c = lab.start('c', HEADLESS, [], {
      stdio: ['pipe', 'pipe', 'pipe'],
      env: { ...process.env, HOME: homes.c.root, XDG_CONFIG_HOME: homes.c.config, XDG_DATA_HOME: homes.c.data, NO_COLOR: '1' },
    });
    c.child.stdin.write('{"id":1,"cmd":"start_receiver","args":{}}\n');
    await waitFor('C to start its receiver', () => /"id":1,"ok":null/.test(c.stdout));

    ({ main: a } = await apps.a.connect());
    ({ main: b, receiver: bReceiver } = await apps.b.connect());
  });

  after(async () => {
    // The applications, then C and the screens, then the namespaces and the homes.
    for (const app of Object.values(apps)) await app.stop();
    await stopAll();
    await lab?.close();
    for (const home of Object.values(homes)) await home.remove();
  });

  it("B turns its receiver on: the receiver window covers B's screen and waits", async () => {
    await button(b, '▶ 本机作为接收端').click();
    const window = await apps.b.xWindow(RECEIVER_TITLE);
    await waitFor('the receiver window to cover the screen', async () => {
      const info = await displays.b.info(window.id);
      return info.mapState === 'IsViewable' && info.width === SCREENS.b.width && info.height === SCREENS.b.height;
    });
    await waitFor('the button to offer turning the receiver off', () => button(b, '■ 关闭接收端').isVisible());
    assert.ok(await hasText(bReceiver, '等待投屏...'));
    assert.equal(await counter(bReceiver), null, 'no counter before the first frame');
  });

  it('A lists B and C with their addresses and shows the cast button for B once B is chosen', async () => {
    for (const host of ['b', 'c'])
      await waitFor(`A to list ${host}`, () => hasText(a, `${lab.address(host)}:20000`));
    const listed = await a.page.locator('.device-text').allTextContents();
    assert.deepEqual(listed.sort(), ['b', 'c'].map((host) => `Mirabeam Receiver${lab.address(host)}:20000`));
    assert.ok(await button(a, '请先选择接收端').isDisabled());

    await a.page.locator(`text="${lab.address('b')}:20000"`).click();
    await waitFor('the cast button for B', () => button(a, '投屏到 "Mirabeam Receiver"').isEnabled());
    const mainWindow = await apps.a.xWindow(MAIN_TITLE);
    await (await windowShot(displays.a, mainWindow.id)).save(join(SHOTS, 'sender-view.png'));
  });

  it('A answers a control request in its dialog', async () => {
    // A peer's request, handed to A's core the only way the core takes one.
    const request = { type: 'control_request', session_id: '7f3c9a12-5e4b-4d21-9c3f-0a1b2c3d4e5f' };
    assert.deepEqual(await a.invoke('send_input_event', { event: request }), { ok: null });
    await waitFor('the request dialog', () => hasText(a, '接收端请求控制你的电脑，是否允许？'));
    assert.ok(await hasText(a, '会话: 7f3c9a12...'));
    const mainWindow = await apps.a.xWindow(MAIN_TITLE);
    await (await windowShot(displays.a, mainWindow.id)).save(join(SHOTS, 'request-dialog.png'));

    await button(a, '拒绝').click();
    const denied = await a.waitForEvents('control-denied');
    assert.deepEqual(denied, [request.session_id]);
    await waitFor('the dialog to close', async () => !(await hasText(a, '反控请求')));
  });

  it("A casts to B: B shows A's screen full size, and its counter and frame rate count up", async () => {
    await button(a, '投屏到 "Mirabeam Receiver"').click();
    await waitFor('the stop button on A', () => button(a, '■ 停止投屏').isVisible());
    await waitFor('B to show "已连接"', () => hasText(bReceiver, '已连接'));

    // Where A's desktop shows through, and a part of A's main window.
    const mainBox = await displays.a.info((await apps.a.xWindow(MAIN_TITLE)).id);
    const corner = { x: 40, y: 40, width: 200, height: 120 };
    const windowPart = { x: mainBox.x + 20, y: mainBox.y + 80, width: mainBox.width - 40, height: 200 };
    const screenA = await screenshot(displays.a);
    assert.ok(colourDistance(screenA.mean(corner), rgb(PATTERN)) <= TOLERANCE, 'the pattern on A');
    castPicture = await waitFor("B's screen to show A's picture", async () => {
      const screenB = await screenshot(displays.b);
      const same = [corner, windowPart].every(
        (region) => colourDistance(screenB.mean(onB(region)), screenA.mean(region)) <= TOLERANCE,
      );
      return same ? screenB : null;
    });

    const first = await waitFor('a frame rate above 0', async () => {
      const seen = await counter(bReceiver);
      return seen?.fps > 0 ? seen : null;
    });
    await waitFor('the counter to go on counting', async () => (await counter(bReceiver)).frames > first.frames);
    await (await screenshot(displays.b)).save(join(SHOTS, 'receiver-window.png'));
  });

  it("B's status bar stays readable over a white picture", async () => {
    await displays.a.tool('xsetroot', ['-solid', '#ffffff']);
    const bar = await bReceiver.page.locator('footer.receiver-status').boundingBox();
    const edge = { x: 0, y: Math.round(bar.y), width: 16, height: Math.round(bar.height) };
    const above = { x: 0, y: Math.round(bar.y) - 40, width: 16, height: 30 };
    await waitFor('a white picture above the bar', async () => {
      const screenB = await screenshot(displays.b);
      return colourDistance(screenB.mean(above), [255, 255, 255]) <= TOLERANCE ? screenB : null;
    });
    // The bar's backing where no text is, over the white: the palette's dimmest text must
    // read at 4.5:1 on it.
    const screenB = await screenshot(displays.b);
    const backing = screenB.mean(edge);
    assert.ok(contrast(rgb('#7f98b7'), backing) >= 4.5, `muted text on the bar's ${backing}: ${contrast(rgb('#7f98b7'), backing)}`);
    await screenB
      .crop({ x: 0, y: Math.round(bar.y) - 60, width: SCREENS.b.width, height: Math.round(bar.height) + 60 })
      .save(join(SHOTS, 'receiver-status-over-white.png'));

    await displays.a.tool('xsetroot', ['-solid', PATTERN]);
    await waitFor("A's desktop colour back on B", async () =>
      colourDistance((await screenshot(displays.b)).mean(above), rgb(PATTERN)) <= TOLERANCE,
    );
  });

  it("B asks for control of A, A's user allows it, and B's pointer over the picture drives A", async () => {
    // B's request from its status bar; both screens show one code.
    await button(bReceiver, '请求控制').click();
    const code = await waitFor("the code in B's status bar", async () => {
      const notes = await bReceiver.page.locator('.receiver-remote-note').allTextContents();
      return notes.map((note) => /^验证码 (\d{6}) · 等待对方允许$/.exec(note)?.[1]).find(Boolean);
    });
    assert.ok(await button(bReceiver, '请求控制').isDisabled(), 'the request button waits');
    const dialog = a.page.locator('[role=dialog]');
    await waitFor('the request dialog on A', () => dialog.isVisible());
    assert.equal(await dialog.locator('.dialog-title').textContent(), '反控请求');
    assert.equal(await dialog.locator('.dialog-text').textContent(), '接收端请求控制你的电脑，是否允许？');
    assert.equal(await dialog.locator('.request-device').textContent(), `设备: ${hostname()}（${lab.address('b')}）`);
    assert.equal(await dialog.locator('.request-code-digits').textContent(), code);
    const mainWindow = await apps.a.xWindow(MAIN_TITLE);
    await (await windowShot(displays.a, mainWindow.id)).save(join(SHOTS, 'remote-request-dialog.png'));
    const statusBar = await bReceiver.page.locator('.receiver-status').boundingBox();
    const bar = { x: 0, y: Math.floor(statusBar.y), width: SCREENS.b.width, height: SCREENS.b.height - Math.floor(statusBar.y) };
    await (await screenshot(displays.b)).crop(bar).save(join(SHOTS, 'receiver-remote-code.png'));

    // A's user allows it: B wears the badge and keeps the code, A offers to take control back.
    await button(a, '允许').click();
    await waitFor('the badge on B', () => hasText(bReceiver, '反控已授权'));
    assert.ok(await hasText(bReceiver, `验证码 ${code}`));
    await waitFor('the stop button on A', () => button(a, '■ 停止反控').isVisible());
    assert.ok(await hasText(a, `控制方: ${hostname()}`));
    await waitFor('the dialog to close', async () => (await dialog.count()) === 0);
    await (await screenshot(displays.b)).crop(bar).save(join(SHOTS, 'receiver-remote-granted.png'));
    await (await windowShot(displays.a, mainWindow.id)).save(join(SHOTS, 'remote-stop.png'));

    // B's pointer over the picture puts A's pointer on the pixel under it.
    const screenA = await displays.a.screen();
    const picture = await pictureOf(bReceiver, screenA);
    const mouse = bReceiver.page.mouse;
    /** Moves B's pointer to a fraction of the picture's width and height; A's follows. */
    const pointAt = async (fx, fy) => {
      const at = { x: Math.round(picture.box.x + fx * picture.box.width), y: Math.round(picture.box.y + fy * picture.box.height) };
      const expected = picture.desktopAt(at.x, at.y);
      const before = await pointer(displays.a);
      assert.ok(Math.abs(before.x - expected.x) > 2 || Math.abs(before.y - expected.y) > 2, 'the pointer starts elsewhere');
      await mouse.move(at.x, at.y);
      await waitFor(`A's pointer at ${expected.x},${expected.y}`, async () => {
        const seen = await pointer(displays.a);
        return Math.abs(seen.x - expected.x) <= 2 && Math.abs(seen.y - expected.y) <= 2;
      });
    };
    await pointAt(0.3, 0.4);
    await pointAt(0.71, 0.23);

    // A click on the picture lands on A's own window: it opens A's manual address row, and
    // a second click closes it again.
    const toggle = a.page.locator('.manual-toggle');
    const windowBox = await displays.a.info(mainWindow.id);
    for (const expanded of ['true', 'false']) {
      const place = await toggle.boundingBox();
      const target = picture.over(
        Math.floor(windowBox.x + place.x + place.width / 2),
        Math.floor(windowBox.y + place.y + place.height / 2),
      );
      await mouse.click(target.x, target.y);
      await waitFor(`the manual row's toggle to say aria-expanded=${expanded}`, async () =>
        (await toggle.getAttribute('aria-expanded')) === expanded,
      );
    }
    // Off A's window again, so that nothing there stays under the pointer for the pictures
    // taken later.
    await pointAt(0.1, 0.85);

    // A's user takes control back: B's badge goes and B says why.
    await button(a, '■ 停止反控').click();
    await waitFor('the badge on B to go', async () => !(await hasText(bReceiver, '反控已授权')));
    assert.ok(await hasText(bReceiver, '控制已结束'));
    const { state, reason } = (await b.invoke('get_remote_control')).ok;
    assert.deepEqual({ state, reason }, { state: 'idle', reason: 'ended' }, 'ended by the sender, not by B');
    await waitFor('the stop button on A to go', async () => !(await button(a, '■ 停止反控').isVisible()));
    assert.deepEqual(await a.invoke('get_control_session'), { ok: null });
  });

  it('B draws over the cast in annotation mode and leaves it', async () => {
    await button(bReceiver, '✏️ 标注').click();
    await waitFor('the annotation toolbar', () => bReceiver.page.locator('[role=toolbar]').isVisible());
    assert.equal(await bReceiver.page.locator('.receiver-status').count(), 0, 'the status bar makes way');
    // A ring in the pen colour around the receiver that A casts to, from its top point round.
    const ring = { x: 640 * SCALE, y: Math.round(242 * SCALE), rx: 280 * SCALE, ry: 48 * SCALE };
    const point = (step) => [ring.x + ring.rx * Math.sin(step / 24 * 2 * Math.PI), ring.y - ring.ry * Math.cos(step / 24 * 2 * Math.PI)];
    const mouse = bReceiver.page.mouse;
    await mouse.move(...point(0));
    await mouse.down();
    for (let step = 1; step <= 24; step++) await mouse.move(...point(step));
    await mouse.up();
    const stroke = await waitFor("the stroke on B's screen", async () => {
      const screenB = await screenshot(displays.b);
      const onTheLine = { x: ring.x - 1, y: ring.y - ring.ry - 1, width: 2, height: 2 };
      return colourDistance(screenB.mean(onTheLine), rgb('#ff4444')) <= TOLERANCE ? screenB : null;
    });
    await stroke.save(join(SHOTS, 'annotation-toolbar.png'));

    await bReceiver.page.locator('[role=toolbar] button[title="结束标注"]').click();
    await waitFor('the status bar back', () => bReceiver.page.locator('.receiver-status').isVisible());
  });

  it('A stops: B waits again within four seconds and keeps the last picture', async () => {
    await button(a, '■ 停止投屏').click();
    const stopped = Date.now();
    await waitFor('B to show "等待投屏..."', () => hasText(bReceiver, '等待投屏...'), { timeout: 6000 });
    assert.ok(Date.now() - stopped < 5000, `waited ${Date.now() - stopped} ms`);
    await waitFor('the cast button on A again', () => button(a, '投屏到 "Mirabeam Receiver"').isVisible());

    const screenB = await screenshot(displays.b);
    const corner = { x: 40, y: 40, width: 200, height: 120 };
    assert.ok(colourDistance(screenB.mean(corner), castPicture.mean(corner)) <= TOLERANCE, 'the last picture stays');
    assert.ok((await counter(bReceiver)).frames > 0, 'the counter stays');
  });

  describe("B's receiver window paints a peer's frames beneath its page", () => {
    /** A 640x480 JPEG of four coloured quadrants, made by cjpeg. */
    const QUADRANTS = ['#d02828', '#28c028', '#2848d0', '#e0d020'];
    const FRAME = { width: 640, height: 480 };
    /** A peer on host C sends the frame to B's media port 20 times a second until stopped. */
    let peer;

    const quadrantJpeg = () => {
      const ppm = Buffer.alloc(FRAME.width * FRAME.height * 3);
      for (let y = 0; y < FRAME.height; y++)
        for (let x = 0; x < FRAME.width; x++) {
          const colour = rgb(QUADRANTS[(y >= FRAME.height / 2 ? 2 : 0) + (x >= FRAME.width / 2 ? 1 : 0)]);
          ppm.set(colour, (y * FRAME.width + x) * 3);
        }
      const header = Buffer.from(`P6\n${FRAME.width} ${FRAME.height}\n255\n`);
      return execFileSync('cjpeg', ['-quality', '95'], { input: Buffer.concat([header, ppm]) });
    };
    const startPeer = () => {
      const jpeg = quadrantJpeg().toString('base64');
      const script = `const s = require('node:dgram').createSocket('udp4'); const j = Buffer.from('${jpeg}', 'base64');
        let n = 0; setInterval(() => { const d = Buffer.alloc(8 + j.length); d.writeUInt32BE(n++, 0); d.writeUInt32BE(j.length, 4);
        j.copy(d, 8); s.send(d, 20000, '${lab.address('b')}'); }, 50);`;
      peer = lab.start('c', process.execPath, ['-e', script]);
    };
    const pictureBox = async () => {
      const box = await bReceiver.page.locator('canvas.receiver-picture').boundingBox();
      return box && { x: box.x, y: box.y, width: box.width, height: box.height };
    };
    /** Whether B's screen shows the quadrants exactly on `box` (window at 0,0), black around it. */
    const showsQuadrantsOn = (screenB, box, window) => {
      const part = (fx, fy, fw, fh) => ({
        x: Math.round(box.x + fx * box.width),
        y: Math.round(box.y + fy * box.height),
        width: Math.max(1, Math.round(fw * box.width)),
        height: Math.max(1, Math.round(fh * box.height)),
      });
      const quadrantsSeen = [part(0.1, 0.1, 0.3, 0.3), part(0.6, 0.1, 0.3, 0.3), part(0.1, 0.6, 0.3, 0.3), part(0.6, 0.6, 0.3, 0.3)]
        .every((region, i) => colourDistance(screenB.mean(region), rgb(QUADRANTS[i])) <= TOLERANCE);
      // The picture's first and last columns are picture, the columns next to them are bar.
      const column = (x) => ({ x, y: Math.round(box.y + box.height * 0.2), width: 1, height: Math.round(box.height * 0.6) });
      const edges = [
        [column(box.x), false], [column(box.x + box.width - 1), false],
        ...(box.x > 0 ? [[column(box.x - 1), true]] : []),
        ...(box.x + box.width < window.width ? [[column(box.x + box.width), true]] : []),
      ].every(([region, bar]) => (colourDistance(screenB.mean(region), [0, 0, 0]) <= 6) === bar);
      return quadrantsSeen && edges;
    };

    before(() => startPeer());
    after(() => peer?.stop?.());

    it("shows a frame of another size and shape on the pixels of the page's picture box, and again after B's window is resized", async () => {
      const full = { width: SCREENS.b.width, height: SCREENS.b.height };
      const window = await apps.b.xWindow(RECEIVER_TITLE);
      // [window size, where the picture goes: as large as fits, centred, whole pixels]
      const steps = [
        [full, { x: 200, y: 0, width: 1200, height: 900 }],
        [{ width: 1000, height: 700 }, { x: 33, y: 0, width: 933, height: 700 }],
        [{ width: 1001, height: 500 }, { x: 167, y: 0, width: 667, height: 500 }],
        [full, { x: 200, y: 0, width: 1200, height: 900 }],
      ];
      for (const [size, expected] of steps) {
        await displays.b.xdotool('windowsize', String(window.id), String(size.width), String(size.height));
        await waitFor(`the picture box at ${JSON.stringify(expected)}`, async () =>
          JSON.stringify(await pictureBox()) === JSON.stringify(expected),
        );
        await waitFor(`B's screen to show the frame on that box in a ${size.width}x${size.height} window`, async () =>
          showsQuadrantsOn(await screenshot(displays.b), expected, size),
        );
        const size_ = await bReceiver.evaluate(() => {
          const canvas = document.querySelector('canvas.receiver-picture');
          return { width: canvas.width, height: canvas.height };
        });
        assert.deepEqual(size_, FRAME, 'the picture canvas has the frame size');
      }
      const first = await counter(bReceiver);
      await waitFor('the counter to count the frames painted', async () => (await counter(bReceiver)).frames >= first.frames + 10);
      await waitFor('"已连接"', () => hasText(bReceiver, '已连接'));
      await (await screenshot(displays.b)).save(join(SHOTS, 'receiver-letterbox.png'));
    });

    it('paints nothing after "receiver-stopped": no frame told of, the last picture kept when shown again', async () => {
      assert.deepEqual(await b.invoke('stop_receiver'), { ok: null });
      await bReceiver.waitForEvents('receiver-stopped');
      await new Promise((resolve) => setTimeout(resolve, 500));
      await peer.stop();
      const names = (await bReceiver.events()).map((event) => event.name);
      const stopped = names.lastIndexOf('receiver-stopped');
      assert.deepEqual(names.slice(stopped + 1).filter((name) => name === 'receiver-frame'), [], 'frames after the stop');

      // On again with no peer sending: the window shows the last picture and tells of no frame.
      assert.deepEqual(await b.invoke('start_receiver'), { ok: null });
      const window = await apps.b.xWindow(RECEIVER_TITLE);
      await waitFor('the receiver window shown again', () => displays.b.viewable(window.id));
      const box = { x: 200, y: 0, width: 1200, height: 900 };
      await waitFor('the last picture on B\'s screen', async () =>
        showsQuadrantsOn(await screenshot(displays.b), box, SCREENS.b),
      );
      await new Promise((resolve) => setTimeout(resolve, 500));
      const later = (await bReceiver.events()).map((event) => event.name);
      assert.deepEqual(later.slice(later.lastIndexOf('receiver-started') + 1).filter((name) => name === 'receiver-frame'), []);
    });
  });

  it("B's exit button closes the receiver window", async () => {
    const window = await apps.b.xWindow(RECEIVER_TITLE);
    await button(bReceiver, '退出').click();
    await waitFor('the receiver window to go', async () => !(await displays.b.viewable(window.id)));
    await waitFor("B's receiver to be off", async () => (await b.invoke('get_receiver_status')).ok === false);
    assert.ok(apps.b.running(), 'B runs on');
  });

  it('B turns its receiver on again: the window comes back as the first time and shows the cast', async () => {
    await waitFor('the button to offer the receiver again', () => button(b, '▶ 本机作为接收端').isVisible());
    await button(b, '▶ 本机作为接收端').click();
    const window = await apps.b.xWindow(RECEIVER_TITLE);
    await waitFor('the receiver window to cover the screen again', async () => {
      const info = await displays.b.info(window.id);
      return info.mapState === 'IsViewable' && info.width === SCREENS.b.width && info.height === SCREENS.b.height;
    });
    await waitFor('B to wait for a cast', () => hasText(bReceiver, '等待投屏...'));
    assert.equal(await counter(bReceiver), null, 'a fresh view: no counter before the first frame');

    await button(a, '投屏到 "Mirabeam Receiver"').click();
    // Said on failure: whether A casts, and to where, whether B's receiver runs and its core
    // takes A's frames (its log), and what B's page has been told of frames painted.
    await waitFor('B to show "已连接"', async () => {
      if (await hasText(bReceiver, '已连接')) return true;
      const cast = await a.invoke('get_cast_status');
      const receiving = await b.invoke('get_receiver_status');
      const page = await bReceiver
        .evaluate(() => ({ visibility: document.visibilityState, stats: window.__mirabeamReceiverStats ?? null }))
        .catch((error) => String(error));
      const log = (await readFile(homes.b.logFile, 'utf8').catch(() => ''))
        .split('\n')
        .filter((line) => /Receiv/.test(line))
        .slice(-8);
      throw new Error(
        `A's cast: ${JSON.stringify(cast)}; B's receiver: ${JSON.stringify(receiving)}; B's page: ${JSON.stringify(page)}; ` +
          `B's log: ${JSON.stringify(log)}`,
      );
    });
    const corner = { x: 40, y: 40, width: 200, height: 120 };
    await waitFor("B's screen to show A's picture", async () => {
      const screenB = await screenshot(displays.b);
      return colourDistance(screenB.mean(onB(corner)), rgb(PATTERN)) <= TOLERANCE;
    });
    await waitFor('the counter to count', async () => (await counter(bReceiver))?.frames > 0);

    await button(a, '■ 停止投屏').click();
    await waitFor('the cast button on A again', () => button(a, '投屏到 "Mirabeam Receiver"').isVisible());
  });

  it('A saves a changed setting from its settings view into config.json', async () => {
    await button(a, '⚙').click();
    const mainWindow = (await apps.a.xWindow(MAIN_TITLE)).id;
    // Every tab once, as it looks.
    for (const [tab, file] of [['投屏', 'cast'], ['VRN', 'vrn'], ['关于', 'about'], ['通用', 'general']]) {
      await button(a, tab).click();
      await waitFor(`the ${tab} tab`, async () =>
        (await a.page.locator('[role=tab][aria-selected=true]').textContent()) === tab,
      );
      await (await windowShot(displays.a, mainWindow)).save(join(SHOTS, `settings-${file}.png`));
    }

    await button(a, 'OEM').click();
    const brand = await labelled(a, '品牌名称');
    await brand.fill('极光会议室');
    await button(a, '保存设置').click();
    await waitFor('"设置已保存"', () => hasText(a, '设置已保存'));
    const saved = await waitFor('the brand name in config.json', async () => {
      const config = JSON.parse(await readFile(homes.a.configFile, 'utf8'));
      return config.oem.brand_name === '极光会议室' ? config : null;
    });
    assert.equal(saved.general.locale, 'zh-CN');
    await (await windowShot(displays.a, mainWindow)).save(join(SHOTS, 'settings-oem.png'));
  });

  it('A switches to English: the settings and the sender view speak English', async () => {
    await button(a, '通用').click();
    await (await labelled(a, '语言')).selectOption({ label: 'English' });
    await button(a, '保存设置').click();
    await waitFor('the settings view in English', async () => (await button(a, '← Back').isVisible()) && hasText(a, 'Settings'));
    const config = JSON.parse(await readFile(homes.a.configFile, 'utf8'));
    assert.deepEqual([config.general.locale, config.oem.brand_name], ['en', '极光会议室']);

    await button(a, '← Back').click();
    for (const text of ['Discover devices', '▶ Use this computer as a receiver'])
      await waitFor(`"${text}" in the sender view`, () => hasText(a, text));
    assert.equal(await hasText(a, '发现设备'), false);
  });
});
