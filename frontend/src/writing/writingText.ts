import { countWords } from '../kit/textStats';
import type { WritingPrompt } from './writingData';

export interface WritingStats {
  words: number;
  chars: number;
  sentences: number;
  minutes: number;
}

// A run without sentence marks, closed by marks that stand before white space or the end, or the
// unclosed run at the very end.
const SENTENCE = /[^.!?]+[.!?]+(?=\s|$)|[^.!?]+$/g;

export function writingStats(text: string): WritingStats {
  const trimmed = text.trim();
  if (trimmed === '') return { words: 0, chars: 0, sentences: 0, minutes: 0 };
  const words = countWords(trimmed);
  const pieces = trimmed.match(SENTENCE)?.length ?? 0;
  return {
    words,
    chars: text.length,
    sentences: pieces > 0 ? pieces : words > 0 ? 1 : 0,
    minutes: words === 0 ? 0 : Math.max(1, Math.ceil(words / 200)),
  };
}

/** The progress bar's width in per cent. */
export const progressPercent = (words: number, target: number) =>
  Math.min(100, Math.round((words / target) * 100));

/** Remaining seconds as two-digit minutes and seconds. */
export function formatClock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}

/** The prompt after `current` within its mode, wrapping to the first. */
export function nextPrompt(prompts: readonly WritingPrompt[], current: string): WritingPrompt {
  const at = prompts.findIndex((p) => p.id === current);
  return prompts[(at + 1) % prompts.length];
}

/**
 * Inserts a phrase in place of the selection: a space after it, and one before it unless it
 * starts the text or follows a space or line break. Answers the text and the caret after it.
 */
export function insertPhrase(
  text: string,
  start: number,
  end: number,
  phrase: string,
): { text: string; caret: number } {
  const before = text.slice(0, start);
  const lead = before === '' || /[ \n]$/.test(before) ? '' : ' ';
  const inserted = `${lead}${phrase} `;
  return { text: before + inserted + text.slice(end), caret: start + inserted.length };
}

/** The phrase appended to the end, for when there is no text area to take a selection from. */
export const appendPhrase = (text: string, phrase: string) =>
  `${text}${text === '' ? '' : ' '}${phrase} `;

/** The first `n` UTF-16 code units, one fewer where the cut would split a surrogate pair. */
export function cutUnits(text: string, n: number): string {
  if (text.length <= n) return text;
  const last = text.charCodeAt(n - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? n - 1 : n);
}

const escapeHtml = (text: string) =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/** The note title of a saved essay, without its "[Writing] " prefix. */
export function essayTitle(
  custom: boolean,
  customTopic: string,
  prompt: WritingPrompt | undefined,
): string {
  if (custom) {
    const topic = cutUnits(customTopic.trim(), 60);
    return topic === '' ? 'Custom Writing' : topic;
  }
  return prompt?.title ?? 'Academic Writing Essay';
}

/** The note body of a saved essay: heading, the prompt in italics, a rule, the essay. */
export function essayHtml(title: string, promptText: string, essay: string): string {
  const promptPart = escapeHtml(promptText).replace(/\n/g, '<br/>');
  const bodyPart = escapeHtml(essay).replace(/\n\n/g, '</p><p>').replace(/\n/g, '<br/>');
  return `<h3>${escapeHtml(title)}</h3><p><em>${promptPart}</em></p><hr/><p>${bodyPart}</p>`;
}
