import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { errorTitle } from '../i18n';
import type { Note } from '../notes/notesApi';
import { setTransport } from '../shell/bridge';
import { notesStore } from '../stores/notesStore';
import { toastStore } from '../stores/toastStore';
import { initialUiFields, uiStore } from '../stores/uiStore';
import { deferred, fakeBackend } from '../test/fakeBackend';
import { NoteInfoPanel } from './NoteInfoPanel';

const note = (fields: Partial<Note> = {}): Note => ({
  id: 'n1',
  title: 'Trip to Samarkand',
  contentHtml: '<p></p>',
  contentText: '',
  wordCount: 0,
  charCount: 0,
  isFavorite: false,
  isListening: false,
  audioPath: null,
  createdAt: Date.now() - 3 * 3_600_000,
  updatedAt: Date.now() - 10 * 60_000,
  ...fields,
});

const word = (id: string, status: string, translation: string | null = null) => ({
  id,
  word: id,
  translation,
  status,
});

let backend: ReturnType<typeof fakeBackend>;
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

async function show(n: Note | null, words: () => unknown = () => []) {
  if (n) backend.answer('vocabulary_list', words);
  notesStore.setState({ current: n, liveWords: n?.wordCount ?? 0, liveChars: n?.charCount ?? 0 });
  render(<NoteInfoPanel />);
  await settle();
}

