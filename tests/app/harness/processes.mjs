// Child processes of a test: started here, ended by their own id when the test is done.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { within } from './wait.mjs';

const started = new Set();

/**
 * Starts a program and keeps what it writes. The result has `child`, `output()` (stdout and
 * stderr so far), `exited` (resolves with {code, signal}) and `stop()`.
 */
export function start(command, args, { env = process.env, cwd, stdio, name = command } = {}) {
  const child = spawn(command, args, { env, cwd, stdio: stdio ?? ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout?.setEncoding('utf8').on('data', (text) => (stdout += text));
  child.stderr?.setEncoding('utf8').on('data', (text) => (stderr += text));
  const exited = new Promise((resolve) => {
    child.once('error', (error) => resolve({ code: null, signal: null, error }));
    child.once('exit', (code, signal) => resolve({ code, signal }));
  });
  const entry = {
    name,
    child,
    exited,
    get stdout() {
      return stdout;
    },
    get stderr() {
      return stderr;
    },
    running: () => child.exitCode === null && child.signalCode === null,
    /** Ends the program: SIGTERM, then SIGKILL when it does not end by itself. */
    async stop(grace = 5000) {
      if (entry.running()) {
        child.kill('SIGTERM');
        try {
          await within(`${name} to end`, exited, grace);
        } catch {
          child.kill('SIGKILL');
          await exited;
        }
      }
      started.delete(entry);
    },
  };
  started.add(entry);
  exited.then(() => started.delete(entry));
  return entry;
}

/** Runs a program to its end; resolves with {code, stdout, stderr}. */
export async function run(command, args, { env = process.env, input } = {}) {
  const child = spawn(command, args, { env, stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (text) => (stdout += text));
  child.stderr.setEncoding('utf8').on('data', (text) => (stderr += text));
  if (input !== undefined) {
    child.stdin.on('error', () => {}); // a program that does not read its input
    child.stdin.end(input);
  }
  const [code] = await once(child, 'close');
  return { code, stdout, stderr };
}

/** Like `run`, but a non-zero status is an error that shows what the program said. */
export async function check(command, args, options) {
  const result = await run(command, args, options);
  if (result.code !== 0)
    throw new Error(`${command} ${args.join(' ')} failed with status ${result.code}: ${result.stderr.trim()}`);
  return result.stdout;
}

/** Ends every program still running that this process started (last started first). */
export async function stopAll() {
  for (const entry of [...started].reverse()) await entry.stop();
}

function killAll() {
  for (const entry of started) if (entry.running()) entry.child.kill('SIGKILL');
}
process.once('exit', killAll);
// A test ended from outside (a time-out of the test driver) takes its programs with it.
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP'])
  process.once(signal, () => {
    killAll();
    process.exit(128 + ({ SIGHUP: 1, SIGINT: 2, SIGTERM: 15 })[signal]);
  });
