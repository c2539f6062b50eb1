import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { Editor } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';
import { checkWith, loadedCore, suggestWith } from '../../test/spellDictionary';
import { positionOf } from '../../test/editorFixture';
import { buildEditorExtensions } from '../extensions';
import type { SpellRange } from './protocol';
import type { SpellChecker } from './spellChecker';
import type { SpellcheckCore } from './spellcheckCore';
import { nextSpellError, refreshSpelling, spellErrorAt, spellcheckKey } from './spellcheckPlugin';

const WAIT = 400;

// Loading the real word list takes most of a second, more on a busy machine.
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

let shared: SpellcheckCore;
beforeAll(() => {
  shared = loadedCore();
});

interface TestChecker extends SpellChecker {
  /** The texts of every check request, in order. */
  requests: string[][];
  /** Makes `ready` resolve; until then it is pending. */
  becomeReady(): void;
  /** Holds check answers until `release` is called. */
  hold(): void;
  release(): void;
}

/** The real worker core answering in the page's thread. */
function coreChecker(core: SpellcheckCore, { readyAtOnce = true } = {}): TestChecker {
  let becomeReady = () => {};
  const readiness = new Promise<boolean>((resolve) => (becomeReady = () => resolve(true)));
  if (readyAtOnce) becomeReady();
  let held: (() => void)[] | null = null;
  const requests: string[][] = [];
  return {
    requests,
    becomeReady,
    hold: () => (held = []),
    release: () => {
      const waiting = held ?? [];
      held = null;
      waiting.forEach((go) => go());
    },
    ready: () => readiness,
    check(texts) {
      requests.push(texts);
      // Answered as the worker would, in order of arrival, even when the answer is held back.
      const results = checkWith(core, texts);
      return new Promise<SpellRange[][]>((resolve) => {
        const answer = () => resolve(results);
        if (held) held.push(answer);
        else answer();
      });
    },
    suggest: async (word) => suggestWith(core, word),
    ignore: (word) => void core.handle({ kind: 'ignore', word }),
  };
}

const editors: Editor[] = [];
let enabled = true;

function open(content: string, checker: SpellChecker): Editor {
  const editor = new Editor({
    element: document.createElement('div'),
    extensions: buildEditorExtensions('Start writing…', checker, () => enabled),
    content,
    injectCSS: false,
  });
  editors.push(editor);
  return editor;
}

/** The words the plugin has marked, in document order. */
const marked = (e: Editor) =>
  (spellcheckKey.getState(e.state)?.decorations.find() ?? [])
    .sort((a, b) => a.from - b.from)
    .map((d) => e.state.doc.textBetween(d.from, d.to));

/** The words drawn with the wavy underline. */
const drawn = (e: Editor) =>
  Array.from(e.view.dom.querySelectorAll('.spell-error')).map((el) => el.textContent);

function placeCursor(e: Editor, position: number) {
  e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, position)));
}

beforeEach(() => {
  vi.useFakeTimers();
  enabled = true;
});

afterEach(() => {
  editors.splice(0).forEach((e) => e.destroy());
  vi.useRealTimers();
});

