import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { deferred, fakeBackend } from '../test/fakeBackend';
import { setTransport } from '../shell/bridge';
import type { Settings, StorageInfo } from '../shell/types';
import {
  defaultSettings,
  resetSettingsStoreForTests,
  settingsStore,
} from '../stores/settingsStore';
import { toastStore } from '../stores/toastStore';
import { SETTINGS_TABS, SettingsScreen, tabAfterKey } from './SettingsScreen';
import { RestoreDialog } from './RestoreDialog';

const info: StorageInfo = {
  appVersion: '1.0.3',
  databasePath: '/data/pavendor.db',
  databaseBytes: 2_621_440,
  dictionaryCacheEntries: 1234,
  translationCacheEntries: 5,
};

/** The back end's settings_update: the patch laid over the record, then read back. */
function settingsBackend(readBack: (record: Settings) => Settings = (r) => r) {
  const backend = fakeBackend();
  let record: Settings = { ...defaultSettings };
  const update = (args: Record<string, unknown>) => {
    record = readBack({ ...record, ...(args.patch as Partial<Settings>) });
    return record;
  };
  backend.answer('settings_update', ...Array.from({ length: 20 }, () => update));
  return backend;
}

const patches = (backend: ReturnType<typeof fakeBackend>) =>
  backend.calls.filter((c) => c.cmd === 'settings_update').map((c) => c.args.patch);

const tab = (name: string) => screen.getByRole('tab', { name });

/**
 * Presses a button that shows itself busy until `gate` opens. The browser moves the focus from a
 * disabled button to the page; the test's document keeps it there, so the test moves it.
 */
async function pressBusy(button: HTMLButtonElement, gate: { resolve: (v: void) => void }) {
  button.focus();
  fireEvent.click(button);
  await waitFor(() => expect(button.disabled).toBe(true));
  document.body.tabIndex = -1;
  document.body.focus();
  document.body.removeAttribute('tabindex');
  await act(async () => gate.resolve());
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetSettingsStoreForTests();
  toastStore.getState().clear();
});
afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('tabs', () => {
  it.each([
    ['general', 'ArrowRight', 'editor'],
    ['data', 'ArrowRight', 'general'],
    ['data', 'ArrowDown', 'general'],
    ['general', 'ArrowLeft', 'data'],
    ['editor', 'ArrowUp', 'general'],
    ['learning', 'Home', 'general'],
    ['learning', 'End', 'data'],
    ['learning', 'a', null],
    ['learning', 'Tab', null],
  ] as const)('%s + %s -> %s', (from, key, to) => {
    expect(tabAfterKey(from, key)).toBe(to);
  });

  it('keeps one tab in the Tab order and moves selection and focus with the keys', () => {
    settingsBackend();
    render(<SettingsScreen />);
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((t) => t.id)).toEqual(SETTINGS_TABS.map((id) => `settings-tab-${id}`));
    expect(tabs.map((t) => t.tabIndex)).toEqual([0, -1, -1, -1, -1]);
    expect(screen.getByRole('tabpanel').getAttribute('aria-labelledby')).toBe(
      'settings-tab-general',
    );

    tab('General').focus();
    fireEvent.keyDown(tab('General'), { key: 'ArrowLeft' });
    expect(document.activeElement).toBe(tab('Data'));
    expect(tab('Data').getAttribute('aria-selected')).toBe('true');
    expect(screen.getByRole('tabpanel').id).toBe('settings-panel-data');
    expect(screen.queryByText('Appearance')).toBeNull();

    fireEvent.click(tab('Editor'));
    expect(screen.getByRole('tabpanel').id).toBe('settings-panel-editor');
  });
});

