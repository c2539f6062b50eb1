import { INITIAL_IGNORED, type FromWorker, type SpellRange, type ToWorker } from './protocol';

/** The page-side client of the spell checker, as the editor and the dictionary panel use it. */
export interface SpellChecker {
  /** True once the word lists are loaded, false when checking is unavailable. */
  ready(): Promise<boolean>;
  /** For each text, its misspelt ranges. */
  check(texts: string[]): Promise<SpellRange[][]>;
  /** Up to 6 spellings for a word. */
  suggest(word: string): Promise<string[]>;
  ignore(word: string): void;
}

export const REQUEST_TIMEOUT_MS = 5000;
export const AFF_URL = '/dict/en.aff';
export const WORDS_URL = '/dict/en.words';

interface Pending {
  settle(answer: FromWorker | null): void;
  timer: ReturnType<typeof setTimeout>;
}

function startWorker(): Worker {
  return new Worker(new URL('./spellcheck.worker.ts', import.meta.url), {
    type: 'module',
    name: 'spellcheck',
  });
}

async function fetchText(url: string): Promise<string> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url} answered ${response.status}`);
  return response.text();
}

/** A client with its own worker, started on first use. */
export function createSpellChecker(): SpellChecker {
  let started = false;
  let unavailable = false;
  let worker: Worker | null = null;
  let isReady = false;
  let nextId = 1;
  const pending = new Map<number, Pending>();
  let resolveReady: (ok: boolean) => void = () => {};
  const readiness = new Promise<boolean>((resolve) => (resolveReady = resolve));

  const makeUnavailable = (reason: string) => {
    if (unavailable) return;
    unavailable = true;
    isReady = false;
    console.warn(`[spellcheck] unavailable: ${reason}`);
    worker?.terminate();
    worker = null;
    for (const [id, request] of pending) {
      clearTimeout(request.timer);
      pending.delete(id);
      request.settle(null);
    }
    resolveReady(false);
  };

  const onMessage = (message: FromWorker) => {
    if (unavailable) return;
    switch (message.kind) {
      case 'ready':
        isReady = true;
        resolveReady(true);
        return;
      case 'failed':
        makeUnavailable(message.message);
        return;
      case 'checked':
      case 'suggested': {
        const request = pending.get(message.id);
        if (!request) return;
        clearTimeout(request.timer);
        pending.delete(message.id);
        request.settle(message);
        return;
      }
    }
  };

  const loadDictionary = async () => {
    let texts: [string, string];
    try {
      texts = await Promise.all([fetchText(AFF_URL), fetchText(WORDS_URL)]);
    } catch {
      makeUnavailable('dictionary files could not be read');
      return;
    }
    post({ kind: 'load', aff: texts[0], words: texts[1], ignored: INITIAL_IGNORED });
  };

  const start = () => {
    if (started) return;
    started = true;
    try {
      worker = startWorker();
    } catch {
      makeUnavailable('worker could not start');
      return;
    }
    worker.onmessage = (event: MessageEvent<FromWorker>) => onMessage(event.data);
    worker.onerror = (event: ErrorEvent) => {
      makeUnavailable(event.message ? `worker error: ${event.message}` : 'worker error');
    };
    void loadDictionary();
  };

  const post = (message: ToWorker) => worker?.postMessage(message);

  /** Sends a request and resolves with its answer, or with null when none comes in time. */
  const request = (message: ToWorker & { id: number }): Promise<FromWorker | null> =>
    new Promise((settle) => {
      const timer = setTimeout(() => {
        pending.delete(message.id);
        settle(null);
      }, REQUEST_TIMEOUT_MS);
      pending.set(message.id, { settle, timer });
      post(message);
    });

  const canAsk = () => {
    start();
    return worker !== null && isReady;
  };

  return {
    ready() {
      start();
      return readiness;
    },

    async check(texts) {
      if (texts.length === 0) return [];
      const empty = texts.map((): SpellRange[] => []);
      if (!canAsk()) return empty;
      const answer = await request({ kind: 'check', id: nextId++, texts });
      return answer?.kind === 'checked' && answer.results.length === texts.length
        ? answer.results
        : empty;
    },

    async suggest(word) {
      if (!canAsk()) return [];
      const answer = await request({ kind: 'suggest', id: nextId++, word });
      return answer?.kind === 'suggested' ? answer.suggestions : [];
    },

    ignore(word) {
      start();
      post({ kind: 'ignore', word });
    },
  };
}

let shared: SpellChecker | null = null;

/** The one spell checker of the page, created on first use and kept for the page's life. */
export function sharedSpellChecker(): SpellChecker {
  shared ??= createSpellChecker();
  return shared;
}
