import type nspell from 'nspell';
import { BoundedCache } from './boundedCache';
import {
  CACHE_LIMIT,
  MAX_SUGGESTIONS,
  type FromWorker,
  type SpellRange,
  type ToWorker,
} from './protocol';
import { checkerFromExpanded } from './wordTable';
import { findCandidates, plainApostrophes } from './words';

type Checker = ReturnType<typeof nspell>;

export const UNPARSABLE = 'Dictionary could not be parsed.';

const SPLIT_WORD = /^[A-Za-z]{3,40}$/;
const AFF_LINE = /^[A-Z][A-Z0-9_]*(\s|$)/;

/**
 * Whether a text has the shape of a Hunspell affix file: every line opens with a directive. A page
 * served in place of a missing file does not, and would otherwise load as rules that make no
 * English forms.
 */
function looksLikeAffixRules(aff: string): boolean {
  return aff
    .replace(/^\uFEFF/, '')
    .split('\n')
    .every((line) => {
      const trimmed = line.trim();
      return trimmed === '' || trimmed.startsWith('#') || AFF_LINE.test(trimmed);
    });
}

const capitalise = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

/** Whether `other` is `word` with two neighbouring letters swapped, ignoring case. */
function isSwap(word: string, other: string): boolean {
  const a = word.toLowerCase();
  const b = other.toLowerCase();
  if (a.length !== b.length) return false;
  let at = 0;
  while (at < a.length && a[at] === b[at]) at++;
  return (
    at < a.length - 1 &&
    a[at] === b[at + 1] &&
    a[at + 1] === b[at] &&
    a.slice(at + 2) === b.slice(at + 2)
  );
}

/** The spell-check worker's state and its answers, apart from the messaging itself. */
export class SpellcheckCore {
  private checker: Checker | null = null;
  private readonly ignored = new Set<string>();
  private readonly cache = new BoundedCache<string, SpellRange[]>(CACHE_LIMIT);

  /** The answer to one message, or null for a message that gets none. */
  handle(message: ToWorker): FromWorker | null {
    switch (message.kind) {
      case 'load':
        return this.load(message.aff, message.words, message.ignored);
      case 'check':
        return {
          kind: 'checked',
          id: message.id,
          results: message.texts.map((t) => this.check(t)),
        };
      case 'suggest':
        return {
          kind: 'suggested',
          id: message.id,
          word: message.word,
          suggestions: this.suggest(message.word),
        };
      case 'ignore':
        this.ignore(message.word);
        return null;
    }
  }

  private load(aff: string, words: string, ignored: string[]): FromWorker {
    for (const word of ignored) this.ignore(word);
    this.cache.clear();
    this.checker = null;
    if (!looksLikeAffixRules(aff)) return { kind: 'failed', message: UNPARSABLE };
    try {
      this.checker = checkerFromExpanded(aff, words);
    } catch (error) {
      const message = error instanceof Error && error.message ? error.message : UNPARSABLE;
      return { kind: 'failed', message };
    }
    return this.checker ? { kind: 'ready' } : { kind: 'failed', message: UNPARSABLE };
  }

  private ignore(word: string): void {
    // Kept with plain apostrophes so that both spellings of a contraction are ignored together.
    this.ignored.add(plainApostrophes(word).toLowerCase());
    this.cache.clear();
  }

  private isCorrect(word: string): boolean {
    const checker = this.checker;
    if (!checker) return true;
    const plain = plainApostrophes(word);
    const lower = plain.toLowerCase();
    if (this.ignored.has(lower)) return true;
    return checker.correct(plain) || checker.correct(lower);
  }

  private check(text: string): SpellRange[] {
    if (!this.checker) return [];
    const cached = this.cache.get(text);
    if (cached) return cached;
    const ranges: SpellRange[] = findCandidates(text)
      .filter((candidate) => !this.isCorrect(candidate.word))
      .map((candidate) => [candidate.start, candidate.end]);
    this.cache.set(text, ranges);
    return ranges;
  }

  private isSplitHalf(checker: Checker, half: string): boolean {
    if (half.length === 1) return half === 'a' || half === 'i';
    return checker.correct(half);
  }

  private suggest(word: string): string[] {
    const checker = this.checker;
    if (!checker) return [];
    const plain = plainApostrophes(word);
    if (checker.correct(plain) || checker.correct(plain.toLowerCase())) return [];

    const found: string[] = [];
    if (SPLIT_WORD.test(plain)) {
      const lower = plain.toLowerCase();
      for (let at = 1; at < lower.length; at++) {
        const halves = [lower.slice(0, at), lower.slice(at)];
        if (halves.every((half) => this.isSplitHalf(checker, half))) {
          found.push(halves.map((half) => (half === 'i' ? 'I' : half)).join(' '));
        }
      }
    }
    // The library ranks by how many edits reach a word; a swap of two neighbouring letters
    // ("teh"), the commonest slip, goes first as Hunspell ranks it.
    const own = checker.suggest(plain);
    found.push(...own.filter((s) => isSwap(plain, s)), ...own.filter((s) => !isSwap(plain, s)));

    const capital = /^[A-Z]/.test(word);
    const out: string[] = [];
    for (const suggestion of found) {
      const shown = capital ? capitalise(suggestion) : suggestion;
      if (shown === word || out.includes(shown)) continue;
      out.push(shown);
      if (out.length === MAX_SUGGESTIONS) break;
    }
    return out;
  }
}
