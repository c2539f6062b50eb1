import { describe, expect, it } from 'vitest';
import { formatClock, formatLoopTime, formatRate } from './timeFormat';

describe('time formats', () => {
  it.each([
    [0, '0:00', '0:00'],
    [5.9, '0:05', '0:05'],
    [245, '4:05', '4:05'],
    [3599.99, '59:59', '59:59'],
    [3600, '1:00:00', '60:00'],
    [3729, '1:02:09', '62:09'],
    [36_000 + 61, '10:01:01', '601:01'],
    [-1, '0:00', '0:00'],
    [Number.NaN, '0:00', '0:00'],
    [Number.POSITIVE_INFINITY, '0:00', '0:00'],
  ])('%d seconds: clock %s, loop label %s', (seconds, clock, loop) => {
    expect(formatClock(seconds)).toBe(clock);
    expect(formatLoopTime(seconds)).toBe(loop);
  });

  it('writes a rate with the multiplication sign', () => {
    expect([0.5, 1, 1.25].map(formatRate)).toEqual(['0.5\u00d7', '1\u00d7', '1.25\u00d7']);
  });
});
