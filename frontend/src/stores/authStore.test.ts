import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../shell/bridge';
import { AppError } from '../shell/appError';
import { authStore } from './authStore';
import { dataStores, registerNotesStore, registerVocabularyStore } from './dataStores';
import { defaultSettings, resetSettingsStoreForTests } from './settingsStore';
import { toastStore } from './toastStore';
import { fakeBackend } from '../test/fakeBackend';

const user = { id: 'u1', email: 'a@b.c', displayName: '' };
let log: string[];
const original = { ...dataStores };

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetSettingsStoreForTests();
  toastStore.getState().clear();
  authStore.setState({ phase: 'unauthenticated', user: null });
  log = [];
  const step = (name: string) => async () => {
    log.push(name);
  };
  registerNotesStore({
    flush: step('notes.flush'),
    reset: () => log.push('notes.reset'),
    refresh: step('notes.refresh'),
  });
  registerVocabularyStore({
    reset: () => log.push('vocab.reset'),
    refresh: step('vocab.refresh'),
    loadTags: step('vocab.loadTags'),
    loadGroups: step('vocab.loadGroups'),
  });
});
afterEach(() => {
  setTransport(null);
  Object.assign(dataStores, original);
});

describe('hydrate', () => {
  it.each([
    ['signed in', () => ({ authenticated: true, user }), 'authenticated', user],
    [
      'signed in without a record',
      () => ({ authenticated: true, user: null }),
      'authenticated',
      null,
    ],
    ['signed out', () => ({ authenticated: false, user: null }), 'unauthenticated', null],
    [
      'failure',
      () => {
        throw 'Command auth_status not found';
      },
      'unauthenticated',
      null,
    ],
  ])('%s', async (_name, answer, phase, expectedUser) => {
    authStore.setState({ phase: 'loading' });
    fakeBackend().answer('auth_status', answer);
    await authStore.getState().hydrate();
    expect(authStore.getState()).toMatchObject({ phase, user: expectedUser });
    expect(toastStore.getState().toasts).toEqual([]);
    expect(log).toEqual([]);
  });
});

describe('sign-in', () => {
  it('flushes, signs in, reloads the data and only then enters', async () => {
    const backend = fakeBackend();
    backend.answer('auth_login', () => {
      expect(authStore.getState().phase).toBe('unauthenticated');
      return user;
    });
    backend.answer('settings_get', () => {
      log.push('settings_get');
      return { ...defaultSettings };
    });
    const phases: string[] = [];
    const stop = authStore.subscribe((s) => phases.push(s.phase));
    await authStore.getState().signIn('a@b.c', 'pw123456');
    stop();
    expect(backend.calls[0]).toEqual({
      cmd: 'auth_login',
      args: { email: 'a@b.c', password: 'pw123456' },
    });
    expect(log).toEqual([
      'notes.flush',
      'notes.reset',
      'vocab.reset',
      'settings_get',
      'notes.refresh',
      'vocab.refresh',
      'vocab.loadTags',
      'vocab.loadGroups',
    ]);
    expect(phases).toEqual(['authenticated']);
    expect(authStore.getState().user).toEqual(user);
  });

  it('rejects with the AppError and reloads nothing when the command fails', async () => {
    const backend = fakeBackend();
    backend.answer('auth_login', () => {
      throw { code: 'VALIDATION', message: 'Email or password is incorrect', transient: false };
    });
    const error = await authStore
      .getState()
      .signIn('a@b.c', 'bad')
      .catch((e: unknown) => e);
    expect(error).toBeInstanceOf(AppError);
    expect(error).toMatchObject({ code: 'VALIDATION' });
    expect(authStore.getState().phase).toBe('unauthenticated');
    expect(log).toEqual(['notes.flush']);
    expect(backend.commands()).toEqual(['auth_login']);
  });

  it('sends the display name only when given', async () => {
    const backend = fakeBackend();
    backend.answer(
      'auth_register',
      () => user,
      () => user,
    );
    backend.answer(
      'settings_get',
      () => defaultSettings,
      () => defaultSettings,
    );
    await authStore.getState().signUp('a@b.c', 'pw123456');
    await authStore.getState().signUp('a@b.c', 'pw123456', 'Ali');
    const registers = backend.calls.filter((c) => c.cmd === 'auth_register').map((c) => c.args);
    expect(registers).toEqual([
      { email: 'a@b.c', password: 'pw123456' },
      { email: 'a@b.c', password: 'pw123456', displayName: 'Ali' },
    ]);
  });
});

describe('signOut', () => {
  it('signs out even when the back end fails, reloads, then passes the error on', async () => {
    authStore.setState({ phase: 'authenticated', user });
    const backend = fakeBackend();
    backend.answer('auth_logout', () => {
      throw { code: 'DATABASE', message: 'locked', transient: false };
    });
    backend.answer('settings_get', () => {
      expect(authStore.getState().phase).toBe('unauthenticated');
      return defaultSettings;
    });
    const error = await authStore
      .getState()
      .signOut()
      .catch((e: unknown) => e);
    expect(error).toMatchObject({ code: 'DATABASE' });
    expect(authStore.getState()).toMatchObject({ phase: 'unauthenticated', user: null });
    expect(log).toContain('vocab.loadGroups');
    expect(log[0]).toBe('notes.flush');
  });
});