describe('controls', () => {
  it('sends one field per change and shows the value the back end reads back', async () => {
    const backend = settingsBackend((r) => ({
      ...r,
      editorFontSize: Math.max(14, r.editorFontSize),
      learnerAge: r.learnerAge !== null && r.learnerAge >= 5 ? r.learnerAge : null,
    }));
    render(<SettingsScreen />);
    const answered = (n: number) => waitFor(() => expect(patches(backend)).toHaveLength(n));
    fireEvent.click(tab('Editor'));
    fireEvent.change(screen.getByLabelText('Font size'), { target: { value: '13' } });
    await waitFor(() => expect(screen.getByText('14px')).toBeTruthy());
    fireEvent.click(screen.getByRole('radio', { name: 'Mono' }));
    await answered(2);
    fireEvent.click(screen.getByRole('switch', { name: 'Show word count' }));
    await answered(3);

    fireEvent.click(tab('Learning'));
    const age = screen.getByLabelText<HTMLInputElement>('Your age');
    fireEvent.change(age, { target: { value: '3' } });
    fireEvent.blur(age);
    await waitFor(() => expect(settingsStore.getState().settings.learnerAge).toBeNull());
    expect(age.value).toBe('');

    await waitFor(() => expect(patches(backend)).toHaveLength(4));
    expect(patches(backend)).toEqual([
      { editorFontSize: 13 },
      { editorFontFamily: 'mono' },
      { showEditorStats: false },
      { learnerAge: 3 },
    ]);
  });

  it('disables the active group select while the remember switch is off', () => {
    settingsBackend();
    render(<SettingsScreen />);
    fireEvent.click(tab('Learning'));
    expect(screen.getByLabelText<HTMLSelectElement>('Active vocabulary group').disabled).toBe(true);
    expect(screen.queryByRole('button', { name: 'Share now' })).toBeNull();
  });
});

