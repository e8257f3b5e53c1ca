// A private session bus with a StatusNotifier tray host on it (harness/status_notifier.py,
// on Debian's python3 with python3-dbus), and the calls a tray host makes to an item.
import { fileURLToPath } from 'node:url';
import { check, start } from './processes.mjs';
import { fatal, waitFor, within } from './wait.mjs';

const HELPER = fileURLToPath(new URL('./status_notifier.py', import.meta.url));
// Debian's interpreter, which has the python3-dbus and python3-gi packages.
const PYTHON = '/usr/bin/python3';

/** Starts a session bus of its own; resolves with {address, process}. */
export async function startSessionBus() {
  const bus = start('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { name: 'dbus-daemon' });
  const address = await waitFor('the session bus address', () => {
    if (!bus.running()) throw fatal(`dbus-daemon ended: ${bus.stderr}`);
    const line = bus.stdout.split('\n')[0];
    return bus.stdout.includes('\n') ? line.trim() : null;
  });
  return { address, process: bus };
}

/** Starts the tray host on the bus at `address`; resolves once it owns the watcher name. */
export async function startStatusNotifierHost(address) {
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
  const host = start(PYTHON, [HELPER, 'host'], { env, name: 'StatusNotifier host' });
  await waitFor('the StatusNotifier host', () => {
    if (!host.running()) throw fatal(`the StatusNotifier host ended: ${host.stderr}`);
    return host.stdout.startsWith('ready\n');
  });
  const call = async (...args) => within(`status_notifier.py ${args.join(' ')}`, check(PYTHON, [HELPER, ...args], { env }));
  return {
    process: host,
    /** The first registered item: {service, tooltip, title, menu: [{id, label, type}]}, or null. */
    show: async () => JSON.parse(await call('show')),
    /** Sends "clicked" for the menu item labelled `label`. */
    async click(label) {
      const item = await this.show();
      const entry = item?.menu.find((candidate) => candidate.label === label);
      if (!entry) throw new Error(`no menu item "${label}" in ${JSON.stringify(item?.menu)}`);
      await call('click', String(entry.id));
    },
    /** The item's primary action: what a left click on the icon does. */
    activate: () => call('activate'),
    /** The host's record of items that came and went. */
    log: () => host.stdout,
  };
}
