// The standard accessibility checker, axe-core, run on a page as the user sees it.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';
import type { AxeResults, Result } from 'axe-core';

const AXE_SOURCE = readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

/** One line per failing element: the rule, its impact, the element and what axe says of it. */
function describe(violations: Result[]): string[] {
  return violations.flatMap((violation) =>
    violation.nodes.map(
      (node) => `${violation.id} (${violation.impact}): ${node.target.join(' ')} — ${node.failureSummary?.replace(/\s+/g, ' ')}`,
    ),
  );
}

/**
 * Runs axe on the whole page, against the WCAG 2.x A and AA rules and axe's best practices,
 * and returns its violations (empty when there are none). Those of impact "serious" and
 * "critical" block a user; the views keep clear of the moderate and minor ones too (landmarks,
 * the page heading, the order of headings), so every violation counts. The checker is
 * evaluated through the debugging protocol, which the page's content security policy allows.
 */
export async function axeViolations(page: Page): Promise<string[]> {
  const source = await AXE_SOURCE;
  // Colours are read as they end up: a hover or state change still fading is waited for.
  await page.evaluate(() =>
    Promise.all(document.getAnimations().flatMap((a) => (a instanceof CSSTransition ? [a.finished.catch(() => {})] : []))),
  );
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(source);
  const results = (await page.evaluate(() =>
    (window as unknown as { axe: { run(context: Document, options: object): Promise<unknown> } }).axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
      resultTypes: ['violations'],
    }),
  )) as AxeResults;
  return describe(results.violations);
}
