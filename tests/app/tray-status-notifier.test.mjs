// The tray icon as a StatusNotifier item on a private session bus: its tooltip and menu texts
// in both languages, as a tray host reads them, and its items chosen the way a host does.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { before, describe, it } from 'node:test';
import { startSessionBus, startStatusNotifierHost } from './harness/status-notifier.mjs';
import { MAIN_TITLE, RECEIVER_TITLE, appSuite } from './harness/suite.mjs';
import { waitFor } from './harness/wait.mjs';

const SEPARATOR = '—';

const CHINESE = {
  tooltip: '光影匣 Mirabeam - 局域网投屏',
  menu: ['开始投屏', '停止投屏', SEPARATOR, '接收端模式', '设置', '关于', SEPARATOR, '退出'],
};
const ENGLISH = {
  tooltip: 'Mirabeam - LAN Screen Cast',
  menu: ['Start Cast', 'Stop Cast', SEPARATOR, 'Receiver Mode', 'Settings', 'About', SEPARATOR, 'Quit'],
};

/** What a user sees of the item: its tooltip and its menu, separators as "—". */
function seen(item) {
  return {
    tooltip: item.tooltip,
    menu: item.menu.filter((entry) => entry.visible).map((entry) => (entry.type === 'separator' ? SEPARATOR : entry.label)),
  };
}

describe('the tray icon with a StatusNotifier tray host', () => {
  let display;
  let home;
  let host;
  let app;
  let main;
  let receiver;

  const suite = appSuite({
    screen: { width: 1920, height: 1080 },
    prepare: async (running) => {
      const bus = await startSessionBus();
      running.host = await startStatusNotifierHost(bus.address);
      return { bus: bus.address };
    },
  });
  before(() => ({ display, home, host, app, main, receiver } = suite));

  /** Waits until the tray host sees `texts`. */
  const expectTexts = (texts, what) =>
    waitFor(what, async () => {
      const item = await host.show();
      return item && JSON.stringify(seen(item)) === JSON.stringify(texts) ? item : null;
    });

  it('registers with the tray host with the Chinese tooltip and menu', async () => {
    const item = await waitFor('the tray item', () => host.show());
    assert.deepEqual(seen(item), CHINESE);
    for (const entry of item.menu) assert.equal(entry.enabled, true, entry.label);
  });

  // Each save switches the language, so every step must show a change: [locale, texts].
  const locales = [
    ['en', ENGLISH],
    ['EN', CHINESE],
    ['en', ENGLISH],
    ['en-GB', CHINESE],
    ['en', ENGLISH],
    ['zh-CN', CHINESE],
    ['en', ENGLISH],
    ['', CHINESE],
  ];
  for (const [step, [locale, texts]] of locales.entries()) {
    it(`shows the ${texts === ENGLISH ? 'English' : 'Chinese'} texts after saving the locale "${locale}" (step ${step + 1})`, async () => {
      const { ok: config } = await main.invoke('get_config');
      config.general.locale = locale;
      assert.deepEqual(await main.invoke('save_settings', { config }), { ok: null });
      const item = await expectTexts(texts, `the tray texts for "${locale}"`);
      assert.deepEqual(seen(item), texts);
    });
  }

  it('opens its menu on the screen when the icon is clicked', async () => {
    await host.activate();
    const menu = await waitFor('the menu on the screen', async () => {
      const tops = (await display.tree()).children.filter(
        (window) =>
          window.instance === 'mirabeam' && window.name !== MAIN_TITLE && window.name !== RECEIVER_TITLE && window.height > 60,
      );
      for (const window of tops) if (await display.viewable(window.id)) return window;
      return null;
    });
    await display.xdotool('key', 'Escape');
    await waitFor('the menu to close', async () => !(await display.viewable(menu.id)));
  });

  it('starts the receiver with "接收端模式" and stops it with the same item', async () => {
    const screen = await display.screen();
    await host.click('接收端模式');
    for (const page of [main, receiver]) await page.waitForEvents('receiver-started', 1);
    const receiverWindow = await app.xWindow(RECEIVER_TITLE);
    await waitFor('the receiver window to cover the screen', async () => {
      const info = await display.info(receiverWindow.id);
      return info.mapState === 'IsViewable' && info.width === screen.width && info.height === screen.height;
    });
    assert.deepEqual(await receiver.invoke('get_receiver_status'), { ok: true });

    await host.click('接收端模式');
    for (const page of [main, receiver]) await page.waitForEvents('receiver-stopped', 1);
    await waitFor('the receiver window to be hidden', async () => !(await display.viewable(receiverWindow.id)));
    assert.deepEqual(await receiver.invoke('get_receiver_status'), { ok: false });
  });

  // Items the views act on: [label, "tray-action" payload]. Each also shows the main window.
  const viewActions = [
    ['设置', 'open_settings'],
    ['关于', 'about'],
    ['开始投屏', 'start_cast'],
  ];
  for (const [index, [label, action]] of viewActions.entries()) {
    it(`tells both windows "${action}" when "${label}" is chosen and shows the main window`, async () => {
      const mainWindow = await app.xWindow(MAIN_TITLE);
      await main.service('close');
      await waitFor('the main window to be hidden', async () => !(await display.viewable(mainWindow.id)));
      await host.click(label);
      for (const page of [main, receiver]) {
        const actions = await page.waitForEvents('tray-action', index + 1);
        assert.equal(actions.at(-1), action, page.label);
      }
      await waitFor('the main window to be shown', () => display.viewable(mainWindow.id));
    });
  }

  it('quits with status 0 from "退出" and leaves the tray', async () => {
    const { service } = await host.show();
    // The application may end before it answers the click.
    await host.click('退出').catch(() => {});
    const { code, signal } = await app.waitForExit();
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, app.stderr);
    assert.doesNotMatch(app.stderr, /WebEnginePage still not deleted/, 'the pages end before their web profile');
    assert.doesNotMatch(app.stderr, /page error:/, 'no page reported an error');
    await waitFor('the item to leave the tray host', () => host.log().includes(`"unregistered": "${service}`));
    assert.equal(await host.show(), null);
    const log = await readFile(home.logFile, 'utf8');
    assert.match(log, /INFO mirabeam_lib::shortcuts: All shortcuts unregistered/);
  });
});
