import { describe, expect, it } from 'vitest';
import { findCandidates } from './words';

const words = (text: string) => findCandidates(text).map((c) => c.word);

describe('findCandidates', () => {
  it.each([
    ['plain prose', 'We saw teh cat', ['We', 'saw', 'teh', 'cat']],
    ['one-letter words', 'I saw a x', ['saw']],
    ['capitals only', 'NASA and UNESCO, DON\u2019T OK', ['and']],
    ['capitals with digits are still capitals', 'ABC1 test', ['test']],
    ['a capital and one small letter is a word', 'Ab Cd', ['Ab', 'Cd']],
    ['brands with a small first letter', 'iPad eBay iPhones', []],
    ['capitals inside capitalised names', 'McDonald MacArthur JavaScript', []],
    ['a capitalised word is checked', 'London teh', ['London', 'teh']],
    ['file names and host names', 'Open notes.txt or exampel.org now', ['Open', 'or', 'now']],
    ['abbreviations with dots', 'Thanks, a Ph.D. thesis', ['Thanks', 'thesis']],
    ['e-mail addresses', 'Write to ada.lovlace@exampel.com today', ['Write', 'to', 'today']],
    ['addresses with a scheme', 'See https://exampel.org/wrod?x=1 and HTTP://A.B', ['See', 'and']],
    ['addresses without a scheme', 'Visit www.exampel-site.com/pathh', ['Visit']],
    ['backquoted code', 'Run `npm isntall` first', ['Run', 'first']],
    ['contractions with either apostrophe', "don't isn\u2019t", ["don't", 'isn\u2019t']],
    [
      'quotes at a word end are cut',
      "the students' work, the dogs\u2019",
      ['the', 'students', 'work', 'the', 'dogs'],
    ],
    ['a quote before a word is not part of it', "'tis \u2019twas", ['tis', 'twas']],
    [
      'letters outside ASCII',
      'na\u00efve \u00fcber \u0441\u043b\u043e\u0432\u043e',
      ['na\u00efve', '\u00fcber', '\u0441\u043b\u043e\u0432\u043e'],
    ],
    [
      'letters glued to digits',
      'the 4th and 22nd, 5kg, A4 paper, abc123def',
      ['the', 'and', 'paper'],
    ],
    ['blank text', '   ', []],
  ])('%s', (_name, text, expected) => {
    expect(words(text)).toEqual(expected);
  });

  it('gives ranges in UTF-16 code units, without cut quotes', () => {
    const text = '\u{1F600} the dogs\u2019 bowl';
    expect(findCandidates(text)).toEqual([
      { start: 3, end: 6, word: 'the' },
      { start: 7, end: 11, word: 'dogs' },
      { start: 13, end: 17, word: 'bowl' },
    ]);
  });
});
