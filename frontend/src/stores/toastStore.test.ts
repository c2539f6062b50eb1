import { beforeEach, describe, expect, it, vi } from 'vitest';
import { AppError, ERROR_CODES, type ErrorCode } from '../shell/appError';
import { setLanguage } from '../i18n';
import { DEFAULT_DURATIONS, toastError, toastInfo, toastStore, toastSuccess } from './toastStore';

beforeEach(() => {
  toastStore.getState().clear();
  setLanguage('en');
});

describe('push', () => {
  it('keeps the last three toasts with ids counting up', () => {
    const { push } = toastStore.getState();
    const ids = [1, 2, 3, 4].map((n) => push({ tone: 'info', message: `m${n}` }));
    expect(ids[3] - ids[0]).toBe(3);
    expect(toastStore.getState().toasts.map((x) => x.id)).toEqual(ids.slice(1));
    toastStore.getState().dismiss(ids[2]);
    expect(toastStore.getState().toasts.map((x) => x.message)).toEqual(['m2', 'm4']);
  });

  it.each(Object.entries(DEFAULT_DURATIONS))('uses the %s default duration', (tone, ms) => {
    toastStore.getState().push({ tone: tone as keyof typeof DEFAULT_DURATIONS, message: 'x' });
    expect(toastStore.getState().toasts[0].duration).toBe(ms);
  });

  it('sets detail and action only when given, and keeps a zero duration', () => {
    toastInfo('a', '');
    toastSuccess('b', 'more');
    toastStore.getState().push({ tone: 'error', message: 'c', duration: 0 });
    const [a, b, c] = toastStore.getState().toasts;
    expect('detail' in a).toBe(false);
    expect('action' in a).toBe(false);
    expect([b.tone, b.detail, b.duration]).toEqual(['success', 'more', 2600]);
    expect(c.duration).toBe(0);
  });
});

describe('toastError', () => {
  const retry = vi.fn();

  // What the learner reads when saving fails, per code: tone, title, detail.
  const SAVE_TEXTS: Array<[ErrorCode, 'warning' | 'error', string, string | undefined]> = [
    [
      'DATABASE',
      'error',
      'Your writing could not be saved to this computer.',
      'Check that you have free disk space. Copy your text somewhere safe before closing.',
    ],
    ['NOT_FOUND', 'error', 'That item no longer exists.', undefined],
    ['VALIDATION', 'error', 'That note could not be saved as it is.', undefined],
    [
      'DUPLICATE',
      'error',
      'That name is already taken.',
      'Pick a different one \u2014 two decks cannot share a name.',
    ],
    [
      'OFFLINE',
      'warning',
      'You\u2019re offline.',
      'Everything you have already saved still works \u2014 only lookups need a connection.',
    ],
    [
      'PROVIDER_UNAVAILABLE',
      'warning',
      'The service is temporarily unavailable.',
      'It usually recovers within a minute or two.',
    ],
    ['NO_RESULT', 'error', 'No entry found for that word.', undefined],
    [
      'BAD_RESPONSE',
      'warning',
      'The service sent something unexpected.',
      'Nothing was saved. Trying again often works.',
    ],
    [
      'QUOTA',
      'warning',
      'Today\u2019s free translation limit has been reached.',
      'Add a contact email in Settings to raise the limit, or switch translation provider.',
    ],
    ['IO', 'error', 'That file could not be used.', undefined],
    [
      'INVALID_BACKUP',
      'error',
      'That file is not a Kepra backup.',
      'It may be from another program, or damaged. Nothing was changed.',
    ],
    ['INTERNAL', 'error', 'Something went wrong.', 'Nothing was lost. Please try again.'],
  ];

  it('has a row for every code', () => {
    expect(SAVE_TEXTS.map(([code]) => code).sort()).toEqual([...ERROR_CODES].sort());
  });

  it.each(
    SAVE_TEXTS.flatMap((row) => [true, false].map((transient) => [...row, transient] as const)),
  )('%s shows as a %s titled "%s" (transient %s)', (code, tone, title, detail, transient) => {
    toastError(new AppError(code, 'back-end text that is never shown', transient), 'save', retry);
    const [toast] = toastStore.getState().toasts;
    expect([toast.tone, toast.message, toast.detail]).toEqual([tone, title, detail]);
    // Retry is offered for what may pass on a second try.
    const retryable = transient || code === 'BAD_RESPONSE' || code === 'INTERNAL';
    expect(toast.action?.label).toBe(retryable ? 'Try again' : undefined);
    toastStore.getState().clear();
  });

  it('offers "Try again" for OFFLINE but no action for NOT_FOUND', () => {
    toastError(new AppError('NOT_FOUND', 'x'), 'load', retry);
    toastError(new AppError('OFFLINE', 'x', true), 'load', retry);
    const [notFound, offline] = toastStore.getState().toasts;
    expect([notFound.tone, notFound.action]).toEqual(['error', undefined]);
    expect([offline.tone, offline.action?.label]).toEqual(['warning', 'Try again']);
    offline.action!.run();
    expect(retry).toHaveBeenCalledTimes(1);
  });

  it('offers no action without a retry function', () => {
    toastError(new AppError('INTERNAL', 'x'));
    expect(toastStore.getState().toasts[0].action).toBeUndefined();
  });

  it('chooses texts by activity', () => {
    toastError(new AppError('OFFLINE', 'x', true), 'definition');
    toastError(new AppError('OFFLINE', 'x', true), 'save');
    const [definition, save] = toastStore.getState().toasts;
    expect(definition.message).toBe('You\u2019re offline. Cached results are still available.');
    expect(save.message).toBe('You\u2019re offline.');
  });
});
