import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { INITIAL_IGNORED, type FromWorker, type ToWorker } from './protocol';
import { createSpellChecker, REQUEST_TIMEOUT_MS } from './spellChecker';

type Reply = (message: ToWorker) => FromWorker | null;

/** A worker that answers through `reply`; null leaves a message unanswered. */
class FakeWorker {
  static created: FakeWorker[] = [];
  static reply: Reply = () => null;
  static failToStart = false;

  readonly sent: ToWorker[] = [];
  onmessage: ((event: MessageEvent<FromWorker>) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  terminated = false;
  readonly url: string;
  readonly options: WorkerOptions | undefined;

  constructor(url: URL | string, options?: WorkerOptions) {
    if (FakeWorker.failToStart) throw new Error('workers are not allowed');
    this.url = String(url);
    this.options = options;
    FakeWorker.created.push(this);
  }

  postMessage(message: ToWorker) {
    this.sent.push(message);
    const answer = FakeWorker.reply(message);
    if (answer) queueMicrotask(() => this.answer(answer));
  }

  answer(message: FromWorker) {
    this.onmessage?.({ data: message } as MessageEvent<FromWorker>);
  }

  fail(message: string) {
    this.onerror?.({ message } as ErrorEvent);
  }

  terminate() {
    this.terminated = true;
  }
}

const readyOnLoad: Reply = (m) => (m.kind === 'load' ? { kind: 'ready' } : null);

function serveFiles(status = { aff: 200, words: 200 }) {
  const fetchMock = vi.fn(async (url: string) => {
    const code = url.endsWith('.aff') ? status.aff : status.words;
    return new Response(url.endsWith('.aff') ? 'SET UTF-8\n' : '{}\nword\n', { status: code });
  });
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  FakeWorker.created = [];
  FakeWorker.reply = readyOnLoad;
  FakeWorker.failToStart = false;
  vi.stubGlobal('Worker', FakeWorker);
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

const worker = () => FakeWorker.created[0];

describe('starting', () => {
  it('starts one module worker on first use and loads both files into it', async () => {
    const fetchMock = serveFiles();
    const checker = createSpellChecker();
    expect(FakeWorker.created).toHaveLength(0);

    expect(await checker.ready()).toBe(true);
    await checker.ready();
    expect(FakeWorker.created).toHaveLength(1);
    expect(worker().url).toMatch(/spellcheck\.worker/);
    expect(worker().options?.type).toBe('module');
    expect(fetchMock.mock.calls.map(([url]) => url).sort()).toEqual([
      '/dict/en.aff',
      '/dict/en.words',
    ]);
    expect(worker().sent).toEqual([
      { kind: 'load', aff: 'SET UTF-8\n', words: '{}\nword\n', ignored: INITIAL_IGNORED },
    ]);
    expect(warn).not.toHaveBeenCalled();
  });

  it('answers at once with empty results until the worker is ready', async () => {
    serveFiles();
    FakeWorker.reply = () => null;
    const checker = createSpellChecker();
    expect(await checker.check(['teh', 'wrng'])).toEqual([[], []]);
    expect(await checker.suggest('teh')).toEqual([]);
    expect(worker().sent.filter((m) => m.kind !== 'load')).toEqual([]);
  });
});

describe('requests', () => {
  it('matches answers to requests by id, in any order', async () => {
    serveFiles();
    const held: ToWorker[] = [];
    FakeWorker.reply = (m) => {
      if (m.kind === 'load') return { kind: 'ready' };
      held.push(m);
      return null;
    };
    const checker = createSpellChecker();
    await checker.ready();
    const first = checker.check(['one']);
    const second = checker.suggest('two');
    const [check, suggest] = held as [ToWorker & { id: number }, ToWorker & { id: number }];
    expect(check.id).not.toBe(suggest.id);
    worker().answer({ kind: 'suggested', id: suggest.id, word: 'two', suggestions: ['tow'] });
    worker().answer({ kind: 'checked', id: check.id, results: [[[0, 3]]] });
    expect(await first).toEqual([[[0, 3]]]);
    expect(await second).toEqual(['tow']);
  });

  it('sends nothing for an empty list of texts', async () => {
    serveFiles();
    const checker = createSpellChecker();
    await checker.ready();
    expect(await checker.check([])).toEqual([]);
    expect(worker().sent.map((m) => m.kind)).toEqual(['load']);
  });

  it('gives an unanswered request an empty result after 5000 ms and drops a late answer', async () => {
    serveFiles();
    const held: (ToWorker & { id: number })[] = [];
    FakeWorker.reply = (m) => {
      if (m.kind === 'load') return { kind: 'ready' };
      if (m.kind === 'check' || m.kind === 'suggest') held.push(m);
      return null;
    };
    const checker = createSpellChecker();
    await checker.ready();
    vi.useFakeTimers();
    let checked: unknown = 'pending';
    let suggested: unknown = 'pending';
    void checker.check(['a', 'b']).then((r) => (checked = r));
    void checker.suggest('teh').then((r) => (suggested = r));
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS - 1);
    expect([checked, suggested]).toEqual(['pending', 'pending']);
    await vi.advanceTimersByTimeAsync(1);
    expect(checked).toEqual([[], []]);
    expect(suggested).toEqual([]);

    worker().answer({ kind: 'checked', id: held[0].id, results: [[[0, 1]], []] });
    const next = checker.check(['c']);
    worker().answer({ kind: 'checked', id: held[2].id, results: [[[0, 1]]] });
    expect(await next).toEqual([[[0, 1]]]);
  });

  it('passes "ignore" on without waiting for an answer', async () => {
    serveFiles();
    const checker = createSpellChecker();
    await checker.ready();
    checker.ignore('teh');
    expect(worker().sent.at(-1)).toEqual({ kind: 'ignore', word: 'teh' });
  });
});

describe('unavailable checking', () => {
  it.each([
    [
      'the worker cannot start',
      () => {
        FakeWorker.failToStart = true;
        serveFiles();
      },
      'worker could not start',
    ],
    [
      'a dictionary file is missing',
      () => serveFiles({ aff: 200, words: 404 }),
      'dictionary files could not be read',
    ],
    [
      'the files cannot be fetched',
      () =>
        vi.stubGlobal(
          'fetch',
          vi.fn(async () => Promise.reject(new TypeError('offline'))),
        ),
      'dictionary files could not be read',
    ],
    [
      'the worker cannot parse the files',
      () => {
        serveFiles();
        FakeWorker.reply = (m) =>
          m.kind === 'load' ? { kind: 'failed', message: 'Dictionary could not be parsed.' } : null;
      },
      'Dictionary could not be parsed.',
    ],
  ])('when %s', async (_name, arrange, reason) => {
    arrange();
    const checker = createSpellChecker();
    expect(await checker.ready()).toBe(false);
    expect(await checker.check(['teh'])).toEqual([[]]);
    expect(await checker.suggest('teh')).toEqual([]);
    expect(warn.mock.calls).toEqual([[`[spellcheck] unavailable: ${reason}`]]);
  });

  it('on a worker error, answers pending requests with empty results and warns once', async () => {
    serveFiles();
    FakeWorker.reply = (m) => (m.kind === 'load' ? { kind: 'ready' } : null);
    const checker = createSpellChecker();
    await checker.ready();
    const pending = checker.check(['teh']);
    const suggestion = checker.suggest('teh');
    worker().fail('out of memory');
    worker().fail('again');
    expect(await pending).toEqual([[]]);
    expect(await suggestion).toEqual([]);
    expect(worker().terminated).toBe(true);
    expect(warn.mock.calls).toEqual([['[spellcheck] unavailable: worker error: out of memory']]);
    expect(await checker.check(['teh'])).toEqual([[]]);
  });
});
