// The set-up that the suites of one application share: a screen of its own, a fresh home,
// the application on them with both pages connected, and all of it ended after the suite.
import { after, before } from 'node:test';
import { launchApp, makeHome, shutDown } from './app.mjs';
import { startXvfb } from './display.mjs';

/** The titles of the application's two windows, as X shows them. */
export const MAIN_TITLE = '光影匣 Mirabeam';
export const RECEIVER_TITLE = 'Mirabeam Receiver';

/**
 * Registers the hooks of a suite, inside its `describe`. Before the tests: an Xvfb screen of
 * `screen`'s size and, with `launch`, a home, what `prepare` starts on them (a window
 * manager, a tray, a session bus; it resolves with extra options of `launchApp`), the
 * application and its connected pages. After them: the application, every helper program,
 * the screen and the home are ended.
 *
 * Returns the suite's record, filled in by the time the tests run: {display} and, with
 * `launch`, {home, app, main, receiver}, plus whatever `prepare` put in it. A suite that
 * keeps them in variables of its own copies them in a `before` registered after this call:
 * hooks run in the order they were registered.
 */
export function appSuite({ screen = { width: 1920, height: 1080 }, launch = true, prepare } = {}) {
  const suite = {};
  before(async () => {
    suite.display = await startXvfb(screen);
    if (!launch) return;
    suite.home = await makeHome();
    const options = (await prepare?.(suite)) ?? {};
    suite.app = await launchApp({ display: suite.display, home: suite.home, ...options });
    Object.assign(suite, await suite.app.connect());
  });
  after(() => shutDown(suite));
  return suite;
}
