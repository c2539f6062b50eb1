import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../shell/bridge';
import { deferred, fakeBackend } from '../test/fakeBackend';
import type { Note } from '../notes/notesApi';
import {
  CONTENT_IN_EDITOR,
  followDayChanges,
  installFlushOnLeave,
  notesStore,
  provideContent,
  type EditorContent,
} from './notesStore';
import { resetSettingsStoreForTests, settingsStore, defaultSettings } from './settingsStore';
import { toastStore } from './toastStore';

const note = (id: string, fields: Partial<Note> = {}): Note => ({
  id,
  title: id,
  contentHtml: '<p></p>',
  contentText: '',
  wordCount: 0,
  charCount: 0,
  isFavorite: false,
  isListening: false,
  audioPath: null,
  createdAt: 1,
  updatedAt: 1,
  ...fields,
});
const row = (n: Note) => ({
  id: n.id,
  title: n.title,
  excerpt: '',
  wordCount: n.wordCount,
  isFavorite: n.isFavorite,
  isListening: n.isListening,
  createdAt: n.createdAt,
  updatedAt: n.updatedAt,
});
const failure = (code = 'DATABASE') => {
  throw { code, message: 'disk full', transient: false };
};
/** Echoes the patch into the note, as the back end stores it. */
const saved =
  (updatedAt = 2, wordsToday = 0) =>
  (args: Record<string, unknown>) => ({
    note: note(args.id as string, { ...(args.patch as Partial<Note>), updatedAt }),
    wordsToday,
    wordsAdded: 0,
  });

const store = () => notesStore.getState();
const saves = (backend: ReturnType<typeof fakeBackend>) =>
  backend.calls.filter((c) => c.cmd === 'notes_save').map((c) => c.args);

/** Opens `n` through the store with a fake answer. */
async function openNote(backend: ReturnType<typeof fakeBackend>, n: Note) {
  backend.answer('notes_get', () => n);
  await store().open(n.id);
}

let backend: ReturnType<typeof fakeBackend>;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetSettingsStoreForTests();
  store().reset();
  toastStore.getState().clear();
  backend = fakeBackend();
});
afterEach(() => {
  store().reset();
  setTransport(null);
  vi.useRealTimers();
});

describe('autosave', () => {
  it('coalesces edits into one save with the last value of each key after the interval', async () => {
    settingsStore.setState({ settings: { ...defaultSettings, autosaveIntervalMs: 2000 } });
    notesStore.setState({ notes: [row(note('b')), row(note('a'))] });
    await openNote(backend, note('a', { wordCount: 4, charCount: 20 }));
    expect(store()).toMatchObject({ liveWords: 4, liveChars: 20, saveStatus: 'idle' });
    backend.answer('notes_save', saved(5, 12));

    store().edit({ contentHtml: '<p>x</p>', contentText: 'x' }, { words: 1, chars: 1 });
    await vi.advanceTimersByTimeAsync(1500);
    store().edit({ title: 'T' });
    store().edit({ contentHtml: '<p>xy</p>', contentText: 'xy' }, { words: 1, chars: 2 });
    expect(store()).toMatchObject({ saveStatus: 'pending', liveWords: 1, liveChars: 2 });
    await vi.advanceTimersByTimeAsync(1999);
    expect(saves(backend)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);

    expect(saves(backend)).toEqual([
      {
        id: 'a',
        patch: { contentHtml: '<p>xy</p>', contentText: 'xy', title: 'T' },
        day: expect.stringMatching(/^\d{4}-\d{2}-\d{2}$/),
        baseUpdatedAt: 1,
      },
    ]);
    expect(store()).toMatchObject({ saveStatus: 'saved', pending: {}, wordsToday: 12 });
    expect(store().current?.title).toBe('T');
    expect(store().lastSavedAt).toEqual(expect.any(Number));
    // The saved row is updated where it stands; only the next list load re-sorts.
    expect(store().notes.map((r) => [r.id, r.title])).toEqual([
      ['b', 'b'],
      ['a', 'T'],
    ]);
  });

  it('keeps an edit made during a save pending and sends it by its own timer', async () => {
    await openNote(backend, note('a'));
    const first = deferred<unknown>();
    backend.answer('notes_save', () => first.promise, saved(3));

    store().edit({ title: 'one' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(store().saveStatus).toBe('saving');
    store().edit({ title: 'two' });
    first.resolve(saved(2)({ id: 'a', patch: { title: 'one' } }));
    await vi.advanceTimersByTimeAsync(0);
    expect(store()).toMatchObject({ saveStatus: 'pending', pending: { title: 'two' } });

    await vi.advanceTimersByTimeAsync(1000);
    expect(saves(backend).map((a) => a.patch)).toEqual([{ title: 'one' }, { title: 'two' }]);
    expect(store()).toMatchObject({ saveStatus: 'saved', current: { title: 'two' } });
  });

  it('a second flush waits for the save in flight, then sends what came meanwhile', async () => {
    await openNote(backend, note('a'));
    const first = deferred<unknown>();
    backend.answer('notes_save', () => first.promise, saved(3));
    store().edit({ title: 'one' });
    const flushing = store().flush();
    store().edit({ title: 'two' });
    const second = store().flush();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves(backend)).toHaveLength(1);
    first.resolve(saved(2)({ id: 'a', patch: { title: 'one' } }));
    await Promise.all([flushing, second]);
    expect(saves(backend).map((a) => a.patch)).toEqual([{ title: 'one' }, { title: 'two' }]);
  });

  it('merges a failed patch under later edits and sends both with the next save', async () => {
    await openNote(backend, note('a'));
    backend.answer('notes_save', () => failure(), saved(3));
    store().edit({ contentHtml: '<p>lost?</p>', contentText: 'lost?', title: 'old' });
    await store().flush();
    expect(store()).toMatchObject({ saveStatus: 'error' });
    const toast = toastStore.getState().toasts.at(-1);
    expect(toast).toMatchObject({ tone: 'error' });

    store().edit({ title: 'new' });
    expect(store().saveStatus).toBe('pending');
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves(backend)[1].patch).toEqual({
      contentHtml: '<p>lost?</p>',
      contentText: 'lost?',
      title: 'new',
    });
    expect(store().saveStatus).toBe('saved');
  });

  it('offers a retry for an internal failure that flushes again', async () => {
    await openNote(backend, note('a'));
    backend.answer('notes_save', () => failure('INTERNAL'), saved(3));
    store().edit({ title: 'x' });
    await store().flush();
    const action = toastStore.getState().toasts.at(-1)?.action;
    expect(action).toBeDefined();
    action!.run();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves(backend)).toHaveLength(2);
    expect(store().saveStatus).toBe('saved');
  });

  it('does nothing without an open note', async () => {
    store().edit({ title: 'x' });
    await store().flush();
    await vi.advanceTimersByTimeAsync(5000);
    expect(backend.calls).toEqual([]);
    expect(store()).toMatchObject({ pending: {}, saveStatus: 'idle' });
  });

  it('drops an edit made for a note that is no longer open', async () => {
    await openNote(backend, note('a'));
    store().edit({ title: 'late' }, undefined, 'b');
    expect(store().pending).toEqual({});
    store().edit({ title: 'mine' }, undefined, 'a');
    expect(store().pending).toEqual({ title: 'mine' });
  });
});

