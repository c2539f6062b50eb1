import {
  vocabularyPage,
  type VocabularyFilter,
  type VocabularyItem,
} from '../vocabulary/vocabularyApi';
import { foldApostrophes } from '../kit/apostrophes';
import type { WordChange } from '../stores/vocabularyStore';

/** A source of numbers in [0, 1); the games take one so tests can seed it. */
export type Random = () => number;

const present = (text: string | null | undefined): string | null => {
  const trimmed = text?.trim();
  return trimmed ? trimmed : null;
};

const firstPresent = (...texts: Array<string | null | undefined>) => {
  for (const text of texts) {
    const value = present(text);
    if (value) return value;
  }
  return null;
};

export function meaningOf(word: VocabularyItem): string | null {
  return firstPresent(
    word.translation,
    word.definition,
    ...(word.senses ?? []).map((sense) => firstPresent(sense.translation, sense.definition)),
  );
}

export const exampleOf = (word: VocabularyItem) =>
  firstPresent(word.example, ...(word.senses ?? []).map((sense) => sense.example));

export const levelOf = (word: VocabularyItem) =>
  firstPresent(...(word.senses ?? []).map((sense) => sense.cefr));

export const pronunciationOf = (word: VocabularyItem) =>
  firstPresent(word.ukPronunciation, word.pronunciation, word.usPronunciation);

export const audioOf = (word: VocabularyItem) =>
  [word.ukAudioUrl, word.audioUrl, word.usAudioUrl].find((url) => url?.startsWith('https://')) ??
  null;

/** A uniformly shuffled copy. */
export function shuffle<T>(items: readonly T[], random: Random): T[] {
  const out = items.slice();
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

export interface Choice {
  wordId: string;
  text: string;
}

const optionText = (word: VocabularyItem, words: boolean) =>
  words ? present(word.word) : meaningOf(word);

/**
 * The word's own text plus up to count − 1 others that read differently once normalised, in
 * random order; none when fewer than two others exist, since such a question gives itself away.
 * Offering words for a meaning, a word that means the same (big and large for katta) is left
 * out: it would be a second right answer marked wrong.
 */
export function pickChoices(
  word: VocabularyItem,
  pool: readonly VocabularyItem[],
  words: boolean,
  random: Random,
  count = 4,
): Choice[] {
  const own = optionText(word, words);
  if (!own) return [];
  const options: Choice[] = [{ wordId: word.id, text: own }];
  const taken = new Set([normalizeStudyText(own)]);
  const meaning = words ? sameMeaningKey(word) : null;
  for (const other of shuffle(pool, random)) {
    if (options.length >= count) break;
    if (other.id === word.id) continue;
    const text = optionText(other, words);
    if (!text) continue;
    if (meaning !== null && sameMeaningKey(other) === meaning) continue;
    const key = normalizeStudyText(text);
    if (taken.has(key)) continue;
    taken.add(key);
    options.push({ wordId: other.id, text });
  }
  if (options.length < 3) return [];
  return shuffle(options, random);
}

/** A word's meaning as two words that mean the same compare equal; null without one. */
export function sameMeaningKey(word: VocabularyItem): string | null {
  const meaning = meaningOf(word);
  return meaning ? normalizeStudyText(meaning) : null;
}

export function normalizeStudyText(text: string): string {
  return (
    foldApostrophes(text.toLowerCase())
      // Leading blanks first, so an article after them (as in "cat; a kitten") still goes.
      .trimStart()
      .replace(/^(the|a|an)\s+/u, '')
      .replace(/[^\p{L}\p{N}'\s]+/gu, ' ')
      .replace(/\s+/gu, ' ')
      .trim()
  );
}

/** Characters, not UTF-16 units. */
const charCount = (text: string) => [...text].length;

/**
 * Equal once normalised, or one contains the other where the shorter has at least four
 * characters: "kitte" finds "kitten", but "a" does not find "baxtli".
 */
export function looseAnswerMatch(answer: string, meaning: string): boolean {
  const given = normalizeStudyText(answer);
  if (!given) return false;
  return meaning
    .split(/[;,/|]/)
    .map(normalizeStudyText)
    .filter((part) => part.length > 0)
    .some(
      (part) =>
        part === given ||
        (Math.min(charCount(part), charCount(given)) >= 4 &&
          (part.includes(given) || given.includes(part))),
    );
}

export const PAGE_SIZE = 500;
export const MAX_STUDY_WORDS = 2000;

/** Every word of a filter, page by page, up to the filter's limit and never past 2,000. */
export async function loadAllPages(filter: VocabularyFilter): Promise<VocabularyItem[]> {
  const cap = Math.min(filter.limit ?? MAX_STUDY_WORDS, MAX_STUDY_WORDS);
  const words: VocabularyItem[] = [];
  let offset = 0;
  while (offset < cap) {
    const page = await vocabularyPage({ ...filter, limit: PAGE_SIZE, offset });
    words.push(...page.items);
    offset += page.items.length;
    if (page.items.length === 0 || words.length >= page.total) break;
  }
  return words.slice(0, cap);
}

export interface StudyWords {
  words: VocabularyItem[];
  dueOnly: boolean;
}

/** The study-ready words, or else the 200 newest words as practice. */
export async function loadStudyReadyWords(): Promise<StudyWords> {
  const ready = await loadAllPages({ studyReady: true, sort: 'dueSoonest' });
  if (ready.length > 0) return { words: ready, dueOnly: true };
  return { words: await loadAllPages({ sort: 'recentlyAdded', limit: 200 }), dueOnly: false };
}

/**
 * `words` after `change`: a deleted word leaves, a newer copy takes its old copy's place; a word
 * the list does not hold is not added. The same list when nothing in it changed.
 */
export function followWordChange(words: VocabularyItem[], change: WordChange): VocabularyItem[] {
  if (change.kind === 'removed') {
    const kept = words.filter((word) => !change.ids.has(word.id));
    return kept.length === words.length ? words : kept;
  }
  const at = words.findIndex((word) => word.id === change.item.id);
  if (at < 0) return words;
  const next = words.slice();
  next[at] = change.item;
  return next;
}
