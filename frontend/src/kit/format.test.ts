import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n';
import { fileExtension, fileName, mediaKind, readableKind, safeFileName } from './fileDialogs';
import {
  capitalize,
  countChars,
  countWords,
  formatBytes,
  formatNumber,
  readingTime,
  truncateAtWord,
  wordKey,
} from './textStats';
import { formatDate, relativeTime } from './time';

afterEach(() => setLanguage('en'));

describe('text statistics', () => {
  it.each([
    ['', 0],
    ["don't well-known B2", 3],
    ['\u2014 - \u2013', 0],
    ['o\u2018zbek tili', 3],
    ['  many   spaces\nand lines ', 4],
  ])('countWords(%j) = %i', (text, n) => expect(countWords(text)).toBe(n));

  it('counts code points', () => {
    expect(countChars('a b\n\u{1F600}')).toBe(5);
  });

  it.each([
    [0, 'empty'],
    [219, 'under a minute'],
    [220, '1 min read'],
    [1100, '5 min read'],
  ])('readingTime(%i) = %s', (words, text) => expect(readingTime(words)).toBe(text));

  it.each([
    [0, '0 KB'],
    [-5, '0 KB'],
    [Number.NaN, '0 KB'],
    [500, '500 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [10240, '10 KB'],
    [1048576, '1.0 MB'],
    [5 * 1024 ** 4, '5120 GB'],
  ])('formatBytes(%d) = %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  it.each([
    [Number.POSITIVE_INFINITY, '0'],
    [Number.NaN, '0'],
    [12.6, (13).toLocaleString()],
    [1234567, (1234567).toLocaleString()],
  ])('formatNumber(%d)', (n, text) => expect(formatNumber(n)).toBe(text));

  it.each([
    ['alpha beta gamma', 12, 'alpha beta\u2026'],
    ['abcdefghijklmnop', 10, 'abcdefghij\u2026'],
    ['  short  ', 10, 'short'],
    ['a bcdefghijkl', 10, 'a bcdefghi\u2026'],
  ])('truncateAtWord(%j, %i)', (text, max, out) => expect(truncateAtWord(text, max)).toBe(out));

  it.each([
    ["The Cat's", 'the cat'],
    ['\u201cHello!\u201d', 'hello'],
    ['  rock \n roll  ', 'rock roll'],
    ['James\u2019s', 'james'],
    ['...', ''],
    ['Cafe\u0301', 'caf\u00e9'],
  ])('wordKey(%j) = %j', (text, key) => expect(wordKey(text)).toBe(key));

  it('capitalizes the first character only', () => {
    expect([capitalize(''), capitalize('ok Go'), capitalize('\u00e9t\u00e9')]).toEqual([
      '',
      'Ok Go',
      '\u00c9t\u00e9',
    ]);
  });
});

describe('paths', () => {
  it.each([
    ['  What? / Why:  ', 'What- - Why-'],
    ['???', '-'],
    ['   ', 'note'],
    ['x'.repeat(70), 'x'.repeat(60)],
  ])('safeFileName(%j) = %j', (title, name) => expect(safeFileName(title)).toBe(name));

  it.each([
    ['C:\\Music\\SONG.WMA', 'audio'],
    ['/home/a/clip.mp4', 'video'],
    ['/home/a/noext', 'video'],
    ['talk.opus', 'audio'],
    ['/music.mp3/notes', 'video'],
  ])('mediaKind(%j) = %s', (path, kind) => expect(mediaKind(path)).toBe(kind));

  it.each([
    ['C:\\Docs\\Book.PDF', 'pdf'],
    ['/a.b/notes', ''],
    ['.hidden', ''],
    ['x.', ''],
  ])('fileExtension(%j) = %j', (path, extension) => expect(fileExtension(path)).toBe(extension));

  it('reads kinds and names', () => {
    expect([readableKind('A.PDF'), readableKind('a.md')]).toEqual(['pdf', 'text']);
    expect([fileName('C:\\a\\b.txt'), fileName('/x/y'), fileName('/x/'), fileName('')]).toEqual([
      'b.txt',
      'y',
      '/x/',
      '',
    ]);
  });
});

describe('relative times', () => {
  const now = new Date(2025, 5, 15, 14, 0).getTime();
  const clock = (t: number) =>
    new Date(t).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });

  it.each([
    ['30 s ago', now - 30_000, 'just now'],
    ['in the future', now + 600_000, 'just now'],
    ['90 s ago', now - 90_000, '2 min ago'],
    ['11 h ago', now - 11 * 3_600_000, '11 h ago'],
    ['not a time', Number.NaN, ''],
    ['zero', 0, ''],
  ])('%s', (_name, time, text) => expect(relativeTime(time, now)).toBe(text));

  it('uses the clock for earlier today and "yesterday" before that', () => {
    const late = new Date(2025, 5, 15, 23, 30).getTime();
    const earlier = late - 13 * 3_600_000;
    expect(relativeTime(earlier, late)).toBe(clock(earlier));
    const yesterday = new Date(2025, 5, 14, 9, 5).getTime();
    expect(relativeTime(yesterday, now)).toBe(`yesterday, ${clock(yesterday)}`);
    setLanguage('uz');
    expect(relativeTime(now - 30_000, now)).toBe('hozir');
  });

  it.each([
    // The day after clocks go forward starts 23 hours after the day before it, and after clocks
    // go back 25 hours: yesterday is a calendar day, not 24 hours.
    ['America/New_York', '2025-03-08T23:30:00-05:00', '2025-03-10T14:00:00-04:00', false],
    ['America/New_York', '2025-03-09T00:30:00-05:00', '2025-03-10T14:00:00-04:00', true],
    ['Europe/London', '2025-10-26T00:30:00+01:00', '2025-10-27T14:00:00Z', true],
    ['Europe/London', '2025-10-25T23:30:00+01:00', '2025-10-27T14:00:00Z', false],
  ])('in %s, %s seen at %s is yesterday: %s', (zone, then, seen, yesterday) => {
    const saved = process.env.TZ;
    process.env.TZ = zone;
    try {
      const text = relativeTime(Date.parse(then), Date.parse(seen));
      expect(text.startsWith('yesterday')).toBe(yesterday);
    } finally {
      if (saved === undefined) delete process.env.TZ;
      else process.env.TZ = saved;
    }
  });

  it('shows the year only for other years', () => {
    const sameYear = new Date(2025, 0, 2, 10).getTime();
    const lastYear = new Date(2024, 0, 2, 10).getTime();
    expect(relativeTime(sameYear, now)).not.toContain('2025');
    expect(relativeTime(lastYear, now)).toContain('2024');
    expect(formatDate(lastYear)).toContain('2024');
    expect(formatDate(-1)).toBe('');
  });
});
