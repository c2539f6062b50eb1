import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { setTransport } from '../shell/bridge';
import { fakeBackend } from '../test/fakeBackend';
import { notesStore } from '../stores/notesStore';
import { initialUiFields, uiStore } from '../stores/uiStore';
import type { Note, NoteSummary } from './notesApi';
import { NoteList } from './NoteList';

const row = (id: string, fields: Partial<NoteSummary> = {}): NoteSummary => ({
  id,
  title: id,
  excerpt: '',
  wordCount: 0,
  isFavorite: false,
  isListening: false,
  createdAt: 1,
  updatedAt: 1,
  ...fields,
});
const asNote = (r: NoteSummary): Note => ({
  ...r,
  contentHtml: '',
  contentText: '',
  charCount: 0,
  audioPath: null,
});

// Rendering with debounce timers is slow on a busy machine.
vi.setConfig({ testTimeout: 20_000 });

let backend: ReturnType<typeof fakeBackend>;
let rows: NoteSummary[];

/** The queries of every list load so far. */
const loads = () => backend.calls.filter((c) => c.cmd === 'notes_list').map((c) => c.args.query);
const settle = () => act(() => vi.advanceTimersByTimeAsync(220));

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  notesStore.getState().reset();
  uiStore.setState({ ...initialUiFields, vocabTagIds: [] });
  backend = fakeBackend();
  rows = [row('a', { title: 'Apples', wordCount: 12, excerpt: 'red fruit' }), row('b')];
  // Every list load answers the current rows.
  const answerLists = (): void => backend.answer('notes_list', () => (answerLists(), rows));
  answerLists();
});
afterEach(() => {
  cleanup();
  setTransport(null);
  vi.useRealTimers();
});

async function renderList() {
  render(<NoteList />);
  await act(() => vi.advanceTimersByTimeAsync(0));
}

describe('searching and sorting', () => {
  it('loads once on appearing and once per settled search', async () => {
    await renderList();
    expect(loads()).toEqual([{ sort: 'recentlyModified' }]);
    const box = screen.getByRole('searchbox', { name: 'Search notes' });
    for (const text of ['a', 'ap', 'app']) {
      fireEvent.change(box, { target: { value: text } });
      await act(() => vi.advanceTimersByTimeAsync(100));
    }
    await settle();
    expect(loads()).toEqual([
      { sort: 'recentlyModified' },
      { sort: 'recentlyModified', query: 'app' },
    ]);

    fireEvent.change(box, { target: { value: '   ' } });
    await settle();
    fireEvent.change(box, { target: { value: ' app ' } });
    await settle();
    fireEvent.change(screen.getByRole('combobox', { name: 'Sort' }), {
      target: { value: 'title' },
    });
    await settle();
    fireEvent.change(box, { target: { value: '' } });
    await settle();
    expect(loads().slice(2)).toEqual([
      { sort: 'recentlyModified' },
      { sort: 'recentlyModified', query: 'app' },
      { sort: 'title', query: 'app' },
      { sort: 'title' },
    ]);
  });

  it('shows which empty state fits', async () => {
    rows = [];
    await renderList();
    expect(screen.getByText('No notes')).toBeTruthy();
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'zz' } });
    await settle();
    expect(screen.getByText('No notes match')).toBeTruthy();
    expect(screen.getByText('Try a shorter search.')).toBeTruthy();
  });
});

describe('rows', () => {
  it('shows the title, meta line and excerpt, marks the open note and opens on click', async () => {
    rows = [
      row('a', { title: 'Apples', wordCount: 12, excerpt: 'red fruit', isFavorite: true }),
      row('b', { title: '   ', isListening: true, wordCount: 1 }),
    ];
    notesStore.setState({ current: asNote(rows[0]) });
    await renderList();
    const [first, second] = screen.getAllByRole('listitem');
    expect(first.getAttribute('data-active')).toBe('true');
    expect(within(first).getByRole('button', { current: true })).toBeTruthy();
    expect(first.textContent).toContain('Apples');
    expect(first.textContent).toContain('\u00b7 12 words');
    expect(first.textContent).toContain('red fruit');
    expect(within(first).getByLabelText('Favourite')).toBeTruthy();
    expect(second.textContent).toContain('Untitled note');
    expect(second.textContent).toMatch(/\u00b7 1 word$/);
    expect(second.getAttribute('data-active')).toBe('false');

    backend.answer('notes_get', () => asNote(rows[1]));
    fireEvent.click(within(second).getAllByRole('button')[0]);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(notesStore.getState().current?.id).toBe('b');
    expect(uiStore.getState().view).toBe('editor');
  });
});

