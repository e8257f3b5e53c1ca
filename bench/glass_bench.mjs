#!/usr/bin/env node
// Glass to glass: from a change on the sender's screen to the receiver's screen, with the
// real programs at both ends, and the CPU each process and thread spends per picture that
// reaches the receiver's screen. Figures only, never pass/fail.
//
//   node bench/glass_bench.mjs <mirabeam> <mirabeam-headless> <glass_probe> <show_bench_picture> [label]
//
// as root, in a network namespace and with a /tmp of its own, as scripts/bench runs it.
//
// Host A (a network namespace) runs mirabeam-headless on a 1920x1080 Xvfb screen showing a
// text page and casts that screen to host B, whose application shows it in its receiver
// window, full screen on a 1920x1080 Xvfb screen of its own. glass_probe (bench/) paints a
// marker and a fast counter on A's screen and watches B's screen (see there). Both screens
// belong to this machine, so one clock times both ends. Per cast frame rate (A's "fps"),
// once with A's screen moving (the probe's counter changes it every 4 ms) and once still
// (only the marker changes, as on a slide), and for each of the two paths: one-datagram
// frames, and full-size split frames, which B's receiver takes:
//
//   frame KB     the median size of the frames, as B's log tells them
//   sent/s       frames A sent per second while measuring (its cast status)
//   arrived/s    frames B's core accepted per second (its log: the frame lines and their
//                summaries)
//   on screen/s  distinct pictures of A's counter that B's screen showed per second; per 60:
//                of every 60 frames sent
//   g2g          from the marker's change on A to its new colour on B's screen: median and
//                95th percentile over the flips (each after a random pause, so that they fall
//                anywhere between two captures); missed: flips not seen within 3 s
//
// and the CPU time of B's application (every process: QtWebEngineProcess too), B's X
// server, A's sender and A's X server, per picture on B's screen, by process and by
// thread. B's X server also answers the probe's reads (two small ones a millisecond; their
// cost, measured alone before the casts, is shown), and A's draws the probe's counter.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ENTRY_URL, makeHome } from '../tests/app/harness/app.mjs';
import { startCdpAdapter } from '../tests/app/harness/cdp-adapter.mjs';
import { startXvfb } from '../tests/app/harness/display.mjs';
import { NetLab } from '../tests/app/harness/netlab.mjs';
import { check, start, stopAll } from '../tests/app/harness/processes.mjs';
import { fatal, waitFor, within } from '../tests/app/harness/wait.mjs';
import { cpuBetween, cpuSnapshot } from './proc_cpu.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const { chromium } = createRequire(join(HERE, '..', 'tests', 'app', 'package.json'))('playwright-core');
const RATES = [30, 60];
const SECONDS = 20;
const SCREEN = { width: 1920, height: 1080 };
/** A's desktop: a page of text, the kind of screen a sender casts most. */
const A_PICTURE = 'text-heavy';
const MEDIA_PORT = 20000;
/** Threads listed per process. */
const TOP_THREADS = 5;

/** mirabeam-headless in host A: call(cmd, args) resolves with its reply's "ok" value. */
function headlessHost(lab, exe, display, home) {
  const proc = lab.start('a', exe, [], {
    stdio: ['pipe', 'pipe', 'pipe'],
    env: { ...process.env, DISPLAY: display.name, HOME: home.root, XDG_CONFIG_HOME: home.config, XDG_DATA_HOME: home.data, NO_COLOR: '1' },
    name: 'mirabeam-headless on a',
  });
  let next = 1;
  return {
    proc,
    async call(cmd, args = {}) {
      const id = next++;
      proc.child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      const reply = await waitFor(`A's reply to ${cmd}`, () => {
        if (!proc.running()) throw fatal(`mirabeam-headless ended: ${proc.stderr}`);
        for (const line of proc.stdout.split('\n')) {
          if (!line.startsWith('{')) continue;
          const message = JSON.parse(line);
          if (message.id === id) return message;
        }
        return null;
      }, { interval: 10 });
      if ('error' in reply) throw new Error(`${cmd} on A: ${reply.error}`);
      return reply.ok;
    },
  };
}

/**
 * Frames B's core accepted, as its log tells them (a line each, or a summary line per
 * second): {count, lengths: [bytes] of those with a line}.
 */
