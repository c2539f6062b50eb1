import { beforeEach, describe, expect, it, vi } from 'vitest';
import { AppError, ERROR_CODES } from '../shell/appError';
import { errorDetail, errorTitle, setLanguage, t } from '../i18n';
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

  it.each(
    ERROR_CODES.flatMap((code) => [true, false].map((transient) => [code, transient] as const)),
  )('%s (transient %s) follows the presentation rules', (code, transient) => {
    const error = new AppError(code, 'back-end text that is never shown', transient);
    toastError(error, 'save', retry);
    const [toast] = toastStore.getState().toasts;
    expect(toast.tone).toBe(error.isNetwork ? 'warning' : 'error');
    expect(toast.message).toBe(errorTitle(error, 'save'));
    expect(toast.detail).toBe(errorDetail(error, 'save'));
    expect(toast.message).not.toContain('never shown');
    const retryable = transient || code === 'BAD_RESPONSE' || code === 'INTERNAL';
    expect(toast.action?.label).toBe(retryable ? t('common.retry') : undefined);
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
