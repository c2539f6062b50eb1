import { create } from 'zustand';
import { toAppError, type AppError } from '../shell/appError';
import { listen } from '../shell/bridge';
import { authGoogle, authLogin, authLogout, authRegister, authStatus } from '../shell/ipcClient';
import type { User } from '../shell/types';
import { dataStores, reloadAccountData } from './dataStores';
import { settingsStore } from './settingsStore';

export type AuthPhase = 'loading' | 'authenticated' | 'unauthenticated';

interface AuthState {
  phase: AuthPhase;
  user: User | null;
  /** A sign-out the back end failed; the sign-in screen shows it until the next attempt. */
  signOutError: AppError | null;
  hydrate(): Promise<void>;
  signIn(email: string, password: string): Promise<void>;
  signInWithGoogle(): Promise<void>;
  signUp(email: string, password: string, displayName?: string): Promise<void>;
  signOut(): Promise<void>;
  /** Takes in a sign-in or sign-out made by another page (`ACCOUNT_CHANGED_EVENT`'s payload). */
  followAccount(payload: unknown): Promise<void>;
}

/** What the back end tells every page when a sign-in or sign-out opened another database. */
export const ACCOUNT_CHANGED_EVENT = 'account-changed';

const reload = () => reloadAccountData(() => settingsStore.getState().load());

/** The account an `ACCOUNT_CHANGED_EVENT` names; null for signed out (or a payload unreadable). */
function accountOf(payload: unknown): User | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.id !== 'string' || typeof p.email !== 'string') return null;
  return {
    id: p.id,
    email: p.email,
    displayName: typeof p.displayName === 'string' ? p.displayName : '',
  };
}

// This page's own account work under way (start-up status, sign-in, sign-out, following). An
// account change heard meanwhile is weighed once it ends, against what it leaves shown: the
// page's own sign-in is announced too, and may be heard before its answer.
const own = { running: 0, heard: undefined as User | null | undefined };

export const authStore = create<AuthState>()((set, get) => {
  const mine = async <T>(work: () => Promise<T>): Promise<T> => {
    own.running++;
    try {
      return await work();
    } finally {
      own.running--;
      const heard = own.heard;
      if (own.running === 0 && heard !== undefined) {
        own.heard = undefined;
        void get().followAccount(heard);
      }
    }
  };

  // The screen stays on the sign-in form until the account's data is in; a failed command
  // reloads nothing, leaves the phase alone and reaches the caller as an AppError.
  const enter = (command: () => Promise<User>) =>
    mine(async () => {
      if (get().signOutError) set({ signOutError: null });
      await dataStores.notes.flush();
      let user: User;
      try {
        user = await command();
      } catch (err) {
        throw toAppError(err);
      }
      await reload();
      set({ phase: 'authenticated', user });
    });

  return {
    phase: 'loading',
    user: null,
    signOutError: null,

    hydrate: () =>
      mine(async () => {
        try {
          const status = await authStatus();
          set({
            phase: status.authenticated ? 'authenticated' : 'unauthenticated',
            user: status.user ?? null,
          });
        } catch {
          set({ phase: 'unauthenticated', user: null });
        }
      }),

    signIn: (email, password) => enter(() => authLogin(email, password)),
    signInWithGoogle: () => enter(() => authGoogle()),
    signUp: (email, password, displayName) =>
      enter(() => authRegister(email, password, displayName)),

    signOut: () =>
      mine(async () => {
        await dataStores.notes.flush();
        let failure: AppError | null = null;
        try {
          await authLogout();
        } catch (err) {
          failure = toAppError(err);
        }
        // Signed out on this side whatever the back end said.
        set({ phase: 'unauthenticated', user: null, signOutError: failure });
        await reload();
        if (failure) throw failure;
      }),

    async followAccount(payload) {
      const next = accountOf(payload);
      if (own.running > 0) {
        own.heard = next;
        return;
      }
      const { phase, user } = get();
      if (phase === 'loading') return;
      const shown = phase === 'authenticated' ? (user?.id ?? '') : null;
      if (shown === (next?.id ?? null)) return;
      // Every command now reaches the other database. Edits not saved yet belong to the
      // account this page showed, so they are dropped rather than written there.
      dataStores.notes.reset();
      if (next === null) {
        set({ phase: 'unauthenticated', user: null, signOutError: null });
        await mine(reload);
      } else {
        // Through 'loading', so that nothing the old account's screens held stays open.
        set({ phase: 'loading', user: null });
        await mine(async () => {
          await reload();
          set({ phase: 'authenticated', user: next });
        });
      }
    },
  };
});

/**
 * Makes this page follow the sign-ins and sign-outs of other pages of the same program (browser
 * tabs): their commands all reach one database, so no page may go on showing another account.
 * Answers the unsubscriber.
 */
export function followAccountChanges(): () => void {
  let stop: (() => void) | null = null;
  let ended = false;
  listen(ACCOUNT_CHANGED_EVENT, (payload) => {
    if (!ended) void authStore.getState().followAccount(payload);
  }).then(
    (unlisten) => {
      if (ended) unlisten();
      else stop = unlisten;
    },
    (err: unknown) => console.warn('[auth] cannot follow account changes', err),
  );
  return () => {
    ended = true;
    stop?.();
  };
}
