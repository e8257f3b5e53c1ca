// Links and the system's browser, in the real application: only a user's click on a link
// meant for a browser (target "_blank", or a Ctrl/Shift click) reaches the system's handler,
// only web and mail addresses are handed over, and a handler that runs in the foreground
// never holds up the interface. A stand-in for xdg-open records what it is given.
import assert from 'node:assert/strict';
import { access, chmod, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { before, describe, it } from 'node:test';
import { appSuite } from './harness/suite.mjs';
import { waitFor, within } from './harness/wait.mjs';

const NOT_ALLOWED = '只能打开 http、https 或 mailto 地址';

describe('links from the pages to the system', () => {
  let home;
  let main;
  let receiver;

  const suite = appSuite({
    prepare: async (running) => {
      const bin = join(running.home.root, 'bin');
      await mkdir(bin, { recursive: true });
      // Records its argument; an address with "slow" in it keeps it running until the test
      // lets it end (or its home is gone), as a browser started in the foreground would.
      await writeFile(
        join(bin, 'xdg-open'),
        '#!/bin/sh\nprintf \'%s\\n\' "$1" >> "$HOME/opened"\n' +
          'case "$1" in *slow*)\n' +
          '  while [ ! -e "$HOME/go" ] && [ -d "$HOME" ]; do sleep 0.05; done\n' +
          '  touch "$HOME/ended";;\nesac\n',
      );
      await chmod(join(bin, 'xdg-open'), 0o755);
      return { env: { PATH: `${bin}:${process.env.PATH}` } };
    },
  });
  before(() => ({ home, main, receiver } = suite));

  const opened = async () => {
    const text = await readFile(join(home.root, 'opened'), 'utf8').catch(() => '');
    return text.split('\n').filter((line) => line !== '');
  };

  /**
   * Runs `act`, which makes the main page ask to navigate to `url` (a navigation the
   * application refuses), and returns once the test driver has heard of the request. The
   * page asks a moment after a click; Playwright keeps such a navigation pending for good,
   * since no end of it ever comes, and a call into the page that is running when it hears
   * of one waits for that end forever. Hearing of it first keeps later calls clear of it.
   */
  const refusedNavigation = async (url, act) => {
    const session = await main.page.context().newCDPSession(main.page);
    try {
      await session.send('Page.enable');
      const requested = new Promise((resolve) =>
        session.on('Page.frameRequestedNavigation', (event) => event.url === url && resolve()),
      );
      await act();
      await within(`the page's request to navigate to ${url}`, requested);
      // The driver's own session hears of it on the same connection, before this answer.
      await session.send('Runtime.evaluate', { expression: '0' });
    } finally {
      await session.detach().catch(() => {});
    }
  };

  /** Puts a link into the sender view's page, out of the way of its controls. */
  const addLink = (href, target) =>
    main.evaluate(
      ([h, t]) => {
        const a = document.createElement('a');
        a.href = h;
        if (t) a.target = t;
        a.textContent = `link ${document.querySelectorAll('a.test-link').length}`;
        a.className = 'test-link';
        Object.assign(a.style, { position: 'fixed', left: '10px', top: `${100 + 24 * document.querySelectorAll('a.test-link').length}px`, zIndex: 99 });
        document.body.append(a);
        return a.textContent;
      },
      [href, target],
    );

  it("hands nothing over for a script's navigation or window.open, nor for a plain click", async () => {
    // In the receiver window's page, so that the main window's page stays usable: the test
    // driver waits on a page whose navigation was refused. The test's own evaluation counts
    // as a user's action for a few seconds (the browser's transient activation), so the
    // page's script acts later, on its own, as a script would.
    await receiver.evaluate(() =>
      setTimeout(() => {
        window.open('https://example.invalid/script-popup', '_blank');
        window.location.href = 'https://example.invalid/script-navigation';
      }, 6000),
    );
    await new Promise((resolve) => setTimeout(resolve, 7500));
    const plain = await addLink('https://example.invalid/plain-click');
    await refusedNavigation('https://example.invalid/plain-click', () =>
      main.page.locator(`a.test-link:text-is("${plain}")`).click({ noWaitAfter: true }),
    );

    // The user's own "_blank" click goes through: after it, nothing else is on record.
    const blank = await addLink('https://example.invalid/user-click', '_blank');
    await main.page.locator(`a.test-link:text-is("${blank}")`).click();
    await waitFor('the click to reach the handler', async () => (await opened()).length > 0);
    assert.deepEqual(await opened(), ['https://example.invalid/user-click']);
    assert.match(main.page.url(), /^mirabeam:\/\/app\//, 'the page stayed on its own origin');
  });

  it('hands over a Ctrl click on a web link, but never a click on another kind of address', async () => {
    const before = (await opened()).length;
    for (const href of ['file:///etc/passwd', 'smb://server/share/setup.exe']) {
      const text = await addLink(href, '_blank');
      await main.page.locator(`a.test-link:text-is("${text}")`).click();
    }
    const ctrl = await addLink('https://example.invalid/ctrl-click');
    await main.page.locator(`a.test-link:text-is("${ctrl}")`).click({ modifiers: ['Control'], noWaitAfter: true });
    await waitFor('the Ctrl click to reach the handler', async () => (await opened()).length > before);
    assert.deepEqual((await opened()).slice(before), ['https://example.invalid/ctrl-click']);
  });

  it('open_url refuses what is not a web or mail address and returns before the handler ends', async () => {
    for (const url of ['file:///etc/passwd', '/usr/bin/xterm', '\\\\server\\share\\setup.exe', 'javascript:alert(1)'])
      assert.deepEqual(await main.invoke('open_url', { url }), { error: NOT_ALLOWED }, url);

    await rm(join(home.root, 'go'), { force: true });
    assert.deepEqual(await main.invoke('open_url', { url: 'https://example.invalid/slow' }), { ok: null });
    // The handler still runs, and the interface answers meanwhile.
    assert.ok((await main.invoke('get_cast_status')).ok, 'a command answers while the handler runs');
    assert.ok((await opened()).includes('https://example.invalid/slow'));
    // Let it end, and see it end: a handler left running would hold the application's
    // output open after the suite.
    await writeFile(join(home.root, 'go'), '');
    await waitFor('the handler to end', () => access(join(home.root, 'ended')).then(() => true, () => false));
  });
});
