import { afterEach, describe, expect, it } from 'vitest';
import { dayKey, defaultBackupFileName, lastDayKeys, startOfDay } from './dayKey';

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
