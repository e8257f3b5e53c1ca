// The user interface's commands and services against the C++ tables that serve them (the
// core's `add_*_commands` under src/core, the shell's src/shell/services.cpp): the same names,
// each with the same arguments; its records (src/types.ts) against the C++ writers of their
// JSON; and the one answer of the core that the pages recognise by its text. A change on
// either side that the other does not make fails here.
import { readdirSync, readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { Bridge } from '../src/bridge';
import { COMMAND_ARGUMENTS, DISCOVERY_RUNNING, SERVICE_ARGUMENTS, type ArgKind } from '../src/commands';

const ROOT = new URL('../../', import.meta.url);
const CORE = new URL('src/core/', ROOT);
const SERVICES = new URL('src/shell/services.cpp', ROOT);

type Arguments = Record<string, string>;
type Table = Record<string, Arguments>;

/** Every .h and .cpp under a folder, by path. */
function sources(folder: URL): Map<string, string> {
  const files = new Map<string, string>();
  for (const entry of readdirSync(folder, { recursive: true, encoding: 'utf8' })) {
    if (/\.(h|cpp)$/.test(entry)) files.set(entry, readFileSync(new URL(entry, folder), 'utf8'));
  }
  return files;
}

/** Splits at the commas outside <>, (), {} and quotes. */
function splitTopLevel(text: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let quoted = false;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '\\') i++;
      else if (c === '"') quoted = false;
    } else if (c === '"') quoted = true;
    else if ('<({'.includes(c)) depth++;
    else if ('>)}'.includes(c)) depth--;
    else if (c === ',' && depth === 0) {
      parts.push(text.slice(start, i).trim());
      start = i + 1;
    }
  }
  const last = text.slice(start).trim();
  if (last !== '') parts.push(last);
  return parts;
}

const literals = (text: string) => [...text.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((match) => match[1]);

/** How an argument of the given C++ type travels. */
function argKind(type: string): string {
  const optional = /^std::optional<(.+)>$/.exec(type);
  if (optional) return `${argKind(optional[1])}?`;
  if (type === 'std::string') return 'text';
  if (type === 'bool') return 'boolean';
  if (/^(std::)?u?int(8|16|32|64)_t$|^(int|unsigned|double|float)$/.test(type)) return 'number';
  if (type === 'std::vector<std::string>') return 'texts';
  if (/^[A-Z]\w*$/.test(type)) return 'record';
  throw new Error(`No argument kind for the C++ type ${type}`);
}

/** The text from `open` (an index of "{") to its closing brace. */
function block(text: string, open: number): string {
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    if (text[i] === '{') depth++;
    else if (text[i] === '}' && --depth === 0) return text.slice(open, i + 1);
  }
  throw new Error('Unbalanced braces');
}

