#!/usr/bin/env node
// The receiver window of the real application under a stream of frames: how many frames
// reach the core and the page, how many are drawn, what each costs, and how long a frame
// takes from its arrival to the screen. Figures only, never pass/fail.
//
//   node bench/receiver_page_bench.mjs <path to mirabeam> [label]      (root)
//
// Host B (a network namespace) runs the application on a 1920x1080 Xvfb screen with its
// receiver window open; host A sends 1920x1080 JPEG frames of about 60 KB to it at 30, 60
// and 120 frames per second for 10 s each (bench/udp_blaster.mjs; each payload is padded to
// a length of its own, 60 000 to 60 999 bytes, which tells the frame drawn). Per rate:
//
//   sent      datagrams sent by A
//   core      frames the core accepted (its "Received frame #N:" log lines)
//   page      frames that reached the receiver page (window.__mirabeamReceiverStats);
//             not sent: frames the shell replaced by a newer one before the page took them
//   drawn     frames drawn on the canvas; skipped: replaced in the page by a newer one first
//   drawn/60  frames drawn of every 60 sent
//   view ms   the receiver view's own main-thread time per frame that reached the page
//   main ms   the page's whole main-thread time (every task: bridge, decoding of the
//             event, view) per frame that reached the page, from DevTools' performance metrics
//   app CPU   CPU time of the application (every process, QtWebEngineProcess included)
//             per frame the core accepted; X CPU: the same for the X server
//   latency   from the core's log line for a frame (its arrival) to the draw of that frame:
//             median and 95th percentile, and the median of the first and the last 2 s,
//             which drift apart when a backlog grows
//
// The page is watched through the remote-debugging port without running anything of its own
// in it, so that no second listener for frames changes what is measured.
import { mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ENTRY_URL, makeHome } from '../tests/app/harness/app.mjs';
import { startCdpAdapter } from '../tests/app/harness/cdp-adapter.mjs';
import { startXvfb } from '../tests/app/harness/display.mjs';
import { NetLab } from '../tests/app/harness/netlab.mjs';
import { stopAll } from '../tests/app/harness/processes.mjs';
import { waitFor } from '../tests/app/harness/wait.mjs';
import { makeFrames } from './receiver_frames.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
// The application tests' packages (scripts/setup installs them).
const { chromium } = createRequire(join(HERE, '..', 'tests', 'app', 'package.json'))('playwright-core');
const RATES = [30, 60, 120];
const SECONDS = 10;
const MEDIA_PORT = 20000;
/** Frame payloads are 60 000 to 60 999 bytes long, the length naming the frame (udp_blaster.mjs). */
const TAG_LENGTH = 60_000;
const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

/**
 * CPU milliseconds (user + system) of a process and all its descendants, as far as they
 * still run: {total, threads: Map("process: thread" names -> ms)}.
 */
async function treeCpu(root) {
  const parents = new Map();
  const names = new Map();
  const read = async (path) => {
    const stat = await readFile(path, 'utf8');
    const close = stat.lastIndexOf(')');
    const fields = stat.slice(close + 2).split(' ');
    return { name: stat.slice(stat.indexOf('(') + 1, close), parent: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
  };
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const { name, parent } = await read(`/proc/${entry}/stat`);
      parents.set(Number(entry), parent);
      names.set(Number(entry), name);
    } catch {
      // ended meanwhile
    }
  }
  const inTree = (pid) => {
    for (let at = pid; at > 1; at = parents.get(at) ?? 0) if (at === root) return true;
    return false;
  };
  let total = 0;
  const threads = new Map();
  for (const pid of parents.keys()) {
    if (!inTree(pid)) continue;
    try {
      for (const tid of await readdir(`/proc/${pid}/task`)) {
        const { name, ticks } = await read(`/proc/${pid}/task/${tid}/stat`);
        const ms = (ticks * 1000) / CLOCK_TICKS;
        const key = `${names.get(pid)}: ${name}`;
        threads.set(key, (threads.get(key) ?? 0) + ms);
        total += ms;
      }
    } catch {
      // ended meanwhile
    }
  }
  return { total, threads };
}

