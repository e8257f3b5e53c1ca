// The user interface's own bridge (ui/src/bridge.ts), run inside a page of the application
// as a second client of that page's web channel.
//
// The page's client keeps working: the test client shares the page's transport
// (qt.webChannelTransport) through a small fan-out. Signals (the core's events and the
// replies) reach both clients; answers to the test client's own channel messages carry ids
// far above the page's and are routed to the test client only. Nothing in the application
// is changed or exposed for this.
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { transform } from 'esbuild';

const BRIDGE_SOURCE = fileURLToPath(new URL('../../../ui/src/bridge.ts', import.meta.url));

/**
 * Every event of the core; the test client records each of them in the order they came
 * ("receiver-frame", a frame painted, with the length of its JPEG in place of the payload).
 */
export const EVENTS = [
  'cast-started', 'cast-stopped', 'receiver-started', 'receiver-stopped', 'receiver-frame', 'devices-updated',
  'control-request', 'control-granted', 'control-denied', 'theme-changed', 'settings-saved',
  'tray-action', 'hotkey-start', 'hotkey-stop',
];

let script;

/** The script that installs `globalThis.__appTest` in a page; evaluates to the window label. */
export async function pageBridgeScript() {
  if (script) return script;
  const source = await readFile(BRIDGE_SOURCE, 'utf8');
  const { code } = await transform(source, {
    loader: 'ts',
    format: 'iife',
    globalName: 'bridgeModule',
    target: 'es2020',
  });
  script = `(async () => {
  if (!globalThis.__appTest) {
    ${code}
    const RESPONSE = 10; // QWebChannelMessageTypes.response
    const OFFSET = 1 << 30;
    const transport = qt.webChannelTransport;
    const pageClient = transport.onmessage;
    const testTransport = {
      onmessage: null,
      send(text) {
        const message = typeof text === 'string' ? JSON.parse(text) : text;
        if (typeof message.id === 'number') message.id += OFFSET;
        transport.send(JSON.stringify(message));
      },
    };
    transport.onmessage = function (message) {
      const data = typeof message.data === 'string' ? JSON.parse(message.data) : message.data;
      if (data.type === RESPONSE && typeof data.id === 'number' && data.id >= OFFSET) {
        testTransport.onmessage({ data: JSON.stringify({ ...data, id: data.id - OFFSET }) });
        return;
      }
      pageClient.call(this, message);
      if (data.type !== RESPONSE && testTransport.onmessage) testTransport.onmessage(message);
    };
    const bridge = bridgeModule.createBridge(
      bridgeModule.qtConnector({ qt: { webChannelTransport: testTransport }, QWebChannel, document }),
    );
    const events = [];
    for (const name of ${JSON.stringify(EVENTS)})
      bridge.listen(name, (payload) => events.push({ name, payload: name === 'receiver-frame' ? payload.bytes : payload }));
    await bridge.ready();
    globalThis.__appTest = {
      bridge,
      events,
      label: bridge.windowLabel(),
      /** {ok: value} or {error: text}, as invoke resolved or rejected. */
      invoke: (command, args) =>
        bridge.invoke(command, args).then((ok) => ({ ok }), (error) => ({ error: bridgeModule.errorText(error) })),
      service: (name, ...args) =>
        bridge.currentWindow[name](...args).then((ok) => ({ ok: ok ?? null }), (error) => ({ error: bridgeModule.errorText(error) })),
    };
  }
  return globalThis.__appTest.label;
})()`;
  return script;
}
