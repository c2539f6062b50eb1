// @vitest-environment node
// Our checker beside Debian's hunspell (hunspell-en-us) over a fixed list of correct and misspelt
// words. Every difference must come from our own word rules or from the two editions of the
// word list; hunspell run over our own files tells the second kind from a checker fault.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, it, vi } from 'vitest';
import { dictionaryFolder, loadedCore, markedIn } from '../../test/spellDictionary';
import { INITIAL_IGNORED } from './protocol';
import { findCandidates, plainApostrophes } from './words';

const LIST = join(import.meta.dirname, 'testdata', 'words.txt');

// Two hunspell runs and a load of the word list; slow on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

/** The words that hunspell finds misspelt, one word a line. */
function hunspellMisspelt(words: string[], dictionary: string): Set<string> {
  const run = spawnSync('hunspell', ['-L', '-i', 'UTF-8', '-d', dictionary], {
    input: `${words.join('\n')}\n`,
    encoding: 'utf8',
    maxBuffer: 16 * 1024 * 1024,
  });
  if (run.error || run.status !== 0) {
    throw new Error(
      `hunspell could not run (scripts/setup.sh installs hunspell and hunspell-en-us): ${
        run.error?.message ?? run.stderr
      }`,
    );
  }
  return new Set(run.stdout.split('\n').filter((line) => line !== ''));
}

type Reason =
  | 'word rules: not a word to check'
  | 'word rules: quote cut at the end'
  | 'word rules: own word'
  | 'edition of the word list';

function reasonFor(word: string, ours: boolean, sameFiles: boolean): Reason | null {
  const candidates = findCandidates(word);
  if (!ours && candidates.length === 0) return 'word rules: not a word to check';
  if (!ours && candidates.length === 1 && candidates[0].word !== word && /['\u2019]$/u.test(word)) {
    return 'word rules: quote cut at the end';
  }
  if (!ours && INITIAL_IGNORED.includes(plainApostrophes(word).toLowerCase())) {
    return 'word rules: own word';
  }
  if (sameFiles === ours) return 'edition of the word list';
  return null;
}

it('agrees with hunspell except where the word rules or the word lists differ', () => {
  const words = [
    ...new Set(
      readFileSync(LIST, 'utf8')
        .split('\n')
        .map((line) => line.trim())
        .filter((line) => line !== '' && !line.startsWith('#')),
    ),
  ];
  expect(words.length).toBeGreaterThan(3000);

  const core = loadedCore();
  const peer = hunspellMisspelt(words, 'en_US');
  const sameFiles = hunspellMisspelt(words, join(dictionaryFolder, 'index'));
  expect(peer.has('teh') && !peer.has('teacher')).toBe(true);

  const explained = new Map<Reason, string[]>();
  const unexplained: string[] = [];
  let agreeing = 0;
  let misspeltByPeer = 0;
  for (const word of words) {
    const ours = markedIn(core, word).length > 0;
    if (peer.has(word)) misspeltByPeer++;
    if (ours === peer.has(word)) {
      agreeing++;
      continue;
    }
    const reason = reasonFor(word, ours, sameFiles.has(word));
    if (reason) explained.set(reason, [...(explained.get(reason) ?? []), word]);
    else unexplained.push(`${word} (ours ${ours ? 'misspelt' : 'correct'})`);
  }

  const percent = ((100 * agreeing) / words.length).toFixed(2);
  const lines = [
    `hunspell agreement: ${agreeing} of ${words.length} words (${percent} %); hunspell marks ${misspeltByPeer}`,
    ...[...explained].map(([reason, list]) => `  ${reason}: ${list.length} (${list.join(', ')})`),
  ];
  process.stdout.write(`${lines.join('\n')}\n`);
  expect(unexplained).toEqual([]);
});
