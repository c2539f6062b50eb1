// @vitest-environment node
import { beforeAll, describe, expect, it, vi } from 'vitest';
import nspell from 'nspell';
import {
  checkWith,
  loadedCore,
  markedIn,
  realAff,
  realWords,
  suggestWith,
} from '../../test/spellDictionary';
import { CACHE_LIMIT } from './protocol';
import { SpellcheckCore, UNPARSABLE } from './spellcheckCore';
import { expandWordList } from './wordTable';

// Loading the real word list takes most of a second: one core serves the read-only cases.
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });
let core: SpellcheckCore;
beforeAll(() => {
  core = loadedCore();
});

describe('checking with the real word list', () => {
  it.each([
    ['common misspellings', 'A document with teh and recieve', ['teh', 'recieve']],
    ['a capitalised misspelling', 'Teh end', ['Teh']],
    ['a proper noun written small', 'See you on monday', ['monday']],
    ['a capitalised word at a sentence start', 'Hello there', []],
    ['forms made by affix rules', 'She walked, walks and is walking', []],
    [
      'words that are never checked',
      'NASA iPad McDonald notes.txt ada@x.org https://a.b `wrng` I',
      [],
    ],
    ['a right single quotation mark for the apostrophe', 'It isn\u2019t what we\u2019ve seen', []],
    ['a trailing apostrophe is not checked', "the students' essays", []],
    ['a misspelling before a trailing apostrophe', "the studnets' essays", ['studnets']],
    ['the program\u2019s own words', 'Pavendor keeps Uzbek vocab offline in the sidebar', []],
    [
      'letters of other scripts are checked',
      '\u0441\u043b\u043e\u0432\u043e',
      ['\u0441\u043b\u043e\u0432\u043e'],
    ],
    ['an empty text', '', []],
  ])('%s', (_name, text, expected) => {
    expect(markedIn(core, text)).toEqual(expected);
  });

  it('answers each text of a request in order', () => {
    expect(checkWith(core, ['teh', 'all fine', 'so wrng'])).toEqual([[[0, 3]], [], [[3, 7]]]);
  });
});

describe('suggestions', () => {
  it.each([
    ['a simple misspelling', 'recieve', (s: string[]) => expect(s).toContain('receive')],
    ['two words run together', 'helloworld', (s: string[]) => expect(s[0]).toBe('hello world')],
    ['a run-together "I"', 'iam', (s: string[]) => expect(s).toContain('I am')],
    ['a run-together "a"', 'alot', (s: string[]) => expect(s).toContain('a lot')],
    [
      'a capitalised misspelling gets capitals',
      'Recieve',
      (s: string[]) => {
        expect(s).toContain('Receive');
        expect(s.every((w) => /^[A-Z]/.test(w))).toBe(true);
      },
    ],
    ['capitalised splits', 'Helloworld', (s: string[]) => expect(s[0]).toBe('Hello world')],
    ['never more than six', 'teh', (s: string[]) => expect(s).toHaveLength(6)],
    ['two swapped letters first', 'teh', (s: string[]) => expect(s[0]).toBe('the')],
    ['two swapped capitalised letters first', 'Teh', (s: string[]) => expect(s[0]).toBe('The')],
    ['a correct word has none', 'receive', (s: string[]) => expect(s).toEqual([])],
    ['a correct word written small has none', 'Receive', (s: string[]) => expect(s).toEqual([])],
    ['a curly apostrophe counts as one', 'don\u2019t', (s: string[]) => expect(s).toEqual([])],
  ])('%s', (_name, word, verify) => {
    const suggestions = suggestWith(core, word);
    verify(suggestions);
    expect(new Set(suggestions).size).toBe(suggestions.length);
    expect(suggestions).not.toContain(word);
  });

  it('splits only words of 3 to 40 ASCII letters', () => {
    expect(suggestWith(core, 'hello-world')).not.toContain('hello world');
    const long = 'hello' + 'world'.repeat(7) + 'x'.repeat(2);
    expect(long.length).toBe(42);
    expect(suggestWith(core, long).some((w) => w.includes(' '))).toBe(false);
  });
});

describe('ignore set and result cache', () => {
  it('ignores a word in every spelling and forgets cached results', () => {
    const own = loadedCore();
    const text = "Teh teh's teh\u2019s";
    expect(markedIn(own, text)).toEqual(['Teh', "teh's", 'teh\u2019s']);
    own.handle({ kind: 'ignore', word: 'TEH' });
    expect(markedIn(own, text)).toEqual(["teh's", 'teh\u2019s']);
    own.handle({ kind: 'ignore', word: 'teh\u2019s' });
    expect(markedIn(own, text)).toEqual([]);
  });

  it('keeps 600 texts and drops the oldest for a new one', () => {
    const own = loadedCore();
    const correct = vi.spyOn(nspell.prototype, 'correct');
    const texts = Array.from({ length: CACHE_LIMIT + 1 }, (_, i) => `wrng number ${i}`);
    const checked = (text: string) => {
      correct.mockClear();
      checkWith(own, [text]);
      return correct.mock.calls.length > 0;
    };
    expect(checked(texts[0])).toBe(true);
    expect(checked(texts[0])).toBe(false);
    for (const text of texts.slice(1, CACHE_LIMIT)) checked(text);
    expect(checked(texts[0])).toBe(false);
    expect(checked(texts[CACHE_LIMIT])).toBe(true);
    expect(checked(texts[0])).toBe(true);
    expect(checked(texts[2])).toBe(false);
  });
});

describe('loading', () => {
  const html = '<!doctype html>\n<html lang="en">\n<head><title>Kepra</title></head>\n</html>\n';

  it.each([
    ['a page in place of the word list', () => realAff(), () => html],
    ['a page in place of the affix rules', () => html, () => realWords()],
    ['a word list cut short', () => realAff(), () => realWords().slice(0, 500_000)],
    ['a word list that was never expanded', () => realAff(), () => '2\ncat/S\ndog\n'],
    ['empty files', () => '', () => ''],
  ])('refuses %s and checks nothing', (_name, aff, words) => {
    const own = loadedCore();
    expect(own.handle({ kind: 'load', aff: aff(), words: words(), ignored: [] })).toEqual({
      kind: 'failed',
      message: UNPARSABLE,
    });
    expect(checkWith(own, ['teh', 'wrng'])).toEqual([[], []]);
    expect(suggestWith(own, 'recieve')).toEqual([]);
  });

  it('checks and suggests nothing before loading', () => {
    const fresh = new SpellcheckCore();
    expect(checkWith(fresh, ['teh'])).toEqual([[]]);
    expect(suggestWith(fresh, 'teh')).toEqual([]);
  });

  it('loads a small word list with its own affix rules', () => {
    const own = new SpellcheckCore();
    const aff = 'SET UTF-8\n\n# plural\nSFX S Y 1\nSFX S 0 s .\n';
    const words = expandWordList(aff, '2\ncat/S\ndog\n');
    expect(own.handle({ kind: 'load', aff, words, ignored: ['Zorp'] })).toEqual({ kind: 'ready' });
    expect(markedIn(own, 'cats dogs zorp cat dog')).toEqual(['dogs']);
  });
});