/** The core's "Received frame" log lines, in the order written: [{at (wall-clock ms), bytes}]. */
function frameArrivals(log) {
  const arrivals = [];
  for (const m of log.matchAll(/^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\.(\d+)Z +INFO [\w:]+: Received frame #\d+: (\d+) bytes$/gm))
    arrivals.push({ at: Date.parse(`${m[1]}Z`) + Number(`0.${m[2]}`) * 1000, bytes: Number(m[3]) });
  return arrivals;
}

/**
 * The arrival of the frame drawn at `at` with `bytes` bytes: the latest one of that length
 * before the draw (lengths repeat only every 1000 frames; 5 ms allow for the two clocks).
 */
function arrivalOf(arrivals, bytes, at) {
  for (let i = arrivals.length - 1; i >= 0; i--) if (arrivals[i].bytes === bytes && arrivals[i].at <= at + 5) return arrivals[i];
  return null;
}

const median = (values) => quantile(values, 0.5);
function quantile(values, q) {
  if (!values.length) return NaN;
  const sorted = [...values].sort((x, y) => x - y);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

async function main() {
  const [exe, label = ''] = process.argv.slice(2);
  if (!exe) throw new Error('usage: receiver_page_bench.mjs <path to mirabeam> [label]');
  process.env.MIRABEAM_EXE = resolve(exe);

  const work = await mkdtemp(join(tmpdir(), 'mirabeam-receiver-bench-'));
  const frames = await makeFrames({ count: 4, target: 60_000 });
  const files = [];
  for (const [index, { jpeg }] of frames.entries()) {
    files.push(join(work, `frame${index}.jpg`));
    await writeFile(files.at(-1), jpeg);
  }

  let lab;
  let home;
  let app;
  let browser;
  let adapter;
  try {
    lab = await NetLab.create(['a', 'b']);
    const display = await startXvfb({ width: 1920, height: 1080 });
    home = await makeHome();
    app = await lab.launchApp('b', { display, home });
    const version = await app.debugger();
    adapter = await startCdpAdapter(version.webSocketDebuggerUrl);
    browser = await chromium.connectOverCDP(adapter.endpoint);
    const context = browser.contexts()[0];
    const pages = await waitFor('the pages of both windows', async () => {
      const found = context.pages().filter((page) => page.url() === ENTRY_URL);
      if (found.length !== 2) return null;
      const kinds = await Promise.all(found.map((page) => page.evaluate(() => typeof window.__mirabeamReceiverStats)));
      const receiver = found[kinds.indexOf('object')];
      const main = found[kinds.indexOf('undefined')];
      return receiver && main ? { receiver, main } : null;
    });

    await pages.main.locator('button:text-is("▶ 本机作为接收端")').click();
    await waitFor('the receiver window on the screen', async () => {
      const window = await display.windowNamed('Mirabeam Receiver');
      return window && (await display.viewable(window.id));
    });
    await waitFor('the receiver thread', async () => /Receiver started: id=/.test(await readFile(home.logFile, 'utf8')));

    const page = pages.receiver;
    const refreshRate = await page.evaluate(
      () =>
        new Promise((done) => {
          let count = 0;
          const start = performance.now();
          const tick = (now) => (now - start < 1000 ? (count++, requestAnimationFrame(tick)) : done(count));
          requestAnimationFrame(tick);
        }),
    );
    const devtools = await context.newCDPSession(page);
    await devtools.send('Performance.enable');

    const snapshot = async () => {
      const { metrics } = await devtools.send('Performance.getMetrics');
      const stats = await page.evaluate(() => {
        const { draws, ...counts } = window.__mirabeamReceiverStats;
        return { ...counts, draws: draws.slice() };
      });
      return {
        ...stats,
        taskMs: metrics.find((metric) => metric.name === 'TaskDuration').value * 1000,
        appCpu: await treeCpu(app.process.child.pid),
        xCpu: await treeCpu(display.server.child.pid),
        arrivals: frameArrivals(await readFile(home.logFile, 'utf8')).length,
      };
    };

    const rows = [];
    let number = 1;
    for (const rate of RATES) {
      const before = await snapshot();
      const blaster = lab.start('a', process.execPath, [
        join(HERE, 'udp_blaster.mjs'), lab.address('b'), String(MEDIA_PORT), String(rate), String(SECONDS),
        String(number), String(TAG_LENGTH), ...files,
      ]);
      const { code } = await blaster.exited;
      if (code !== 0) throw new Error(`the sender failed: ${blaster.stderr}`);
      const sent = JSON.parse(blaster.stdout).sent;
      number += sent;

      // Frames may still be on their way from the core to the page: wait until nothing has
      // changed for a second; the time until the page's last frame shows a backlog.
      const sentUntil = Date.now();
      let arrivals = [];
      let seen = null;
      let changed = Date.now();
      await waitFor('the frames to settle', async () => {
        arrivals = frameArrivals(await readFile(home.logFile, 'utf8'));
        const received = await page.evaluate(() => window.__mirabeamReceiverStats.received);
        const now = `${arrivals.length}/${received}`;
        if (now !== seen) [seen, changed] = [now, Date.now()];
        return Date.now() - changed > 1000;
      }, { timeout: 120_000, interval: 100 });
      const drained = Math.max(0, changed - sentUntil);
      const after = await snapshot();

      const core = after.arrivals - before.arrivals;
      const page_ = after.received - before.received;
      const latencies = [];
      const early = [];
      const late = [];
      const firstArrival = arrivals[before.arrivals]?.at;
      const lastArrival = arrivals.at(-1)?.at;
      let unmatched = 0;
      for (const [frame, bytes, at] of after.draws) {
        if (frame <= before.received) continue;
        const arrival = arrivalOf(arrivals, bytes, at);
        if (!arrival) {
          unmatched++;
          continue;
        }
        const latency = at - arrival.at;
        latencies.push(latency);
        if (arrival.at - firstArrival < 2000) early.push(latency);
        if (lastArrival - arrival.at < 2000) late.push(latency);
      }
      if (unmatched) console.error(`${rate} fps: ${unmatched} draws of frames the log does not name`);
      const drawn = after.drawn - before.drawn;
      rows.push({
        rate,
        sent,
        core,
        page: page_,
        dropped: core - page_,
        drawn,
        skipped: after.skipped - before.skipped,
        per60: (60 * drawn) / sent,
        viewMs: (after.mainThreadMs - before.mainThreadMs) / page_,
        mainMs: (after.taskMs - before.taskMs) / page_,
        appCpuMs: (after.appCpu.total - before.appCpu.total) / core,
        xCpuMs: (after.xCpu.total - before.xCpu.total) / core,
        threads: [...after.appCpu.threads]
          .map(([name, ms]) => [name, (ms - (before.appCpu.threads.get(name) ?? 0)) / core])
          .sort((x, y) => y[1] - x[1])
          .slice(0, 6),
        drained,
        p50: median(latencies),
        p95: quantile(latencies, 0.95),
        early: median(early),
        late: median(late),
      });
      await new Promise((done) => setTimeout(done, 1000));
    }

    const f = (value, digits = 1) => (Number.isFinite(value) ? value.toFixed(digits) : '-');
    console.log(
      `Receiver window on host B ${label ? `(${label}) ` : ''}fed 1920x1080 JPEG frames of ` +
        `${frames.map(({ jpeg }) => (jpeg.length / 1000).toFixed(1)).join('/')} KB from host A, ${SECONDS} s per rate; ` +
        `display refresh ${refreshRate} Hz (${f(1000 / refreshRate)} ms)`,
    );
    for (const name of ['QTWEBENGINE_CHROMIUM_FLAGS', 'QT_QUICK_BACKEND'])
      if (process.env[name]) console.log(`  with ${name}=${process.env[name]}`);
    const header = ['fps', 'sent', 'core', 'page', 'not sent', 'drawn', 'skipped', 'drawn/60', 'view ms', 'main ms', 'app CPU ms', 'X CPU ms',
      'lat p50 ms', 'p95 ms', 'p50 first/last 2 s', 'drain s'];
    const table = rows.map((row) => [
      row.rate, row.sent, row.core, row.page, row.dropped, row.drawn, row.skipped, f(row.per60), f(row.viewMs, 2), f(row.mainMs, 2),
      f(row.appCpuMs), f(row.xCpuMs), f(row.p50), f(row.p95), `${f(row.early)}/${f(row.late)}`, f(row.drained / 1000),
    ].map(String));
    const widths = header.map((title, i) => Math.max(title.length, ...table.map((cells) => cells[i].length)));
    for (const cells of [header, ...table]) console.log(cells.map((cell, i) => cell.padStart(widths[i])).join('  '));
    console.log('(view and main ms per frame that reached the page, CPU ms per frame the core accepted; latency: the');
    console.log(' core\'s log line of a frame -> its draw; drain: from the sender\'s last frame to the page\'s last one)');
    console.log('Application CPU ms per frame the core accepted, by thread (process: thread):');
    for (const row of rows)
      console.log(`  ${String(row.rate).padStart(3)} fps  ${row.threads.map(([name, ms]) => `${name} ${f(ms)}`).join(', ')}`);
  } finally {
    await browser?.close().catch(() => {});
    await adapter?.close();
    await app?.stop();
    await stopAll();
    await lab?.close();
    await home?.remove();
    await rm(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
