import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { DashboardStats } from '../shell/types';
import { deferred, fakeBackend } from '../test/fakeBackend';
import { word } from '../test/vocabularyFixture';
import { initialUiFields, uiStore } from '../stores/uiStore';
import { vocabularyStore } from '../stores/vocabularyStore';
import { DashboardScreen, chartBars, reviewMinutes } from './DashboardScreen';

const figures = (vocabulary: number, recent: string[], wordsWrittenToday = 0): DashboardStats => ({
  totalNotes: 0,
  totalWords: 0,
  totalCharacters: 0,
  vocabularyTotal: vocabulary,
  vocabularyNew: vocabulary,
  vocabularyLearning: 0,
  vocabularyDifficult: 0,
  vocabularyLearned: 0,
  vocabularyFavorites: 0,
  dueForReview: vocabulary,
  wordsWrittenToday,
  activeDaysThisWeek: 0,
  recentNotes: [],
  recentVocabulary: recent.map((w) => ({ id: w, word: w, translation: null, status: 'new' })),
  recentLookups: [],
});

describe('reviewMinutes', () => {
  it.each([
    [1, 1],
    [3, 1],
    [4, 2],
    [10, 4],
    [25, 10],
  ])('%i words take %i min', (due, minutes) => {
    expect(reviewMinutes(due)).toBe(minutes);
  });
});

describe('chartBars', () => {
  it('scales to the busiest day and keeps a stub for empty days', () => {
    const bars = chartBars([
      { day: '2025-01-01', words: 0 },
      { day: '2025-01-02', words: 50 },
      { day: '2025-01-03', words: 200 },
      { day: '2025-01-04', words: 1 },
    ]);
    expect(bars.map((b) => [b.height, b.empty])).toEqual([
      [2, true],
      [25, false],
      [100, false],
      [2, false],
    ]);
  });

  it('draws stubs only when nothing was written', () => {
    const days = Array.from({ length: 14 }, (_, i) => ({ day: `d${i}`, words: 0 }));
    expect(chartBars(days).every((b) => b.height === 2 && b.empty)).toBe(true);
  });
});

describe('DashboardScreen without statistics', () => {
  beforeEach(() => {
    uiStore.setState({ ...initialUiFields, vocabTagIds: [] });
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => cleanup());

  it('shows the load error with a retry that asks only for the figures again', async () => {
    const backend = fakeBackend();
    render(<DashboardScreen />);
    await screen.findByRole('alert');
    expect(backend.commands().sort()).toEqual(['stats_daily', 'stats_dashboard']);
    expect(document.querySelector('.statgrid')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(backend.commands()).toHaveLength(3));
    expect(backend.commands()[2]).toBe('stats_dashboard');

    fireEvent.click(screen.getByRole('button', { name: 'New note' }));
    expect(uiStore.getState().view).toBe('editor');
  });

  it('asks for the last 7 and 14 local days, oldest first', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2025, 2, 10, 0, 5));
    const backend = fakeBackend();
    render(<DashboardScreen />);
    await screen.findByRole('alert');
    vi.useRealTimers();
    const days = (cmd: string) => backend.calls.find((c) => c.cmd === cmd)?.args.days as string[];
    expect(days('stats_dashboard')).toHaveLength(7);
    expect(days('stats_dashboard').at(-1)).toBe('2025-03-10');
    expect(days('stats_daily')[0]).toBe('2025-02-25');
    expect(days('stats_daily')).toHaveLength(14);
  });
});

describe('DashboardScreen after a word changes in this tab', () => {
  const recent = () =>
    [...document.querySelectorAll('.minirow__title')].map((row) => row.textContent);

  beforeEach(() => {
    uiStore.setState({ ...initialUiFields, vocabTagIds: [] });
    vocabularyStore.getState().reset();
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => cleanup());

  it.each([
    ['deleted', () => vocabularyStore.getState().remove('river')],
    [
      'edited',
      async () => {
        await vocabularyStore.getState().update('river', { translation: 'daryo' });
      },
    ],
  ])(
    'asks for the figures again when a word is %s, keeping the old ones meanwhile',
    async (_, change) => {
      const backend = fakeBackend();
      const next = deferred<DashboardStats>();
      backend.answer(
        'stats_dashboard',
        () => figures(2, ['river', 'calm']),
        () => next.promise,
      );
      backend.answer('stats_daily', () => []);
      backend.answer('vocabulary_delete', () => null);
      backend.answer('vocabulary_update', () => word('river', { translation: 'daryo' }));
      for (const cmd of ['tags_list', 'groups_list', 'folders_list']) backend.answer(cmd, () => []);
      backend.answer('review_due_count', () => 1);
      render(<DashboardScreen />);
      await waitFor(() => expect(recent()).toEqual(['river', 'calm']));

      await act(change);
      expect(backend.commands().filter((c) => c === 'stats_dashboard')).toHaveLength(2);
      expect(recent()).toEqual(['river', 'calm']);
      await act(async () => next.resolve(figures(1, ['calm'])));
      expect(recent()).toEqual(['calm']);
      expect(screen.getByText('1 word waiting for review')).toBeTruthy();
    },
  );
});

describe('DashboardScreen left open past midnight', () => {
  beforeEach(() => {
    uiStore.setState({ ...initialUiFields, vocabTagIds: [] });
    vi.useFakeTimers();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("asks again for the figures and the chart's days of the new day", async () => {
    vi.setSystemTime(new Date(2025, 2, 9, 23, 59));
    const backend = fakeBackend();
    backend.answer(
      'stats_dashboard',
      () => figures(0, [], 4),
      () => figures(0, [], 0),
    );
    backend.answer(
      'stats_daily',
      () => [],
      () => [],
    );
    render(<DashboardScreen />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    const grid = () => document.querySelector('.statgrid')?.textContent;
    const lastDays = () =>
      ['stats_dashboard', 'stats_daily'].map((cmd) =>
        (backend.calls.findLast((c) => c.cmd === cmd)?.args.days as string[]).at(-1),
      );
    expect(grid()).toContain('4 today');
    expect(lastDays()).toEqual(['2025-03-09', '2025-03-09']);

    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(backend.commands()).toHaveLength(4);
    expect(lastDays()).toEqual(['2025-03-10', '2025-03-10']);
    expect(grid()).toContain('0 today');
  });
});
