import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dayKey, defaultBackupFileName, lastDayKeys, onDayChange, startOfDay } from './dayKey';

const originalTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = originalTz;
});

// Each zone is set before the dates are built, so local fields mean that zone's wall clock.
const zones = ['UTC', 'America/New_York', 'Europe/London', 'Asia/Tashkent', 'Pacific/Auckland'];

describe.each(zones)('day keys in %s', (zone) => {
  it('pads month and day and uses the local calendar', () => {
    process.env.TZ = zone;
    expect(dayKey(new Date(2025, 0, 5, 23, 59))).toBe('2025-01-05');
    expect(dayKey(new Date(2025, 11, 31, 0, 0))).toBe('2025-12-31');
  });

  it('steps back by calendar days', () => {
    process.env.TZ = zone;
    expect(lastDayKeys(7, new Date(2023, 2, 2, 12))).toEqual([
      '2023-02-24',
      '2023-02-25',
      '2023-02-26',
      '2023-02-27',
      '2023-02-28',
      '2023-03-01',
      '2023-03-02',
    ]);
    expect(lastDayKeys(2, new Date(2024, 2, 1, 0, 10))).toEqual(['2024-02-29', '2024-03-01']);
    expect(lastDayKeys(0)).toEqual([]);
  });

  it('starts the day at local midnight', () => {
    process.env.TZ = zone;
    const start = new Date(startOfDay(new Date(2024, 6, 4, 18, 30)));
    expect([start.getDate(), start.getHours(), start.getMinutes()]).toEqual([4, 0, 0]);
  });
});

describe('across daylight-saving changes', () => {
  // Local wall-clock fields of the end moment; built after the zone is set.
  it.each([
    // Spring forward: a 23-hour day; stepping by 24 h from just after midnight skips a day.
    ['America/New_York', [2024, 2, 11, 0, 30], ['2024-03-09', '2024-03-10', '2024-03-11']],
    // Fall back: a 25-hour day; stepping by 24 h from late evening repeats a day.
    ['Europe/London', [2024, 9, 28, 23, 30], ['2024-10-26', '2024-10-27', '2024-10-28']],
    ['Pacific/Auckland', [2024, 3, 8, 0, 15], ['2024-04-06', '2024-04-07', '2024-04-08']],
  ] as const)('%s', (zone, [y, m, d, h, min], expected) => {
    process.env.TZ = zone;
    const end = new Date(y, m, d, h, min);
    expect(lastDayKeys(3, end)).toEqual(expected);
    expect(dayKey(new Date(startOfDay(end)))).toBe(expected[2]);
  });
});

it('names the backup file after today', () => {
  process.env.TZ = 'UTC';
  expect(defaultBackupFileName(new Date(2025, 5, 9, 10))).toBe('Pavendor-backup-2025-06-09.json');
});

describe('onDayChange', () => {
  const HOUR = 3_600_000;
  beforeEach(() => {
    process.env.TZ = 'America/New_York';
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it('tells every listener at each local midnight with one timer, a 23-hour day too', () => {
    vi.setSystemTime(new Date(2024, 2, 9, 23, 59, 30));
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = onDayChange(first);
    const stopSecond = onDayChange(second);
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(30_000 - 1);
    expect(first).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(first).toHaveBeenCalledWith('2024-03-10');
    expect(second).toHaveBeenCalledWith('2024-03-10');

    // The clocks go forward that night: the next midnight is 23 hours on.
    vi.advanceTimersByTime(23 * HOUR - 1);
    expect(first).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(first).toHaveBeenLastCalledWith('2024-03-11');

    stopFirst();
    vi.advanceTimersByTime(24 * HOUR);
    expect(first).toHaveBeenCalledTimes(2);
    expect(second).toHaveBeenCalledTimes(3);
    stopSecond();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('finds a midnight the machine slept through when the page is shown again', () => {
    vi.setSystemTime(new Date(2024, 5, 3, 22, 0));
    const listener = vi.fn();
    const stop = onDayChange(listener);
    let visibility: DocumentVisibilityState = 'hidden';
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
    // Asleep until 07:30: the wall clock moves on, the timer's two hours to midnight do not.
    vi.setSystemTime(new Date(2024, 5, 4, 7, 30));
    document.dispatchEvent(new Event('visibilitychange'));
    expect(listener).not.toHaveBeenCalled();
    visibility = 'visible';
    document.dispatchEvent(new Event('visibilitychange'));
    expect(listener).toHaveBeenCalledTimes(1);
    expect(listener).toHaveBeenCalledWith('2024-06-04');

    // The day is told once; the timer is armed again for the coming midnight.
    vi.advanceTimersByTime(2 * HOUR);
    expect(listener).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(14.5 * HOUR);
    expect(listener).toHaveBeenCalledTimes(2);
    expect(listener).toHaveBeenLastCalledWith('2024-06-05');
    stop();
  });
});
