// The user interface's events against the core's list (src/core/app/events.h): the same
// names, and for each the kind of payload the core sends. A change on either side that the
// other does not make fails here.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { Bridge } from '../src/bridge';
import { EVENT_PAYLOAD_KINDS, type PayloadKind } from '../src/events';

const HEADER = new URL('../../src/core/app/events.h', import.meta.url);

const KIND_OF_PAYLOAD = new Map<string, PayloadKind>([
  ['None', 'none'],
  ['Text', 'text'],
  ['Object', 'object'],
  ['Frame', 'frame'],
]);

const DECLARATION = /^\s*inline\s+constexpr\s+EventSpec\b/;
const EVENT_SPEC = /^\s*inline\s+constexpr\s+EventSpec\s+\w+\s*\{\s*"([^"\\]+)"\s*,\s*Payload::(\w+)\s*\}\s*;/;

/**
 * Name → payload kind of every `inline constexpr EventSpec` of the header. A declaration this
 * reader cannot take apart, or a name declared twice, is an error rather than a missing event.
 */
function coreEvents(header: string): Record<string, PayloadKind> {
  const events: Record<string, PayloadKind> = {};
  for (const line of header.split('\n')) {
    if (!DECLARATION.test(line)) continue;
    const [, name, payload] = EVENT_SPEC.exec(line) ?? [];
    const kind = KIND_OF_PAYLOAD.get(payload ?? '');
    if (!name || !kind) throw new Error(`Cannot read the event declared by: ${line.trim()}`);
    if (Object.hasOwn(events, name)) throw new Error(`The event "${name}" is declared twice`);
    events[name] = kind;
  }
  return events;
}

const header = readFileSync(HEADER, 'utf8');

describe('the events of the core and of the user interface', () => {
  it('are the same events, each with the payload kind that the core sends', () => {
    expect({ ...EVENT_PAYLOAD_KINDS }).toEqual(coreEvents(header));
  });

  // Edits of the core's list that the comparison above must notice: [what, edit].
  it.each<[string, (text: string) => string]>([
    [
      'an added event',
      (text) => text.replace(/^(.*EventSpec hotkey_stop.*)$/m, '$1\ninline constexpr EventSpec cast_paused {"cast-paused", Payload::None};'),
    ],
    ['a dropped event', (text) => text.replace(/^.*EventSpec hotkey_stop.*$/m, '')],
    ['a renamed event', (text) => text.replace('{"cast-started",', '{"cast-begun",')],
    ['another payload kind', (text) => text.replace(/("receiver-frame",\s*)Payload::Frame/, '$1Payload::Text')],
  ])('differ after %s in the core', (_what, edit) => {
    const edited = edit(header);
    expect(edited).not.toBe(header);
    expect(coreEvents(edited)).not.toEqual({ ...EVENT_PAYLOAD_KINDS });
  });

  it.each([
    ['an unknown payload kind', 'inline constexpr EventSpec hotkey_stop {"hotkey-stop", Payload::Number};'],
    ['a declaration in another form', 'inline constexpr EventSpec hotkey_stop = {"hotkey-stop", Payload::None};'],
    ['a name declared twice', 'inline constexpr EventSpec hotkey_halt {"hotkey-stop", Payload::None};'],
  ])('refuses a header with %s', (_what, line) => {
    expect(() => coreEvents(`${header}\n${line}\n`)).toThrow(/Cannot read|declared twice/);
  });
});

/**
 * Never called: the type check that `npm test` runs first fails when `listen` takes a name
 * outside the list, or a listener of another payload than its event's.
 */
export function listenersTheCompilerRefuses(bridge: Bridge) {
  // @ts-expect-error: no such event
  bridge.listen('cast-startd', () => {});
  // @ts-expect-error: "cast-started" carries a text
  bridge.listen('cast-started', (_count: number) => {});
  // @ts-expect-error: "settings-saved" carries the configuration
  bridge.listen('settings-saved', (_theme: string) => {});
}
