import { describe, expect, it } from 'vitest';
import { diffWords, scoreDiff, tokenize, TOKEN_LIMIT, type DiffOp } from './diffWords';

/** Operations written compactly: "=a", "+b" (missing), "-x" (extra), "c>b" (note c for b). */
function ops(...codes: string[]): DiffOp[] {
  return codes.map((code) => {
    if (code.startsWith('='))
      return { kind: 'same', expected: code.slice(1), actual: code.slice(1) };
    if (code.startsWith('+')) return { kind: 'missing', expected: code.slice(1), actual: '' };
    if (code.startsWith('-')) return { kind: 'extra', expected: '', actual: code.slice(1) };
    const [actual, expected] = code.split('>');
    return { kind: 'changed', expected, actual };
  });
}

const keys = (list: DiffOp[]) =>
  list.map((op) => ({
    kind: op.kind,
    expected: op.expected.toLowerCase().replace('\u2019', "'"),
    actual: op.actual.toLowerCase().replace('\u2019', "'"),
  }));

const words = (count: number) => Array.from({ length: count }, (_, i) => `w${i}`).join(' ');

describe('tokenize', () => {
  it.each([
    ['The cat sat.', ['The', 'cat', 'sat']],
    ["don't stop", ["don't", 'stop']],
    ['l\u2019eau', ['l\u2019eau']],
    ['well-known — or not', ['well', 'known', 'or', 'not']],
    ["rock 'n' roll", ['rock', 'n', 'roll']],
    ["it''s", ['it', 's']],
    ['Ko\u02bbp 2024-yil', ['Ko\u02bbp', '2024', 'yil']],
    ['cafe\u0301', ['caf\u00e9']],
    ['   ', []],
  ])('%j', (text, expected) => {
    expect(tokenize(text)).toEqual(expected);
  });
});

describe('diffWords', () => {
  it.each([
    [
      'case and punctuation are ignored',
      'The cat sat.',
      'the cat sat',
      ops('=the', '=cat', '=sat'),
    ],
    ['a missing word', 'a b c', 'a c', ops('=a', '+b', '=c')],
    ['an extra word', 'a b', 'a x b', ops('=a', '-x', '=b')],
    ['a replaced word', 'a b', 'a c', ops('=a', 'c>b')],
    [
      'typographic and straight apostrophes',
      'don\u2019t stop',
      "don't stop",
      ops("=don't", '=stop'),
    ],
    ['hyphens separate words', 'well-known', 'well known', ops('=well', '=known')],
    ['an empty note', 'one two three four', '', ops('+one', '+two', '+three', '+four')],
    ['an empty transcript', '', 'my words', ops('-my', '-words')],
    ['both empty', '', '', []],
    // Ties: a diagonal step is taken first, then a missing word before an extra one.
    ['swapped words', 'a b', 'b a', ops('b>a', 'a>b')],
    ['a shifted word', 'x a b', 'a b y', ops('+x', '=a', '=b', '-y')],
  ])('%s', (_name, transcript, note, expected) => {
    expect(keys(diffWords(transcript, note)!)).toEqual(keys(expected));
  });

  it('keeps each side its own spelling', () => {
    expect(diffWords('The Cat', 'the CAT')).toEqual([
      { kind: 'same', expected: 'The', actual: 'the' },
      { kind: 'same', expected: 'Cat', actual: 'CAT' },
    ]);
  });

  it('refuses either text past the word limit, counting words and not characters', () => {
    expect(diffWords(words(TOKEN_LIMIT + 1), 'a')).toBeNull();
    expect(diffWords('a', words(TOKEN_LIMIT + 1))).toBeNull();
    expect(diffWords(`${words(TOKEN_LIMIT)} ... --- !!!`, words(TOKEN_LIMIT))).toHaveLength(
      TOKEN_LIMIT,
    );
  });

  it('aligns two texts at the limit that share nothing (distances near the 16-bit table maximum)', () => {
    const left = Array.from({ length: TOKEN_LIMIT }, (_, i) => `a${i}`).join(' ');
    const right = Array.from({ length: TOKEN_LIMIT }, (_, i) => `b${i}`).join(' ');
    const result = diffWords(left, right)!;
    expect(result).toHaveLength(TOKEN_LIMIT);
    expect(result.every((op) => op.kind === 'changed')).toBe(true);
    const unbalanced = diffWords(left, '')!;
    expect(unbalanced.filter((op) => op.kind === 'missing')).toHaveLength(TOKEN_LIMIT);
  });
});

describe('scoreDiff', () => {
  it.each([
    [
      'The cat sat.',
      'the cat sat',
      { matched: 3, missing: 0, extra: 0, different: 0, accuracy: 100 },
    ],
    ['a b c', 'a c', { matched: 2, missing: 1, extra: 0, different: 0, accuracy: 67 }],
    ['a b', 'a x b', { matched: 2, missing: 0, extra: 1, different: 0, accuracy: 100 }],
    ['a b', 'a c', { matched: 1, missing: 0, extra: 0, different: 1, accuracy: 50 }],
    ['one two three four', '', { matched: 0, missing: 4, extra: 0, different: 0, accuracy: 0 }],
    ['', 'only extra', { matched: 0, missing: 0, extra: 2, different: 0, accuracy: 100 }],
    ['a b c d e f', 'a b c d e', { matched: 5, missing: 1, extra: 0, different: 0, accuracy: 83 }],
  ])('%j against %j', (transcript, note, expected) => {
    expect(scoreDiff(diffWords(transcript, note)!)).toEqual(expected);
  });
});
