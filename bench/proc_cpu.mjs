// CPU time of processes and their threads, read from /proc: what a benchmark run costs,
// by process and by thread name, so that the one holding the most shows.
import { execFileSync } from 'node:child_process';
import { readFile, readdir } from 'node:fs/promises';

const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

/** {name, parent, ms} of /proc/…/stat (user + system time). */
async function readStat(path) {
  const stat = await readFile(path, 'utf8');
  const close = stat.lastIndexOf(')');
  const fields = stat.slice(close + 2).split(' ');
  return {
    name: stat.slice(stat.indexOf('(') + 1, close),
    parent: Number(fields[1]),
    ms: ((Number(fields[11]) + Number(fields[12])) * 1000) / CLOCK_TICKS,
  };
}

/** The process's name, with Chromium's process type when it has one ("QtWebEngineProc renderer"). */
async function processName(pid, comm) {
  try {
    const type = /(?:^|[\0 ])--type=([^\0 ]+)/.exec(await readFile(`/proc/${pid}/cmdline`, 'utf8'));
    return type ? `${comm} ${type[1]}` : comm;
  } catch {
    return comm;
  }
}

/** Every running process id with its parent's. */
async function parents() {
  const found = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      found.set(Number(entry), (await readStat(`/proc/${entry}/stat`)).parent);
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

/**
 * The CPU time so far of each process of `groups` ([{label, pid}]: a process and all its
 * descendants): Map(pid -> {group, name, threads: Map(thread name -> ms)}). Threads of one
 * name in one process are summed.
 */
export async function cpuSnapshot(groups) {
  const tree = await parents();
  const groupOf = (pid) => {
    for (let at = pid; at > 1; at = tree.get(at) ?? 0) {
      const group = groups.find((candidate) => candidate.pid === at);
      if (group) return group.label;
    }
    return null;
  };
  const snapshot = new Map();
  for (const pid of tree.keys()) {
    const group = groupOf(pid);
    if (!group) continue;
    try {
      const { name: comm } = await readStat(`/proc/${pid}/stat`);
      const threads = new Map();
      for (const tid of await readdir(`/proc/${pid}/task`)) {
        const { name, ms } = await readStat(`/proc/${pid}/task/${tid}/stat`);
        threads.set(name, (threads.get(name) ?? 0) + ms);
      }
      snapshot.set(pid, { group, name: await processName(pid, comm), threads });
    } catch {
      // ended meanwhile
    }
  }
  return snapshot;
}

/**
 * What each process spent between two snapshots, largest first within its group's order:
 * [{group, pid, name, ms, threads: [[name, ms]] largest first}]. A process that started
 * in between counts from zero; one that ended in between is left out.
 */
export function cpuBetween(before, after, groups) {
  const rows = [];
  for (const [pid, { group, name, threads }] of after) {
    const earlier = before.get(pid)?.threads ?? new Map();
    const spent = [...threads].map(([thread, ms]) => [thread, ms - (earlier.get(thread) ?? 0)]).sort((x, y) => y[1] - x[1]);
    rows.push({ group, pid, name, ms: spent.reduce((sum, [, ms]) => sum + ms, 0), threads: spent });
  }
  const order = (row) => groups.findIndex((group) => group.label === row.group);
  return rows.sort((x, y) => order(x) - order(y) || y.ms - x.ms);
}
