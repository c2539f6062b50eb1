import { describe, expect, it } from 'vitest';
import { countChars, countWords } from '../kit/textStats';
import { liveCounts } from './liveCounts';

const same = (text: string) => ({ words: countWords(text), chars: countChars(text) });

describe('liveCounts', () => {
  it.each([
    '',
    'one',
    'one two  three\n\nfour',
    "don't stop-watch it\u2019s",
    "-dash 'quote' -- ... \u2014 \u2026",
    "a-'b c'-d 1-2-3",
    'O\u2018zbek tili, o\u2019zbekcha',
    'na\u00efve caf\u00e9 \u0441\u043b\u043e\u0432\u043e \u4e2d\u6587 \u0661\u0662\u0663',
    '\u{1D400}\u{1D401} \u{1F600} x\u{1F600}y',
    'lone \ud800 high and \udc00 low \ud800',
    'tab\tand\u00a0nbsp\u2003em',
  ])('counts %j like the text statistics', (text) => {
    expect(liveCounts(text)).toEqual(same(text));
  });

  it('agrees with the text statistics on random texts', () => {
    const alphabet = [
      'a',
      'Z',
      '7',
      ' ',
      '\n',
      "'",
      '\u2019',
      '-',
      '.',
      '\u00e9',
      '\u044f',
      '\u{1F600}',
      '\ud800',
      '\u0661',
      '_',
    ];
    let seed = 12345;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
    for (let n = 0; n < 300; n++) {
      const length = Math.floor(next() * 40);
      const text = Array.from(
        { length },
        () => alphabet[Math.floor(next() * alphabet.length)],
      ).join('');
      expect([text, liveCounts(text)]).toEqual([text, same(text)]);
    }
  });
});
