import { Suspense, useEffect, useLayoutEffect } from 'react';
import { Spinner } from '../kit';
import { useGlobalShortcuts } from '../shortcuts';
import { authStore } from '../stores/authStore';
import { uiStore } from '../stores/uiStore';
import { NetBanner } from './NetBanner';
import { named } from './screens';
import { startShell } from './startup';
import { WindowTitleBar } from './WindowTitleBar';

// The first screen is the booting indicator: the sign-in screen and the workspace are fetched
// when the sign-in answer asks for one of them, after the start-up commands have gone out.
const SignInScreen = named(() => import('../auth/SignInScreen'), 'SignInScreen');
const AppFrame = named(() => import('./AppFrame'), 'AppFrame');

// The start-up sequence runs once per page, even when strict mode mounts the shell twice.
let stopShell: (() => void) | null = null;
let mounts = 0;

/**
 * Starts the start-up sequence ahead of the shell's first render; the page calls it before it
 * loads React's renderer, so that the first commands are not held back by either. The shell
 * started this way undoes it when it unmounts, as one that started it itself.
 */
export function startShellEarly(): void {
  stopShell ??= startShell();
}

// Otherwise the sequence starts in the commit that mounts the shell, before the first frame is
// painted.
function useShellLifetime(): void {
  useLayoutEffect(() => {
    mounts += 1;
    startShellEarly();
    return () => {
      mounts -= 1;
      // Strict mode unmounts and mounts again at once; only a real unmount undoes start-up.
      queueMicrotask(() => {
        if (mounts === 0 && stopShell) {
          stopShell();
          stopShell = null;
        }
      });
    };
  }, []);
}

function useFloatingAttribute(): void {
  const floating = uiStore((s) => s.floatingMode);
  useEffect(() => {
    const root = document.documentElement;
    root.removeAttribute('data-floating');
    root.setAttribute('data-floating', floating ? 'true' : 'false');
    return () => root.removeAttribute('data-floating');
  }, [floating]);
}

function Booting() {
  return (
    <div className="app-booting" aria-busy="true">
      <Spinner size={28} />
    </div>
  );
}

export function DesktopShell() {
  const phase = authStore((s) => s.phase);
  useShellLifetime();
  useFloatingAttribute();
  useGlobalShortcuts();

  return (
    <div className="desktop-shell">
      <WindowTitleBar />
      <NetBanner />
      <Suspense fallback={<Booting />}>
        {phase === 'loading' ? (
          <Booting />
        ) : phase === 'unauthenticated' ? (
          <SignInScreen />
        ) : (
          <AppFrame />
        )}
      </Suspense>
    </div>
  );
}
