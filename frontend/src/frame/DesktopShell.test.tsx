import { act, cleanup, render, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppError } from '../shell/appError';
import { setTransport } from '../shell/bridge';
import { authStore } from '../stores/authStore';
import { resetSettingsStoreForTests, settingsStore } from '../stores/settingsStore';
import { toastStore } from '../stores/toastStore';
import { initialUiFields, uiStore } from '../stores/uiStore';
import { DesktopShell, startShellEarly } from './DesktopShell';
import { SCREEN_MODULES } from './screens';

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
    // The sign-in screen is fetched when the phase asks for it; the booting indicator stays until then.
    expect(container.querySelector('.app-booting[aria-busy="true"]')).not.toBeNull();
    expect(await screen.findByRole('heading', { name: 'Welcome back' })).toBeTruthy();

    act(() => {
      toastStore.getState().push({ tone: 'info', message: 'kept for later', duration: 0 });
    });
    // The toast region lives in the workspace: the sign-in screen draws none.
    expect(screen.queryByText('kept for later')).toBeNull();
    expect(container.querySelector('.toaster')).toBeNull();
    act(() => authStore.setState({ phase: 'authenticated' }));
    const frame = await vi.waitFor(() => {
      const found = container.querySelector('.app');
      if (!found) throw new Error('the workspace is not drawn yet');
      return found;
    });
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

  it('shows a failed sign-out on the sign-in screen until the next attempt', async () => {
    authStore.setState({
      phase: 'unauthenticated',
      user: null,
      signOutError: new AppError('DATABASE', 'locked'),
    });
    render(<DesktopShell />);
    const alert = await screen.findByRole('alert');
    expect(alert.className).toContain('notice--error');
    // The back end's own message is never shown.
    expect(alert.textContent).not.toContain('locked');

    act(() => authStore.setState({ signOutError: null }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('started ahead of its first render, runs the start-up once and undoes it on unmount', async () => {
    const commands: string[] = [];
    setTransport({
      kind: 'browser',
      invoke: (cmd) => {
        commands.push(cmd);
        return new Promise(() => {});
      },
      listen: async () => () => {},
    });
    const contextMenuPrevented = () => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      return event.defaultPrevented;
    };
    startShellEarly();
    await vi.waitFor(() => expect(commands).toContain('auth_status'));
    expect(contextMenuPrevented()).toBe(true);
    const { unmount } = render(
      <StrictMode>
        <DesktopShell />
      </StrictMode>,
    );
    await act(async () => {});
    expect(commands.filter((cmd) => cmd === 'auth_status')).toHaveLength(1);
    unmount();
    await Promise.resolve();
    expect(contextMenuPrevented()).toBe(false);
  });

  it('finds the screen of every view in its module', async () => {
    for (const [view, [load, name]] of Object.entries(SCREEN_MODULES)) {
      const exported = ((await load()) as Record<string, unknown>)[name];
      expect(typeof exported, view).toBe('function');
    }
  });
});
