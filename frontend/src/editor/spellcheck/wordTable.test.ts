// @vitest-environment node
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import nspell from 'nspell';
import { describe, expect, it, vi } from 'vitest';
import { realAff, realDic, realWords } from '../../test/spellDictionary';
import { checkerFromExpanded, expandWordList } from './wordTable';

// Reading the real word list the long way takes most of a second, more on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

type Checker = ReturnType<typeof nspell>;

/** What a checker answers for each word: spell() and, for a word it does not know, suggest(). */
function answers(checker: Checker, words: string[], suggestFor: (word: string) => boolean) {
  return words.map((word) => {
    const spelt = checker.spell(word);
    return { word, ...spelt, suggestions: suggestFor(word) ? checker.suggest(word) : null };
  });
}

// Affix rules with the features that leave more behind than a word's own line: flags a form keeps
// (forbidden, kept case, needing an affix, only in compounds), prefixes combined with suffixes,
// compound rules made of listed words, replacements and keyboard neighbours for suggestions.
const AFF = `SET UTF-8
TRY esianrtolcdugmphbyfvkwz'
KEY qwertyuiop|asdfghjkl|zxcvbnm
REP 2
REP f ph
REP ph f
FORBIDDENWORD X
KEEPCASE K
NEEDAFFIX N
ONLYINCOMPOUND O
COMPOUNDMIN 1
COMPOUNDRULE 2
COMPOUNDRULE n*t
COMPOUNDRULE n*mp
PFX U Y 1
PFX U 0 un .
SFX S Y 2
SFX S 0 s [^y]
SFX S y ies y
SFX D Y 2
SFX D 0 ed [^e]
SFX D 0 d e
`;
const DIC = `14
walk/SDU
happy/SU
cat/S
catt/X
Paris/K
tie/ND
phone/SD
cat/D
0/nm
1/n
2/nm
th/Ot
st/Op
nd/Op
`;
const FIXTURE_WORDS = [
  ...['walk', 'walks', 'walked', 'unwalk', 'unwalked', 'unwalks', 'wlak', 'walkd'],
  ...['happy', 'happies', 'happys', 'unhappy', 'unhappies', 'hapy'],
  ...['cat', 'cats', 'catted', 'catt', 'catts', 'Cat', 'CAT'],
  ...['Paris', 'paris', 'PARIS', 'Pariss'],
  ...['tie', 'tied', 'ties', 'phone', 'phoned', 'fone', 'phones', 'fones'],
  ...['0th', '12th', '21st', '2nd', '102nd', 'th', 'st', '1st', '2', 'nd3'],
];

/** The word list used by the tests: every word of testdata/words.txt and its section. */
function listedWords(): { word: string; section: string }[] {
  const out: { word: string; section: string }[] = [];
  let section = '';
  for (const line of readFileSync(join(import.meta.dirname, 'testdata', 'words.txt'), 'utf8')
    .split('\n')
    .map((l) => l.trim())) {
    if (line.startsWith('#')) section = line.slice(1).trim();
    else if (line !== '') out.push({ word: line, section });
  }
  return out;
}

describe('the expanded word list', () => {
  it('answers as the affix rules and word list it was made from, on a fixture of each feature', () => {
    const original = nspell(AFF, DIC);
    const expanded = checkerFromExpanded(AFF, expandWordList(AFF, DIC));
    expect(expanded).not.toBeNull();
    const all = () => true;
    const ours = answers(expanded!, FIXTURE_WORDS, all);
    expect(ours).toEqual(answers(original, FIXTURE_WORDS, all));
    // The fixture reaches what it is for: forbidden, kept-case, compound and affix-only forms.
    const known = ours.filter((a) => a.correct).map((a) => a.word);
    expect(known).toEqual(
      expect.arrayContaining(['unwalked', 'happies', 'Paris', 'tied', '12th', '102nd']),
    );
    for (const word of ['catt', 'paris', 'tie', 'th', 'nd3']) expect(known).not.toContain(word);
    expect(ours.find((a) => a.word === 'fone')?.suggestions).toContain('phone');
  });

  it('answers as the real word list on every listed word, and suggests the same', () => {
    const original = nspell(realAff(), realDic());
    const expanded = checkerFromExpanded(realAff(), realWords());
    expect(expanded).not.toBeNull();
    const listed = listedWords();
    const words = [...new Set(listed.map((l) => l.word))];
    const variants = words.flatMap((w) => [
      w.toUpperCase(),
      w.charAt(0).toUpperCase() + w.slice(1),
    ]);
    const table = [...words, ...variants, '1st', '11th', '22nd', '103rd', '13rd', '2th'];
    // Suggestions for the misspellings of one edit (every fifth) and every common misspelling.
    const suggested = new Set(
      listed
        .filter(
          (l, i) =>
            l.section === 'common misspellings' ||
            (l.section.startsWith('misspelt') && i % 5 === 0),
        )
        .map((l) => l.word),
    );
    const ours = answers(expanded!, table, (word) => suggested.has(word));
    expect(ours).toEqual(answers(original, table, (word) => suggested.has(word)));
    expect(ours.filter((a) => a.suggestions?.length).length).toBeGreaterThan(200);
  });

  it.each([
    ['a word list that was never expanded', () => DIC],
    ['a list cut short', () => expandWordList(AFF, DIC).slice(0, -12)],
    ['a list longer than its count', () => `${expandWordList(AFF, DIC)}dog\n`],
    ['a list with an empty line', () => expandWordList(AFF, DIC).replace('\ncat', '\n\ncat')],
    [
      'a header of another format',
      () => expandWordList(AFF, DIC).replace('"format":"', '"format":"x'),
    ],
    ['a page', () => '<!doctype html>\n<html lang="en"></html>\n'],
    ['nothing', () => ''],
  ])('is refused for %s', (_name, words) => {
    expect(checkerFromExpanded(AFF, words())).toBeNull();
  });

  it('is read-only', () => {
    const expanded = checkerFromExpanded(AFF, expandWordList(AFF, DIC))!;
    expect(() => expanded.add('dog')).toThrow(TypeError);
    expect(expanded.correct('dog')).toBe(false);
  });
});
