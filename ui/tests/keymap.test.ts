// The receiver's key table and wheel conversion against the values Windows and the PC
// keyboard define: a wrong code drives the wrong key on the sender.
import { describe, expect, it } from 'vitest';
import { keyCodes, knownKeys, wheelDelta } from '../src/views/receiver/keymap';

describe('the key table', () => {
  // [KeyboardEvent.code, virtual-key code, set-1 scan code]: one or two of each group.
  it.each<[string, number, number]>([
    ['KeyA', 0x41, 0x1e],
    ['KeyQ', 0x51, 0x10],
    ['KeyZ', 0x5a, 0x2c],
    ['KeyM', 0x4d, 0x32],
    ['Digit1', 0x31, 0x02],
    ['Digit9', 0x39, 0x0a],
    ['Digit0', 0x30, 0x0b],
    ['F1', 0x70, 0x3b],
    ['F10', 0x79, 0x44],
    ['F11', 0x7a, 0x57],
    ['F12', 0x7b, 0x58],
    ['ArrowLeft', 0x25, 0xe04b],
    ['ArrowUp', 0x26, 0xe048],
    ['ShiftLeft', 0xa0, 0x2a],
    ['ShiftRight', 0xa1, 0x36],
    ['ControlLeft', 0xa2, 0x1d],
    ['ControlRight', 0xa3, 0xe01d],
    ['AltRight', 0xa5, 0xe038],
    ['MetaLeft', 0x5b, 0xe05b],
    ['Enter', 0x0d, 0x1c],
    ['NumpadEnter', 0x0d, 0xe01c],
    ['Escape', 0x1b, 0x01],
    ['Backspace', 0x08, 0x0e],
    ['Space', 0x20, 0x39],
    ['CapsLock', 0x14, 0x3a],
    ['Delete', 0x2e, 0xe053],
    ['PageDown', 0x22, 0xe051],
    ['Minus', 0xbd, 0x0c],
    ['BracketRight', 0xdd, 0x1b],
    ['Quote', 0xde, 0x28],
    ['Slash', 0xbf, 0x35],
    ['Backquote', 0xc0, 0x29],
  ])('%s is virtual key %i, scan code %i', (code, key_code, scan_code) => {
    expect(keyCodes(code)).toEqual({ key_code, scan_code });
  });

  it.each(['', 'keya', 'Numpad5', 'F13', 'IntlBackslash', 'Unidentified'])('knows nothing of "%s"', (code) => {
    expect(keyCodes(code)).toBeNull();
  });

  it('covers every group with a scan code of its own for each key', () => {
    const keys = knownKeys();
    const groups = [
      Array.from({ length: 26 }, (_, i) => `Key${String.fromCharCode(65 + i)}`),
      Array.from({ length: 10 }, (_, i) => `Digit${i}`),
      Array.from({ length: 12 }, (_, i) => `F${i + 1}`),
      ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Insert', 'Delete', 'Home', 'End', 'PageUp', 'PageDown'],
      ['Shift', 'Control', 'Alt', 'Meta'].flatMap((key) => [`${key}Left`, `${key}Right`]),
      ['Enter', 'Escape', 'Backspace', 'Tab', 'Space', 'CapsLock'],
      ['Minus', 'Equal', 'BracketLeft', 'BracketRight', 'Backslash', 'Semicolon', 'Quote', 'Backquote', 'Comma', 'Period', 'Slash'],
    ];
    expect(groups.flat().filter((code) => !keys.has(code))).toEqual([]);

    const byScanCode = new Map<number, string[]>();
    for (const [code, { scan_code }] of keys) byScanCode.set(scan_code, [...(byScanCode.get(scan_code) ?? []), code]);
    expect([...byScanCode.values()].filter((codes) => codes.length > 1)).toEqual([]);
  });
});

describe('wheel turns', () => {
  const PIXELS = 0;
  const LINES = 1;
  const PAGES = 2;
  // [what, deltaX, deltaY, deltaMode, delta_x, delta_y]
  it.each<[string, number, number, number, number, number]>([
    ['one notch down in pixels', 0, 100, PIXELS, 0, -120],
    ['one notch up in pixels', 0, -100, PIXELS, 0, 120],
    ['half a notch right in pixels', 50, 0, PIXELS, 60, 0],
    ['a touchpad’s smallest step down', 0, 0.3, PIXELS, 0, -1],
    ['a touchpad’s smallest step left', -0.2, 0, PIXELS, -1, 0],
    ['three lines down', 0, 3, LINES, 0, -120],
    ['one line up and one right', 1, -1, LINES, 40, 40],
    ['a page down', 0, 1, PAGES, 0, -360],
    ['no movement', 0, 0, PIXELS, 0, 0],
  ])('%s', (_what, deltaX, deltaY, deltaMode, delta_x, delta_y) => {
    expect(wheelDelta({ deltaX, deltaY, deltaMode })).toEqual({ delta_x, delta_y });
  });
});