describe('marking', () => {
  it('marks misspelt words once the checker is ready', async () => {
    const e = open('<p>We saw teh cat and recieve it.</p>', coreChecker(shared));
    expect(marked(e)).toEqual([]);
    await vi.advanceTimersByTimeAsync(0);
    expect(marked(e)).toEqual(['teh', 'recieve']);
  });

  it('maps text offsets to positions across marks and line breaks, and skips code', async () => {
    const checker = coreChecker(shared);
    const e = open(
      '<p>I <strong>recieve</strong> it<br>teh <code>wrng</code> end</p>' +
        '<pre><code>wrng code</code></pre><p>   </p>',
      checker,
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(marked(e)).toEqual(['recieve', 'teh']);
    expect(checker.requests).toEqual([['I recieve it teh      end']]);
    const teh = spellErrorAt(e.state, positionOf(e, 'teh') + 1)!;
    expect(e.state.doc.textBetween(teh.from, teh.to)).toBe('teh');
  });

  it('checks again only after 400 ms of quiet, and only the texts it has not seen', async () => {
    const checker = coreChecker(shared);
    const e = open('<p>first wrng</p><p>second line</p>', checker);
    await vi.advanceTimersByTimeAsync(0);
    placeCursor(e, positionOf(e, 'second'));
    e.commands.insertContent('teh ');
    await vi.advanceTimersByTimeAsync(WAIT - 1);
    e.commands.insertContent('x');
    await vi.advanceTimersByTimeAsync(WAIT - 1);
    expect(checker.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(checker.requests).toEqual([['first wrng', 'second line'], ['teh xsecond line']]);
    expect(marked(e)).toEqual(['wrng', 'teh', 'xsecond']);
  });

  it('keeps marks on their words while the text around them changes', async () => {
    const e = open('<p>say teh word</p>', coreChecker(shared));
    await vi.advanceTimersByTimeAsync(0);
    placeCursor(e, 1);
    e.commands.insertContent('Now ');
    expect(marked(e)).toEqual(['teh']);
  });

  it('runs once more when the document changed during a run', async () => {
    const checker = coreChecker(shared);
    const e = open('<p>one wrng</p>', checker);
    checker.hold();
    await vi.advanceTimersByTimeAsync(0);
    placeCursor(e, e.state.doc.content.size - 1);
    e.commands.insertContent(' recieve');
    await vi.advanceTimersByTimeAsync(WAIT);
    expect(checker.requests).toHaveLength(1);
    checker.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(marked(e)).toEqual([]);
    await vi.advanceTimersByTimeAsync(WAIT);
    expect(checker.requests.at(-1)).toEqual(['one wrng recieve']);
    expect(marked(e)).toEqual(['wrng', 'recieve']);
  });

  it('does not take the empty answers given before the word list is loaded as results', async () => {
    const checker = coreChecker(shared, { readyAtOnce: false });
    const e = open('<p>teh</p>', checker);
    e.commands.insertContentAt(e.state.doc.content.size - 1, ' wrng');
    await vi.advanceTimersByTimeAsync(WAIT * 3);
    expect(checker.requests).toEqual([]);
    checker.becomeReady();
    await vi.advanceTimersByTimeAsync(0);
    expect(marked(e)).toEqual(['teh', 'wrng']);
  });

  it('never runs when the checker never becomes ready', async () => {
    const checker = coreChecker(shared, { readyAtOnce: false });
    const e = open('<p>teh</p>', checker);
    e.commands.insertContentAt(e.state.doc.content.size - 1, ' wrng');
    await vi.advanceTimersByTimeAsync(WAIT * 3);
    expect(checker.requests).toEqual([]);
    expect(drawn(e)).toEqual([]);
  });
});

describe('drawing', () => {
  it('hides the mark of the word the cursor touches and shows every mark with a selection', async () => {
    const e = open('<p>teh and wrng</p>', coreChecker(shared));
    await vi.advanceTimersByTimeAsync(0);
    const teh = positionOf(e, 'teh');
    for (const at of [teh, teh + 1, teh + 3]) {
      placeCursor(e, at);
      expect(drawn(e)).toEqual(['wrng']);
    }
    placeCursor(e, teh + 4);
    expect(drawn(e)).toEqual(['teh', 'wrng']);
    e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, teh, teh + 1)));
    expect(drawn(e)).toEqual(['teh', 'wrng']);
  });

  it('draws nothing and checks nothing while spell checking is off, and checks all when on', async () => {
    const checker = coreChecker(shared);
    enabled = false;
    const e = open('<p>teh</p><p>wrng</p>', checker);
    await vi.advanceTimersByTimeAsync(WAIT);
    expect(checker.requests).toEqual([]);
    enabled = true;
    e.view.dispatch(refreshSpelling(e.state.tr));
    await vi.advanceTimersByTimeAsync(WAIT);
    placeCursor(e, 1);
    expect(drawn(e)).toEqual(['wrng']);
    enabled = false;
    e.view.dispatch(refreshSpelling(e.state.tr));
    expect(drawn(e)).toEqual([]);
  });

  it('refreshing forgets the marks and the cache and checks the whole document again', async () => {
    const core = loadedCore();
    const checker = coreChecker(core);
    const e = open('<p>teh</p><p>more teh</p>', checker);
    await vi.advanceTimersByTimeAsync(0);
    expect(marked(e)).toEqual(['teh', 'teh']);
    checker.ignore('teh');
    e.view.dispatch(refreshSpelling(e.state.tr));
    expect(marked(e)).toEqual([]);
    await vi.advanceTimersByTimeAsync(WAIT);
    expect(checker.requests.at(-1)).toEqual(['teh', 'more teh']);
    expect(marked(e)).toEqual([]);
  });

  it.each([
    ['before the refreshed run is due', 0],
    ['after the refreshed run was due', WAIT],
  ])('drops the answer of a run that a refresh overtook, answered %s', async (_name, late) => {
    const core = loadedCore();
    const checker = coreChecker(core);
    checker.hold();
    const e = open('<p>teh and wrng</p>', checker);
    await vi.advanceTimersByTimeAsync(0);
    checker.ignore('teh');
    e.view.dispatch(refreshSpelling(e.state.tr));
    await vi.advanceTimersByTimeAsync(late);
    checker.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(marked(e)).toEqual([]);
    await vi.advanceTimersByTimeAsync(WAIT);
    expect(checker.requests).toEqual([['teh and wrng'], ['teh and wrng']]);
    expect(marked(e)).toEqual(['wrng']);
  });
});

describe('finding marked words', () => {
  it('goes to the next marked word after the selection and wraps around', async () => {
    const e = open('<p>one teh two wrng three</p>', coreChecker(shared));
    await vi.advanceTimersByTimeAsync(0);
    const cases: [number, string][] = [
      [1, 'teh'],
      [positionOf(e, 'teh'), 'teh'],
      [positionOf(e, 'teh') + 1, 'wrng'],
      [positionOf(e, 'three'), 'teh'],
    ];
    for (const [at, word] of cases) {
      placeCursor(e, at);
      expect(nextSpellError(e.state)?.word).toBe(word);
    }
  });

  it('finds the marked word covering a position, edges included', async () => {
    const e = open('<p>one teh two</p>', coreChecker(shared));
    await vi.advanceTimersByTimeAsync(0);
    const teh = positionOf(e, 'teh');
    expect(spellErrorAt(e.state, teh)).toEqual({ from: teh, to: teh + 3, word: 'teh' });
    expect(spellErrorAt(e.state, teh + 3)?.word).toBe('teh');
    expect(spellErrorAt(e.state, teh - 2)).toBeNull();
    expect(nextSpellError(open('<p>all fine</p>', coreChecker(shared)).state)).toBeNull();
  });
});
