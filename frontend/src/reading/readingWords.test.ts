import { describe, expect, it } from 'vitest';
import { readingParagraphs, readingWordKey, splitReadingWords } from './readingWords';

const words = (text: string) =>
  splitReadingWords(text)
    .filter((s) => s.word)
    .map((s) => s.text);

describe('splitReadingWords', () => {
  it.each([
    [
      'a well-known rock\u2019n\u2019roll band',
      ['a', 'well-known', 'rock\u2019n\u2019roll', 'band'],
    ],
    ["don't stop", ["don't", 'stop']],
    ['na\u00efve caf\u00e9', ['na', 've', 'caf']],
    ['In 1999 there were 3 cats', ['In', 'there', 'were', 'cats']],
    ['A1 level, B2-level', ['A', 'level', 'B', 'level']],
    ["'tis the end-", ['tis', 'the', 'end']],
    ["double--dash and it''s", ['double', 'dash', 'and', 'it', 's']],
    ['', []],
    ['42 \u2014 !', []],
  ])('%j has the words %j', (text, expected) => {
    expect(words(text)).toEqual(expected);
  });

  it.each([
    'Hello, world! 12 e-mail\u2019s \u00e9t\u00e9.',
    '  leading and trailing  ',
    '\u00e9\u00e9\u00e9',
  ])('gives %j back when its segments are joined, alternating word and gap', (text) => {
    const segments = splitReadingWords(text);
    expect(segments.map((s) => s.text).join('')).toBe(text);
    segments.forEach((s, i) => {
      expect(s.text).not.toBe('');
      if (i > 0) expect(s.word).not.toBe(segments[i - 1].word);
    });
  });
});

describe('readingWordKey', () => {
  it.each([
    ['The', 'the'],
    ['WELL-Known', 'well-known'],
    ["'quoted'", 'quoted'],
    ['\u2019tis\u2019', 'tis'],
    ['-dash-', 'dash'],
    ["Rock'n'Roll", "rock'n'roll"],
  ])('%j -> %j', (word, key) => {
    expect(readingWordKey(word)).toBe(key);
  });
});

describe('readingParagraphs', () => {
  it.each([
    ['One.\n\n\n\nTwo.', ['One.', 'Two.']],
    ['first line\nsame paragraph\n\nnext', ['first line same paragraph', 'next']],
    ['a\r\n\r\nb', ['a', 'b']],
    ['  spaced \t  out  \n \t \n  second ', ['spaced out', 'second']],
    ['\n\n\n', []],
    ['only one', ['only one']],
  ])('%j -> %j', (body, expected) => {
    expect(readingParagraphs(body)).toEqual(expected);
  });
});
