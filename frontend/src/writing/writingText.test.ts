import { describe, expect, it } from 'vitest';
import { timerReducer } from './WritingScreen';
import { ACADEMIC_CONNECTORS, EVERYDAY_PHRASES, MODES, PROMPTS, promptsOf } from './writingData';
import {
  appendPhrase,
  cutUnits,
  essayHtml,
  essayTitle,
  formatClock,
  insertPhrase,
  nextPrompt,
  progressPercent,
  writingStats,
} from './writingText';

describe('writingStats', () => {
  it.each([
    ['', { words: 0, chars: 0, sentences: 0, minutes: 0 }],
    ['   \n ', { words: 0, chars: 0, sentences: 0, minutes: 0 }],
    ['One. Two? Three', { words: 3, chars: 15, sentences: 3, minutes: 1 }],
    ['no marks at all here', { words: 5, chars: 20, sentences: 1, minutes: 1 }],
    ['Wait... what?! Yes.', { words: 3, chars: 19, sentences: 3, minutes: 1 }],
    ['e.g. this counts once', { words: 5, chars: 21, sentences: 2, minutes: 1 }],
    ['...', { words: 0, chars: 3, sentences: 0, minutes: 0 }],
    ['  padded text.  ', { words: 2, chars: 16, sentences: 1, minutes: 1 }],
    ["it's a well-known caf\u00e9 \u{1F600}", { words: 4, chars: 25, sentences: 1, minutes: 1 }],
  ])('%j', (text, expected) => {
    expect(writingStats(text)).toEqual(expected);
  });

  it.each([
    [1, 1],
    [200, 1],
    [201, 2],
    [401, 3],
  ])('%i words read in %i minutes', (words, minutes) => {
    expect(writingStats(Array(words).fill('word').join(' ')).minutes).toBe(minutes);
  });
});

describe('progress and clock', () => {
  it.each([
    [0, 250, 0],
    [124, 250, 50],
    [250, 250, 100],
    [900, 250, 100],
  ])('%i of %i words is %i %', (words, target, percent) => {
    expect(progressPercent(words, target)).toBe(percent);
  });

  it.each([
    [2400, '40:00'],
    [61, '01:01'],
    [1, '00:01'],
    [0, '00:00'],
  ])('%i s shows %s', (seconds, shown) => {
    expect(formatClock(seconds)).toBe(shown);
  });

  it.each([
    ['ticks down while running', { remaining: 5, running: true }, { remaining: 4, running: true }],
    ['stops on reaching zero', { remaining: 1, running: true }, { remaining: 0, running: false }],
    [
      'stops when started at zero',
      { remaining: 0, running: true },
      { remaining: 0, running: false },
    ],
    ['stands while paused', { remaining: 5, running: false }, { remaining: 5, running: false }],
  ])('the timer %s', (_, state, expected) => {
    expect(timerReducer(state, { type: 'tick' })).toEqual(expected);
  });
});

describe('inserting a phrase', () => {
  it.each([
    ['after a word', 'I agree', 7, 7, 'I agree Moreover, ... ', 22],
    ['after a space', 'I agree ', 8, 8, 'I agree Moreover, ... ', 22],
    ['after a line break', 'Para.\n', 6, 6, 'Para.\nMoreover, ... ', 20],
    ['at the start', 'rest', 0, 0, 'Moreover, ... rest', 14],
    ['into an empty text', '', 0, 0, 'Moreover, ... ', 14],
    ['over a selection', 'one two three', 4, 7, 'one Moreover, ...  three', 18],
    ['mid-word', 'abcdef', 3, 3, 'abc Moreover, ... def', 18],
  ])('%s', (_, text, start, end, expected, caret) => {
    expect(insertPhrase(text, start, end, 'Moreover, ...')).toEqual({ text: expected, caret });
  });

  it.each([
    ['', 'So '],
    ['It rained', 'It rained So '],
  ])('appends to %j without a text area', (text, expected) => {
    expect(appendPhrase(text, 'So')).toBe(expected);
  });
});

describe('saving an essay', () => {
  const t21 = PROMPTS.find((p) => p.id === 't2-1')!;

  it.each([
    ['the prompt title', false, '', t21, t21.title],
    ['a trimmed custom topic', true, '  My own topic  ', t21, 'My own topic'],
    ['a blank custom topic', true, '   ', t21, 'Custom Writing'],
    ['a long custom topic', true, 'x'.repeat(100), t21, 'x'.repeat(60)],
    ['no surrogate half', true, `${'x'.repeat(59)}\u{1F4DD}`, t21, 'x'.repeat(59)],
    ['no prompt', false, '', undefined, 'Academic Writing Essay'],
  ])('titles it by %s', (_, custom, topic, prompt, expected) => {
    expect(essayTitle(custom, topic, prompt)).toBe(expected);
  });

  it('escapes the essay and keeps its paragraphs and line breaks', () => {
    expect(
      essayHtml(
        'A & B <c>',
        'Discuss "both" views.\nGive <your> opinion.',
        'x < y & "z"\n\nSecond para\nsame para\n\n\nthird',
      ),
    ).toBe(
      '<h3>A &amp; B &lt;c&gt;</h3>' +
        '<p><em>Discuss "both" views.<br/>Give &lt;your&gt; opinion.</em></p><hr/>' +
        '<p>x &lt; y &amp; "z"</p><p>Second para<br/>same para</p><p><br/>third</p>',
    );
  });

  it.each([
    ['abc', 60, 'abc'],
    ['\u{1F4DD}\u{1F4DD}', 3, '\u{1F4DD}'],
    ['\u{1F4DD}\u{1F4DD}', 4, '\u{1F4DD}\u{1F4DD}'],
  ])('cuts %j to %i units as %j', (text, n, expected) => {
    expect(cutUnits(text, n)).toBe(expected);
  });
});

describe('the prompt and phrase tables', () => {
  it('hold the prompts in order, each under its mode, and both phrase banks', () => {
    expect(PROMPTS.map((p) => `${p.mode}/${p.id}`).join(' ')).toBe(
      'task1/t1-1 task1/t1-2 task1/t1-3 task1/t1-4 task2/t2-1 task2/t2-2 task2/t2-3 ' +
        'task2/t2-4 free/free-1 email/email-1 email/email-2 email/email-3 story/story-1 ' +
        'story/story-2 story/story-3 opinion/opinion-1 opinion/opinion-2 opinion/opinion-3',
    );
    expect(Object.keys(MODES)).toEqual(['task2', 'task1', 'free', 'email', 'story', 'opinion']);
    expect(ACADEMIC_CONNECTORS).toHaveLength(19);
    expect(EVERYDAY_PHRASES).toHaveLength(16);
  });

  it.each([
    ['story-3', 'story-1'],
    ['story-1', 'story-2'],
    ['free-1', 'free-1'],
  ])('after %s comes %s', (current, expected) => {
    const mode = PROMPTS.find((p) => p.id === current)!.mode;
    expect(nextPrompt(promptsOf(mode), current).id).toBe(expected);
  });
});
