import { afterEach, expect, it, vi } from 'vitest';
import { lookup, setLanguage, t } from './index';

// An Uzbek table with a gap and an empty text, to show the English fall-back.
vi.mock('./uz', () => ({
  uz: { 'common.save': 'Saqlash', 'common.cancel': '' },
}));

afterEach(() => setLanguage('en'));

it.each([
  ['common.save', 'Saqlash'],
  ['common.cancel', 'Cancel'],
  ['common.close', 'Close'],
  ['time.minutes', '5 min ago'],
  ['missing.everywhere', ''],
])('uz %s falls back to English when missing or empty', (key, expected) => {
  setLanguage('uz');
  expect(t(key, ...(key === 'time.minutes' ? [5] : []))).toBe(expected);
  expect(lookup('uz', key, key === 'time.minutes' ? [5] : [])).toBe(expected);
});
