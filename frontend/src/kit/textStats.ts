import { t } from '../i18n';

const WORD = /[\p{L}\p{N}][\p{L}\p{N}'\u2019-]*/gu;

export function countWords(text: string): number {
  return text.match(WORD)?.length ?? 0;
}

/** Unicode code points, spaces and line breaks included. */
export function countChars(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

export function readingTime(words: number): string {
  if (words === 0) return t('stats.readEmpty');
  const minutes = words / 220;
  if (minutes < 1) return t('stats.readUnderMinute');
  return t('stats.readMinutes', Math.round(minutes));
}

export function formatNumber(value: number): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '0';
  return Math.round(value).toLocaleString();
}

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB'] as const;

export function formatBytes(bytes: number): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return '0 KB';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const text = value < 10 && unit > 0 ? value.toFixed(1) : String(Math.round(value));
  return `${text} ${BYTE_UNITS[unit]}`;
}

export function capitalize(text: string): string {
  if (text === '') return text;
  const first = String.fromCodePoint(text.codePointAt(0)!);
  return first.toUpperCase() + text.slice(first.length);
}

export function truncateAtWord(text: string, max: number): string {
  const trimmed = text.trim();
  if (trimmed.length <= max) return trimmed;
  let cut = trimmed.slice(0, max);
  const blank = cut.lastIndexOf(' ');
  if (blank > 0.6 * max) cut = cut.slice(0, blank);
  return `${cut.trimEnd()}\u2026`;
}

/**
 * The key a word is compared by: composed (an accent typed apart from its letter is the accented
 * letter), bare, without a possessive 's, lower case.
 */
export function wordKey(text: string): string {
  return text
    .normalize('NFC')
    .replace(/\s+/g, ' ')
    .trim()
    .replace(/^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu, '')
    .replace(/['\u2019]s$/u, '')
    .toLocaleLowerCase();
}