const toasts = () => toastStore.getState().toasts.map((t) => [t.tone, t.message, t.detail]);
const details = () =>
  Object.fromEntries(
    [...document.querySelectorAll('.note-info__detail')].map((d) => [
      d.querySelector('dt')!.textContent,
      d.querySelector('dd')!.textContent,
    ]),
  );

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  notesStore.getState().reset();
  uiStore.setState({ ...initialUiFields, panel: { kind: 'noteInfo' }, vocabTagIds: [] });
  toastStore.getState().clear();
  backend = fakeBackend();
});
afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('the panel', () => {
  it('says so when no note is open, and closes', async () => {
    await show(null);
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('\u2014');
    expect(screen.getByText('No note is open')).toBeTruthy();
    expect(screen.getByText('Open a note to see its details.')).toBeTruthy();
    expect(backend.calls).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(uiStore.getState().panel).toBeNull();
  });

  it('shows the live counts while the learner types, before any save', async () => {
    backend.answer('notes_save', () => new Promise(() => {}));
    await show(note({ wordCount: 3, charCount: 20 }));
    expect(details()).toMatchObject({
      words: '3',
      characters: '20',
      'Reading time': 'under a minute',
    });

    act(() => notesStore.getState().edit({ contentText: 'x' }, { words: 1234, chars: 56789 }));
    expect(details()).toMatchObject({
      words: '1,234',
      characters: '56,789',
      'Reading time': '6 min read',
      'Last edited': '10 min ago',
    });
    expect(backend.commands()).toEqual(['vocabulary_list']);
  });

  it.each([
    [0, 'empty'],
    [219, 'under a minute'],
    [220, '1 min read'],
    [330, '2 min read'],
  ])('reads %i words as %j', async (words, shown) => {
    await show(note({ wordCount: words }));
    expect(details()['Reading time']).toBe(shown);
  });

  it.each([
    [{ isListening: true, isFavorite: true }, ['Listening homework', 'Favourite']],
    [{ isListening: true }, ['Listening homework']],
    [{ isFavorite: true }, ['Favourite']],
    [{}, []],
  ])('flags %j with %j', async (flags, badges) => {
    await show(note(flags));
    const line = document.querySelector('.note-info__flags');
    expect(line ? [...line.children].map((b) => b.textContent) : []).toEqual(badges);
  });

  it('toggles the favourite and listening marks through the store', async () => {
    backend.answer('notes_update', ({ patch }) =>
      note({ ...(patch as Partial<Note>), updatedAt: Date.now() }),
    );
    backend.answer('notes_update', ({ patch }) =>
      note({ ...(patch as Partial<Note>), updatedAt: Date.now() + 1 }),
    );
    await show(note());
    fireEvent.click(screen.getByRole('button', { name: 'Add to favourites' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Listening homework' }));
    await settle();
    expect(backend.calls.filter((c) => c.cmd === 'notes_update').map((c) => c.args)).toEqual([
      { id: 'n1', patch: { isFavorite: true } },
      { id: 'n1', patch: { isListening: true } },
    ]);
  });
});

describe('words saved from the note', () => {
  it('lists them with their status and opens one in the word panel', async () => {
    await show(note(), () => [
      word('apple', 'new', 'olma'),
      word('pear', 'learning'),
      word('quince', 'difficult'),
      word('plum', 'learned', 'olxo\u02bbri'),
    ]);
    expect(backend.calls[0].args).toEqual({ filter: { sourceNoteId: 'n1' } });
    const rows = [...document.querySelectorAll('.note-info__word')].map((r) => [
      r.textContent,
      r.querySelector('.badge')!.className,
    ]);
    expect(rows).toEqual([
      ['appleolmaNew', 'badge badge--info'],
      ['pearLearning', 'badge badge--accent'],
      ['quinceDifficult', 'badge badge--warning'],
      ['plumolxo\u02bbriLearned', 'badge badge--success'],
    ]);
    fireEvent.click(screen.getByRole('button', { name: /quince/ }));
    expect(uiStore.getState().panel).toEqual({ kind: 'word', id: 'quince' });
  });

  it.each([
    ['none', () => []],
    ['a failed load', () => failure()],
  ])('shows the empty line after %s, without a toast', async (_, answer) => {
    await show(note(), answer);
    expect(screen.getByText('No words saved from this note yet.')).toBeTruthy();
    expect(toasts()).toEqual([]);
  });
});

function failure(): never {
  throw {
    code: 'IO',
    message: 'File operation failed: you do not have permission',
    transient: false,
  };
}

describe('export', () => {
  it.each([
    ['Trip to Samarkand', 'Markdown (.md)', 'Trip to Samarkand.md'],
    ['   ', 'Markdown (.md)', 'Untitled note.md'],
    ['/:*?"<>|', 'Markdown (.md)', '-.md'],
    ['a/b: c*?d|e', 'Plain text (.txt)', 'a-b- c-d-e.txt'],
    ['  Tabs\tand   spaces  ', 'Plain text (.txt)', 'Tabs and spaces.txt'],
    ['x'.repeat(100), 'Plain text (.txt)', `${'x'.repeat(60)}.txt`],
  ])('offers %j as %s under the name %j', async (title, button, name) => {
    backend.answer('plugin:dialog|save', () => null);
    await show(note({ title }));
    if (title.trim() === '')
      expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Untitled note');
    fireEvent.click(screen.getByRole('button', { name: button }));
    await settle();
    const dialog = backend.calls.find((c) => c.cmd === 'plugin:dialog|save')!;
    expect(dialog.args).toMatchObject({ title: 'Export…', defaultPath: name });
    expect(backend.commands()).not.toContain('notes_export_file');
  });

  it('saves pending edits first, writes the chosen path and names it in the toast', async () => {
    backend.answer('notes_save', ({ patch }) => ({
      note: note({ ...(patch as Partial<Note>), updatedAt: Date.now() }),
      wordsToday: 1,
      wordsAdded: 1,
    }));
    backend.answer('plugin:dialog|save', () => '/home/ada/trip.md');
    backend.answer('notes_export_file', () => ({
      path: '/home/ada/trip.md',
      format: 'markdown',
      bytes: 42,
    }));
    await show(note());
    act(() => notesStore.getState().edit({ contentHtml: '<p>new</p>' }));
    fireEvent.click(screen.getByRole('button', { name: 'Markdown (.md)' }));
    const button = screen.getByRole('button', { name: 'Markdown (.md)' }) as HTMLButtonElement;
    expect(button.getAttribute('aria-busy')).toBe('true');
    await settle();

    expect(backend.commands()).toEqual([
      'vocabulary_list',
      'notes_save',
      'plugin:dialog|save',
      'notes_export_file',
    ]);
    expect(backend.calls[3].args).toEqual({ id: 'n1', path: '/home/ada/trip.md' });
    expect(toasts()).toEqual([['success', 'Note exported', '/home/ada/trip.md']]);
    expect(button.getAttribute('aria-busy')).toBeNull();
  });

  it('reports a failed export as a file error and frees the button', async () => {
    backend.answer('plugin:dialog|save', () => '/root/trip.txt');
    backend.answer('notes_export_file', failure);
    await show(note());
    fireEvent.click(screen.getByRole('button', { name: 'Plain text (.txt)' }));
    await settle();
    expect(toasts().map((t) => t.slice(0, 2))).toEqual([
      ['error', errorTitle({ code: 'IO' }, 'file')],
    ]);
    const export_ = within(document.querySelector<HTMLElement>('.note-info__export')!);
    expect(export_.getAllByRole('button').map((b) => (b as HTMLButtonElement).disabled)).toEqual([
      false,
      false,
    ]);
  });

  describe('after a failed save', () => {
    const saved = ({ patch }: Record<string, unknown>) => ({
      note: note({ ...(patch as Partial<Note>), updatedAt: Date.now() }),
      wordsToday: 1,
      wordsAdded: 1,
    });
    const saveError = errorTitle({ code: 'IO' }, 'save');

    // The first save fails either before the click or while it is still sending at the click.
    let failSending: (() => void) | null = null;
    const failFirst = {
      'already failed': async () => {
        backend.answer('notes_save', failure);
        await act(() => notesStore.getState().flush());
      },
      'still sending': async () => {
        const first = deferred<unknown>();
        backend.answer('notes_save', () => first.promise);
        act(() => void notesStore.getState().flush());
        failSending = () => first.reject({ code: 'IO', message: 'disk full', transient: false });
      },
    };

    it.each(Object.entries(failFirst))(
      'exports nothing when the save %s fails again at the export',
      async (_, failSave) => {
        await show(note());
        act(() => notesStore.getState().edit({ contentHtml: '<p>first</p>' }));
        failSending = null;
        await failSave();
        act(() => notesStore.getState().edit({ title: 'Bukhara' }));
        backend.answer('notes_save', failure);
        backend.answer('plugin:dialog|save', () => '/home/ada/trip.md');
        backend.answer('notes_export_file', () => ({ path: '/home/ada/trip.md' }));

        fireEvent.click(screen.getByRole('button', { name: 'Markdown (.md)' }));
        if (failSending) act(failSending);
        await settle();

        expect(backend.commands()).not.toContain('plugin:dialog|save');
        expect(backend.commands()).not.toContain('notes_export_file');
        expect(toasts().length).toBeGreaterThan(0);
        expect(toasts().every((t) => t[0] === 'error' && t[1] === saveError)).toBe(true);
        expect(notesStore.getState()).toMatchObject({
          saveStatus: 'error',
          pending: { contentHtml: '<p>first</p>', title: 'Bukhara' },
        });
        const export_ = within(document.querySelector<HTMLElement>('.note-info__export')!);
        expect(
          export_.getAllByRole('button').map((b) => (b as HTMLButtonElement).disabled),
        ).toEqual([false, false]);
      },
    );

    it('exports once the save at the export goes through, under the new title', async () => {
      await show(note());
      act(() => notesStore.getState().edit({ contentHtml: '<p>first</p>' }));
      await failFirst['already failed']();
      act(() => notesStore.getState().edit({ title: 'Bukhara' }));
      backend.answer('notes_save', saved);
      backend.answer('plugin:dialog|save', () => '/home/ada/Bukhara.md');
      backend.answer('notes_export_file', () => ({
        path: '/home/ada/Bukhara.md',
        format: 'markdown',
        bytes: 42,
      }));

      fireEvent.click(screen.getByRole('button', { name: 'Markdown (.md)' }));
      await settle();

      const saves = backend.calls.filter((c) => c.cmd === 'notes_save').map((c) => c.args.patch);
      expect(saves).toEqual([
        { contentHtml: '<p>first</p>' },
        { contentHtml: '<p>first</p>', title: 'Bukhara' },
      ]);
      const dialog = backend.calls.find((c) => c.cmd === 'plugin:dialog|save')!;
      expect(dialog.args).toMatchObject({ defaultPath: 'Bukhara.md' });
      expect(backend.calls.at(-1)).toEqual({
        cmd: 'notes_export_file',
        args: { id: 'n1', path: '/home/ada/Bukhara.md' },
      });
      expect(toasts().map((t) => t.slice(0, 2))).toEqual([
        ['error', saveError],
        ['success', 'Note exported'],
      ]);
    });
  });
});
