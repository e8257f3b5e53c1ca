// The windows under a real window manager (openbox), closed the way a user closes them: the
// window manager's close request. Another screen size than the other tests, so "full screen"
// cannot be a constant.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { MAIN_TITLE, RECEIVER_TITLE, appSuite } from './harness/suite.mjs';
import { waitFor } from './harness/wait.mjs';

/** _NET_FRAME_EXTENTS as {left, right, top, bottom}. */
function extents(text) {
  const [left, right, top, bottom] = (text ?? '0, 0, 0, 0').split(',').map(Number);
  return { left, right, top, bottom };
}

describe('the windows of the application under a window manager', () => {
  let display;
  let app;
  let main;
  let receiver;

  const suite = appSuite({
    screen: { width: 1280, height: 800 },
    prepare: async (running) => {
      await running.display.startWindowManager(running.home.root);
    },
  });
  before(() => ({ display, app, main, receiver } = suite));

  it('gets a decorated main window from the window manager', async () => {
    const mainWindow = await app.xWindow(MAIN_TITLE);
    await waitFor('the main window to be shown', () => display.viewable(mainWindow.id));
    const frame = await waitFor('the main window frame', async () =>
      extents(await display.property(mainWindow.id, '_NET_FRAME_EXTENTS')),
    );
    assert.ok(frame.top > 0, `a title bar: ${JSON.stringify(frame)}`);
    const info = await display.info(mainWindow.id);
    assert.deepEqual([info.width, info.height], [520, 640]);
  });

  it('hides the main window when the window manager closes it; the process and both pages live on', async () => {
    const mainWindow = await app.xWindow(MAIN_TITLE);
    await display.tool('wmctrl', ['-i', '-c', mainWindow.id]);
    await waitFor('the main window to be hidden', async () => !(await display.viewable(mainWindow.id)));
    assert.ok(app.running(), 'the application still runs');
    assert.deepEqual(await main.invoke('get_receiver_status'), { ok: false });
    assert.deepEqual(await receiver.invoke('get_receiver_status'), { ok: false });
    // It is hidden, not gone: the window manager no longer lists it, the window still exists.
    const listed = await display.tool('wmctrl', ['-l']);
    assert.doesNotMatch(listed, new RegExp(MAIN_TITLE));
  });

  it('shows the receiver window full screen without decorations and hides it again', async () => {
    const screen = await display.screen();
    assert.deepEqual(await main.invoke('start_receiver'), { ok: null });
    const receiverWindow = await app.xWindow(RECEIVER_TITLE);
    await waitFor('the receiver window to cover the screen', async () => {
      const info = await display.info(receiverWindow.id);
      return (
        info.mapState === 'IsViewable' &&
        info.x === 0 &&
        info.y === 0 &&
        info.width === screen.width &&
        info.height === screen.height
      );
    });
    const state = await display.property(receiverWindow.id, '_NET_WM_STATE');
    assert.match(state ?? '', /_NET_WM_STATE_FULLSCREEN/);
    assert.deepEqual(extents(await display.property(receiverWindow.id, '_NET_FRAME_EXTENTS')), {
      left: 0,
      right: 0,
      top: 0,
      bottom: 0,
    });
    assert.deepEqual(await receiver.invoke('get_receiver_status'), { ok: true });

    assert.deepEqual(await receiver.invoke('stop_receiver'), { ok: null });
    await waitFor('the receiver window to be hidden', async () => !(await display.viewable(receiverWindow.id)));
    assert.deepEqual(await main.invoke('get_receiver_status'), { ok: false });
  });
});