describe('opening and creating', () => {
  it('does not flush or reload the note that is already open', async () => {
    await openNote(backend, note('a'));
    store().edit({ title: 'x' });
    await store().open('a');
    expect(backend.commands()).toEqual(['notes_get']);
    expect(store().pending).toEqual({ title: 'x' });
  });

  it('lets a click back on the open note cancel an open of another note still waiting', async () => {
    await openNote(backend, note('a'));
    const slowSave = deferred<unknown>();
    backend.answer('notes_save', () => slowSave.promise);
    backend.answer('notes_get', () => note('b'));
    store().edit({ title: 'typed' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(store().saveStatus).toBe('saving');

    const toB = store().open('b');
    await store().open('a');
    slowSave.resolve(saved(3)({ id: 'a', patch: { title: 'typed' } }));
    await toB;

    expect(backend.commands()).toEqual(['notes_get', 'notes_save']);
    expect(store()).toMatchObject({ current: { id: 'a', title: 'typed' }, saveStatus: 'saved' });
  });

  it('saves pending edits before opening another note, and keeps the note when that fails', async () => {
    await openNote(backend, note('a'));
    backend.answer('notes_save', () => failure());
    store().edit({ title: 'unsaved' });
    await store().open('b');
    // The edits are neither lost nor carried into the other note.
    expect(backend.commands()).toEqual(['notes_get', 'notes_save']);
    expect(store()).toMatchObject({
      current: { id: 'a' },
      pending: { title: 'unsaved' },
      saveStatus: 'error',
    });

    backend.answer('notes_save', saved(3));
    await openNote(backend, note('b', { wordCount: 7, charCount: 30 }));
    expect(saves(backend).map((a) => a.id)).toEqual(['a', 'a']);
    expect(store()).toMatchObject({
      current: { id: 'b' },
      pending: {},
      saveStatus: 'idle',
      liveWords: 7,
      liveChars: 30,
    });
  });

  it.each([
    ['fails', 'DATABASE', ['a', 'gone']],
    // Deleted in another window: its row goes, so it is not clicked again and again.
    ['is gone', 'NOT_FOUND', ['a']],
  ])('keeps the previous note open when loading another %s', async (_, code, rows) => {
    backend.answer('notes_list', () => [row(note('a')), row(note('gone'))]);
    await store().refresh();
    await openNote(backend, note('a'));
    backend.answer('notes_get', () => failure(code));
    await store().open('gone');
    expect(store().current?.id).toBe('a');
    expect(toastStore.getState().toasts).toHaveLength(1);
    expect(store().notes.map((r) => r.id)).toEqual(rows);
  });

  it('creates after saving pending edits and lists the new row first whatever the sort', async () => {
    backend.answer('notes_list', () => [row(note('b')), row(note('a'))]);
    await store().setListQuery({ sort: 'title' });
    await openNote(backend, note('a'));
    store().edit({ title: 'A!' });
    backend.answer('notes_save', saved(3));
    backend.answer('notes_create', () => note('new', { title: 'Listen', isListening: true }));

    const created = await store().create({ listening: true, title: 'Listen' });

    expect(backend.commands().slice(-2)).toEqual(['notes_save', 'notes_create']);
    expect(backend.calls.at(-1)?.args).toEqual({
      input: { title: 'Listen', isListening: true, contentHtml: '<p></p>' },
    });
    expect(created?.id).toBe('new');
    expect(store().notes.map((r) => r.id)).toEqual(['new', 'b', 'a']);
    expect(store()).toMatchObject({
      current: { id: 'new' },
      saveStatus: 'idle',
      pending: {},
      liveWords: 0,
    });
  });

  it('answers null and reports a failed create', async () => {
    backend.answer('notes_create', () => failure('VALIDATION'));
    expect(await store().create()).toBeNull();
    expect(backend.calls[0].args).toEqual({
      input: { title: '', isListening: false, contentHtml: '<p></p>' },
    });
    expect(store().current).toBeNull();
    expect(toastStore.getState().toasts).toHaveLength(1);
  });
});

describe('deleting', () => {
  it('drops the pending edits of the open note and sends no save', async () => {
    backend.answer('notes_list', () => [row(note('a')), row(note('b'))]);
    await store().refresh();
    await openNote(backend, note('a'));
    store().edit({ contentHtml: '<p>draft</p>' });
    backend.answer('notes_delete', () => null);
    await store().remove('a');
    await vi.advanceTimersByTimeAsync(5000);
    expect(backend.commands()).not.toContain('notes_save');
    expect(store()).toMatchObject({
      current: null,
      pending: {},
      saveStatus: 'idle',
      liveWords: 0,
    });
    expect(store().notes.map((r) => r.id)).toEqual(['b']);
  });

  it('never puts a failed save of a deleted note into the note opened next', async () => {
    await openNote(backend, note('a'));
    const inFlight = deferred<unknown>();
    backend.answer('notes_save', () => inFlight.promise);
    store().edit({ contentHtml: '<p>text of a</p>' });
    const flushing = store().flush();
    backend.answer('notes_delete', () => null);
    await store().remove('a');
    const opening = openNote(backend, note('b'));
    inFlight.reject({ code: 'NOT_FOUND', message: 'That note', transient: false });
    await Promise.all([flushing, opening]);
    expect(store()).toMatchObject({ current: { id: 'b' }, pending: {}, saveStatus: 'idle' });
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves(backend).map((a) => a.id)).toEqual(['a']);
    expect(toastStore.getState().toasts).toEqual([]);
  });

  it('takes a note deleted in another window as deleted, without a save or a failure', async () => {
    backend.answer('notes_list', () => [row(note('a')), row(note('b'))]);
    await store().refresh();
    await openNote(backend, note('a'));
    store().edit({ title: 'typed' });
    backend.answer('notes_delete', () => failure('NOT_FOUND'));
    await store().remove('a');
    await vi.advanceTimersByTimeAsync(5000);
    expect(backend.commands()).not.toContain('notes_save');
    expect(store()).toMatchObject({ current: null, pending: {}, saveStatus: 'idle' });
    expect(store().notes.map((r) => r.id)).toEqual(['b']);
    expect(toastStore.getState().toasts).toEqual([]);
  });

  it('keeps everything when the delete fails, and saves the edits later', async () => {
    backend.answer('notes_list', () => [row(note('a'))]);
    await store().refresh();
    await openNote(backend, note('a'));
    store().edit({ title: 'kept' });
    backend.answer('notes_delete', () => failure());
    backend.answer('notes_save', saved(3));
    await store().remove('a');
    expect(store()).toMatchObject({ current: { id: 'a' }, pending: { title: 'kept' } });
    expect(store().notes).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves(backend)).toHaveLength(1);
  });
});

