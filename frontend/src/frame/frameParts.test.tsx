import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../shell/bridge';
import { toastStore } from '../stores/toastStore';
import { ErrorBoundary } from './ErrorBoundary';
import { BACK_ONLINE_MS, NetBanner } from './NetBanner';
import { Sidebar } from './Sidebar';
import { Toaster } from './Toaster';

let online = true;

beforeEach(() => {
  vi.useFakeTimers();
  online = true;
  vi.spyOn(navigator, 'onLine', 'get').mockImplementation(() => online);
  toastStore.getState().clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const goOnline = (value: boolean) =>
  act(() => {
    online = value;
    window.dispatchEvent(new Event(value ? 'online' : 'offline'));
  });

describe('NetBanner', () => {
  it('shows nothing online, the offline banner, then "Back online" for 3200 ms', () => {
    const { container } = render(<NetBanner />);
    expect(container.innerHTML).toBe('');
    goOnline(false);
    expect(container.querySelector('.net-banner--offline')?.textContent).toContain(
      'No internet connection',
    );
    goOnline(true);
    expect(container.querySelector('.net-banner--online')?.textContent).toBe('Back online');
    act(() => vi.advanceTimersByTime(BACK_ONLINE_MS - 1));
    expect(container.querySelector('.net-banner--online')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(container.innerHTML).toBe('');
  });

  it('shows the offline banner at once when it starts offline, and going offline again cancels the message', () => {
    online = false;
    const { container } = render(<NetBanner />);
    expect(container.querySelector('.net-banner--offline')).not.toBeNull();
    goOnline(true);
    act(() => vi.advanceTimersByTime(1000));
    goOnline(false);
    act(() => vi.advanceTimersByTime(BACK_ONLINE_MS));
    expect(container.querySelector('.net-banner--offline')).not.toBeNull();
    // An online event without an offline state seen shows nothing.
    cleanup();
    online = true;
    const again = render(<NetBanner />);
    goOnline(true);
    expect(again.container.innerHTML).toBe('');
  });
});

describe('Toaster', () => {
  it('times entries from when they are drawn, keeps duration 0, and runs actions once', () => {
    const run = vi.fn();
    const push = toastStore.getState().push;
    push({ tone: 'info', message: 'timed', duration: 1000 });
    act(() => vi.advanceTimersByTime(5000));
    push({ tone: 'error', message: 'sticky', duration: 0, action: { label: 'Retry', run } });
    render(<Toaster />);
    expect(screen.getByRole('region', { name: 'Notifications' })).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toContain('sticky');
    expect(screen.getByRole('status').textContent).toContain('timed');
    act(() => vi.advanceTimersByTime(1000));
    expect(toastStore.getState().toasts.map((t) => t.message)).toEqual(['sticky']);
    act(() => vi.advanceTimersByTime(60_000));
    fireEvent.click(screen.getByText('Retry'));
    expect(run).toHaveBeenCalledTimes(1);
    expect(toastStore.getState().toasts).toEqual([]);
  });

  it('dismisses with its button', () => {
    toastStore.getState().push({ tone: 'warning', message: 'w' });
    render(<Toaster />);
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(toastStore.getState().toasts).toEqual([]);
  });
});

describe('ErrorBoundary', () => {
  it('shows the crash notice, draws again on "Reload view" and on a change of view', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let broken = true;
    function Screen() {
      if (broken) throw new Error('boom');
      return <p>fine</p>;
    }
    const { rerender } = render(
      <ErrorBoundary resetKey="dashboard">
        <Screen />
      </ErrorBoundary>,
    );
    expect(screen.getByText('This screen ran into a problem')).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith('[view] render failed', expect.any(Error));
    broken = false;
    fireEvent.click(screen.getByRole('button', { name: 'Reload view' }));
    expect(screen.getByText('fine')).toBeTruthy();

    broken = true;
    rerender(
      <ErrorBoundary resetKey="settings">
        <Screen key="settings" />
      </ErrorBoundary>,
    );
    expect(screen.getByText('This screen ran into a problem')).toBeTruthy();
    broken = false;
    rerender(
      <ErrorBoundary resetKey="editor">
        <Screen key="editor" />
      </ErrorBoundary>,
    );
    expect(screen.getByText('fine')).toBeTruthy();
  });
});

describe('Sidebar', () => {
  beforeEach(() => {
    // Every command stays unanswered: only the groups are looked at.
    setTransport({
      kind: 'browser',
      invoke: () => new Promise(() => {}),
      listen: async () => () => {},
    });
  });
  afterEach(() => {
    setTransport(null);
    vi.unstubAllGlobals();
  });

  it.each([
    ['of ordinary height', false],
    ['too short for the notes list below them', true],
  ])('starts its groups expanded in a window %s, and a click folds one', (_name, short) => {
    vi.stubGlobal('matchMedia', (query: string) => ({
      matches: short && /max-height/.test(query),
    }));
    render(<Sidebar />);
    const expanded = (name: string) =>
      screen.getByRole('button', { name }).getAttribute('aria-expanded');
    expect([expanded('Vocabulary'), expanded('Speaking')]).toEqual(['true', 'true']);
    expect(screen.queryByRole('button', { name: 'Find Partner' })).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Vocabulary' }));
    expect(screen.queryByRole('button', { name: 'All words' })).toBeNull();
    expect(expanded('Speaking')).toBe('true');
  });
});
