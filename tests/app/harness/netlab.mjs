// Hosts in network namespaces for the real application: each host is a namespace with one
// veth into a switch namespace that holds a bridge, an address in 10.77.0.0/24 and a default
// route on its LAN interface (so that limited broadcast leaves through it). One more veth
// joins the test's own namespace to the switch, so the test reaches every host directly.
//
// An application inside a host opens its remote-debugging port on the host's address; a
// small relay on the test's loopback gives Playwright the 127.0.0.1 address it expects.
// Every namespace is deleted when the lab closes, and also when the test process ends in
// any other way.
import { execFileSync } from 'node:child_process';
import { connect, createServer } from 'node:net';
import { App, appEnvironment, executable } from './app.mjs';
import { check, start } from './processes.mjs';
import { fatal, waitFor } from './wait.mjs';

export const SUBNET = '10.77.0';
/** The test's own address on the switch. */
export const TEST_ADDRESS = `${SUBNET}.254`;
/** The remote-debugging port of an application inside a host. */
export const DEBUG_PORT = 9222;

const ip = (...args) => check('ip', args);

const open = new Set();
process.once('exit', () => {
  for (const lab of open) lab.closeNow();
});

export class NetLab {
  /** Builds the switch and one host per name; the hosts get .1, .2, … in the order given. */
  static async create(names) {
    const lab = new NetLab(names);
    open.add(lab);
    try {
      await lab.build();
    } catch (error) {
      lab.closeNow();
      throw error;
    }
    return lab;
  }

  constructor(names) {
    this.names = [...names];
    this.prefix = `mb${process.pid}-`;
    this.switch = `${this.prefix}sw`;
    // Interface names are short (15 bytes at most) and live in the test's namespace.
    this.link = `mb${process.pid}t`;
    this.namespaces = [];
  }

  namespace(name) {
    return this.prefix + name;
  }

  address(name) {
    const index = this.names.indexOf(name);
    if (index < 0) throw new Error(`no host ${name} in the lab`);
    return `${SUBNET}.${index + 1}`;
  }

  async addNamespace(ns) {
    await ip('netns', 'add', ns);
    this.namespaces.push(ns);
  }

  async build() {
    await this.addNamespace(this.switch);
    await ip('-n', this.switch, 'link', 'add', 'br0', 'type', 'bridge');
    await ip('-n', this.switch, 'link', 'set', 'br0', 'up');
    for (const name of this.names) {
      const ns = this.namespace(name);
      await this.addNamespace(ns);
      await ip('-n', ns, 'link', 'add', 'eth0', 'type', 'veth', 'peer', 'name', `p${name}`, 'netns', this.switch);
      await this.plug(`p${name}`);
      await ip('-n', ns, 'addr', 'add', `${this.address(name)}/24`, 'dev', 'eth0');
      await ip('-n', ns, 'link', 'set', 'eth0', 'up');
      await ip('-n', ns, 'link', 'set', 'lo', 'up');
      await ip('-n', ns, 'route', 'add', 'default', 'dev', 'eth0');
    }
    // The test's own leg; it goes away with the switch namespace.
    await ip('link', 'add', this.link, 'type', 'veth', 'peer', 'name', 'ptest', 'netns', this.switch);
    await this.plug('ptest');
    await ip('addr', 'add', `${TEST_ADDRESS}/24`, 'dev', this.link);
    await ip('link', 'set', this.link, 'up');
  }

  async plug(port) {
    await ip('-n', this.switch, 'link', 'set', port, 'master', 'br0');
    await ip('-n', this.switch, 'link', 'set', port, 'up');
  }

  /** Starts a program inside host `name`'s namespace (see processes.mjs `start`). */
  start(name, command, args = [], options = {}) {
    return start('ip', ['netns', 'exec', this.namespace(name), command, ...args], {
      name: `${command} on ${name}`,
      ...options,
    });
  }

  /**
   * Starts the application inside host `name` on `display` with `home` (app.mjs `makeHome`),
   * its remote-debugging port on the host's address. Resolves with an App whose `connect()`
   * works as for a local one.
   */
  async launchApp(name, { display, home, env = {} }) {
    const target = { host: this.address(name), port: DEBUG_PORT };
    const relay = await startRelay(target);
    const environment = appEnvironment({ display, home, debugAddress: `${target.host}:${target.port}`, env });
    const proc = this.start(name, executable(), [], { env: environment, cwd: home.root, name: `mirabeam on ${name}` });
    return new HostApp(name, proc, relay, target, display, home);
  }

  /** Deletes every namespace of the lab (the processes inside should have ended first). */
  async close() {
    open.delete(this);
    for (const ns of this.namespaces.splice(0).reverse())
      await check('ip', ['netns', 'del', ns]).catch(() => {});
  }

  /** The same, synchronously: for the end of the process. */
  closeNow() {
    open.delete(this);
    for (const ns of this.namespaces.splice(0).reverse()) {
      try {
        execFileSync('ip', ['netns', 'del', ns], { stdio: 'ignore' });
      } catch {
        // already gone
      }
    }
  }
}

/** The application inside a host, reached through a relay on the test's loopback. */
class HostApp extends App {
  constructor(host, proc, relay, target, display, home) {
    super(proc, relay.port, display, home);
    this.host = host;
    this.relay = relay;
    this.target = target;
  }

  /**
   * Waits until the debugging server answers; resolves with what it says about itself
   * ({webSocketDebuggerUrl, …}). While the application starts, the server may take a
   * connection and never answer it, so each question has a time-out.
   */
  debugger() {
    const { host, port } = this.target;
    return waitFor('the remote-debugging port', async () => {
      if (!this.running()) throw fatal(`the application ended early (${await this.ending()}): ${this.stderr}`);
      const response = await fetch(`http://${host}:${port}/json/version`, { signal: AbortSignal.timeout(2000) });
      return response.ok ? response.json() : null;
    });
  }

  async connect() {
    await this.debugger();
    return super.connect();
  }

  async stop() {
    await super.stop();
    await this.relay.close();
  }
}

/** Forwards connections to 127.0.0.1:<port> to `target`; resolves with {port, close()}. */
export function startRelay(target) {
  const sockets = new Set();
  const server = createServer((incoming) => {
    const outgoing = connect(target.port, target.host);
    const end = () => {
      incoming.destroy();
      outgoing.destroy();
    };
    // A host that has only just come up may not answer the first attempt at all; the
    // client should hear of that at once and try again.
    const unanswered = setTimeout(end, 1000);
    outgoing.once('connect', () => clearTimeout(unanswered));
    for (const socket of [incoming, outgoing]) {
      sockets.add(socket);
      socket.once('close', () => {
        clearTimeout(unanswered);
        sockets.delete(socket);
        end();
      });
      socket.on('error', end);
    }
    incoming.pipe(outgoing);
    outgoing.pipe(incoming);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () =>
      resolve({
        port: server.address().port,
        close: () =>
          new Promise((done) => {
            for (const socket of sockets) socket.destroy();
            server.close(() => done());
          }),
      }),
    );
  });
}
