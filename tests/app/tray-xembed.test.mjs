// The tray icon in an XEmbed system tray (trayer), used with the pointer and the keyboard the
// way a user does: click the icon, move through the menu with the arrow keys, press Return.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { before, describe, it } from 'node:test';
import { MAIN_TITLE, RECEIVER_TITLE, appSuite } from './harness/suite.mjs';
import { waitFor } from './harness/wait.mjs';

// The menu from top to bottom; the arrow keys skip the two separators.
const ITEMS = ['start_cast', 'stop_cast', 'receiver', 'settings', 'about', 'quit'];

describe('the tray icon in an XEmbed system tray', () => {
  let display;
  let home;
  let tray;
  let app;
  let main;
  let receiver;

  const suite = appSuite({
    screen: { width: 1920, height: 1080 },
    prepare: async (running) => {
      running.tray = await running.display.startTray();
    },
  });
  before(() => ({ display, home, tray, app, main, receiver } = suite));

  /** The application's window inside the tray panel. */
  const icon = () =>
    waitFor('the tray icon in the panel', async () => {
      const panel = await tray.panel();
      const inside = [];
      const collect = (node) => node.children.forEach((child) => (inside.push(child), collect(child)));
      collect(panel);
      const found = inside.find((window) => window.instance === 'mirabeam' && window.width > 0 && window.height > 0);
      return found && (await display.viewable(found.id)) ? found : null;
    });

  /** The menu's popup window while it is shown, else undefined. */
  const openMenu = async () => {
    const tops = (await display.tree()).children.filter(
      (window) =>
        window.instance === 'mirabeam' && window.name !== MAIN_TITLE && window.name !== RECEIVER_TITLE && window.height > 60,
    );
    for (const window of tops) if (await display.viewable(window.id)) return window;
    return undefined;
  };

  /** Clicks the icon with `button` and waits for the menu. */
  const clickIcon = async (button = 1) => {
    const panel = await tray.panel();
    await display.xdotool('windowraise', panel.id); // above a full-screen receiver window
    const target = await icon();
    await display.xdotool('mousemove', '--sync', String(target.x + target.width / 2), String(target.y + target.height / 2));
    await display.xdotool('click', String(button));
    const menu = await waitFor('the tray menu to open', openMenu);
    // Out of the menu's way, so only the keyboard chooses.
    await display.xdotool('mousemove', '--sync', '5', '1075');
    return menu;
  };

  /** Opens the menu and chooses the item with the keyboard. */
  const choose = async (item) => {
    await clickIcon(1);
    const steps = ITEMS.indexOf(item) + 1;
    await display.xdotool('key', ...Array(steps).fill('Down'), 'Return');
    if (item !== 'quit') await waitFor('the tray menu to close', async () => !(await openMenu()));
  };

  it('shows a square of #0A1626 in the tray', async () => {
    const found = await icon();
    const colour = await display.pixel(found.id, Math.floor(found.width / 2), Math.floor(found.height / 2));
    assert.equal(colour, '#0a1626');
  });

  for (const [which, button] of [['left', 1], ['right', 3]]) {
    it(`opens the menu next to the icon on a ${which} click; Escape closes it`, async () => {
      const menu = await clickIcon(button);
      const found = await icon();
      assert.ok(Math.abs(menu.y - (found.y + found.height / 2)) < 40, `menu at ${menu.x},${menu.y}`);
      await display.xdotool('key', 'Escape');
      await waitFor('the tray menu to close', async () => !(await openMenu()));
      assert.deepEqual(await main.invoke('get_receiver_status'), { ok: false });
    });
  }

  it('opens the menu again on a click right after it was dismissed', async () => {
    // Two clicks on the icon this close together make a double click for the toolkit.
    const target = await icon();
    const [x, y] = [String(target.x + target.width / 2), String(target.y + target.height / 2)];
    await display.xdotool('mousemove', '--sync', x, y, 'click', '1');
    await waitFor('the tray menu to open', openMenu);
    await display.xdotool('key', 'Escape');
    await waitFor('the tray menu to close', async () => !(await openMenu()), { interval: 5 });
    await display.xdotool('click', '1');
    await waitFor('the tray menu to open again', openMenu);
    await display.xdotool('mousemove', '--sync', '5', '1075', 'key', 'Escape');
    await waitFor('the tray menu to close', async () => !(await openMenu()));
  });

  it('starts the receiver with "receiver" and stops it with "receiver" again', async () => {
    const screen = await display.screen();
    await choose('receiver');
    for (const page of [main, receiver]) await page.waitForEvents('receiver-started', 1);
    const receiverWindow = await app.xWindow(RECEIVER_TITLE);
    await waitFor('the receiver window to cover the screen', async () => {
      const info = await display.info(receiverWindow.id);
      return info.mapState === 'IsViewable' && info.width === screen.width && info.height === screen.height;
    });
    assert.deepEqual(await main.invoke('get_receiver_status'), { ok: true });

    await choose('receiver');
    for (const page of [main, receiver]) await page.waitForEvents('receiver-stopped', 1);
    await waitFor('the receiver window to be hidden', async () => !(await display.viewable(receiverWindow.id)));
    assert.deepEqual(await main.invoke('get_receiver_status'), { ok: false });
  });

  it('brings the closed main window back with "settings" and tells both windows', async () => {
    const mainWindow = await app.xWindow(MAIN_TITLE);
    await main.service('close');
    await waitFor('the main window to be hidden', async () => !(await display.viewable(mainWindow.id)));
    await choose('settings');
    for (const page of [main, receiver]) assert.deepEqual(await page.waitForEvents('tray-action'), ['open_settings']);
    await waitFor('the main window to be shown again', () => display.viewable(mainWindow.id));
  });

  it('quits with status 0 from "quit", also while the main window is hidden', async () => {
    const mainWindow = await app.xWindow(MAIN_TITLE);
    await main.service('close');
    await waitFor('the main window to be hidden', async () => !(await display.viewable(mainWindow.id)));
    await choose('quit');
    const { code, signal } = await app.waitForExit();
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, app.stderr);
    assert.doesNotMatch(app.stderr, /WebEnginePage still not deleted/, 'the pages end before their web profile');
    assert.doesNotMatch(app.stderr, /page error:/, 'no page reported an error');
    const log = await readFile(home.logFile, 'utf8');
    assert.match(log, /INFO mirabeam_lib::shortcuts: All shortcuts unregistered/);
    const left = (await display.windows()).filter((window) => window.instance === 'mirabeam');
    assert.deepEqual(left, [], 'no window of the application is left, in the tray or elsewhere');
  });
});
