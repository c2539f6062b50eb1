// What the dictionary and word panels show of one word, from a lookup or from a saved item, and
// the save input built from a lookup.
import { foldApostrophes } from '../kit/apostrophes';
import type { Sense, VocabularyItem } from '../vocabulary/vocabularyApi';
import type { DictionaryEntry, Meaning, Phonetic, VerbForms } from './dictionaryApi';

export interface WordHeadData {
  word: string;
  baseForm: string | null;
  /** How the base form sounds: shown with the base form, never as the word's own. */
  baseIpa: string | null;
  ipa: string | null;
  ukIpa: string | null;
  usIpa: string | null;
  ukAudio: string | null;
  usAudio: string | null;
  bareAudio: string | null;
  partOfSpeech: string | null;
  cefr: string | null;
  cefrEstimated: boolean;
  countable: string | null;
  verbForms: VerbForms | null;
}

export interface SenseCardData {
  key: string;
  partOfSpeech: string | null;
  cefr: string | null;
  cefrEstimated: boolean;
  translation: string;
  countable: string | null;
  definition: string | null;
  examples: string[];
  community: boolean;
  contributors: number | null;
}

export const MAX_SAVED_SENSES = 12;

export const isBlank = (text: string | null | undefined): boolean => (text ?? '').trim() === '';

export const trimmedOrNull = (text: string | null | undefined): string | null =>
  isBlank(text) ? null : (text as string).trim();

export const isPlayable = (url: string | null | undefined): url is string =>
  typeof url === 'string' && url.startsWith('https://');

const usableOrNull = (url: string | null | undefined) => (isPlayable(url) ? url : null);

export function emptyHead(word: string): WordHeadData {
  return {
    word,
    baseForm: null,
    baseIpa: null,
    ipa: null,
    ukIpa: null,
    usIpa: null,
    ukAudio: null,
    usAudio: null,
    bareAudio: null,
    partOfSpeech: null,
    cefr: null,
    cefrEstimated: false,
    countable: null,
    verbForms: null,
  };
}

function regionOf(phonetics: readonly Phonetic[], region: Phonetic['region']) {
  const own = phonetics.filter((p) => p.region === region);
  return {
    ipa: own.map((p) => trimmedOrNull(p.text)).find((t) => t !== null) ?? null,
    audio: own.map((p) => p.audio).find(isPlayable) ?? null,
  };
}

export function headFromEntry(entry: DictionaryEntry): WordHeadData {
  const uk = regionOf(entry.phonetics, 'uk');
  const us = regionOf(entry.phonetics, 'us');
  const firstText = entry.phonetics.map((p) => trimmedOrNull(p.text)).find((t) => t !== null);
  const sense = entry.uzbekSenses[0];
  const meaning = entry.meanings[0];
  return {
    word: entry.word,
    baseForm: entry.baseForm ?? null,
    baseIpa: trimmedOrNull(entry.basePhonetic),
    ipa: uk.ipa ?? us.ipa ?? trimmedOrNull(entry.phonetic) ?? firstText ?? null,
    ukIpa: uk.ipa,
    usIpa: us.ipa,
    ukAudio: uk.audio,
    usAudio: us.audio,
    bareAudio: entry.phonetics.map((p) => p.audio).find(isPlayable) ?? null,
    partOfSpeech: sense
      ? sense.partOfSpeech === ''
        ? null
        : sense.partOfSpeech
      : trimmedOrNull(meaning?.partOfSpeech),
    cefr: sense?.cefr ?? meaning?.cefr ?? null,
    cefrEstimated: sense ? sense.cefrEstimated : (meaning?.cefrEstimated ?? false),
    countable: sense?.countable ?? null,
    verbForms: entry.verbForms ?? null,
  };
}

