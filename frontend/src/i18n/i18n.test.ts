import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AppError, ERROR_CODES, type ErrorCode } from '../shell/appError';
import { en, enOne } from './en';
import {
  errorDetail,
  errorTitle,
  errorTone,
  getLanguage,
  isRetryable,
  messageTables,
  setLanguage,
  subscribeLanguage,
  t,
  useT,
  type Activity,
} from './index';
import { uz } from './uz';

afterEach(() => setLanguage('en'));

const placeholders = (text: string) => [...new Set(text.match(/\{\d+\}/g) ?? [])].sort();

describe('message tables', () => {
  const enKeys = Object.keys(en);
  const uzKeys = Object.keys(uz);

  it('hold the same keys in the same order', () => {
    expect(uzKeys).toEqual(enKeys);
    expect(Object.keys(messageTables)).toEqual(['en', 'uz']);
  });

  it('hold 1043 keys in 42 namespaces, in table order', () => {
    const counts: Record<string, number> = {};
    for (const key of enKeys) {
      const ns = key.split('.')[0];
      counts[ns] = (counts[ns] ?? 0) + 1;
    }
    expect(Object.entries(counts)).toEqual(
      Object.entries({
        nav: 15,
        reading: 37,
        dash: 26,
        notes: 18,
        editor: 18,
        toolbar: 18,
        color: 5,
        link: 5,
        listen: 11,
        spell: 5,
        toast: 2,
        err: 52,
        stats: 3,
        time: 4,
        noteInfo: 12,
        practice: 61,
        floating: 6,
        window: 2,
        dict: 30,
        vocab: 158,
        review: 5,
        search: 6,
        palette: 6,
        settings: 108,
        shortcut: 11,
        backup: 15,
        common: 11,
        net: 3,
        app: 3,
        study: 27,
        flash: 10,
        learn: 11,
        test: 17,
        match: 9,
        blast: 12,
        writing: 48,
        speaking: 108,
        mic: 2,
        partner: 65,
        scenarios: 20,
        ielts: 28,
        auth: 30,
      }),
    );
    expect(enKeys).toHaveLength(1043);
  });

  it('use the same placeholders per key, 90 keys with one, 11 with two, 3 with three', () => {
    const byCount = [0, 0, 0, 0];
    for (const key of enKeys) {
      const english = placeholders(en[key as keyof typeof en]);
      expect([key, placeholders(uz[key as keyof typeof uz])]).toEqual([key, english]);
      byCount[english.length] += 1;
    }
    expect(byCount).toEqual([939, 90, 11, 3]);
  });

  it('have no empty or padded texts and no straight quotes', () => {
    for (const [lang, table] of Object.entries(messageTables)) {
      for (const [key, text] of Object.entries(table)) {
        expect([lang, key, text.trim() !== '' && text === text.trim()]).toEqual([lang, key, true]);
        expect([lang, key, /['"`]/.test(text)]).toEqual([lang, key, false]);
      }
    }
  });

  it('write o‘ and g‘ with U+2018 and the tutuq belgisi with U+2019 in Uzbek', () => {
    for (const [key, text] of Object.entries(uz)) {
      // Modifier letters and the wrong quote after o/g are the usual look-alike mistakes.
      expect([key, /[\u02BB\u02BC]|[oOgG]\u2019/.test(text)]).toEqual([key, false]);
    }
    expect(uz['common.delete']).toBe('O\u2018chirish');
    expect(uz['settings.tab.data']).toBe('Ma\u2019lumotlar');
    expect(Object.values(uz).join('')).toMatch(/g\u2018/);
  });

  it('hold every key that is built from a prefix at run time', () => {
    const built = [
      ...['recentlyModified', 'recentlyCreated', 'title'].map((s) => `notes.sort.${s}`),
      ...['recentlyAdded', 'alphabetical', 'recentlyUpdated'].map((s) => `vocab.sort.${s}`),
      ...['recent', 'name', 'words', 'due'].map((s) => `vocab.decks.sort.${s}`),
      ...['new', 'learning', 'difficult', 'learned'].map((s) => `vocab.status.${s}`),
    ];
    for (const key of built) expect(en).toHaveProperty([key]);
  });

  it.each([
    ['toast.region', 'Notifications', 'Bildirishnomalar'],
    ['common.delete', 'Delete', 'O‘chirish'],
    ['common.loading', 'Loading…', 'Yuklanmoqda…'],
    ['common.none', 'None', 'Yo‘q'],
    ['common.removeFavorite', 'Remove from favourites', 'Saralangandan olib tashlash'],
    ['floating.finishClose', 'Save and return to Kepra', 'Saqlash va Kepra’ga qaytish'],
    ['search.noResults', 'Nothing found for “{0}”.', '“{0}” uchun hech nima topilmadi.'],
    ['palette.hint', '↑↓ move · Enter open · Esc close', '↑↓ tanlash · Enter ochish · Esc yopish'],
    ['settings.lang.uz', 'O‘zbekcha', 'O‘zbekcha'],
    ['flash.progress', '{0} of {1}', '{1} dan {0}'],
    ['auth.passwordPlaceholder', '••••••••', '••••••••'],
    ['err.offline.title', 'You’re offline.', 'Siz oflaynsiz.'],
    [
      'err.duplicate.detail',
      'Pick a different one — two decks cannot share a name.',
      'Boshqa nom tanlang — ikki to‘plam bir xil nomda bo‘lmaydi.',
    ],
    ['settings.tab.services', 'Dictionary & AI', 'Lug‘at va AI'],
    ['net.restored', 'Back online', 'Internet aloqasi tiklandi'],
  ] as const)('quote %s byte for byte', (key, english, uzbek) => {
    expect(en[key]).toBe(english);
    expect(uz[key]).toBe(uzbek);
  });

  it('quote English-only rows of the screens byte for byte', () => {
    expect(en['settings.aboutText']).toBe(
      'Kepra — an offline-first English learning workspace. Reading, notes, vocabulary and review are stored on this computer.',
    );
    expect(en['practice.keys']).toBe(
      'While writing: {0} play/pause · {1} back 5s (or Alt+←) · {2} forward 5s (or Alt+→).',
    );
    expect(en['vocab.bulk.addedSuccess']).toBe('{0} words added to “{1}”');
    expect(en['writing.placeholder']).toBe('Start writing your essay here...');
  });
});

describe('t', () => {
  it.each<[string, 'en' | 'uz', string, unknown[], string]>([
    ['uz puts {1} first', 'uz', 'flash.progress', [3, 10], '10 dan 3'],
    ['en keeps order', 'en', 'flash.progress', [3, 10], '3 of 10'],
    ['decimal as written (en)', 'en', 'settings.seconds', [0.5], '0.5 s'],
    ['decimal as written (uz)', 'uz', 'settings.seconds', [0.5], '0.5 s'],
    ['no digit grouping', 'en', 'settings.days', [12000], '12000 days'],
    [
      'three arguments (en)',
      'en',
      'settings.shareResult',
      [5, 3, 2],
      '5 sent · 3 added, 2 already known',
    ],
    [
      'three arguments (uz)',
      'uz',
      'settings.shareResult',
      [5, 3, 2],
      '5 yuborildi · 3 yangi, 2 allaqachon bor',
    ],
    [
      'date after the English word',
      'en',
      'backup.exportedAt',
      ['3 Mar 2025'],
      'Exported 3 Mar 2025',
    ],
    [
      'date before the Uzbek ending',
      'uz',
      'backup.exportedAt',
      ['3 Mar 2025'],
      '3 Mar 2025 da saqlangan',
    ],
    [
      'too few arguments keep the rest',
      'en',
      'settings.shareResult',
      [5],
      '5 sent · {1} added, {2} already known',
    ],
    ['no arguments keep every placeholder', 'uz', 'flash.progress', [], '{1} dan {0}'],
    [
      'an argument can repeat an earlier text',
      'en',
      'test.statement',
      ['{1}', 'x'],
      '“{1}” means “x”.',
    ],
    ['unknown key gives no text', 'uz', 'no.such.key', [1], ''],
  ])('%s', (_name, language, key, args, expected) => {
    setLanguage(language);
    expect(t(key, ...args)).toBe(expected);
  });

  it('is English until a language is chosen, and for any invalid language', () => {
    expect(getLanguage()).toBe('en');
    expect(t('common.retry')).toBe('Try again');
    setLanguage('uz');
    expect(t('common.retry')).toBe('Qayta urinish');
    setLanguage('de');
    expect(getLanguage()).toBe('en');
    expect(t('common.retry')).toBe('Try again');
  });

  it('notifies subscribers once per actual change', () => {
    const listener = vi.fn();
    const unsubscribe = subscribeLanguage(listener);
    setLanguage('uz');
    setLanguage('uz');
    setLanguage('en');
    unsubscribe();
    setLanguage('uz');
    expect(listener).toHaveBeenCalledTimes(2);
  });

  it('keeps texts made before a switch in their language', () => {
    const before = t('toast.dismiss');
    setLanguage('uz');
    expect([before, t('toast.dismiss')]).toEqual(['Dismiss', 'Yopish']);
  });
});

describe('t.count', () => {
  // Each row: the key, its arguments for a count (written with digits grouped, as the screens
  // pass it), and its English and Uzbek texts for the counts 0, 1, 2 and 1,000.
  it.each<[string, (count: string) => unknown[], string[], string[]]>([
    [
      'editor.words',
      () => [],
      ['words', 'word', 'words', 'words'],
      ['so‘z', 'so‘z', 'so‘z', 'so‘z'],
    ],
    [
      'review.queueCount',
      (n) => [n],
      ['0 words waiting', '1 word waiting', '2 words waiting', '1,000 words waiting'],
      ['0 ta so‘z kutmoqda', '1 ta so‘z kutmoqda', '2 ta so‘z kutmoqda', '1,000 ta so‘z kutmoqda'],
    ],
    [
      'match.timeTaken',
      (n) => [7, n],
      [
        'Cleared in 7s with 0 mistakes',
        'Cleared in 7s with 1 mistake',
        'Cleared in 7s with 2 mistakes',
        'Cleared in 7s with 1,000 mistakes',
      ],
      [
        '7 soniyada 0 ta xato bilan tozalandi',
        '7 soniyada 1 ta xato bilan tozalandi',
        '7 soniyada 2 ta xato bilan tozalandi',
        '7 soniyada 1,000 ta xato bilan tozalandi',
      ],
    ],
  ])('gives %s its form for each count in both languages', (key, args, english, uzbek) => {
    const counts = [0, 1, 2, 1000];
    const texts = (language: 'en' | 'uz') => {
      setLanguage(language);
      return counts.map((n) => t.count(key, n, ...args(n.toLocaleString('en-US'))));
    };
    expect(texts('en')).toEqual(english);
    expect(texts('uz')).toEqual(uzbek);
  });

  it('has forms for one only of keys in the table, with their placeholders', () => {
    for (const [key, one] of Object.entries(enOne)) {
      const text = en[key as keyof typeof en];
      expect([key, placeholders(one)]).toEqual([key, placeholders(text)]);
      expect([key, one === text, /['"`]/.test(one)]).toEqual([key, false, false]);
    }
  });
});

describe('useT', () => {
  it('renders again on a language change with a new lookup, and keeps it otherwise', () => {
    const { result, rerender } = renderHook(() => useT());
    const first = result.current;
    rerender();
    expect(result.current).toBe(first);
    expect(first('common.save')).toBe('Save');

    act(() => setLanguage('uz'));
    expect(result.current).not.toBe(first);
    expect(result.current('common.save')).toBe('Saqlash');
    expect(result.current('time.yesterday', '09:30')).toBe('kecha, 09:30');
    expect(result.current.count('study.terms', 1, '1')).toBe('1 ta atama');
    act(() => setLanguage('en'));
    expect(result.current.count('study.terms', 1, '1')).toBe('1 term');
  });
});

describe('error texts', () => {
  const defaults: Record<ErrorCode, [string, string?]> = {
    DATABASE: ['err.database.title', 'err.database.detail'],
    NOT_FOUND: ['err.notFound.title'],
    VALIDATION: ['err.validation.title'],
    DUPLICATE: ['err.duplicate.title', 'err.duplicate.detail'],
    OFFLINE: ['err.offline.title', 'err.offline.detail'],
    PROVIDER_UNAVAILABLE: ['err.provider.title', 'err.provider.detail'],
    NO_RESULT: ['err.noResult.title'],
    BAD_RESPONSE: ['err.badResponse.title', 'err.badResponse.detail'],
    QUOTA: ['err.quota.title', 'err.quota.detail'],
    IO: ['err.io.title'],
    INVALID_BACKUP: ['err.invalidBackup.title', 'err.invalidBackup.detail'],
    INTERNAL: ['err.internal.title', 'err.internal.detail'],
  };
  const overrides: Record<string, [string, string?]> = {
    'definition OFFLINE': ['err.offline.definition.title', 'err.offline.definition.detail'],
    'definition PROVIDER_UNAVAILABLE': [
      'err.definition.provider.title',
      'err.definition.provider.detail',
    ],
    'definition NO_RESULT': ['err.definition.noResult.title', 'err.definition.noResult.detail'],
    'translation OFFLINE': ['err.offline.translation.title', 'err.offline.translation.detail'],
    'translation PROVIDER_UNAVAILABLE': [
      'err.translation.provider.title',
      'err.translation.provider.detail',
    ],
    'translation NO_RESULT': ['err.translation.noResult.title'],
    'save VALIDATION': ['err.save.validation.title'],
    'restore IO': ['err.restore.io.title'],
    'file IO': ['err.file.io.title', 'err.file.io.detail'],
    'file VALIDATION': ['err.file.validation.title'],
    'review OFFLINE': ['err.review.offline.title', 'err.review.offline.detail'],
    'review PROVIDER_UNAVAILABLE': ['err.review.provider.title', 'err.review.provider.detail'],
    'review BAD_RESPONSE': ['err.review.badResponse.title', 'err.review.badResponse.detail'],
    'review QUOTA': ['err.review.quota.title', 'err.review.quota.detail'],
    'speaking OFFLINE': ['err.speaking.offline.title', 'err.speaking.offline.detail'],
    'speaking PROVIDER_UNAVAILABLE': [
      'err.speaking.provider.title',
      'err.speaking.provider.detail',
    ],
    'speaking BAD_RESPONSE': ['err.speaking.badResponse.title', 'err.speaking.badResponse.detail'],
    'speaking QUOTA': ['err.speaking.quota.title', 'err.speaking.quota.detail'],
  };
  const activities: Activity[] = [
    'load',
    'save',
    'delete',
    'file',
    'restore',
    'backup',
    'definition',
    'translation',
    'review',
    'speaking',
  ];
  const cases = activities.flatMap((activity) =>
    ERROR_CODES.map((code) => {
      const [title, detail] = overrides[`${activity} ${code}`] ?? defaults[code];
      return { activity, code, title, detail };
    }),
  );

  it('covers every override row', () => {
    const used = new Set(cases.map((c) => `${c.activity} ${c.code}`));
    for (const pair of Object.keys(overrides)) expect(used).toContain(pair);
  });

  it.each(cases)('$activity $code → $title / $detail', ({ activity, code, title, detail }) => {
    const error = new AppError(code, 'back-end text that must never show');
    for (const language of ['en', 'uz'] as const) {
      setLanguage(language);
      const table = messageTables[language] as Record<string, string>;
      expect(errorTitle(error, activity)).toBe(table[title]);
      expect(errorDetail(error, activity)).toBe(detail === undefined ? undefined : table[detail]);
    }
  });

  it('defaults to the activity load', () => {
    const error = new AppError('OFFLINE', 'x');
    expect(errorTitle(error)).toBe('You’re offline.');
    expect(errorDetail(error)).toBe(en['err.offline.detail']);
  });

  it.each([
    [
      'QUOTA for translation uses the default row',
      'QUOTA',
      'translation',
      'Today’s free translation limit has been reached.',
    ],
    [
      'OFFLINE for definition',
      'OFFLINE',
      'definition',
      'You’re offline. Cached results are still available.',
    ],
    ['OFFLINE for save uses the default row', 'OFFLINE', 'save', 'You’re offline.'],
    ['VALIDATION for save', 'VALIDATION', 'save', 'That note could not be saved as it is.'],
    [
      'VALIDATION for delete uses the default row',
      'VALIDATION',
      'delete',
      'That cannot be saved as it is.',
    ],
  ] as const)('%s', (_name, code, activity, title) => {
    expect(errorTitle(new AppError(code, 'x'), activity)).toBe(title);
  });

  it.each(
    ERROR_CODES.flatMap((code) =>
      [false, true].map((transient) => ({
        code,
        transient,
        retry: transient || code === 'BAD_RESPONSE' || code === 'INTERNAL',
        tone: ['OFFLINE', 'PROVIDER_UNAVAILABLE', 'QUOTA', 'BAD_RESPONSE'].includes(code)
          ? 'warning'
          : 'error',
      })),
    ),
  )('$code transient=$transient: retry $retry, tone $tone', ({ code, transient, retry, tone }) => {
    const error = new AppError(code, 'x', transient);
    expect(isRetryable(error)).toBe(retry);
    expect(errorTone(error)).toBe(tone);
  });

  it('uses the language current at the call', () => {
    const error = new AppError('INTERNAL', 'x');
    const before = errorTitle(error, 'save');
    setLanguage('uz');
    expect([before, errorTitle(error, 'save'), errorDetail(error, 'save')]).toEqual([
      'Something went wrong.',
      'Nimadir xato ketdi.',
      'Hech narsa yo‘qolmadi. Iltimos, qayta urinib ko‘ring.',
    ]);
  });
});