function framesAccepted(log) {
  let count = 0;
  const lengths = [];
  for (const m of log.matchAll(/Received frame #\d+: (\d+) bytes$|(\d+) more frames received in the last second$/gm)) {
    count += m[2] ? Number(m[2]) : 1;
    if (m[1]) lengths.push(Number(m[1]));
  }
  return { count, lengths };
}

/**
 * CPU ms of B's X server per read of glass_probe: the probe polls B's screen alone for a
 * few seconds while the receiver window waits (whatever else the server does then counts
 * too, so this is at most the reads' cost).
 */
async function probeReadCost(probeExe, displayA, displayB) {
  const server = [{ label: 'X', pid: displayB.server.child.pid }];
  const before = await cpuSnapshot(server);
  const reader = start(probeExe, ['--reads-only', displayA.name, displayB.name, '3'], { name: 'glass_probe --reads-only' });
  const { code } = await within("the probe's reads", reader.exited);
  if (code !== 0) throw new Error(`glass_probe --reads-only failed: ${reader.stderr}`);
  const [{ ms }] = cpuBetween(before, await cpuSnapshot(server), server);
  return ms / JSON.parse(reader.stdout).polls;
}

/** Starts B's receiver the way its user does, with the button of the main window. */
async function startReceiver(app, display, home) {
  const version = await app.debugger();
  const adapter = await startCdpAdapter(version.webSocketDebuggerUrl);
  const browser = await chromium.connectOverCDP(adapter.endpoint);
  try {
    const context = browser.contexts()[0];
    const main = await waitFor('the main window\'s page', async () => {
      for (const page of context.pages().filter((candidate) => candidate.url() === ENTRY_URL)) {
        const button = page.locator('button:text-is("▶ 本机作为接收端")');
        if (await button.isVisible()) return button;
      }
      return null;
    });
    await main.click();
    await waitFor('the receiver window to cover the screen', async () => {
      const window = await display.windowNamed('Mirabeam Receiver');
      if (!window) return false;
      const info = await display.info(window.id);
      return info.mapState === 'IsViewable' && info.width === SCREEN.width && info.height === SCREEN.height;
    });
    await waitFor('the receiver thread', async () => /Receiver started: id=/.test(await readFile(home.logFile, 'utf8')));
  } finally {
    // Nothing watches the pages while the figures are taken.
    await browser.close().catch(() => {});
    await adapter.close();
  }
}

const quantile = (values, q) => {
  if (!values.length) return NaN;
  const sorted = [...values].sort((x, y) => x - y);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const f = (value, digits = 1) => (Number.isFinite(value) ? value.toFixed(digits) : '-');

async function main() {
  const [exe, headlessExe, probeExe, pictureExe, label = ''] = process.argv.slice(2);
  if (!pictureExe) throw new Error('usage: glass_bench.mjs <mirabeam> <mirabeam-headless> <glass_probe> <show_bench_picture> [label]');
  process.env.MIRABEAM_EXE = resolve(exe);

  let lab;
  const homes = [];
  let app;
  try {
    lab = await NetLab.create(['a', 'b']);
    const displayA = await startXvfb(SCREEN);
    const displayB = await startXvfb(SCREEN);
    await check(resolve(pictureExe), [A_PICTURE], { env: displayA.env() });

    const homeB = await makeHome();
    homes.push(homeB);
    app = await lab.launchApp('b', { display: displayB, home: homeB });
    await startReceiver(app, displayB, homeB);

    const readCost = await probeReadCost(resolve(probeExe), displayA, displayB);

    const homeA = await makeHome();
    homes.push(homeA);
    const a = headlessHost(lab, resolve(headlessExe), displayA, homeA);

    const groups = [
      { label: "B's application", pid: app.process.child.pid },
      { label: "B's X server", pid: displayB.server.child.pid },
      { label: "A's sender", pid: a.proc.child.pid },
      { label: "A's X server", pid: displayA.server.child.pid },
    ];
    const rows = [];
    const runs = ['one', 'split'].flatMap((path) => RATES.flatMap((rate) => [[path, rate, false], [path, rate, true]]));
    for (const [path, fps, still] of runs) {
      const config = await a.call('get_config');
      config.cast.fps = fps;
      // B's receiver takes split frames: a typed-in address gets them when the settings say so.
      if (path === 'split') config.cast.manual_split_frames = true;
      else delete config.cast.manual_split_frames;
      await a.call('save_settings', { config });
      await a.call('start_cast_manual', { ip: lab.address('b'), port: MEDIA_PORT });

      const probeArgs = [displayA.name, displayB.name, String(SECONDS)];
      const probe = start(resolve(probeExe), still ? ['--still', ...probeArgs] : probeArgs, { name: 'glass_probe' });
      await waitFor('the probe to see the cast on B', () => {
        if (!probe.running()) throw fatal(`glass_probe ended: ${probe.stderr}`);
        return probe.stdout.startsWith('measuring\n');
      }, { interval: 5 });
      const before = {
        at: Date.now(),
        cpu: await cpuSnapshot(groups),
        sent: (await a.call('get_cast_status')).frame_count,
        log: (await readFile(homeB.logFile, 'utf8')).length,
      };
      const { code } = await within('the probe to finish', probe.exited, (SECONDS + 30) * 1000);
      const after = {
        at: Date.now(),
        cpu: await cpuSnapshot(groups),
        sent: (await a.call('get_cast_status')).frame_count,
      };
      await a.call('stop_cast');
      const stopped = Date.now();
      if (code !== 0) throw new Error(`glass_probe failed: ${probe.stderr}`);
      // The receiver's summary line of the last second comes once that second is over.
      await new Promise((done) => setTimeout(done, 1200));
      const arrived = framesAccepted((await readFile(homeB.logFile, 'utf8')).slice(before.log));

      const result = JSON.parse(probe.stdout.split('\n')[1]);
      const sentPerSecond = (1000 * (after.sent - before.sent)) / (after.at - before.at);
      rows.push({
        path,
        fps,
        screen: still ? 'still' : 'moving',
        sentPerSecond,
        arrivedPerSecond: (1000 * arrived.count) / (stopped - before.at),
        frameKb: quantile(arrived.lengths, 0.5) / 1000,
        shownPerSecond: result.pictures / result.seconds,
        per60: (60 * result.pictures) / result.seconds / sentPerSecond,
        pictures: result.pictures,
        // Frames that arrived while the CPU was measured.
        arrived: (arrived.count * (after.at - before.at)) / (stopped - before.at),
        readsMs: result.polls * readCost,
        probeMs: result.cpu_ms,
        flips: result.latencies_ms.length,
        missed: result.missed,
        p50: quantile(result.latencies_ms, 0.5),
        p95: quantile(result.latencies_ms, 0.95),
        cpu: cpuBetween(before.cpu, after.cpu, groups),
      });
      // B falls back to waiting before the next cast starts.
      await new Promise((done) => setTimeout(done, 1000));
    }

    console.log(
      `Glass to glass: A (mirabeam-headless, Xvfb ${SCREEN.width}x${SCREEN.height}, "${A_PICTURE}" picture) casts to ` +
        `B (the application's receiver window, full screen on Xvfb ${SCREEN.width}x${SCREEN.height})` +
        `${label ? ` (${label})` : ''}, ${SECONDS} s per rate`,
    );
    const header = ['path', 'fps', 'A\'s screen', 'frame KB', 'sent/s', 'arrived/s', 'on screen/s', 'per 60', 'flips', 'missed', 'g2g p50 ms', 'p95 ms'];
    const table = rows.map((row) =>
      [row.path, row.fps, row.screen, f(row.frameKb), f(row.sentPerSecond), f(row.arrivedPerSecond), f(row.shownPerSecond), f(row.per60),
        row.flips, row.missed, f(row.p50), f(row.p95)].map(String),
    );
    const widths = header.map((title, i) => Math.max(title.length, ...table.map((cells) => cells[i].length)));
    for (const cells of [header, ...table]) console.log(cells.map((cell, i) => cell.padStart(widths[i])).join('  '));
    console.log('(on screen: distinct pictures B\'s screen showed; per 60: of every 60 frames A sent; g2g: a change on A\'s');
    console.log(' screen -> B\'s screen; missed: changes not seen within 3 s; A\'s screen: moving, a counter changes it every');
    console.log(' 4 ms besides the marker, or still, only the marker changes)');
    for (const row of rows.filter((row) => row.screen === 'moving')) {
      console.log(`CPU ms per picture on B's screen at ${row.fps} fps (${row.path}), by process (pid) and its busiest threads:`);
      const shown = row.cpu.filter((proc) => proc.ms / row.pictures >= 0.05);
      const names = shown.map((proc) => `${proc.group}: ${proc.name} (${proc.pid})`);
      const width = Math.max(...names.map((name) => name.length));
      for (const [i, proc] of shown.entries()) {
        const threads = proc.threads
          .filter(([, ms]) => ms / row.pictures >= 0.05)
          .slice(0, TOP_THREADS)
          .map(([name, ms]) => `${name} ${f(ms / row.pictures, 2)}`);
        console.log(`  ${names[i].padEnd(width)}  ${f(proc.ms / row.pictures, 2).padStart(6)}   ${threads.join(', ')}`);
        if (proc.group === "B's X server")
          console.log(`  ${'  of which the probe\'s reads, at most'.padEnd(width)}  ${f(row.readsMs / row.pictures, 2).padStart(6)}`);
      }
      console.log(`  ${'the probe itself'.padEnd(width)}  ${f(row.probeMs / row.pictures, 2).padStart(6)}`);
      const application = row.cpu.filter((proc) => proc.group === "B's application").reduce((sum, proc) => sum + proc.ms, 0);
      console.log(`  B's application in all: ${f(application / row.pictures)} ms per picture on screen, ` +
        `${f(application / row.arrived)} ms per frame arrived`);
    }
    console.log('(thread names as the kernel keeps them, 15 characters: CompositorTileW(orker) rasterizes, VizCompositorTh(read)');
    console.log(' composites the window, QtWebEngineProc in a renderer is its main thread, mirabeam-receiv(er) takes the datagrams)');
  } finally {
    await app?.stop();
    await stopAll();
    await lab?.close();
    for (const home of homes) await home.remove();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