describe('a list longer than a page', () => {
  it('ends with Load more while pages come back full, which adds the next one', async () => {
    rows = Array.from({ length: 500 }, (_, i) => row(`n${i}`, { updatedAt: 1000 - i }));
    await renderList();
    // Found by class and text: role queries over a thousand buttons take seconds.
    const shown = () => [...document.querySelectorAll('.notelist__name')].map((e) => e.textContent);
    expect(shown()).toHaveLength(500);
    rows = [row('last', { updatedAt: 0 })];
    fireEvent.click(screen.getByText('Load more'));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(loads().at(-1)).toMatchObject({ sort: 'recentlyModified', after: { id: 'n499' } });
    expect(shown()).toHaveLength(501);
    expect(shown().at(-1)).toBe('last');
    expect(screen.queryByText('Load more')).toBeNull();
  });
});

describe('the action dialog', () => {
  async function openActions(name: string, rendered = false) {
    if (!rendered) await renderList();
    fireEvent.click(screen.getByRole('button', { name: `${name} \u2014 Edit` }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    return screen.getByRole('dialog');
  }

  it('is titled "Untitled note" for a blank title and focuses the rename field', async () => {
    rows = [row('a', { title: '  ' })];
    const dialog = await openActions('Untitled note');
    expect(within(dialog).getByRole('heading').textContent).toBe('Untitled note');
    expect(document.activeElement).toBe(within(dialog).getByLabelText('Rename'));
  });

  it.each([
    ['the same title with spaces around it', ' Apples ', null],
    ['a new title with trailing spaces', 'Pears  ', 'Pears  '],
    ['a pasted title over the limit', 'P\u{1F350}'.repeat(200), 'P\u{1F350}'.repeat(150)],
  ])('renaming to %s', async (_, typed, sent) => {
    backend.answer('notes_update', (args) => ({
      ...asNote(row('a')),
      ...(args.patch as object),
      updatedAt: 2,
    }));
    const dialog = await openActions('Apples');
    // The browser would count a maxLength in UTF-16 units and halve a title of emoji.
    expect(within(dialog).getByLabelText('Rename').hasAttribute('maxlength')).toBe(false);
    fireEvent.change(within(dialog).getByLabelText('Rename'), { target: { value: typed } });
    fireEvent.keyDown(within(dialog).getByLabelText('Rename'), { key: 'Enter' });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.queryByRole('dialog')).toBeNull();
    const updates = backend.calls.filter((c) => c.cmd === 'notes_update').map((c) => c.args);
    expect(updates).toEqual(sent === null ? [] : [{ id: 'a', patch: { title: sent } }]);
  });

  it.each([
    ['Add to favourites', 'notes_update', { id: 'a', patch: { isFavorite: true } }],
    ['Listening homework', 'notes_update', { id: 'a', patch: { isListening: true } }],
    ['Duplicate', 'notes_duplicate', { id: 'a' }],
  ])('"%s" runs and closes the dialog', async (label, command, args) => {
    backend.answer(command, () => asNote(row(command === 'notes_duplicate' ? 'copy' : 'a')));
    const dialog = await openActions('Apples');
    fireEvent.click(within(dialog).getByRole('button', { name: label }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(backend.calls.find((c) => c.cmd === command)?.args).toEqual(args);
  });

  it('deletes only after confirming; cancelling closes everything', async () => {
    let dialog = await openActions('Apples');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('Delete this note?')).toBeTruthy();
    expect(within(dialog).getByText('The note and its text are removed permanently.')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(backend.commands()).not.toContain('notes_delete');

    backend.answer('notes_delete', () => null);
    dialog = await openActions('Apples', true);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Delete' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(backend.calls.find((c) => c.cmd === 'notes_delete')?.args).toEqual({ id: 'a' });
    expect(screen.getAllByRole('listitem')).toHaveLength(1);
  });
});
