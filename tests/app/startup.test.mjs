// Start-up that cannot open its log file ends the application with status 101 and says why.
import assert from 'node:assert/strict';
import { mkdir, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { before, describe, it } from 'node:test';
import { launchApp, makeHome } from './harness/app.mjs';
import { appSuite } from './harness/suite.mjs';
import { waitFor } from './harness/wait.mjs';

// [situation, prepare(home) → extra environment]
const failures = [
  [
    'the data directory is a regular file',
    async (home) => {
      const file = join(home.root, 'not-a-directory');
      await writeFile(file, 'in the way\n');
      return { XDG_DATA_HOME: file };
    },
  ],
  [
    'a directory stands where the log file belongs',
    async (home) => {
      await mkdir(home.logFile, { recursive: true });
      return {};
    },
  ],
];

describe('start-up when the log file cannot be opened', () => {
  let display;

  // A screen only: each test makes its own home and starts the application itself.
  const suite = appSuite({ launch: false });
  before(() => ({ display } = suite));

  for (const [situation, prepare] of failures) {
    it(`ends with status 101 and the reason when ${situation}`, async () => {
      const home = await makeHome();
      try {
        const env = await prepare(home);
        const app = await launchApp({ display, home, env, debug: false });
        const { code, signal } = await app.waitForExit();
        assert.equal(signal, null, app.stderr);
        assert.equal(code, 101, app.stderr);
        const said = app.stderr.split('\n').find((line) => line.startsWith('error while building Mirabeam'));
        assert.match(said ?? '', /^error while building Mirabeam: \S/, app.stderr);
        // No window of it is left on the screen.
        const left = (await display.windows()).filter((window) => window.className === 'Mirabeam');
        assert.deepEqual(left, []);
      } finally {
        await home.remove();
      }
    });
  }

  it('starts and writes its log when nothing is in the way', async () => {
    const home = await makeHome();
    try {
      const app = await launchApp({ display, home, debug: false });
      const log = join(home.data, 'com.velmora.mirabeam', 'logs');
      await waitFor('the log file', async () => (await readdir(log)).includes('mirabeam.log'));
      assert.ok(app.running(), app.stderr);
      await app.stop();
    } finally {
      await home.remove();
    }
  });
});
