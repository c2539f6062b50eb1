import { listen } from '../shell/bridge';
import { invokeCommand } from '../shell/ipcClient';
import type { VocabularyItem } from '../vocabulary/vocabularyApi';

export type PhoneticRegion = 'uk' | 'us' | 'unspecified';
export type DictionaryProvider = 'freeDictionary' | 'wiktionary' | 'offline';

export interface Phonetic {
  text: string | null;
  audio: string | null;
  region: PhoneticRegion;
}

export interface Definition {
  definition: string;
  example: string | null;
  synonyms: string[];
  antonyms: string[];
}

export interface Meaning {
  partOfSpeech: string;
  definitions: Definition[];
  synonyms: string[];
  antonyms: string[];
  cefr: string | null;
  cefrEstimated: boolean;
  translation: string | null;
}

export interface UzbekSense {
  partOfSpeech: string;
  translation: string;
  cefr: string | null;
  cefrEstimated: boolean;
  countable: string | null;
  examples: string[];
  community?: boolean;
  contributors?: number | null;
}

export interface VerbForms {
  base: string;
  past: string;
  pastParticiple: string;
}

export interface DictionaryEntry {
  word: string;
  phonetic: string | null;
  phonetics: Phonetic[];
  meanings: Meaning[];
  uzbekSenses: UzbekSense[];
  verbForms: VerbForms | null;
  baseForm: string | null;
  /** The base form's transcription, when the senses come from the base form; absent otherwise. */
  basePhonetic?: string | null;
  sourceUrls: string[];
  license: string | null;
  attribution: string | null;
}

export interface LookupResult {
  entry: DictionaryEntry;
  provider: DictionaryProvider;
  fromCache: boolean;
  stale: boolean;
  fetchedAt: number;
}

export interface TranslationResult {
  sourceText: string;
  translatedText: string;
  sourceLang: string;
  targetLang: string;
  provider: string;
  fromCache: boolean;
  stale: boolean;
  matchQuality: number | null;
  fetchedAt: number;
}

export const lookupWord = (word: string, forceRefresh = false) =>
  invokeCommand<LookupResult>('dictionary_lookup', { word, forceRefresh });

export const translateText = (text: string, targetLang?: string | null, forceRefresh = false) =>
  invokeCommand<TranslationResult>('translation_translate', {
    text,
    ...(targetLang ? { targetLang } : {}),
    forceRefresh,
  });

export const findSavedWord = (word: string) =>
  invokeCommand<VocabularyItem | null>('vocabulary_find_by_word', { word });

export const getSavedWord = (id: string) => invokeCommand<VocabularyItem>('vocabulary_get', { id });

/**
 * Calls `onWord` with each word the back end has completed online; answers the unsubscriber.
 * An unsubscribe that comes before the listener is registered still removes it once it is.
 */
export function listenDictionaryEnriched(onWord: (word: string) => void): () => void {
  let stop: (() => void) | null = null;
  let ended = false;
  listen<unknown>('dictionary-enriched', (payload) => {
    if (!ended && typeof payload === 'string') onWord(payload);
  }).then(
    (unlisten) => {
      if (ended) unlisten();
      else stop = unlisten;
    },
    () => {},
  );
  return () => {
    ended = true;
    stop?.();
  };
}
