import { useEffect } from 'react';
import { Spinner } from '../kit';
import { SignInScreen } from '../auth/SignInScreen';
import { useGlobalShortcuts } from '../shortcuts';
import { authStore } from '../stores/authStore';
import { uiStore } from '../stores/uiStore';
import { AppFrame } from './AppFrame';
import { NetBanner } from './NetBanner';
import { startShell } from './startup';
import { WindowTitleBar } from './WindowTitleBar';

// The start-up sequence runs once per page, even when strict mode mounts the shell twice.
let stopShell: (() => void) | null = null;
let mounts = 0;

function useShellLifetime(): void {
  useEffect(() => {
    mounts += 1;
    stopShell ??= startShell();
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

export function DesktopShell() {
  const phase = authStore((s) => s.phase);
  useShellLifetime();
  useFloatingAttribute();
  useGlobalShortcuts();

  return (
    <div className="desktop-shell">
      <WindowTitleBar />
      <NetBanner />
      {phase === 'loading' ? (
        <div className="app-booting" aria-busy="true">
          <Spinner size={28} />
        </div>
      ) : phase === 'unauthenticated' ? (
        <SignInScreen />
      ) : (
        <AppFrame />
      )}
    </div>
  );
}
