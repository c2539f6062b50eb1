// How pleased or heated the coach sounds, read from its words alone.

export const PRAISE_PHRASES: readonly string[] = [
  'zo‘r',
  'zor',
  'barakalla',
  'ofarin',
  'yasha',
  'qoyil',
  'balli',
  'juda yaxshi',
  'yaxshi',
  'aynan',
  'to‘g‘ri',
  'togri',
  'to‘gri',
  'ha, shunday',
  'shunaqa',
  'davom et',
  'davom eting',
  'mana bunday',
  'rahmat',
  'ajoyib',
  'zap',
  'kammiga',
  'mashkur',
  'tan oldim',
  'mlades',
  'great',
  'good',
  'nice',
  'well done',
  'excellent',
  'perfect',
  'exactly',
  'keep going',
  'that is right',
  'thats right',
  'much better',
  'good job',
];

export const SCOLD_PHRASES: readonly string[] = [
  'voy',
  'voy-bo‘',
  'voybo',
  'yana',
  'necha marta',
  'yana xato',
  'xato',
  'noto‘g‘ri',
  'notogri',
  'yo‘q',
  'yoq',
  'unday emas',
  'bunday emas',
  'joyingni bil',
  'asosni',
  'dangasa',
  'e’tibor ber',
  'etibor ber',
  'diqqat',
  'nima deding',
  'qayta ayt',
  'eshit',
  'jiddiy bo‘l',
  'jiddiy bol',
  'uxlab',
  'qizil kartochka',
  'qoidabuzarlik',
  'taqiqlangan',
  'no no',
  'wrong',
  'again',
  'focus',
  'listen',
  'come on',
  'not like that',
  'pay attention',
  'concentrate',
  'that is wrong',
  'thats wrong',
  'brother eww',
  'bruh',
];

export const MOOD_APPROACH = 0.6;
export const MOOD_DECAY_PER_SECOND = 0.35;
export const MOOD_TICK_MS = 500;
export const MOOD_TONE_THRESHOLD = 0.28;
export const FLARE_DECAY_PER_TICK = 0.7;

export type MoodTone = 'neutral' | 'warm' | 'hot';

export interface MoodReading {
  valence: number;
  intensity: number;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** Lower case, one apostrophe form (‘), single blanks, trimmed. */
export function normalizeMoodText(text: string): string {
  return text
    .toLowerCase()
    .replace(/[’‘ʻʼ'`´]/g, '‘')
    .replace(/\s+/gu, ' ')
    .trim();
}

const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;

/**
 * Occurrences of `phrase` in `text` that stand alone (no letter or digit of any script just
 * before or after); overlapping occurrences each count.
 */
export function countWholePhrase(text: string, phrase: string): number {
  if (phrase === '') return 0;
  let count = 0;
  for (let at = text.indexOf(phrase); at >= 0; at = text.indexOf(phrase, at + 1)) {
    const before = at > 0 ? String.fromCodePoint(text.codePointAt(charStart(text, at - 1))!) : '';
    const end = at + phrase.length;
    const after = end < text.length ? String.fromCodePoint(text.codePointAt(end)!) : '';
    if (!LETTER_OR_DIGIT.test(before) && !LETTER_OR_DIGIT.test(after)) count += 1;
  }
  return count;
}

/** The start of the code point that ends at index `i` (a low surrogate steps back one). */
function charStart(text: string, i: number): number {
  const code = text.charCodeAt(i);
  return code >= 0xdc00 && code <= 0xdfff && i > 0 ? i - 1 : i;
}

const PRAISE_NORMALIZED = PRAISE_PHRASES.map(normalizeMoodText);
const SCOLD_NORMALIZED = SCOLD_PHRASES.map(normalizeMoodText);
const SHOUTED_WORD = /\b[A-Z\u0410-\u044f]{3,}\b/g;

export function analyzeMood(text: string): MoodReading {
  if (text.trim() === '') return { valence: 0, intensity: 0 };
  const normalized = normalizeMoodText(text);
  const count = (phrases: readonly string[]) =>
    phrases.reduce((sum, phrase) => sum + countWholePhrase(normalized, phrase), 0);
  const praise = count(PRAISE_NORMALIZED);
  const scold = count(SCOLD_NORMALIZED);
  const exclamations = text.split('!').length - 1;
  const shouted = text.match(SHOUTED_WORD)?.length ?? 0;
  const emphasis = 1 + Math.min(1, 0.25 * exclamations + 0.3 * shouted);
  if (praise + scold === 0) {
    return emphasis > 1 ? { valence: 0.15, intensity: 0.2 } : { valence: 0, intensity: 0.08 };
  }
  return {
    valence: clamp((praise - scold) / (praise + scold), -1, 1),
    intensity: clamp((praise + scold) * emphasis * 0.28, 0, 1),
  };
}

/** One move of the mood from `base` toward what a text says. */
export function moodStep(base: number, reading: MoodReading): number {
  return clamp(
    base + (reading.valence - base) * MOOD_APPROACH * Math.max(0.15, reading.intensity),
    -1,
    1,
  );
}

export function moodTone(value: number): MoodTone {
  if (value > MOOD_TONE_THRESHOLD) return 'warm';
  if (value < -MOOD_TONE_THRESHOLD) return 'hot';
  return 'neutral';
}