export function headFromItem(item: VocabularyItem): WordHeadData {
  const ukIpa = trimmedOrNull(item.ukPronunciation);
  const usIpa = trimmedOrNull(item.usPronunciation);
  const first = item.senses[0];
  return {
    ...emptyHead(item.word),
    ipa: ukIpa ?? usIpa ?? trimmedOrNull(item.pronunciation),
    ukIpa,
    usIpa,
    ukAudio: usableOrNull(item.ukAudioUrl),
    usAudio: usableOrNull(item.usAudioUrl),
    bareAudio: usableOrNull(item.audioUrl),
    partOfSpeech: trimmedOrNull(item.partOfSpeech) ?? first?.partOfSpeech ?? null,
    cefr: first?.cefr ?? null,
    verbForms: item.verbForms ?? null,
  };
}

export function cardsFromEntry(entry: DictionaryEntry): SenseCardData[] {
  return entry.uzbekSenses.map((s, i) => ({
    key: `${i}-${s.translation}`,
    partOfSpeech: s.partOfSpeech === '' ? null : s.partOfSpeech,
    cefr: s.cefr,
    cefrEstimated: s.cefrEstimated,
    translation: s.translation,
    countable: s.countable,
    definition: null,
    examples: s.examples,
    community: s.community ?? false,
    contributors: s.contributors ?? null,
  }));
}

/** Glosses from different sources match in any letter case and apostrophe form. */
const glossKey = (text: string) => foldApostrophes(text.trim().toLowerCase());

export function cardsFromItem(item: VocabularyItem): SenseCardData[] {
  const cards: SenseCardData[] = item.senses
    .filter((s) => !isBlank(s.translation))
    .map((s, i) => ({
      key: `saved-${i}-${(s.translation as string).trim()}`,
      partOfSpeech: trimmedOrNull(s.partOfSpeech),
      cefr: s.cefr,
      cefrEstimated: false,
      translation: (s.translation as string).trim(),
      countable: null,
      definition: trimmedOrNull(s.definition),
      examples: isBlank(s.example) ? [] : [s.example as string],
      community: false,
      contributors: null,
    }));
  const own = trimmedOrNull(item.translation);
  if (own === null || glossKey(own) === glossKey(item.word)) return cards;
  const glosses = new Set(cards.map((c) => glossKey(c.translation)));
  const pieces = own.split(',').filter((p) => !isBlank(p));
  const covered = pieces.length > 0 && pieces.every((p) => glosses.has(glossKey(p)));
  if (covered) return cards;
  const first = item.senses[0];
  const example = trimmedOrNull(item.example) ?? trimmedOrNull(first?.example);
  return [
    {
      key: `saved-primary-${own}`,
      partOfSpeech: trimmedOrNull(item.partOfSpeech),
      cefr: null,
      cefrEstimated: false,
      translation: own,
      countable: null,
      definition: trimmedOrNull(item.definition) ?? trimmedOrNull(first?.definition),
      examples: example === null ? [] : [example],
      community: false,
      contributors: null,
    },
    ...cards,
  ];
}

export function mergeCards(
  saved: readonly SenseCardData[],
  looked: readonly SenseCardData[],
): SenseCardData[] {
  if (saved.length === 0) return [...looked];
  const glosses = new Set(saved.map((c) => glossKey(c.translation)));
  return [...saved, ...looked.filter((c) => !glosses.has(glossKey(c.translation)))];
}

export function joinCards(cards: readonly SenseCardData[]): string | null {
  return cards.length === 0 ? null : cards.map((c) => c.translation).join(', ');
}

const samePart = (a: string | null, b: string | null) =>
  a !== null && b !== null && a.trim().toLowerCase() === b.trim().toLowerCase();

const meaningFor = (entry: DictionaryEntry, partOfSpeech: string | null): Meaning | undefined =>
  entry.meanings.find((m) => samePart(m.partOfSpeech, partOfSpeech));

const union = (...lists: readonly string[][]) => [...new Set(lists.flat())];

