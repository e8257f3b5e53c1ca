/**
 * What the receiver sends the sender for keys and the wheel: the key's Windows virtual-key
 * code and PC set-1 scan code, and wheel turns in Windows units.
 *
 * Keys are looked up by `KeyboardEvent.code`, the physical key, so the sender types what the
 * key does on its own layout. Extended keys carry 0xE0 in the scan code's high byte.
 */

import type { KeyCodes } from '../../types';

export type { KeyCodes };

const LETTER_SCAN_CODES: Record<string, number> = {
  Q: 0x10, W: 0x11, E: 0x12, R: 0x13, T: 0x14, Y: 0x15, U: 0x16, I: 0x17, O: 0x18, P: 0x19,
  A: 0x1e, S: 0x1f, D: 0x20, F: 0x21, G: 0x22, H: 0x23, J: 0x24, K: 0x25, L: 0x26,
  Z: 0x2c, X: 0x2d, C: 0x2e, V: 0x2f, B: 0x30, N: 0x31, M: 0x32,
};

/** code → [virtual-key code, scan code] of the keys that are not letters, digits or F keys. */
const OTHER_KEYS: Record<string, [number, number]> = {
  Escape: [0x1b, 0x01],
  Backspace: [0x08, 0x0e],
  Tab: [0x09, 0x0f],
  Enter: [0x0d, 0x1c],
  NumpadEnter: [0x0d, 0xe01c],
  Space: [0x20, 0x39],
  CapsLock: [0x14, 0x3a],

  ShiftLeft: [0xa0, 0x2a],
  ShiftRight: [0xa1, 0x36],
  ControlLeft: [0xa2, 0x1d],
  ControlRight: [0xa3, 0xe01d],
  AltLeft: [0xa4, 0x38],
  AltRight: [0xa5, 0xe038],
  MetaLeft: [0x5b, 0xe05b],
  MetaRight: [0x5c, 0xe05c],

  ArrowUp: [0x26, 0xe048],
  ArrowLeft: [0x25, 0xe04b],
  ArrowRight: [0x27, 0xe04d],
  ArrowDown: [0x28, 0xe050],
  Insert: [0x2d, 0xe052],
  Delete: [0x2e, 0xe053],
  Home: [0x24, 0xe047],
  End: [0x23, 0xe04f],
  PageUp: [0x21, 0xe049],
  PageDown: [0x22, 0xe051],

  // Punctuation where a US keyboard has it.
  Minus: [0xbd, 0x0c],
  Equal: [0xbb, 0x0d],
  BracketLeft: [0xdb, 0x1a],
  BracketRight: [0xdd, 0x1b],
  Backslash: [0xdc, 0x2b],
  Semicolon: [0xba, 0x27],
  Quote: [0xde, 0x28],
  Backquote: [0xc0, 0x29],
  Comma: [0xbc, 0x33],
  Period: [0xbe, 0x34],
  Slash: [0xbf, 0x35],
};

function buildTable(): Map<string, KeyCodes> {
  const table = new Map<string, KeyCodes>();
  const add = (code: string, key_code: number, scan_code: number) => table.set(code, { key_code, scan_code });
  for (const [letter, scan] of Object.entries(LETTER_SCAN_CODES)) add(`Key${letter}`, letter.charCodeAt(0), scan);
  // The digit row's scan codes run 1..9 then 0, from 0x02.
  for (let digit = 0; digit <= 9; digit++) add(`Digit${digit}`, 0x30 + digit, digit === 0 ? 0x0b : digit + 1);
  // F1..F10 are 0x3B..0x44; F11 and F12 came later and sit elsewhere.
  for (let n = 1; n <= 12; n++) add(`F${n}`, 0x6f + n, n <= 10 ? 0x3a + n : 0x56 + (n - 10));
  for (const [code, [key, scan]] of Object.entries(OTHER_KEYS)) add(code, key, scan);
  return table;
}

const KEYS = buildTable();

/** The codes of a physical key (`KeyboardEvent.code`); null for a key the table does not know. */
export function keyCodes(code: string): KeyCodes | null {
  return KEYS.get(code) ?? null;
}

/** Every key the table knows, by `KeyboardEvent.code`. */
export function knownKeys(): ReadonlyMap<string, KeyCodes> {
  return KEYS;
}

/** One notch of a wheel, in Windows wheel units. */
export const WHEEL_NOTCH = 120;

/**
 * How many wheel units one unit of each `WheelEvent.deltaMode` is worth:
 *   pixels (0): browsers scroll about 100 px per notch, so 100 px make a notch;
 *   lines  (1): a notch scrolls 3 lines, as Windows does by default;
 *   pages  (2): a page counts as 3 notches, so a page turn moves the sender's view a good way
 *               without skipping past whole screens.
 */
const UNITS_PER_DELTA = [WHEEL_NOTCH / 100, WHEEL_NOTCH / 3, WHEEL_NOTCH * 3];

/** A browser delta in wheel units: rounded, and at least one unit for any movement. */
function wheelUnits(delta: number, perUnit: number): number {
  if (!Number.isFinite(delta) || delta === 0) return 0;
  const units = Math.round(delta * perUnit);
  return units !== 0 ? units : Math.sign(delta);
}

/**
 * A wheel event's turn in Windows wheel units (120 per notch). Windows counts "up" (away
 * from the user) as positive, the browser counts down as positive: delta_y takes the other
 * sign. Right is positive in both.
 */
export function wheelDelta(event: { deltaX: number; deltaY: number; deltaMode: number }): {
  delta_x: number;
  delta_y: number;
} {
  const perUnit = UNITS_PER_DELTA[event.deltaMode] ?? UNITS_PER_DELTA[0]!;
  return {
    delta_x: wheelUnits(event.deltaX, perUnit),
    // 0 - x, not -x: no movement stays 0 rather than -0.
    delta_y: 0 - wheelUnits(event.deltaY, perUnit),
  };
}
