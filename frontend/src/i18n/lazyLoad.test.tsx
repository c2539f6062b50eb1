import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The window's own loader: no Uzbek table until it has been fetched.
const fetchUzbek = vi.fn<() => Promise<Record<string, string>>>();
vi.mock('./uzLoader', () => ({
  bundledUzbek: undefined,
  loadUzbek: () => fetchUzbek(),
}));

type I18n = typeof import('./index');

async function freshI18n(): Promise<I18n> {
  vi.resetModules();
  return import('./index');
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const uzbek = { 'common.save': 'Saqlash', 'common.retry': 'Qayta urinish' };

beforeEach(() => {
  fetchUzbek.mockReset();
  window.localStorage.clear();
});
afterEach(() => window.localStorage.clear());

describe('the Uzbek table on demand', () => {
  it('shows English until the table arrives, then tells the screens to render again', async () => {
    const i18n = await freshI18n();
    const pending = deferred<Record<string, string>>();
    fetchUzbek.mockReturnValue(pending.promise);
    const listener = vi.fn();
    i18n.subscribeLanguage(listener);

    i18n.setLanguage('uz');
    expect(i18n.getLanguage()).toBe('uz');
    expect(i18n.t('common.save')).toBe('Save');
    expect(listener).toHaveBeenCalledTimes(1);

    pending.resolve(uzbek);
    await i18n.loadLanguage('uz');
    expect(i18n.t('common.save')).toBe('Saqlash');
    expect(listener).toHaveBeenCalledTimes(2);
    expect(fetchUzbek).toHaveBeenCalledTimes(1);
  });

  it('draws a screen again in Uzbek when the table arrives after the switch', async () => {
    const i18n = await freshI18n();
    const pending = deferred<Record<string, string>>();
    fetchUzbek.mockReturnValue(pending.promise);
    function SaveLabel() {
      return <span>{i18n.useT()('common.save')}</span>;
    }
    render(<SaveLabel />);
    act(() => i18n.setLanguage('uz'));
    expect(screen.getByText('Save')).toBeTruthy();

    await act(async () => {
      pending.resolve(uzbek);
      await i18n.loadLanguage('uz');
    });
    expect(screen.getByText('Saqlash')).toBeTruthy();
  });

  it('fetches once however many ask at the same time', async () => {
    const i18n = await freshI18n();
    fetchUzbek.mockResolvedValue(uzbek);
    await Promise.all([i18n.loadLanguage('uz'), i18n.loadLanguage('uz'), i18n.loadLanguage('uz')]);
    i18n.setLanguage('uz');
    await i18n.loadLanguage('uz');
    expect(fetchUzbek).toHaveBeenCalledTimes(1);
    expect(i18n.t('common.retry')).toBe('Qayta urinish');
  });

  it('keeps English after a failed fetch and tries again on the next call', async () => {
    const i18n = await freshI18n();
    fetchUzbek.mockRejectedValueOnce(new Error('chunk missing')).mockResolvedValueOnce(uzbek);
    await expect(i18n.loadLanguage('uz')).resolves.toBeUndefined();
    i18n.setLanguage('uz');
    expect(i18n.t('common.save')).toBe('Save');
    await i18n.loadLanguage('uz');
    expect(i18n.t('common.save')).toBe('Saqlash');
    expect(fetchUzbek).toHaveBeenCalledTimes(2);
  });

  it.each(['en', 'de', ''])('loads nothing for %j', async (language) => {
    const i18n = await freshI18n();
    await i18n.loadLanguage(language);
    expect(fetchUzbek).not.toHaveBeenCalled();
  });
});

describe('the remembered language', () => {
  it.each([
    ['uz', 'uz'],
    ['en', 'en'],
    ['de', 'en'],
    [null, 'en'],
  ])('stored %j reads as %j', async (stored, expected) => {
    const i18n = await freshI18n();
    if (stored !== null) window.localStorage.setItem(i18n.LANGUAGE_STORAGE_KEY, stored);
    expect(i18n.rememberedLanguage()).toBe(expected);
  });

  it('follows every change, so the next start loads the right table before painting', async () => {
    const i18n = await freshI18n();
    fetchUzbek.mockResolvedValue(uzbek);
    i18n.setLanguage('uz');
    expect(i18n.rememberedLanguage()).toBe('uz');
    i18n.setLanguage('en');
    expect(i18n.rememberedLanguage()).toBe('en');
  });
});