describe('data tab', () => {
  it('shows the storage information and asks again after clearing the caches', async () => {
    const backend = settingsBackend();
    backend.answer(
      'settings_storage_info',
      () => info,
      () => ({ ...info, dictionaryCacheEntries: 0 }),
    );
    backend.answer('settings_clear_cache', () => ({ ...info, dictionaryCacheEntries: 0 }));
    render(<SettingsScreen />);
    fireEvent.click(tab('Data'));
    expect(await screen.findByText('/data/pavendor.db')).toBeTruthy();
    expect(screen.getByText('2.5 MB')).toBeTruthy();
    expect(screen.getByText((1234).toLocaleString())).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Clear cached lookups' }));
    await waitFor(() =>
      expect(toastStore.getState().toasts[0]?.message).toBe('Cached lookups cleared'),
    );
    await waitFor(() =>
      expect(backend.commands().filter((c) => c === 'settings_storage_info')).toHaveLength(2),
    );
    const row = screen.getByText('Cached definitions').parentElement!;
    await waitFor(() => expect(within(row).getByText('0')).toBeTruthy());
  });

  it('sends nothing when the export dialog is cancelled, and asks for the storage again', async () => {
    const backend = settingsBackend();
    backend.answer(
      'settings_storage_info',
      () => info,
      () => info,
    );
    backend.answer('plugin:dialog|save', () => null);
    render(<SettingsScreen />);
    fireEvent.click(tab('Data'));
    await screen.findByText('/data/pavendor.db');
    fireEvent.click(screen.getByRole('button', { name: 'Export backup…' }));
    await waitFor(() =>
      expect(backend.commands().filter((c) => c === 'settings_storage_info')).toHaveLength(2),
    );
    expect(backend.commands()).not.toContain('backup_export');
    expect(toastStore.getState().toasts).toEqual([]);
  });

  it('resets only after the confirmation', async () => {
    const backend = settingsBackend();
    backend.answer('settings_storage_info', () => info);
    backend.answer('settings_reset', () => defaultSettings);
    await act(() => settingsStore.getState().patch({ theme: 'light' }));
    render(<SettingsScreen />);
    fireEvent.click(tab('Data'));
    fireEvent.click(screen.getByRole('button', { name: 'Reset settings' }));
    const dialog = screen.getByRole('dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(backend.commands()).not.toContain('settings_reset');

    fireEvent.click(screen.getByRole('button', { name: 'Reset settings' }));
    fireEvent.click(
      within(screen.getByRole('dialog')).getByRole('button', { name: 'Reset settings' }),
    );
    await waitFor(() => expect(settingsStore.getState().settings.theme).toBe('system'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['Clear cached lookups', () => {}],
    ['Restore from backup…', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))],
  ])('gives the focus back to "%s" once it is no longer busy', async (name, close) => {
    const backend = settingsBackend();
    const gate = deferred<void>();
    backend.answer('settings_storage_info', ...Array.from({ length: 3 }, () => () => info));
    backend.answer('settings_clear_cache', () => gate.promise.then(() => info));
    backend.answer('plugin:dialog|open', () => gate.promise.then(() => SUMMARY.path));
    backend.answer('backup_inspect', () => ({ ...SUMMARY }));
    render(<SettingsScreen />);
    fireEvent.click(tab('Data'));
    await screen.findByText('/data/pavendor.db');
    const button = screen.getByRole<HTMLButtonElement>('button', { name });
    await pressBusy(button, gate);
    await waitFor(() => expect(button.disabled).toBe(false));
    close();
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(document.activeElement).toBe(button);
  });

  it('lists the shortcuts with their alternates', () => {
    settingsBackend().answer('settings_storage_info', () => info);
    render(<SettingsScreen />);
    fireEvent.click(tab('Data'));
    const row = screen.getByText('Video: back 5 seconds').parentElement!;
    expect(row.querySelector('dd')?.textContent).toBe('Num 4 / Alt+\u2190');
    expect(screen.getByText('Close panel or dialog').parentElement?.textContent).toContain(
      'Escape',
    );
  });
});

const SUMMARY = {
  path: '/tmp/b.json',
  appVersion: '1.0.3',
  exportedAt: 0,
  notes: 2,
  vocabulary: 3,
  tags: 1,
  groups: 0,
  groupMemberships: 0,
  reviewEntries: 0,
  hasSettings: true,
  bytes: 10,
};

describe('RestoreDialog', () => {
  it('cannot be closed while a restore runs, and shows what it skipped', async () => {
    const backend = fakeBackend();
    let answer: (result: unknown) => void = () => {};
    backend.answer('backup_import', () => new Promise((resolve) => (answer = resolve)));
    const onClose = vi.fn();
    render(<RestoreDialog onClose={onClose} summary={{ ...SUMMARY }} />);
    fireEvent.click(screen.getByRole('button', { name: 'Restore' }));
    const cancel = await screen.findByRole<HTMLButtonElement>('button', { name: 'Cancel' });
    await waitFor(() => expect(cancel.disabled).toBe(true));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    await act(async () =>
      answer({ notesImported: 1, vocabularyImported: 0, warnings: ['note 3: title too long'] }),
    );
    expect(await screen.findByText('note 3: title too long')).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    [
      'the Close button in place of Restore after a restore with warnings',
      () => ({ notesImported: 1, vocabularyImported: 0, warnings: ['note 3: skipped'] }),
      'Close',
    ],
    [
      'the Restore button after a failed restore',
      () => {
        throw { code: 'IO', message: 'gone', transient: false };
      },
      'Restore',
    ],
  ])('gives the focus to %s', async (_, result, name) => {
    const gate = deferred<void>();
    fakeBackend().answer('backup_import', () => gate.promise.then(result));
    render(<RestoreDialog onClose={() => {}} summary={{ ...SUMMARY }} />);
    await pressBusy(screen.getByRole('button', { name: 'Restore' }), gate);
    const target = () =>
      screen
        .getAllByRole<HTMLButtonElement>('button', { name })
        .find((b) => b.closest('.modal__foot') && !b.disabled);
    await waitFor(() => expect(target()).toBeTruthy());
    expect(document.activeElement).toBe(target());
  });

  it('keeps Restore disabled in replace mode until acknowledged; a mode change unticks', () => {
    fakeBackend();
    render(<RestoreDialog onClose={() => {}} summary={{ ...SUMMARY }} />);
    expect(screen.getByText('This file contains 2 notes, 3 words and 1 tag.')).toBeTruthy();
    const restore = () => screen.getByRole<HTMLButtonElement>('button', { name: 'Restore' });
    expect(restore().disabled).toBe(false);
    fireEvent.click(screen.getByRole('radio', { name: 'Replace' }));
    expect(restore().disabled).toBe(true);
    fireEvent.click(screen.getByRole('checkbox'));
    expect(restore().disabled).toBe(false);
    fireEvent.click(screen.getByRole('radio', { name: 'Merge' }));
    fireEvent.click(screen.getByRole('radio', { name: 'Replace' }));
    expect(restore().disabled).toBe(true);
  });
});
