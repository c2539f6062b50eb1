// Interface texts: lookup by key in the current interface language, and the error texts chosen
// by activity and code. Components use `useT`; stores, toasts and helpers use `t`.
import { useMemo, useSyncExternalStore } from 'react';
import type { AppError, ErrorCode } from '../shell/appError';
import type { UiLanguage } from '../shell/types';
import { en, enOne, type MessageKey } from './en';
import { bundledUzbek, loadUzbek, type MessageTable } from './uzLoader';

export type { MessageKey } from './en';

/** The tables loaded so far; English always, Uzbek once `loadLanguage('uz')` has finished. */
export const messageTables: Partial<Record<UiLanguage, MessageTable>> = bundledUzbek
  ? { en, uz: bundledUzbek }
  : { en };

/**
 * The texts of counted keys as they read for a count of one, where a language says it otherwise
 * than for other counts. Uzbek keeps the noun after a number as it is, so it needs none.
 */
export const oneForms: Partial<Record<UiLanguage, Partial<Record<MessageKey, string>>>> = {
  en: enOne,
};

/** Where the window remembers the language, to load its table before the first paint. */
export const LANGUAGE_STORAGE_KEY = 'kepra.uiLanguage';

/** What the learner was doing when a command failed; picks the error texts. */
export type Activity =
  | 'load'
  | 'save'
  | 'delete'
  | 'file'
  | 'restore'
  | 'backup'
  | 'definition'
  | 'translation'
  | 'review'
  | 'speaking';

export type Lookup = (key: string, ...args: unknown[]) => string;

/** A lookup that also gives a text in its form for a count. */
export interface CountingLookup extends Lookup {
  /** The text of `key` for `count` things, in the form the language gives that count. */
  count(key: string, count: number, ...args: unknown[]): string;
}

const PLACEHOLDER = /\{(\d+)\}/g;

function textOf(language: UiLanguage, key: string): string {
  // Until the Uzbek table has arrived, its texts fall back to English like missing ones.
  const own = (messageTables[language] as Readonly<Record<string, string>> | undefined)?.[key];
  if (own) return own;
  // Unknown keys give no text rather than leaking a key name onto the screen.
  return (messageTables.en as Readonly<Record<string, string>>)[key] ?? '';
}

function fill(text: string, args: readonly unknown[]): string {
  if (args.length === 0) return text;
  return text.replace(PLACEHOLDER, (whole, digits: string) => {
    const index = Number(digits);
    return index < args.length && args[index] !== undefined ? String(args[index]) : whole;
  });
}

/** The text of `key` in `language`, with "{n}" filled by the n-th argument where there is one. */
export function lookup(language: UiLanguage, key: string, args: readonly unknown[] = []): string {
  return fill(textOf(language, key), args);
}

const pluralRules = new Map<UiLanguage, Intl.PluralRules>();

/**
 * The text of `key` in `language` for `count` things: its form for one when the language's
 * plural rules put `count` there and the language has such a form for the key. The count fills
 * no placeholder of its own; the arguments fill them as in `lookup`.
 */
export function lookupCount(
  language: UiLanguage,
  key: string,
  count: number,
  args: readonly unknown[] = [],
): string {
  let rules = pluralRules.get(language);
  if (!rules) {
    rules = new Intl.PluralRules(language);
    pluralRules.set(language, rules);
  }
  const one = rules.select(count) === 'one' ? oneForms[language]?.[key as MessageKey] : undefined;
  return one ? fill(one, args) : lookup(language, key, args);
}

let current: UiLanguage = 'en';
const listeners = new Set<() => void>();
let loadingUzbek: Promise<void> | undefined;

function notify(): void {
  for (const listener of [...listeners]) listener();
}

function asLanguage(language: string | null | undefined): UiLanguage {
  return language === 'uz' ? 'uz' : 'en';
}

/**
 * Fetches the table of `language` once. A failed fetch leaves English in place and may be
 * retried by the next call.
 */
export function loadLanguage(language: string): Promise<void> {
  if (asLanguage(language) !== 'uz' || messageTables.uz) return Promise.resolve();
  loadingUzbek ??= loadUzbek().then(
    (table) => {
      messageTables.uz = table;
      // A lookup made before the table came gave English; the screens render again.
      if (current === 'uz') notify();
    },
    () => {
      loadingUzbek = undefined;
    },
  );
  return loadingUzbek;
}

function storage(): Storage | undefined {
  try {
    return typeof window === 'undefined' ? undefined : window.localStorage;
  } catch {
    return undefined;
  }
}

/** The language the window last used, before the stored settings have been read. */
export function rememberedLanguage(): UiLanguage {
  try {
    return asLanguage(storage()?.getItem(LANGUAGE_STORAGE_KEY));
  } catch {
    return 'en';
  }
}

/** Anything other than "uz" counts as English, as an invalid stored setting does. */
export function setLanguage(language: string): void {
  const next = asLanguage(language);
  if (next === current) return;
  current = next;
  try {
    storage()?.setItem(LANGUAGE_STORAGE_KEY, next);
  } catch {
    // A full or blocked storage only costs the early load at the next start.
  }
  void loadLanguage(next);
  notify();
}

export function getLanguage(): UiLanguage {
  return current;
}

