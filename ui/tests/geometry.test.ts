// The picture's place in the receiver window against the shell's: the shell paints the
// picture by the rule of src/core/frames/letterbox.h, the page places its picture box (which
// maps the pointer to frame pixels) by `letterbox`. Both are held to the one table of cases
// of the core's test, read from its source here.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { letterbox } from '../src/views/receiver/geometry';

const CORE_TEST = new URL('../../tests/core/frames/letterbox_test.cpp', import.meta.url);
const ROW = /^\s*\{(\d+), (\d+), (\d+), (\d+), \{(\d+), (\d+), (\d+), (\d+)\}\},/;

function coreCases(source: string) {
  const table = /kLetterboxCases\[\] = \{([\s\S]*?)\n\};/.exec(source)?.[1] ?? '';
  return table
    .split('\n')
    .map((line) => ROW.exec(line))
    .filter((m): m is RegExpExecArray => m !== null)
    .map((m) => {
      const [vw, vh, pw, ph, x, y, width, height] = m.slice(1).map(Number) as [number, number, number, number, number, number, number, number];
      return { view: { width: vw, height: vh }, picture: { width: pw, height: ph }, expected: { x, y, width, height } };
    });
}

describe("the picture's place in the view", () => {
  const cases = coreCases(readFileSync(CORE_TEST, 'utf8'));

  it('is read from every row of the core table', () => {
    const rows = readFileSync(CORE_TEST, 'utf8').match(/^\s*\{\d+, \d+, \d+, \d+, \{/gm) ?? [];
    expect(cases.length).toBe(rows.length);
    expect(cases.length).toBeGreaterThan(0);
  });

  it('is the place the shell paints the picture on, for every case of the core table', () => {
    for (const { view, picture, expected } of cases) expect(letterbox(view, picture), JSON.stringify({ view, picture })).toEqual(expected);
  });
});
