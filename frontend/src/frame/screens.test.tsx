import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../shell/bridge';
import { authStore } from '../stores/authStore';
import { resetSettingsStoreForTests } from '../stores/settingsStore';
import { DesktopShell } from './DesktopShell';
import { preloadShellScreens } from './screens';

// Which of the workspace's heavy modules have been asked for, and which have finished loading.
// A test waits for the second before it ends: a module still loading when the file's environment
// is torn down fails the whole run.
const loaded = vi.hoisted(() => new Set<string>());
const evaluated = vi.hoisted(() => new Set<string>());
vi.mock('../editor/NoteEditor', async (importOriginal) => {
  loaded.add('editor');
  const module = await importOriginal();
  evaluated.add('editor');
  return module;
});
vi.mock('../dashboard/DashboardScreen', async (importOriginal) => {
  loaded.add('dashboard');
  const module = await importOriginal();
  evaluated.add('dashboard');
  return module;
});

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetSettingsStoreForTests();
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

// One order: a module once evaluated stays so for the whole file.
describe('the workspace screens at start-up', () => {
  it('are not fetched for the sign-in screen', async () => {
    authStore.setState({ phase: 'unauthenticated', user: null });
    render(<DesktopShell />);
    expect(await screen.findByRole('heading', { name: 'Welcome back' })).toBeTruthy();
    await new Promise((resolve) => setTimeout(resolve, 500));
    expect([...loaded]).toEqual([]);
  });

  it('fetch the first screen at once and the editor only once the page is idle', async () => {
    const idle: Array<() => void> = [];
    const target = {
      requestIdleCallback: vi.fn((callback: () => void) => idle.push(callback)),
      cancelIdleCallback: vi.fn(),
    } as unknown as Window;
    const cancel = preloadShellScreens(target);
    await vi.waitFor(() => expect(evaluated.has('dashboard')).toBe(true));
    expect(loaded.has('editor')).toBe(false);
    cancel();
    expect(target.cancelIdleCallback).toHaveBeenCalledWith(1);

    idle[0]();
    await vi.waitFor(() => expect(evaluated.has('editor')).toBe(true));
  });

  it('fetch the editor after a pause where the page has no idle callback', () => {
    const target = { setTimeout: vi.fn(() => 9), clearTimeout: vi.fn() } as unknown as Window;
    const cancel = preloadShellScreens(target);
    expect(target.setTimeout).toHaveBeenCalledWith(expect.any(Function), 3000);
    cancel();
    expect(target.clearTimeout).toHaveBeenCalledWith(9);
  });
});
