import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport, type EventHandler } from '../shell/bridge';
import { AppError } from '../shell/appError';
import { ACCOUNT_CHANGED_EVENT, authStore, followAccountChanges } from './authStore';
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

describe('an account change made by another page', () => {
  const other = { id: 'u2', email: 'bo@b.c', displayName: 'Bo' };
  const reloaded = [
    'notes.reset',
    'vocab.reset',
    'notes.refresh',
    'vocab.refresh',
    'vocab.loadTags',
    'vocab.loadGroups',
  ];
  type Shown = { phase: 'authenticated' | 'unauthenticated'; user: typeof user | null };
  const ada: Shown = { phase: 'authenticated', user };
  const unconfirmed: Shown = { phase: 'authenticated', user: null };
  const signedOut: Shown = { phase: 'unauthenticated', user: null };
  it.each([
    ['another account signed in', ada, other, { phase: 'authenticated', user: other }],
    ['signed out', ada, null, signedOut],
    ['signed out, shown unconfirmed', unconfirmed, null, signedOut],
    ['an unreadable payload', ada, { id: 7 }, signedOut],
    ['signed in while the form shows', signedOut, other, { phase: 'authenticated', user: other }],
  ])(
    '%s: drops unsaved edits, then shows what the back end has',
    async (_n, shown, payload, after) => {
      authStore.setState({ ...shown, signOutError: null });
      fakeBackend().answer('settings_get', () => {
        log.push('settings_get');
        return defaultSettings;
      });
      const phases: string[] = [];
      const stop = authStore.subscribe((s) => phases.push(s.phase));
      await authStore.getState().followAccount(payload);
      stop();
      expect(authStore.getState()).toMatchObject(after);
      expect(log).toEqual([
        'notes.reset',
        ...reloaded.slice(0, 2),
        'settings_get',
        ...reloaded.slice(2),
      ]);
      // Never a flush: the open database is not the one those edits belong to.
      expect(log).not.toContain('notes.flush');
      // An account is entered through 'loading', which closes every screen of the old one.
      if (after.phase === 'authenticated') expect(phases[0]).toBe('loading');
    },
  );

  it.each([
    ['the account it shows', ada, user],
    ['signed out while signed out', signedOut, null],
  ])('%s: nothing happens', async (_n, shown, payload) => {
    authStore.setState(shown);
    const backend = fakeBackend();
    await authStore.getState().followAccount(payload);
    expect(authStore.getState()).toMatchObject(shown);
    expect(log).toEqual([]);
    expect(backend.calls).toEqual([]);
  });

  it('its own sign-in, heard before its answer, reloads nothing more', async () => {
    const backend = fakeBackend();
    backend.answer('auth_login', () => {
      void authStore.getState().followAccount(user);
      return user;
    });
    backend.answer('settings_get', () => defaultSettings);
    await authStore.getState().signIn('a@b.c', 'pw123456');
    await new Promise((r) => setTimeout(r, 0));
    expect(backend.commands()).toEqual(['auth_login', 'settings_get']);
    expect(authStore.getState()).toMatchObject({ phase: 'authenticated', user });
  });

  it('a change heard during its own sign-in is followed once that ends', async () => {
    const backend = fakeBackend();
    backend.answer('auth_login', () => {
      void authStore.getState().followAccount(user);
      void authStore.getState().followAccount(other);
      return user;
    });
    backend.answer(
      'settings_get',
      () => defaultSettings,
      () => defaultSettings,
    );
    await authStore.getState().signIn('a@b.c', 'pw123456');
    await vi.waitFor(() => expect(authStore.getState().user).toEqual(other));
    expect(authStore.getState().phase).toBe('authenticated');
    expect(backend.commands()).toEqual(['auth_login', 'settings_get', 'settings_get']);
  });

  it("is heard through the back end's event until unsubscribed", async () => {
    const handlers = new Set<EventHandler>();
    const listened: string[] = [];
    setTransport({
      kind: 'browser',
      invoke: async () => defaultSettings,
      listen: async (event, handler) => {
        listened.push(event);
        handlers.add(handler);
        return () => handlers.delete(handler);
      },
    });
    authStore.setState(ada);
    const stop = followAccountChanges();
    await vi.waitFor(() => expect(handlers.size).toBe(1));
    expect(listened).toEqual([ACCOUNT_CHANGED_EVENT]);
    handlers.forEach((h) => h(null));
    await vi.waitFor(() => expect(authStore.getState().phase).toBe('unauthenticated'));
    stop();
    expect(handlers.size).toBe(0);
  });
});
