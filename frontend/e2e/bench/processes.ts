import { readdirSync, readFileSync } from 'node:fs';
import { setPriority } from 'node:os';

/** The processes started, directly or not, by process `root`, parents before their children. */
export function descendants(root: number): number[] {
  const parents = new Map<number, number>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // The parent id is the fourth field, after the parenthesised command name.
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // Gone meanwhile.
    }
  }
  const found: number[] = [];
  const queue = [root];
  while (queue.length > 0) {
    const parent = queue.shift()!;
    for (const [pid, ppid] of parents) {
      if (ppid === parent) {
        found.push(pid);
        queue.push(pid);
      }
    }
  }
  return found;
}

/** The threads of process `pid`; none once it has ended. */
function threadsOf(pid: number): number[] {
  try {
    return readdirSync(`/proc/${pid}/task`).map(Number);
  } catch {
    return [];
  }
}

/** The nice value of each thread of process `pid` (a nice level belongs to one thread). */
export function threadNices(pid: number): number[] {
  const nices: number[] = [];
  for (const thread of threadsOf(pid)) {
    try {
      // After the command name: state, then fifteen fields up to the nice value.
      const stat = readFileSync(`/proc/${pid}/task/${thread}/stat`, 'utf8');
      nices.push(Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[16]));
    } catch {
      // Ended meanwhile.
    }
  }
  return nices;
}

/** Gives every thread of process `pid` the nice value `nice`; false when one was refused. */
export function reniceThreads(pid: number, nice: number): boolean {
  let all = true;
  for (const thread of threadsOf(pid)) {
    try {
      setPriority(thread, nice);
    } catch (error) {
      // A thread that ended meanwhile is no refusal.
      if ((error as { info?: { code?: string } }).info?.code !== 'ESRCH') all = false;
    }
  }
  return all;
}

/** The command line of process `pid`, its arguments joined by spaces; empty once it has ended. */
export function commandLine(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ').trim();
  } catch {
    return '';
  }
}

/** The scheduling group process `pid` belongs to where the kernel groups by session, or null. */
export function scheduleGroup(pid: number): string | null {
  try {
    return /^(\S+)/.exec(readFileSync(`/proc/${pid}/autogroup`, 'utf8'))?.[1] ?? null;
  } catch {
    return null;
  }
}
