// The views in the application's own web engine, read by the standard accessibility checker
// (axe-core) as a user with assistive technology meets them: the sender view, every settings
// tab, and the receiver window shown full screen. The keyboard's way into the settings and
// back is walked there too, through the real key events of the engine.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { before, describe, it } from 'node:test';
import { appSuite } from './harness/suite.mjs';
import { waitFor } from './harness/wait.mjs';

const AXE = await readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

/** axe's violations on the page, one line each: of any impact, as the page tests hold them. */
async function axeViolations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE);
  const violations = await page.evaluate(async () => {
    const results = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
      resultTypes: ['violations'],
    });
    return results.violations.flatMap((violation) =>
      violation.nodes.map((node) => `${violation.id} (${violation.impact}): ${node.target.join(' ')} — ${node.failureSummary}`),
    );
  });
  return violations;
}

/** The focused element's text, or its aria-label. */
const focused = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    return element && element !== document.body ? (element.getAttribute('aria-label') ?? element.textContent.trim()) : 'nothing';
  });

describe('the views in the application, checked by axe-core and walked by the keyboard', () => {
  let main;
  let receiver;
  const suite = appSuite({ screen: { width: 1920, height: 1080 } });
  before(() => ({ main, receiver } = suite));

  it('finds nothing in the sender view and on every settings tab', async () => {
    await waitFor('the sender view', () => main.page.locator('.sender-view').isVisible());
    assert.deepEqual(await axeViolations(main.page), [], 'sender view');
    await main.page.locator('[title=设置]').click();
    const tabs = main.page.locator('[role=tab]');
    await waitFor('the settings tabs', async () => (await tabs.count()) === 5);
    for (let i = 0; i < 5; i++) {
      await tabs.nth(i).click();
      await waitFor('the tab to show', async () => (await tabs.nth(i).getAttribute('aria-selected')) === 'true');
      assert.deepEqual(await axeViolations(main.page), [], `settings tab ${await tabs.nth(i).textContent()}`);
    }
    await main.page.locator('.back-button').click();
    await waitFor('the sender view again', () => main.page.locator('.sender-view').isVisible());
  });

  it('opens the settings with the keyboard on their first tab, moves by arrows and goes back with Escape', async () => {
    await main.page.locator('[title=设置]').focus();
    await main.page.keyboard.press('Enter');
    await waitFor('the first tab to have the focus', async () => (await focused(main.page)) === '通用');
    await main.page.keyboard.press('ArrowRight');
    await waitFor('the second tab', async () => (await focused(main.page)) === '投屏');
    assert.equal(await main.page.locator('[role=tab][aria-selected=true]').textContent(), '投屏');
    await main.page.keyboard.press('Escape');
    await waitFor('the gear to have the focus again', async () => (await focused(main.page)) === '设置');
  });

  it('finds nothing in the receiver window shown full screen', async () => {
    assert.deepEqual(await main.invoke('start_receiver'), { ok: null });
    await waitFor('the receiver view', () => receiver.page.locator('footer.receiver-status').isVisible());
    assert.deepEqual(await axeViolations(receiver.page), [], 'receiver window');
    await receiver.page.locator('.receiver-annotate').click();
    await waitFor('the toolbar', () => receiver.page.locator('.receiver-toolbar').isVisible());
    assert.deepEqual(await axeViolations(receiver.page), [], 'annotating');
    assert.deepEqual(await main.invoke('stop_receiver'), { ok: null });
  });
});