/** The function (header and body) that the offset lies in: functions start in column 0. */
function enclosingFunction(text: string, at: number): { name: string; params: string[]; body: string } {
  const headers = [...text.slice(0, at).matchAll(/^[A-Za-z][^\n;]*?\b(\w+)\s*\(([^()]*)\)\s*(?:const\s*)?\{[ \t]*$/gm)];
  const header = headers.at(-1);
  if (!header) throw new Error(`No function around offset ${at}`);
  const params = splitTopLevel(header[2]).map((param) => /(\w+)\s*$/.exec(param)?.[1] ?? '');
  return { name: header[1], params, body: block(text, header.index + header[0].lastIndexOf('{')) };
}

/**
 * The names an identifier passed as an entry's name stands for: the texts a loop of its
 * function walks through, or the texts that the callers of its function pass in its place.
 */
function namesOf(identifier: string, text: string, at: number): string[] {
  const fn = enclosingFunction(text, at);
  const list = new RegExp(`for\\s*\\(\\s*const\\s+char\\s*\\*\\s*${identifier}\\s*:\\s*\\{([^{}]*)\\}\\s*\\)`).exec(fn.body);
  if (list) return literals(list[1]);
  const pairs = new RegExp(`for\\s*\\(\\s*auto\\s*\\[\\s*${identifier}\\s*,[^\\]]*\\]\\s*:\\s*(\\w+)\\s*\\)`).exec(fn.body);
  if (pairs) {
    const array = new RegExp(`\\b${pairs[1]}\\s*\\[\\s*\\]\\s*=\\s*\\{`).exec(fn.body);
    if (!array) throw new Error(`Cannot find the array ${pairs[1]}`);
    const rows = block(fn.body, array.index + array[0].length - 1).slice(1, -1);
    return [...rows.matchAll(/\{\s*"((?:[^"\\]|\\.)*)"/g)].map((match) => match[1]);
  }
  const position = fn.params.indexOf(identifier);
  if (position < 0) throw new Error(`Cannot tell which names ${identifier} stands for in ${fn.name}`);
  const names: string[] = [];
  for (const call of text.matchAll(new RegExp(`\\b${fn.name}\\s*\\(([^()]*)\\)\\s*;`, 'g'))) {
    const argument = splitTopLevel(call[1])[position] ?? '';
    const [name] = literals(argument);
    if (name === undefined || argument !== `"${name}"`) throw new Error(`Cannot read the name in ${call[0]}`);
    names.push(name);
  }
  return names;
}

const REGISTRATION =
  /\btable\.(add|add_with_request|add_raw)\s*(?:<((?:[^<>]|<(?:[^<>]|<[^<>]*>)*>)*)>)?\s*\(\s*("(?:[^"\\]|\\.)*"|[A-Za-z_]\w*)\s*,\s*(\{[^{}]*\}\s*,)?/g;

/**
 * Name → argument name → kind of every entry registered in the given sources. A
 * registration this reader cannot take apart, or a name registered twice, is an error
 * rather than a missing entry.
 */
function registeredEntries(files: Iterable<string>): Table {
  const table: Table = {};
  for (const text of files) {
    for (const match of text.matchAll(REGISTRATION)) {
      const [whole, method, types = '', name, keys = ''] = match;
      if (method === 'add_raw') throw new Error(`Cannot read the arguments of: ${whole}`);
      const typeList = splitTopLevel(types);
      const keyList = literals(keys);
      if (typeList.length !== keyList.length) throw new Error(`Cannot read the arguments of: ${whole}`);
      const args: Arguments = {};
      keyList.forEach((key, i) => (args[key] = argKind(typeList[i])));
      const names = name.startsWith('"') ? literals(name) : namesOf(name, text, match.index);
      if (names.length === 0) throw new Error(`No name found for: ${whole}`);
      for (const entry of names) {
        if (Object.hasOwn(table, entry)) throw new Error(`The entry "${entry}" is registered twice`);
        table[entry] = args;
      }
    }
  }
  return table;
}

const core = sources(CORE);
const services = readFileSync(SERVICES, 'utf8');

/** The UI's table in the same form: an optional argument reads "kind?". */
const asTable = (entries: Record<string, Record<string, ArgKind | `${ArgKind}?`>>): Table =>
  JSON.parse(JSON.stringify(entries)) as Table;

/** The core's sources with an edit made wherever it changes something; it must change one file at least. */
function editedCore(edit: (text: string) => string): Map<string, string> {
  const edited = new Map([...core].map(([path, text]) => [path, edit(text)]));
  expect([...edited].filter(([path, text]) => text !== core.get(path))).not.toEqual([]);
  return edited;
}

describe('the commands of the core and of the user interface', () => {
  it('are the same commands, each with the same arguments of the same kinds', () => {
    expect(asTable(COMMAND_ARGUMENTS)).toEqual(registeredEntries(core.values()));
  });

  // Edits of the core's table that the comparison above must notice: [what, file, edit].
  it.each<[string, (text: string) => string]>([
    [
      'an added command',
      (text) => text.replace(/^(\s*)(table\.add\("stop_cast")/m, '$1table.add("pause_cast", pause);\n$1$2'),
    ],
    ['a dropped command', (text) => text.replace(/^.*"get_receiver_status".*$/m, '')],
    ['a renamed argument', (text) => text.replace('{"deviceIds"}', '{"device_ids"}')],
    [
      'an argument of another type',
      (text) => text.replace('table.add<std::string, std::uint16_t>', 'table.add<std::string, std::string>'),
    ],
    [
      'a renamed command registered through a helper',
      (text) => text.replace('add_answer_command(table, "accept_control", true)', 'add_answer_command(table, "allow_control", true)'),
    ],
  ])('differ after %s in the core', (_what, edit) => {
    expect(registeredEntries(editedCore(edit).values())).not.toEqual(asTable(COMMAND_ARGUMENTS));
  });

  it.each([
    ['arguments without their keys', 'void f(CommandTable& table) { table.add<std::string>("x", body); }'],
    ['an entry added raw', 'void f(CommandTable& table) { table.add_raw("x", handler); }'],
    ['a name from nowhere', 'void f(CommandTable& table) {\n    table.add(somewhere, body);\n}'],
    ['a name registered twice', 'void f(CommandTable& table) { table.add("stop_cast", body); }'],
  ])('refuses sources with %s', (_what, source) => {
    expect(() => registeredEntries([...core.values(), `${source}\n`])).toThrow(
      /Cannot read|registered twice|Cannot tell|No name/,
    );
  });
});

describe('the services of the shell and of the user interface', () => {
  it('are the same services, each with the same arguments of the same kinds', () => {
    expect(asTable(SERVICE_ARGUMENTS)).toEqual(registeredEntries([services]));
  });

  it.each<[string, (text: string) => string]>([
    ['a renamed service of a loop', (text) => text.replace('"updater.check"', '"updater.ask"')],
    ['a dropped row of a table of services', (text) => text.replace(/^.*\{"window\.hide", WindowOp::Hide\},$/m, '')],
    ['an argument made required', (text) => text.replace('add_with_request<std::optional<bool>>', 'add_with_request<bool>')],
    ['a renamed argument', (text) => text.replace('{"url"}, open_url', '{"link"}, open_url')],
  ])('differ after %s in the shell', (_what, edit) => {
    const edited = edit(services);
    expect(edited).not.toBe(services);
    expect(registeredEntries([edited])).not.toEqual(asTable(SERVICE_ARGUMENTS));
  });
});

// ---- Records -------------------------------------------------------------------------------

const TYPES = readFileSync(new URL('../src/types.ts', import.meta.url), 'utf8');
const EVENTS = readFileSync(new URL('../src/events.ts', import.meta.url), 'utf8');

/** Field → TypeScript type text of every interface of a TypeScript source. */
function interfaces(source: string): Record<string, Record<string, string>> {
  const found: Record<string, Record<string, string>> = {};
  for (const [, name, body] of source.matchAll(/^export interface (\w+)[^{\n]*\{\n([\s\S]*?)^\}/gm)) {
    const fields: Record<string, string> = {};
    for (const [, field, type] of body.matchAll(/^\s*(\w+\??):\s*([^;]+);/gm)) fields[field] = type.trim();
    found[name] = fields;
  }
  return found;
}

/** Member → C++ type of a struct declared somewhere in the core. */
function cppStruct(name: string, files: Iterable<string>): Record<string, string> {
  for (const text of files) {
    const declared = new RegExp(`^struct ${name}\\s*\\{`, 'm').exec(text);
    if (!declared) continue;
    const members: Record<string, string> = {};
    const body = block(text, declared.index + declared[0].length - 1);
    for (const [, type, member] of body.matchAll(/^\s{4}([\w:<>, ]+?)\s+(\w+)(?:\s*=[^;]*)?;/gm)) members[member] = type;
    return members;
  }
  throw new Error(`No struct ${name} in the core`);
}

/** The body of the function whose header matches, wherever in the core it is. */
function functionBody(header: RegExp, files: Iterable<string>): string {
  for (const text of files) {
    const found = header.exec(text);
    if (found) return block(text, text.indexOf('{', found.index + found[0].length - 1));
  }
  throw new Error(`No function ${header} in the core`);
}

/** The TypeScript type of a C++ member type, where there is one plain answer. */
function tsType(cpp: string): string {
  if (cpp === 'std::string') return 'string';
  if (cpp === 'bool') return 'boolean';
  if (/^(std::)?u?int(8|16|32|64)_t$|^(int|unsigned|double|float)$/.test(cpp)) return 'number';
  if (cpp === 'std::vector<std::string>') return 'string[]';
  throw new Error(`No TypeScript type for the C++ type ${cpp}`);
}

/**
 * Field → TypeScript type of the JSON object a writer builds with `object["key"] = value`;
 * the type is known where the value is a member of a C++ record (`device.ip`), "*" otherwise.
 */
function written(body: string, record?: Record<string, string>): Record<string, string> {
  const fields: Record<string, string> = {};
  for (const [, key, value] of body.matchAll(/\b\w+\["(\w+)"\]\s*=\s*([^;]+);/g)) {
    const member = /^\w+\.(\w+)$/.exec(value.trim())?.[1];
    fields[key] = record && member && record[member] ? tsType(record[member]) : '*';
  }
  return fields;
}

/** The UI's fields with "*" where the C++ writer shows no plain type. */
const compared = (ui: Record<string, string>, cpp: Record<string, string>) =>
  Object.fromEntries(Object.entries(ui).map(([field, type]) => [field, cpp[field] === '*' ? '*' : type]));

/** Each configuration section, as written: TypeScript interface name → field → type. */
function configSections(files: Map<string, string>): Record<string, Record<string, string>> {
  const config = files.get('app/config.cpp') ?? '';
  const writer = functionBody(/Json to_json\(const AppConfig& \w+\)/, [config]);
  const sections: Record<string, Record<string, string>> = {
    AppConfig: {},
  };
  for (const [, key, table] of writer.matchAll(/\["(\w+)"\]\s*=\s*section_to_json\([^,]+,\s*(\w+)\)/g)) {
    const declared = new RegExp(`Field<(\\w+)>\\s+${table}\\[\\]\\s*=\\s*\\{`).exec(config);
    if (!declared) throw new Error(`No field table ${table}`);
    const section = declared[1];
    const members = cppStruct(section, files.values());
    const fields: Record<string, string> = {};
    const rows = block(config, declared.index + declared[0].length - 1);
    // An optional key (Presence::Optional) may be missing from the JSON: "key?" on the UI's side.
    for (const [, field, member, presence] of rows.matchAll(/\{"(\w+)",\s*&\w+::(\w+)(?:,\s*Presence::(\w+))?\}/g)) {
      fields[presence === 'Optional' ? `${field}?` : field] = tsType(members[member]);
    }
    sections.AppConfig[key] = section;
    sections[section] = fields;
  }
  return sections;
}

/** The one `describe` function of the core (free or a member) that writes the given key. */
function describeWriting(key: string, files: Iterable<string>): string {
  const bodies: string[] = [];
  for (const text of files) {
    for (const header of text.matchAll(/\bdescribe\s*\([^()]*\)\s*(?:const\s*)?\{/g)) {
      const body = block(text, header.index + header[0].length - 1);
      if (body.includes(`["${key}"]`)) bodies.push(body);
    }
  }
  if (bodies.length !== 1) throw new Error(`Expected one describe() that writes "${key}", found ${bodies.length}`);
  return bodies[0];
}

function records(files: Map<string, string>): Record<string, Record<string, string>> {
  const device = functionBody(/Json to_json\(const DeviceInfo& \w+\)/, files.values());
  const castStatus = functionBody(/\bCastSession::status\s*\([^)]*\)\s*(?:const\s*)?\{/, files.values());
  const receiverStats = functionBody(/\bReceiverSession::stats\s*\([^)]*\)\s*(?:const\s*)?\{/, files.values());
  return {
    ...configSections(files),
    DeviceInfo: written(device, cppStruct('DeviceInfo', files.values())),
    CastStatus: written(castStatus),
    ReceiverSessionStats: written(receiverStats),
    // The answers of get_control_session and get_remote_control, sent as events too.
    ControlSession: written(describeWriting('session_id', files.values())),
    RemoteControlState: written(describeWriting('reason', files.values())),
  };
}

describe('the records of the core and of the user interface', () => {
  const ui = { ...interfaces(TYPES), ...interfaces(EVENTS) };
  const uiRecords = (cpp: Record<string, Record<string, string>>) =>
    Object.fromEntries(Object.keys(cpp).map((name) => [name, compared(ui[name] ?? {}, cpp[name])]));

  it('have the same fields, of the same types where the core shows them plainly', () => {
    const cpp = records(core);
    expect(Object.keys(cpp).sort()).toEqual(
      [
        'AppConfig',
        'CastSettings',
        'CastStatus',
        'ControlSession',
        'DeviceInfo',
        'GeneralSettings',
        'OemSettings',
        'ReceiverSessionStats',
        'RemoteControlState',
        'VrnSettings',
      ],
    );
    expect(uiRecords(cpp)).toEqual(cpp);
  });

  it.each<[string, (text: string) => string]>([
    ['a renamed setting', (text) => text.replace('{"auto_start",', '{"autostart",')],
    ['a setting of another type', (text) => text.replace('std::uint32_t fps = 30;', 'std::string fps = "30";')],
    ['an optional setting made required', (text) => text.replace(', Presence::Optional}', '}')],
    ['an added section', (text) => text.replace(/^(\s*)(object\["oem"\].*)$/m, '$1$2\n$1object["extra"] = section_to_json(config.oem, oem_fields);')],
    ['a device field of another type', (text) => text.replace('std::uint16_t port = 0;', 'std::string port;')],
    ['a dropped device field', (text) => text.replace(/^.*object\["ip"\].*$/m, '')],
    ['an added status field', (text) => text.replace(/^(\s*)(status\["mode"\].*)$/m, '$1$2\n$1status["paused"] = false;')],
    ['a renamed receiver counter', (text) => text.replace('stats["datagrams_lost"]', 'stats["packets_lost"]')],
    ['a renamed session field', (text) => text.replace('out["code"]', 'out["short_code"]')],
    ['a dropped remote control field', (text) => text.replace(/^.*out\["address"\].*$/m, '')],
  ])('differ after %s in the core', (_what, edit) => {
    const cpp = records(editedCore(edit));
    expect(uiRecords(cpp)).not.toEqual(cpp);
  });
});

// ---- The answer recognised by its text -------------------------------------------------------

/** The failure texts of the core's DiscoverySession::start: literals, or constants it names. */
function discoveryStartFailures(files: Map<string, string>): string[] {
  const body = functionBody(/\bDiscoverySession::start\s*\([^)]*\)\s*\{/, files.values());
  const texts: string[] = [];
  for (const [, argument] of body.matchAll(/\bfail\(([^()]*)\)/g)) {
    const [literal] = literals(argument);
    if (literal !== undefined) texts.push(literal);
    else if (/^\w+$/.test(argument.trim())) {
      const definition = [...files.values()]
        .map((text) => new RegExp(`\\b${argument.trim()}\\s*(?:=|\\{)\\s*"((?:[^"\\\\]|\\\\.)*)"`).exec(text))
        .find((found) => found);
      if (definition) texts.push(definition[1]);
    }
  }
  return texts;
}

describe('the answer the sender view takes for a search under way', () => {
  it('is the text the core fails discover_devices with while its search runs', () => {
    expect(discoveryStartFailures(core)).toContain(DISCOVERY_RUNNING);
  });

  it.each<[string, (text: string) => string]>([
    ['the text changed', (text) => text.replace(`fail("${DISCOVERY_RUNNING}")`, 'fail("设备发现正在运行")')],
    [
      'the text moved into a changed constant',
      (text) =>
        text.includes(`fail("${DISCOVERY_RUNNING}")`)
          ? text
              .replace(`fail("${DISCOVERY_RUNNING}")`, 'fail(kRunning)')
              .replace(/^namespace \{$/m, 'namespace {\nconstexpr const char* kRunning = "已在搜索";')
          : text,
    ],
  ])('is told apart from the core once %s', (_what, edit) => {
    expect(discoveryStartFailures(editedCore(edit))).not.toContain(DISCOVERY_RUNNING);
  });

  it('is still found when the core names it by a constant', () => {
    const files = editedCore((text) =>
      text.includes(`fail("${DISCOVERY_RUNNING}")`)
        ? text
            .replace(`fail("${DISCOVERY_RUNNING}")`, 'fail(kRunning)')
            .replace(/^namespace \{$/m, `namespace {\nconstexpr const char* kRunning = "${DISCOVERY_RUNNING}";`)
        : text,
    );
    expect(discoveryStartFailures(files)).toEqual([DISCOVERY_RUNNING]);
  });
});

/**
 * Never called: the type check that `npm test` runs first fails when `invoke` takes a name
 * outside the table, arguments other than its entry's, or gives an answer of another type.
 */
export async function callsTheCompilerRefuses(bridge: Bridge) {
  // @ts-expect-error: no such command
  bridge.invoke('start_casting');
  // @ts-expect-error: "start_cast" needs its device ids
  bridge.invoke('start_cast');
  // @ts-expect-error: the device ids are texts
  bridge.invoke('start_cast', { deviceIds: [1] });
  // @ts-expect-error: "stop_cast" takes no arguments
  bridge.invoke('stop_cast', { now: true });
  // @ts-expect-error: "get_receiver_status" answers with a boolean
  const running: string = await bridge.invoke('get_receiver_status');
  // @ts-expect-error: "window.fullscreen" is a service, not a command
  bridge.invoke('window.fullscreen');
  return running;
}
