import { vi } from 'vitest';
import { setTransport } from '../shell/bridge';

type Answer = (args: Record<string, unknown>) => unknown;

/** A fake back end: each command answers from a queue of handlers (a thrown value rejects). */
export function fakeBackend() {
  const queues = new Map<string, Answer[]>();
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
    const next = queues.get(cmd)?.shift();
    if (!next) throw `no answer queued for ${cmd}`;
    return next(args);
  });
  setTransport({ kind: 'desktop', invoke, listen: async () => () => {} });
  return {
    calls,
    answer(cmd: string, ...answers: Answer[]) {
      queues.set(cmd, [...(queues.get(cmd) ?? []), ...answers]);
    },
    commands: () => calls.map((c) => c.cmd),
  };
}

/** A promise whose settlement the test controls. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
