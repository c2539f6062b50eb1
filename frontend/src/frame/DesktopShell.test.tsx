import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../shell/bridge';
import { authStore } from '../stores/authStore';
import { resetSettingsStoreForTests, settingsStore } from '../stores/settingsStore';
import { toastStore } from '../stores/toastStore';
import { initialUiFields, uiStore } from '../stores/uiStore';
import { DesktopShell } from './DesktopShell';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetSettingsStoreForTests();
  toastStore.getState().clear();
  uiStore.setState({ ...initialUiFields });
  // Every command stays unanswered: the phase is set by hand below.
  setTransport({
    kind: 'browser',
    invoke: () => new Promise(() => {}),
    listen: async () => () => {},
  });
});
afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('DesktopShell', () => {
  it('draws the booting indicator, the sign-in screen or the workspace by phase', async () => {
    authStore.setState({ phase: 'loading', user: null });
    const { container } = render(<DesktopShell />);
    expect(container.querySelector('.app-booting[aria-busy="true"]')).not.toBeNull();
    // No title bar outside the desktop shell.
    expect(container.querySelector('.window-titlebar')).toBeNull();

    act(() => authStore.setState({ phase: 'unauthenticated' }));
    expect(screen.getByRole('heading', { name: 'Welcome back' })).toBeTruthy();

    toastStore.getState().push({ tone: 'info', message: 'kept for later', duration: 0 });
    act(() => authStore.setState({ phase: 'authenticated' }));
    const frame = container.querySelector('.app')!;
    expect(frame.getAttribute('data-ready')).toBe('false');
    expect(frame.getAttribute('data-panel')).toBe('closed');
    expect(frame.getAttribute('data-sidebar')).toBe('open');
    expect(frame.getAttribute('data-floating')).toBe('false');
    expect(document.documentElement.getAttribute('data-floating')).toBe('false');
    // Toasts pushed before the workspace existed show once it does.
    expect(screen.getByText('kept for later')).toBeTruthy();

    act(() => {
      settingsStore.setState({ loaded: true });
      uiStore.setState({ focusMode: true, panel: { kind: 'noteInfo' }, floatingMode: true });
    });
    expect(frame.getAttribute('data-ready')).toBe('true');
    expect(frame.className).toBe('app focus-mode');
    expect(frame.getAttribute('data-sidebar')).toBe('closed');
    expect(frame.getAttribute('data-panel')).toBe('open');
    expect(document.documentElement.getAttribute('data-floating')).toBe('true');
    expect(container.querySelector('.floating-bar')).not.toBeNull();
    // The menu toggle is not offered while floating.
    expect(container.querySelector('.app__menu-toggle')).toBeNull();
    act(() => uiStore.setState({ floatingMode: false }));
    expect(container.querySelector('.app__menu-toggle')).not.toBeNull();

    cleanup();
    expect(document.documentElement.hasAttribute('data-floating')).toBe(false);
  });

  it('shows an honest empty state for a screen that is not built', async () => {
    authStore.setState({ phase: 'authenticated', user: null });
    uiStore.setState({ view: 'speaking' });
    const { container } = render(<DesktopShell />);
    await vi.waitFor(() =>
      expect(container.querySelector('[data-missing-screen="nav.speaking"]')).not.toBeNull(),
    );
    expect(container.querySelector('.app__content-error')).toBeNull();
  });
});
