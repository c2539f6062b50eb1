import { describe, expect, it } from 'vitest';
import { parseStartTime, parseVideoLink } from './videoLink';

const ID = 'abcDEF12345';

describe('parseVideoLink', () => {
  it.each([
    [`https://www.youtube.com/watch?v=${ID}&t=1m30s`, { id: ID, start: 90 }],
    [`  http://youtube.com/watch?list=x&v=${ID}  `, { id: ID, start: 0 }],
    [`https://m.youtube.com/watch?v=${ID}&start=75`, { id: ID, start: 75 }],
    [`https://youtu.be/${ID}?t=45`, { id: ID, start: 45 }],
    [`https://youtu.be/${ID}/extra?t=45`, { id: ID, start: 45 }],
    [`https://WWW.YouTube.com/embed/${ID}`, { id: ID, start: 0 }],
    [`https://www.youtube.com/shorts/${ID}?t=2h`, { id: ID, start: 7200 }],
    [`https://www.youtube.com/live/${ID}?t=999999`, { id: ID, start: 604_800 }],
    [`https://www.youtube.com/watch?v=${ID}&t=abc`, { id: ID, start: 0 }],
    [`https://www.youtube.com/watch?v=${ID}&t=5&start=60`, { id: ID, start: 5 }],
  ])('%s', (link, expected) => {
    expect(parseVideoLink(link)).toEqual(expected);
  });

  it.each([
    ['an id of ten characters', 'https://www.youtube.com/watch?v=abcDEF1234'],
    ['an id with a character outside the alphabet', 'https://youtu.be/abcDEF1234*'],
    ['another host', `https://www.example.com/watch?v=${ID}`],
    ['a look-alike host', `https://youtube.com.example.org/watch?v=${ID}`],
    ['another sub-domain', `https://music.youtube.com/watch?v=${ID}`],
    ['an ftp link', `ftp://youtu.be/${ID}`],
    ['a script link', `javascript://youtu.be/${ID}`],
    ['no link at all', ID],
    ['a watch link without v', 'https://www.youtube.com/watch?t=10'],
    ['an embed link without an id', 'https://www.youtube.com/embed/'],
    ['an unknown path', `https://www.youtube.com/channel/${ID}`],
    ['the short host without a path', 'https://youtu.be/'],
  ])('refuses %s', (_name, link) => {
    expect(parseVideoLink(link)).toBeNull();
  });
});

describe('parseStartTime', () => {
  it.each([
    ['1h2m3s', 3723],
    ['90s', 90],
    ['90', 90],
    ['2m', 120],
    ['1h', 3600],
    ['1m5', 65],
    ['', 0],
    ['0', 0],
    ['s', 0],
    ['1s2m', 0],
    ['-5', 0],
    ['10 s', 0],
    ['200h', 604_800],
  ])('%j is %d seconds', (value, seconds) => {
    expect(parseStartTime(value)).toBe(seconds);
  });
});
