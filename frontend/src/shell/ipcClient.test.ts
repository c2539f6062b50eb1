import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createDesktopTransport, setTransport } from './bridge';
import { AppError } from './appError';
import { authRegister, invokeCommand, invokeOr, searchGlobal, statsDaily } from './ipcClient';

let replies: Array<() => unknown>;
let posted: Array<{ cmd: string; args: Record<string, unknown> }>;
let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  replies = [];
  posted = [];
  const target = {
    webkit: {
      messageHandlers: {
        pavendor: {
          postMessage: async (raw: string) => {
            posted.push(JSON.parse(raw));
            return replies.shift()!();
          },
        },
      },
    },
  };
  setTransport(createDesktopTransport(target));
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => setTransport(null));

const ok = (value: unknown) => () => JSON.stringify({ ok: true, value });
const fail = (error: unknown) => () => JSON.stringify({ ok: false, error });

describe('invokeCommand', () => {
  it('resolves with the result unchanged', async () => {
    replies.push(ok({ a: [1] }));
    await expect(invokeCommand('settings_get')).resolves.toEqual({ a: [1] });
    expect(posted[0]).toEqual({ cmd: 'settings_get', args: {} });
    expect(consoleError).not.toHaveBeenCalled();
  });

  it.each([
    [
      'plain-text rejection of an unknown command',
      'Command nope not found',
      '[ipc] nope failed: INTERNAL \u2014 Command nope not found',
    ],
    [
      'IPC error object',
      { code: 'OFFLINE', message: 'No internet connection: x', transient: true },
      '[ipc] nope failed: OFFLINE \u2014 No internet connection: x',
    ],
    [
      'malformed rejection',
      { code: 'NOPE' },
      '[ipc] nope failed: INTERNAL \u2014 an unexpected failure occurred',
    ],
  ])('rejects with an AppError and logs one line: %s', async (_name, error, line) => {
    replies.push(fail(error));
    const rejection = await invokeCommand('nope').catch((e: unknown) => e);
    expect(rejection).toBeInstanceOf(AppError);
    expect(consoleError).toHaveBeenCalledTimes(1);
    expect(consoleError).toHaveBeenCalledWith(line);
  });

  it('turns a transport that throws into an AppError', async () => {
    replies.push(() => {
      throw new Error('channel closed');
    });
    await expect(invokeCommand('x')).rejects.toMatchObject({
      code: 'INTERNAL',
      message: 'channel closed',
    });
  });
});

describe('invokeOr', () => {
  it('falls back on failure and still logs it', async () => {
    replies.push(fail({ code: 'DATABASE', message: 'Could not read', transient: false }));
    await expect(statsDaily(3, new Date(2023, 2, 2))).resolves.toEqual([]);
    expect(posted[0]).toEqual({
      cmd: 'stats_daily',
      args: { days: ['2023-02-28', '2023-03-01', '2023-03-02'] },
    });
    expect(consoleError).toHaveBeenCalledWith(
      '[ipc] stats_daily failed: DATABASE \u2014 Could not read',
    );
  });

  it('resolves with the result on success', async () => {
    replies.push(ok(5));
    await expect(invokeOr('review_due_count', 0)).resolves.toBe(5);
  });
});

describe('wrappers', () => {
  it('leave out optional arguments that were not given', async () => {
    replies.push(ok(null), ok(null), ok(null));
    await authRegister('a@b.c', 'secret12', '');
    await authRegister('a@b.c', 'secret12', 'Ali');
    await searchGlobal('cat');
    expect(posted.map((p) => p.args)).toEqual([
      { email: 'a@b.c', password: 'secret12' },
      { email: 'a@b.c', password: 'secret12', displayName: 'Ali' },
      { query: 'cat' },
    ]);
  });
});