describe('a note deleted elsewhere', () => {
  const gone = () => failure('NOT_FOUND');
  const diary = () =>
    note('diary', {
      title: 'Diary',
      contentHtml: '<p>Start.</p>',
      contentText: 'Start.',
      isListening: true,
    });
  /** Answers a create with a note made from its input, as the back end stores it. */
  const created =
    (id: string) =>
    (args: Record<string, unknown>): Note =>
      note(id, { ...(args.input as Partial<Note>), updatedAt: 5 });

  beforeEach(async () => {
    backend.answer('notes_list', () => [row(note('other')), row(diary())]);
    await store().refresh();
    await openNote(backend, diary());
  });

  it('keeps the typing, and the stored title and body it did not change, as a new open note', async () => {
    // The editor hands over the body only when a save reads it.
    let typed: { contentHtml: string; contentText: string } | null = {
      contentHtml: '<p>Start. More.</p>',
      contentText: 'Start. More.',
    };
    const stop = provideContent('diary', () => {
      const taken = typed;
      typed = null;
      return taken;
    });
    backend.answer('notes_save', gone);
    backend.answer('notes_create', created('copy'));
    store().edit(CONTENT_IN_EDITOR, { words: 2, chars: 12 }, 'diary');
    await vi.advanceTimersByTimeAsync(1000);
    stop();

    expect(backend.calls.at(-1)).toEqual({
      cmd: 'notes_create',
      args: {
        input: {
          title: 'Diary',
          contentHtml: '<p>Start. More.</p>',
          contentText: 'Start. More.',
          isListening: true,
        },
      },
    });
    expect(store()).toMatchObject({
      current: { id: 'copy', contentHtml: '<p>Start. More.</p>' },
      pending: {},
      sending: {},
      saveStatus: 'saved',
      liveWords: 2,
    });
    expect(store().notes.map((r) => r.id)).toEqual(['copy', 'other']);
    expect(toastStore.getState().toasts.map((x) => [x.tone, x.message, x.detail])).toEqual([
      ['error', 'That item no longer exists.', undefined],
      ['success', 'Saved', 'Diary'],
    ]);

    // The editor is free again, and the old note never comes back with a late list answer.
    await openNote(backend, note('other'));
    expect(store().current?.id).toBe('other');
    backend.answer('notes_list', () => [row(note('copy')), row(note('other')), row(diary())]);
    await store().refresh();
    expect(store().notes.map((r) => r.id)).toEqual(['copy', 'other']);
  });

  it('takes a renamed title with the stored body, and sends typing made meanwhile to the new note', async () => {
    const creating = deferred<unknown>();
    backend.answer('notes_save', gone, saved(6));
    backend.answer('notes_create', () => creating.promise);
    store().edit({ title: 'Renamed' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(store()).toMatchObject({ current: { id: 'diary' }, saveStatus: 'saving' });
    expect(backend.calls.at(-1)?.args).toEqual({
      input: {
        title: 'Renamed',
        contentHtml: '<p>Start.</p>',
        contentText: 'Start.',
        isListening: true,
      },
    });

    store().edit({ contentHtml: '<p>Later.</p>', contentText: 'Later.' }, undefined, 'diary');
    creating.resolve(
      created('copy')((backend.calls.at(-1) as { args: Record<string, unknown> }).args),
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(store()).toMatchObject({
      current: { id: 'copy', title: 'Renamed' },
      saveStatus: 'pending',
    });
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves(backend).map((a) => [a.id, a.patch])).toEqual([
      ['diary', { title: 'Renamed' }],
      ['copy', { contentHtml: '<p>Later.</p>', contentText: 'Later.' }],
    ]);
    expect(store().saveStatus).toBe('saved');
  });

  it('holds the text while the new note cannot be made, and makes it on the next try', async () => {
    const down = () => failure('DATABASE');
    backend.answer('notes_save', gone, gone, gone);
    backend.answer('notes_create', down, down, created('copy'));
    store().edit({ contentHtml: '<p>Precious.</p>', contentText: 'Precious.' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(store()).toMatchObject({
      current: { id: 'diary' },
      pending: { contentHtml: '<p>Precious.</p>' },
      saveStatus: 'error',
    });
    // Opening another note would drop the text, so it waits.
    await store().open('other');
    expect(backend.commands().filter((c) => c === 'notes_get')).toHaveLength(1);
    expect(store()).toMatchObject({ current: { id: 'diary' }, saveStatus: 'error' });
    expect(store().notes.map((r) => r.id)).toEqual(['other', 'diary']);

    backend.answer('notes_get', () => note('other'));
    await store().open('other');
    expect(backend.calls.filter((c) => c.cmd === 'notes_create').at(-1)?.args).toMatchObject({
      input: { contentHtml: '<p>Precious.</p>' },
    });
    expect(store()).toMatchObject({ current: { id: 'other' }, pending: {}, saveStatus: 'idle' });
    expect(store().notes.map((r) => r.id)).toEqual(['copy', 'other']);
  });
});

describe('a note saved in another window', () => {
  const diary = (fields: Partial<Note> = {}) =>
    note('diary', {
      title: 'Diary',
      contentHtml: '<p>Start.</p>',
      contentText: 'Start.',
      updatedAt: 10,
      ...fields,
    });
  /** The note as the other window left it. */
  const theirs = diary({
    contentHtml: '<p>Start. Theirs.</p>',
    contentText: 'Start. Theirs.',
    wordCount: 2,
    updatedAt: 20,
  });
  const stale = (stored: Note) => () => ({
    note: stored,
    wordsToday: 4,
    wordsAdded: 0,
    stale: true,
  });
  const created =
    (id: string) =>
    (args: Record<string, unknown>): Note =>
      note(id, { ...(args.input as Partial<Note>), updatedAt: 30 });
  const mine = { contentHtml: '<p>Start. Mine.</p>', contentText: 'Start. Mine.' };

  beforeEach(async () => {
    backend.answer('notes_list', () => [row(note('other')), row(diary())]);
    await store().refresh();
    await openNote(backend, diary());
  });

  it('names the copy each save was made on, one call per save', async () => {
    backend.answer('notes_save', saved(11), saved(12));
    store().edit({ title: 'One' });
    await store().flush();
    store().edit({ title: 'Two' });
    await store().flush();
    expect(backend.commands()).toEqual(['notes_list', 'notes_get', 'notes_save', 'notes_save']);
    expect(saves(backend).map((a) => a.baseUpdatedAt)).toEqual([10, 11]);
  });

  it('keeps the typing as a new note and shows the stored text, when that text changed', async () => {
    backend.answer('notes_save', stale(theirs));
    backend.answer('notes_create', created('mine'));
    const reloads = store().reloads;
    store().edit(mine, { words: 2, chars: 12 }, 'diary');
    await vi.advanceTimersByTimeAsync(1000);

    expect(backend.commands().slice(2)).toEqual(['notes_save', 'notes_create']);
    expect(backend.calls.at(-1)?.args).toEqual({
      input: { title: 'Diary', ...mine, isListening: false },
    });
    expect(store()).toMatchObject({
      current: theirs,
      pending: {},
      sending: {},
      saveStatus: 'idle',
      liveWords: 2,
      wordsToday: 4,
    });
    expect(store().reloads).toBe(reloads + 1);
    expect(store().notes.map((r) => [r.id, r.updatedAt])).toEqual([
      ['mine', 30],
      ['other', 1],
      ['diary', 20],
    ]);
    expect(toastStore.getState().toasts.map((x) => [x.tone, x.message, x.detail])).toEqual([
      [
        'info',
        'This note was changed in another window. Your version is kept as a new note.',
        'Diary',
      ],
    ]);
    // The next edit goes on from the stored version.
    backend.answer('notes_save', saved(21));
    store().edit({ title: 'Later' });
    await store().flush();
    expect(saves(backend).at(-1)).toMatchObject({ id: 'diary', baseUpdatedAt: 20 });
  });

  it('saves again over a change that left the edited fields alone', async () => {
    const flagged = diary({ isFavorite: true, updatedAt: 20 });
    backend.answer('notes_save', stale(flagged), saved(21));
    store().edit(mine, undefined, 'diary');
    await store().flush();
    expect(saves(backend).map((a) => [a.patch, a.baseUpdatedAt])).toEqual([
      [mine, 10],
      [mine, 20],
    ]);
    expect(backend.commands()).not.toContain('notes_create');
    expect(store()).toMatchObject({ current: { id: 'diary', ...mine }, saveStatus: 'saved' });
    expect(toastStore.getState().toasts).toEqual([]);
  });

  it('treats a title renamed elsewhere as a change only for a save that renames too', async () => {
    const renamed = diary({ title: 'Journal', updatedAt: 20 });
    backend.answer('notes_save', stale(renamed), saved(21));
    store().edit(mine, undefined, 'diary');
    await store().flush();
    expect(backend.commands()).not.toContain('notes_create');

    backend.answer('notes_save', stale(diary({ title: 'Log', updatedAt: 22 })));
    backend.answer('notes_create', created('mine'));
    store().edit({ title: 'Diary 2' });
    await store().flush();
    expect(backend.calls.at(-1)).toMatchObject({
      cmd: 'notes_create',
      args: { input: { title: 'Diary 2' } },
    });
    expect(store().current).toMatchObject({ id: 'diary', title: 'Log' });
  });

  it('opens the new note when typing went on while it was made, and saves that typing there', async () => {
    const creating = deferred<Note>();
    backend.answer('notes_save', stale(theirs), saved(31));
    backend.answer('notes_create', () => creating.promise);
    store().edit(mine, undefined, 'diary');
    const flushed = store().flush();
    await vi.advanceTimersByTimeAsync(0);
    store().edit({ contentHtml: '<p>Start. Mine. More.</p>', contentText: 'Start. Mine. More.' });
    creating.resolve(created('mine')({ input: { title: 'Diary', ...mine } }));
    await flushed;
    expect(store()).toMatchObject({ current: { id: 'mine' }, saveStatus: 'pending' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves(backend).at(-1)).toMatchObject({
      id: 'mine',
      patch: { contentText: 'Start. Mine. More.' },
      baseUpdatedAt: 30,
    });
    expect(store().notes.map((r) => r.id)).toEqual(['mine', 'other', 'diary']);
  });

  /** The note's own actions, each answered as the back end stores it at `updatedAt`. */
  const actions: Array<[string, string, (stored: Note) => Note, () => Promise<void>]> = [
    [
      'a favourite toggle',
      'notes_update',
      (n) => ({ ...n, isFavorite: true }),
      () => store().toggleFavorite('diary'),
    ],
    [
      'a listening change',
      'notes_update',
      (n) => ({ ...n, isListening: true }),
      () => store().setListening('diary', true),
    ],
    [
      'an audio change',
      'notes_set_audio_path',
      (n) => ({ ...n, audioPath: '/a.mp3' }),
      () => store().setAudio('diary', '/a.mp3'),
    ],
  ];

  describe('a rebased save or an action that brings their body', () => {
    /** Makes the note's title change wait for the rebased save, answered with their body. */
    const renameOverTheirs = async () => {
      backend.answer('notes_save', stale(theirs), (args) => ({
        note: { ...theirs, title: (args.patch as Note).title, updatedAt: 21 },
        wordsToday: 4,
        wordsAdded: 0,
      }));
      store().edit({ title: 'Renamed' });
      return store().flush();
    };
    const throughActions = actions.map(([name, cmd, change, run]) => {
      const bring = async () => {
        backend.answer(cmd, () => ({ ...change(theirs), updatedAt: 21 }));
        await run();
      };
      return [name, bring] as const;
    });
    const ways: Array<readonly [string, () => Promise<void>]> = [
      ['a rebased rename', renameOverTheirs],
      ...throughActions,
    ];

    it.each(ways)('shows their body afresh after %s, and goes on from it', async (_, bring) => {
      const reloads = store().reloads;
      await bring();
      expect(store()).toMatchObject({
        current: { contentText: 'Start. Theirs.', updatedAt: 21 },
        liveWords: 2,
      });
      expect(store().reloads).toBe(reloads + 1);
      backend.answer('notes_save', saved(22));
      store().edit({ contentHtml: '<p>Start. Theirs. Mine.</p>', contentText: 'x' });
      await store().flush();
      expect(saves(backend).at(-1)).toMatchObject({ baseUpdatedAt: 21 });
    });

    it.each(ways)('keeps typing made on the old body as a new note after %s', async (_, bring) => {
      const reloads = store().reloads;
      const bringing = bring();
      store().edit(mine, undefined, 'diary');
      await bringing;
      expect(store().reloads).toBe(reloads);
      // The typing's save is made on the body it was typed over, so the back end refuses it.
      backend.answer('notes_save', stale({ ...theirs, updatedAt: 21 }));
      backend.answer('notes_create', created('mine'));
      await store().flush();
      expect(saves(backend).at(-1)).toMatchObject({
        patch: mine,
        baseUpdatedAt: 10,
      });
      expect(backend.calls.at(-1)).toMatchObject({
        cmd: 'notes_create',
        args: { input: mine },
      });
      expect(store().current).toMatchObject({ id: 'diary', contentText: 'Start. Theirs.' });
    });
  });

  it.each([
    ...actions.map(([name, cmd, change, run]) => {
      const act = async () => {
        backend.answer(cmd, () => ({ ...change(diary()), updatedAt: 11 }));
        await run();
      };
      return [name, act] as const;
    }),
    [
      'a rename',
      async () => {
        backend.answer('notes_save', saved(11));
        await store().rename('diary', 'Journal');
      },
    ] as const,
  ])('goes on from its own %s without a conflict', async (_, act) => {
    await act();
    const reloads = store().reloads;
    backend.answer('notes_save', saved(12));
    store().edit(mine, undefined, 'diary');
    await store().flush();
    expect(saves(backend).at(-1)).toMatchObject({ patch: mine, baseUpdatedAt: 11 });
    expect(store()).toMatchObject({ current: { ...mine, updatedAt: 12 }, saveStatus: 'saved' });
    expect(store().reloads).toBe(reloads);
    expect(backend.commands()).not.toContain('notes_create');
  });

  it('takes a favourite answer that already holds its own body in flight as no conflict', async () => {
    const saving = deferred<unknown>();
    backend.answer('notes_save', () => saving.promise);
    store().edit(mine, undefined, 'diary');
    const flushed = store().flush();
    // The back end stored the body first, then the star; the star's answer comes back first.
    backend.answer('notes_update', () => diary({ ...mine, isFavorite: true, updatedAt: 12 }));
    await store().toggleFavorite('diary');
    saving.resolve(saved(11)({ id: 'diary', patch: mine }));
    await flushed;
    const more = { contentHtml: '<p>Start. Mine. More.</p>', contentText: 'Start. Mine. More.' };
    backend.answer(
      'notes_save',
      stale(diary({ ...mine, isFavorite: true, updatedAt: 12 })),
      saved(13),
    );
    store().edit(more, undefined, 'diary');
    await store().flush();
    expect(saves(backend).map((a) => a.baseUpdatedAt)).toEqual([10, 11, 12]);
    expect(store()).toMatchObject({ current: { ...more, updatedAt: 13 }, saveStatus: 'saved' });
    expect(backend.commands()).not.toContain('notes_create');
  });

  it('holds the typing when the new note cannot be made', async () => {
    backend.answer('notes_save', stale(theirs));
    backend.answer('notes_create', () => failure('DATABASE'));
    store().edit(mine, undefined, 'diary');
    await store().flush();
    expect(store()).toMatchObject({
      current: { id: 'diary', updatedAt: 10 },
      pending: mine,
      saveStatus: 'error',
    });
  });
});

describe('the list a page at a time', () => {
  /** Rows n<from> to n<to - 1>, each one a minute older than the one before. */
  const rows = (from: number, to: number) =>
    Array.from({ length: to - from }, (_, i) =>
      row(note(`n${from + i}`, { createdAt: 1, updatedAt: 1e9 - (from + i) * 60_000 })),
    );
  const ids = () => store().notes.map((r) => r.id);
  const listArgs = () => backend.calls.filter((c) => c.cmd === 'notes_list').map((c) => c.args);

  it('goes on after the last row answered, with the same query, until a page comes back short', async () => {
    backend.answer(
      'notes_list',
      () => rows(0, 500),
      () => rows(500, 1000),
      () => rows(1000, 1001),
    );
    await store().setListQuery({ sort: 'title', query: 'n' });
    expect(store()).toMatchObject({ listMore: true, listLoading: false });
    await store().loadMore();
    await store().loadMore();
    expect(ids()).toEqual(rows(0, 1001).map((r) => r.id));
    expect(store()).toMatchObject({ listMore: false, listLoading: false });
    await store().loadMore();

    const cursor = (n: number) => {
      const { id, title, createdAt, updatedAt } = rows(n, n + 1)[0];
      return { id, title, createdAt, updatedAt };
    };
    expect(listArgs()).toEqual([
      { query: { sort: 'title', query: 'n' } },
      { query: { sort: 'title', query: 'n', after: cursor(499) } },
      { query: { sort: 'title', query: 'n', after: cursor(999) } },
    ]);
  });

  it('offers no more after a short first page or an empty one', async () => {
    backend.answer(
      'notes_list',
      () => rows(0, 499),
      () => [],
    );
    await store().refresh();
    expect(store().listMore).toBe(false);
    await store().refresh();
    expect(store().listMore).toBe(false);
    await store().loadMore();
    expect(listArgs()).toHaveLength(2);
  });

  it('follows a row deleted since, and shows a row once when a create put it in already', async () => {
    backend.answer('notes_list', () => rows(0, 500));
    await store().refresh();
    backend.answer('notes_delete', () => null);
    await store().remove('n499');
    backend.answer('notes_create', () => note('n500'));
    await store().create();
    backend.answer('notes_list', () => rows(500, 502));
    await store().loadMore();
    expect(listArgs()[1]).toMatchObject({ query: { after: { id: 'n499' } } });
    expect(ids()).toEqual(['n500', ...rows(0, 499).map((r) => r.id), 'n501']);
  });

  it('drops a page when the list is loaded again meanwhile, and waits for a load in flight', async () => {
    backend.answer('notes_list', () => rows(0, 500));
    await store().refresh();
    const slow = deferred<unknown>();
    backend.answer(
      'notes_list',
      () => slow.promise,
      () => [row(note('fresh'))],
    );
    const paging = store().loadMore();
    // A second press while the page is on its way sends nothing.
    await store().loadMore();
    await store().setListQuery({ sort: 'recentlyCreated' });
    slow.resolve(rows(500, 1000));
    await paging;
    expect(ids()).toEqual(['fresh']);
    expect(store()).toMatchObject({ listMore: false, listLoading: false });
    expect(listArgs()).toHaveLength(3);
  });
});

describe('answers out of order', () => {
  it('drops a slow list answer that arrives after a newer one', async () => {
    const slow = deferred<unknown>();
    backend.answer(
      'notes_list',
      () => slow.promise,
      () => [row(note('new'))],
    );
    const first = store().setListQuery({ sort: 'recentlyModified', query: 'ol' });
    const second = store().setListQuery({ sort: 'recentlyModified', query: 'old' });
    await second;
    expect(store().listLoading).toBe(false);
    slow.resolve([row(note('stale'))]);
    await first;
    expect(store().notes.map((r) => r.id)).toEqual(['new']);
    expect(store().listLoading).toBe(false);
    expect(backend.calls.map((c) => c.args)).toEqual([
      { query: { sort: 'recentlyModified', query: 'ol' } },
      { query: { sort: 'recentlyModified', query: 'old' } },
    ]);
  });

  it('drops a slow note answer when another note was opened meanwhile', async () => {
    const slow = deferred<unknown>();
    backend.answer(
      'notes_get',
      () => slow.promise,
      () => note('b'),
    );
    const first = store().open('a');
    await vi.waitFor(() => expect(backend.commands()).toEqual(['notes_get']));
    await store().open('b');
    slow.resolve(note('a'));
    await first;
    expect(store().current?.id).toBe('b');
  });

  it('keeps a row created while a list load was on its way', async () => {
    const slow = deferred<unknown>();
    backend.answer('notes_list', () => slow.promise);
    backend.answer('notes_create', () => note('fresh'));
    const loading = store().refresh();
    await store().create();
    slow.resolve([row(note('x'))]);
    await loading;
    expect(store().notes.map((r) => r.id)).toEqual(['fresh', 'x']);
  });

  it('does not let an older update answer replace a newer saved note or revive a deleted row', async () => {
    backend.answer('notes_list', () => [row(note('a')), row(note('b'))]);
    await store().refresh();
    await openNote(backend, note('a'));
    const favourite = deferred<unknown>();
    backend.answer('notes_update', () => favourite.promise);
    const toggling = store().toggleFavorite('a');
    backend.answer('notes_save', saved(9));
    store().edit({ title: 'newest' });
    await store().flush();
    favourite.resolve(note('a', { title: 'older', isFavorite: true, updatedAt: 5 }));
    await toggling;
    expect(store().current).toMatchObject({ title: 'newest', updatedAt: 9 });
    expect(store().notes[0]).toMatchObject({ id: 'a', title: 'newest' });

    const late = deferred<unknown>();
    backend.answer('notes_update', () => late.promise);
    const renaming = store().rename('b', 'B');
    backend.answer('notes_delete', () => null);
    await store().remove('b');
    late.resolve(note('b', { title: 'B', updatedAt: 10 }));
    await renaming;
    expect(store().notes.map((r) => r.id)).toEqual(['a']);
  });

  it('ignores answers that arrive after a reset', async () => {
    const slowList = deferred<unknown>();
    const slowGet = deferred<unknown>();
    backend.answer('notes_list', () => slowList.promise);
    backend.answer('notes_get', () => slowGet.promise);
    const loading = store().refresh();
    const opening = store().open('a');
    store().reset();
    slowList.resolve([row(note('other-account'))]);
    slowGet.resolve(note('a'));
    await Promise.all([loading, opening]);
    expect(store()).toMatchObject({ notes: [], current: null, listLoading: false });
  });
});

describe('row actions', () => {
  it.each([
    ['the row', [row(note('a', { isFavorite: true }))], null, false],
    ['the open note without a row', [], note('a', { isFavorite: true }), false],
    ['neither', [], null, true],
  ])('toggles the favourite from %s', async (_, rows, open, expected) => {
    notesStore.setState({ notes: rows, current: open });
    backend.answer('notes_update', (args) =>
      note('a', { ...(args.patch as Partial<Note>), updatedAt: 2 }),
    );
    await store().toggleFavorite('a');
    expect(backend.calls[0].args).toEqual({ id: 'a', patch: { isFavorite: expected } });
    expect(store().notes[0]).toMatchObject({ id: 'a', isFavorite: expected });
  });

  it('renames the open note through a save and another note through an update', async () => {
    backend.answer('notes_list', () => [row(note('a')), row(note('b'))]);
    await store().refresh();
    await openNote(backend, note('a'));
    backend.answer('notes_save', saved(3));
    await store().rename('a', 'First ');
    backend.answer('notes_update', () => note('b', { title: 'Second', updatedAt: 4 }));
    await store().rename('b', 'Second');
    expect(saves(backend)[0].patch).toEqual({ title: 'First ' });
    expect(backend.calls.at(-1)?.args).toEqual({ id: 'b', patch: { title: 'Second' } });
    // Rows are replaced in place; the order changes only with the next list load.
    expect(store().notes.map((r) => [r.id, r.title])).toEqual([
      ['a', 'First '],
      ['b', 'Second'],
    ]);
  });

  it('duplicates after a flush, lists the copy first and leaves the open note open', async () => {
    backend.answer('notes_list', () => [row(note('a'))]);
    await store().refresh();
    await openNote(backend, note('a'));
    store().edit({ title: 'x' });
    backend.answer('notes_save', saved(3));
    backend.answer('notes_duplicate', () => note('copy', { title: 'x (copy)' }));
    const copy = await store().duplicate('a');
    expect(backend.commands().slice(-2)).toEqual(['notes_save', 'notes_duplicate']);
    expect(copy?.id).toBe('copy');
    expect(store().notes.map((r) => r.id)).toEqual(['copy', 'a']);
    expect(store().current?.id).toBe('a');
  });

  it('makes no copy of the open note while its typing fails to save', async () => {
    backend.answer('notes_list', () => [row(note('a'))]);
    await store().refresh();
    await openNote(backend, note('a'));
    store().edit({ title: 'unsaved' });
    backend.answer('notes_save', () => failure(), saved(3));
    expect(await store().duplicate('a')).toBeNull();
    expect(backend.commands()).not.toContain('notes_duplicate');
    expect(store().pending).toEqual({ title: 'unsaved' });
    // Once the typing saves, the copy holds it.
    backend.answer('notes_duplicate', () => note('copy', { title: 'unsaved (copy)' }));
    expect((await store().duplicate('a'))?.id).toBe('copy');
    expect(saves(backend).at(-1)?.patch).toEqual({ title: 'unsaved' });
  });

  it('excerpts a note put into the list from its plain text', async () => {
    backend.answer('notes_create', () =>
      note('n', { contentText: `  one\n\n two\t${'w'.repeat(300)}` }),
    );
    await store().create();
    const excerpt = store().notes[0].excerpt;
    expect(excerpt.startsWith('one two w')).toBe(true);
    expect(excerpt).toHaveLength(180);
  });
});

describe('leaving the window', () => {
  it('flushes on blur and beforeunload until removed', async () => {
    await openNote(backend, note('a'));
    backend.answer('notes_save', saved(2), saved(3));
    const remove = installFlushOnLeave(window);
    store().edit({ title: 'x' });
    window.dispatchEvent(new Event('blur'));
    await vi.advanceTimersByTimeAsync(0);
    store().edit({ title: 'y' });
    window.dispatchEvent(new Event('beforeunload'));
    await vi.advanceTimersByTimeAsync(0);
    remove();
    store().edit({ title: 'z' });
    window.dispatchEvent(new Event('blur'));
    await vi.advanceTimersByTimeAsync(0);
    expect(saves(backend).map((a) => a.patch)).toEqual([{ title: 'x' }, { title: 'y' }]);
  });

  it('asks to stay only while edits wait behind a save in flight, and sends them after it', async () => {
    await openNote(backend, note('a'));
    const remove = installFlushOnLeave(window);
    const unload = () => {
      const event = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    const slow = deferred<unknown>();
    backend.answer('notes_save', () => slow.promise, saved(3));
    // Edits with no save in flight go at once: nothing to wait for.
    store().edit({ title: 'first' });
    expect(unload()).toBe(false);
    // Typing in the editor during that save is read at the unload and waits behind it.
    let typed: EditorContent | null = { contentHtml: '<p>second</p>', contentText: 'second' };
    const removeSource = provideContent('a', () => {
      const content = typed;
      typed = null;
      return content;
    });
    expect(unload()).toBe(true);
    slow.resolve(saved(2)({ id: 'a', patch: { title: 'first' } }));
    await vi.advanceTimersByTimeAsync(0);
    expect(saves(backend).map((a) => a.patch)).toEqual([
      { title: 'first' },
      { contentHtml: '<p>second</p>', contentText: 'second' },
    ]);
    expect(unload()).toBe(false);
    removeSource();
    remove();
  });
});

describe('words written today across local midnight', () => {
  const dayOf = (args: Record<string, unknown>) => args.day;
  let stop = () => {};
  afterEach(() => stop());

  it('counts 0 for the new day until it is written in, whatever a save sent before midnight answers', async () => {
    vi.setSystemTime(new Date(2025, 4, 6, 23, 59, 0));
    stop = followDayChanges();
    await openNote(backend, note('a'));
    const late = deferred<unknown>();
    backend.answer('notes_save', saved(2, 5), () => late.promise, saved(4, 2));
    store().edit({ title: 'one' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(store().wordsToday).toBe(5);

    // Sent at 23:59:59.5, still on its way at midnight.
    await vi.advanceTimersByTimeAsync(57_500);
    store().edit({ title: 'two' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(store()).toMatchObject({ saveStatus: 'saving', wordsToday: 5 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(store()).toMatchObject({ saveStatus: 'saving', wordsToday: 0 });
    late.resolve(saved(3, 9)({ id: 'a', patch: { title: 'two' } }));
    await vi.advanceTimersByTimeAsync(0);
    expect(store()).toMatchObject({ saveStatus: 'saved', wordsToday: 0 });

    store().edit({ title: 'three' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(store().wordsToday).toBe(2);
    expect(saves(backend).map(dayOf)).toEqual(['2025-05-06', '2025-05-06', '2025-05-07']);
  });

  it('keeps the count a save made for the new day when the midnight timer wakes late', async () => {
    vi.setSystemTime(new Date(2025, 4, 6, 23, 0));
    stop = followDayChanges();
    await openNote(backend, note('a'));
    // Asleep until 07:30: the timer still has its hour to midnight to run.
    vi.setSystemTime(new Date(2025, 4, 7, 7, 30));
    backend.answer('notes_save', saved(2, 3));
    store().edit({ title: 'morning' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(store().wordsToday).toBe(3);
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(store().wordsToday).toBe(3);
    expect(saves(backend).map(dayOf)).toEqual(['2025-05-07']);
  });
});
