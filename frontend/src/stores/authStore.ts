import { create } from 'zustand';
import { toAppError, type AppError } from '../shell/appError';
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
}

const reload = () => reloadAccountData(() => settingsStore.getState().load());

export const authStore = create<AuthState>()((set, get) => {
  // The screen stays on the sign-in form until the account's data is in; a failed command
  // reloads nothing, leaves the phase alone and reaches the caller as an AppError.
  const enter = async (command: () => Promise<User>) => {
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
  };

  return {
    phase: 'loading',
    user: null,
    signOutError: null,

    async hydrate() {
      try {
        const status = await authStatus();
        set({
          phase: status.authenticated ? 'authenticated' : 'unauthenticated',
          user: status.user ?? null,
        });
      } catch {
        set({ phase: 'unauthenticated', user: null });
      }
    },

    signIn: (email, password) => enter(() => authLogin(email, password)),
    signInWithGoogle: () => enter(() => authGoogle()),
    signUp: (email, password, displayName) =>
      enter(() => authRegister(email, password, displayName)),

    async signOut() {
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
    },
  };
});
