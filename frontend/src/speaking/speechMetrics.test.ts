import { describe, expect, it } from 'vitest';
import { analyzeSpeech, formatSpokenTime } from './speechMetrics';

const at = (clock: string) => new Date(`2025-03-01T${clock}`).getTime();

describe('analyzeSpeech', () => {
  it('measures pace over the first and last timed turns', () => {
    const fifteen = 'one two three four five six seven eight nine ten a b c d e';
    const metrics = analyzeSpeech([
      { text: fifteen, at: at('10:00:00') },
      { text: fifteen, at: null },
      { text: fifteen, at: at('10:01:30') },
    ]);
    expect(metrics).toMatchObject({
      totalWords: 45,
      turnCount: 3,
      speakingSeconds: 90,
      wordsPerMinute: 30,
    });
  });

  it.each([
    ['a single timed turn', [{ text: 'I went home', at: at('10:00:00') }]],
    [
      'no times',
      [
        { text: 'a', at: null },
        { text: 'b', at: Number.NaN },
      ],
    ],
  ])('has no pace with %s', (_, turns) => {
    const metrics = analyzeSpeech(turns);
    expect([metrics.speakingSeconds, metrics.wordsPerMinute]).toEqual([0, 0]);
    expect(formatSpokenTime(metrics.speakingSeconds)).toBe('-');
  });

  it('counts words of any script with inner apostrophes, and turns that are not blank', () => {
    const metrics = analyzeSpeech([
      { text: "Don't o’zbekcha gapir 2day, 42", at: null },
      { text: '   ', at: null },
    ]);
    expect([metrics.totalWords, metrics.turnCount]).toEqual([4, 1]);
  });

  it('counts fillers as whole phrases, most used first, then by word', () => {
    const metrics = analyzeSpeech([
      { text: 'Um, you know, I like... likely. Ya’ni, um, so', at: null },
      { text: 'So. Uh, ee, e-e, I mean', at: null },
    ]);
    expect(metrics.fillers).toEqual([
      { word: 'e', count: 2 },
      { word: 'so', count: 2 },
      { word: 'um', count: 2 },
      { word: 'ee', count: 1 },
      { word: 'i mean', count: 1 },
      { word: 'like', count: 1 },
      { word: 'uh', count: 1 },
      { word: "ya'ni", count: 1 },
      { word: 'you know', count: 1 },
    ]);
    expect(metrics.fillerCount).toBe(12);
  });
});

describe('formatSpokenTime', () => {
  it.each([
    [0, '-'],
    [59.9, '00:59'],
    [90, '01:30'],
    [3725, '62:05'],
  ])('%s seconds read %s', (seconds, text) => {
    expect(formatSpokenTime(seconds)).toBe(text);
  });
});