/** Calls `listener` after every change of the interface language; returns the unsubscribe. */
export function subscribeLanguage(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Text in the language current at the moment of the call. */
export function t(key: string, ...args: unknown[]): string {
  return lookup(current, key, args);
}
t.count = (key: string, count: number, ...args: unknown[]): string =>
  lookupCount(current, key, count, args);

// The language with whether its table has arrived: a table that comes after the switch must
// draw the screens again although the language stayed the same.
function languageState(): string {
  return messageTables[current] ? current : `${current}:loading`;
}

/** A lookup bound to the current language; a new function when the language or its table changes. */
export function useT(): CountingLookup {
  const state = useSyncExternalStore(subscribeLanguage, languageState, languageState);
  return useMemo<CountingLookup>(() => {
    const language = asLanguage(state.split(':')[0]);
    return Object.assign((key: string, ...args: unknown[]) => lookup(language, key, args), {
      count: (key: string, count: number, ...args: unknown[]) =>
        lookupCount(language, key, count, args),
    });
  }, [state]);
}

interface ErrorRow {
  title: MessageKey;
  detail?: MessageKey;
}

export const defaultErrorRows: Readonly<Record<ErrorCode, ErrorRow>> = {
  DATABASE: { title: 'err.database.title', detail: 'err.database.detail' },
  NOT_FOUND: { title: 'err.notFound.title' },
  VALIDATION: { title: 'err.validation.title' },
  DUPLICATE: { title: 'err.duplicate.title', detail: 'err.duplicate.detail' },
  OFFLINE: { title: 'err.offline.title', detail: 'err.offline.detail' },
  PROVIDER_UNAVAILABLE: { title: 'err.provider.title', detail: 'err.provider.detail' },
  NO_RESULT: { title: 'err.noResult.title' },
  BAD_RESPONSE: { title: 'err.badResponse.title', detail: 'err.badResponse.detail' },
  QUOTA: { title: 'err.quota.title', detail: 'err.quota.detail' },
  IO: { title: 'err.io.title' },
  INVALID_BACKUP: { title: 'err.invalidBackup.title', detail: 'err.invalidBackup.detail' },
  INTERNAL: { title: 'err.internal.title', detail: 'err.internal.detail' },
};

export const errorOverrideRows: Readonly<
  Partial<Record<Activity, Partial<Record<ErrorCode, ErrorRow>>>>
> = {
  definition: {
    OFFLINE: { title: 'err.offline.definition.title', detail: 'err.offline.definition.detail' },
    PROVIDER_UNAVAILABLE: {
      title: 'err.definition.provider.title',
      detail: 'err.definition.provider.detail',
    },
    NO_RESULT: { title: 'err.definition.noResult.title', detail: 'err.definition.noResult.detail' },
  },
  translation: {
    OFFLINE: { title: 'err.offline.translation.title', detail: 'err.offline.translation.detail' },
    PROVIDER_UNAVAILABLE: {
      title: 'err.translation.provider.title',
      detail: 'err.translation.provider.detail',
    },
    NO_RESULT: { title: 'err.translation.noResult.title' },
  },
  save: { VALIDATION: { title: 'err.save.validation.title' } },
  restore: { IO: { title: 'err.restore.io.title' } },
  file: {
    IO: { title: 'err.file.io.title', detail: 'err.file.io.detail' },
    VALIDATION: { title: 'err.file.validation.title' },
  },
  review: {
    OFFLINE: { title: 'err.review.offline.title', detail: 'err.review.offline.detail' },
    PROVIDER_UNAVAILABLE: {
      title: 'err.review.provider.title',
      detail: 'err.review.provider.detail',
    },
    BAD_RESPONSE: {
      title: 'err.review.badResponse.title',
      detail: 'err.review.badResponse.detail',
    },
    QUOTA: { title: 'err.review.quota.title', detail: 'err.review.quota.detail' },
  },
  speaking: {
    OFFLINE: { title: 'err.speaking.offline.title', detail: 'err.speaking.offline.detail' },
    PROVIDER_UNAVAILABLE: {
      title: 'err.speaking.provider.title',
      detail: 'err.speaking.provider.detail',
    },
    BAD_RESPONSE: {
      title: 'err.speaking.badResponse.title',
      detail: 'err.speaking.badResponse.detail',
    },
    QUOTA: { title: 'err.speaking.quota.title', detail: 'err.speaking.quota.detail' },
  },
};

function errorRow(error: Pick<AppError, 'code'>, activity: Activity): ErrorRow {
  return errorOverrideRows[activity]?.[error.code] ?? defaultErrorRows[error.code];
}

/** The localised title for a failure; the back end's message is never shown. */
export function errorTitle(error: Pick<AppError, 'code'>, activity: Activity = 'load'): string {
  return t(errorRow(error, activity).title);
}

/** The localised detail for a failure, or undefined when its row has none. */
export function errorDetail(
  error: Pick<AppError, 'code'>,
  activity: Activity = 'load',
): string | undefined {
  const key = errorRow(error, activity).detail;
  return key === undefined ? undefined : t(key);
}

export function isRetryable(error: Pick<AppError, 'code' | 'transient'>): boolean {
  return error.transient || error.code === 'BAD_RESPONSE' || error.code === 'INTERNAL';
}

/** Network-type failures read as warnings, everything else as errors. */
export function errorTone(error: Pick<AppError, 'isNetwork'>): 'warning' | 'error' {
  return error.isNetwork ? 'warning' : 'error';
}