export function sensesForSave(
  entry: DictionaryEntry | null,
  cards: readonly SenseCardData[],
): Sense[] {
  if (!entry) return [];
  if (cards.length > 0) {
    return cards.slice(0, MAX_SAVED_SENSES).map((card) => {
      const meaning = meaningFor(entry, card.partOfSpeech);
      const first = meaning?.definitions[0];
      return {
        partOfSpeech: card.partOfSpeech,
        definition: first?.definition ?? card.translation,
        translation: card.translation,
        example: card.examples[0] ?? null,
        synonyms: union(first?.synonyms ?? [], meaning?.synonyms ?? []),
        antonyms: union(first?.antonyms ?? [], meaning?.antonyms ?? []),
        cefr: card.cefr,
      };
    });
  }
  const senses: Sense[] = [];
  for (const meaning of entry.meanings) {
    for (const d of meaning.definitions) {
      if (senses.length === MAX_SAVED_SENSES) return senses;
      if (isBlank(d.definition)) continue;
      senses.push({
        partOfSpeech: meaning.partOfSpeech === '' ? null : meaning.partOfSpeech,
        definition: d.definition,
        translation: null,
        example: d.example,
        synonyms: union(d.synonyms, meaning.synonyms),
        antonyms: union(d.antonyms, meaning.antonyms),
        cefr: meaning.cefr,
      });
    }
  }
  return senses;
}

export interface LookupToSave {
  word: string;
  entry: DictionaryEntry | null;
  translation: string | null;
  cards: readonly SenseCardData[];
  context: string | null;
  noteId: string | null;
}

/** The fields of `vocabulary_save` a lookup fills: those of the stored word it describes. */
export type LookupVocabularyInput = Pick<
  VocabularyItem,
  | 'word'
  | 'translation'
  | 'definition'
  | 'partOfSpeech'
  | 'example'
  | 'pronunciation'
  | 'audioUrl'
  | 'ukPronunciation'
  | 'ukAudioUrl'
  | 'usPronunciation'
  | 'usAudioUrl'
  | 'verbForms'
  | 'senses'
  | 'contextSentence'
  | 'sourceNoteId'
>;

const nonEmpty = (text: string | null | undefined) => (text ? text : null);

export function vocabularyInputFromLookup({
  word,
  entry,
  translation,
  cards,
  context,
  noteId,
}: LookupToSave): LookupVocabularyInput {
  const meanings = entry?.meanings ?? [];
  const phonetics = entry?.phonetics ?? [];
  const firstCard = cards[0];
  const definitionSource = firstCard
    ? entry && meaningFor(entry, firstCard.partOfSpeech)
    : meanings[0];
  const voiced = phonetics.find((p) => nonEmpty(p.audio) !== null);
  const regional = (region: Phonetic['region']) => {
    const own = phonetics.filter((p) => p.region === region);
    return {
      text: own.map((p) => p.text).find((t) => !isBlank(t)) ?? null,
      audio: own.map((p) => nonEmpty(p.audio)).find((a) => a !== null) ?? null,
    };
  };
  const uk = regional('uk');
  const us = regional('us');
  return {
    word: entry?.word ?? word,
    translation,
    definition: definitionSource?.definitions[0]?.definition ?? null,
    partOfSpeech: firstCard?.partOfSpeech ?? meanings[0]?.partOfSpeech ?? null,
    example: firstCard?.examples[0] ?? meanings[0]?.definitions[0]?.example ?? null,
    pronunciation: entry?.phonetic ?? voiced?.text ?? null,
    audioUrl: voiced?.audio ?? null,
    ukPronunciation: uk.text,
    ukAudioUrl: uk.audio,
    usPronunciation: us.text,
    usAudioUrl: us.audio,
    verbForms: entry?.verbForms ?? null,
    senses: sensesForSave(entry, cards),
    contextSentence: context,
    sourceNoteId: noteId,
  };
}

/** A word the spell checker may judge: ASCII letters, joined by single apostrophes or hyphens. */
export const SPELLABLE_WORD = /^[A-Za-z]+(?:['’-][A-Za-z]+)*$/;
