import { create } from 'zustand';
import { t } from '../i18n';
import { toAppError } from '../shell/appError';
import { dayKey, onDayChange } from '../shell/dayKey';
import {
  cursorOf,
  notesCreate,
  notesDelete,
  notesDuplicate,
  notesGet,
  notesList,
  notesPageRows,
  notesSave,
  notesSetAudioPath,
  notesUpdate,
  replaceOrPrepend,
  summaryFromNote,
  type Note,
  type NoteListQuery,
  type NotePatch,
  type NoteSummary,
} from '../notes/notesApi';
import { registerNotesStore } from './dataStores';
import {
  NO_COUNTS,
  isEmptyPatch,
  isStuck,
  noteSaveMachine as machine,
  notOlder,
  type LiveCounts,
  type SaveFields,
} from './noteSaveMachine';
import { settingsStore } from './settingsStore';
import { toastError, toastInfo, toastSuccess } from './toastStore';

export type { Note, NoteListQuery, NoteListSort, NotePatch } from '../notes/notesApi';
export type { LiveCounts, SaveStatus } from './noteSaveMachine';

interface NotesFields extends SaveFields {
  notes: NoteSummary[];
  listQuery: NoteListQuery;
  listLoading: boolean;
  /** The last page came back full, so more rows may follow the loaded ones. */
  listMore: boolean;
  wordsToday: number;
  /** Grows each time the open note's text is replaced by its stored version, to show it afresh. */
  reloads: number;
}

interface NotesState extends NotesFields {
  refresh(): Promise<void>;
  /** Adds the next page of the list after the rows loaded so far. */
  loadMore(): Promise<void>;
  reset(): void;
  setListQuery(query: NoteListQuery): Promise<void>;
  open(id: string): Promise<void>;
  closeCurrent(): Promise<void>;
  create(options?: { listening?: boolean; title?: string }): Promise<Note | null>;
  /** `noteId` names the note the edit was made in; an edit for another note is dropped. */
  edit(patch: NotePatch, counts?: LiveCounts, noteId?: string): void;
  flush(): Promise<void>;
  /**
   * Takes in the editor's latest content and tells whether edits wait behind the save in flight,
   * which a flush sends only once that save has answered.
   */
  editsWaitBehindSave(): boolean;
  rename(id: string, title: string): Promise<void>;
  toggleFavorite(id: string): Promise<void>;
  setListening(id: string, value: boolean): Promise<void>;
  setAudio(id: string, path: string | null): Promise<void>;
  duplicate(id: string): Promise<Note | null>;
  remove(id: string): Promise<void>;
  adopt(note: Note): void;
}

const startFields = (): NotesFields => ({
  notes: [],
  listQuery: { sort: 'recentlyModified' },
  listLoading: false,
  listMore: false,
  ...machine.settle(null, NO_COUNTS),
  lastSavedAt: null,
  wordsToday: 0,
  reloads: 0,
});

const DEFAULT_AUTOSAVE_MS = 1000;

/** The note's content as the editor hands it over. */
export type EditorContent = Required<Pick<NotePatch, 'contentHtml' | 'contentText'>>;

/**
 * The open note's editor reports each change with the note's counts only; its text and HTML,
 * which take longer to build than the key itself in a long note (and leave as much garbage), are
 * read from it when a save takes the changes (see `provideContent`). Until then the waiting patch
 * holds this in the text's place, so that it shows the note as changed.
 */
export const CONTENT_IN_EDITOR: NotePatch = { contentText: '' };

let contentSource: { noteId: string; read: () => EditorContent | null } | null = null;

// Nothing renders these, so they stay outside the state. First the save machine's own two: the
// autosave timer that ends in a flush, and the one save in flight that a flush waits for.
const saveLine = {
  timer: null as ReturnType<typeof setTimeout> | null,
  inFlight: null as Promise<void> | null,
};

// Then what tells a late answer from a current one.
const guards = {
  // Answers of work started before a reset (an account change) belong to another database.
  epoch: 0,
  // The latest list load and the latest change of the open note win; older answers are dropped.
  listSeq: 0,
  selectSeq: 0,
  // The query of the rows shown and the last row the back end answered for it: the next page goes
  // on after that row, kept as answered, so a page still follows a row renamed or deleted since.
  listEnd: null as { query: NoteListQuery; row: NoteSummary } | null,
  // Rows put in by create and duplicate after a list load was sent survive its answer.
  rowClock: 0,
  listSentAt: 0,
  placedRows: new Map<string, number>(),
  // Deleted notes never come back through a late answer; notes being deleted get no autosave.
  removed: new Set<string>(),
  deleting: new Set<string>(),
  // The day the count of words written today was answered for: a save sent before midnight and
  // answered after it counted the day that is over.
  wordsDay: '',
};

// A save whose note was saved elsewhere since may still go in when every field it writes is
// as its edits found it: the other write then changed only what this one leaves alone.
const MAX_REBASED_SAVES = 3;
const untouchedSince = (patch: NotePatch, base: Note, stored: Note) =>
  (Object.keys(patch) as (keyof NotePatch)[]).every((key) => stored[key] === base[key]);
const writesBody = (patch: NotePatch) =>
  patch.contentHtml !== undefined || patch.contentText !== undefined;
const sameBody = (a: Note, b: Note) =>
  a.contentHtml === b.contentHtml && a.contentText === b.contentText;

function cancelAutosave() {
  if (saveLine.timer !== null) clearTimeout(saveLine.timer);
  saveLine.timer = null;
}

function autosaveDelay(): number {
  const ms = settingsStore.getState().settings.autosaveIntervalMs;
  return typeof ms === 'number' && Number.isFinite(ms) && ms > 0 ? ms : DEFAULT_AUTOSAVE_MS;
}

export const notesStore = create<NotesState>()((set, get) => {
  const scheduleAutosave = () => {
    cancelAutosave();
    const id = get().current?.id;
    if (!id || guards.deleting.has(id)) return;
    saveLine.timer = setTimeout(() => {
      saveLine.timer = null;
      void get().flush();
    }, autosaveDelay());
  };

  const stuck = () => isStuck(get());

  // The editor's content joins the waiting changes of its note, when it has changed since last read.
  const takeContent = () => {
    const { current } = get();
    if (!contentSource || contentSource.noteId !== current?.id) return;
    const content = contentSource.read();
    if (content !== null) set((s) => machine.edit(s, content));
  };

  const placeRow = (note: Note) => {
    if (guards.removed.has(note.id)) return;
    set((s) => {
      const row = s.notes.find((r) => r.id === note.id);
      if (!notOlder(note, row)) return {};
      return { notes: replaceOrPrepend(s.notes, summaryFromNote(note)) };
    });
  };

  // A deleted note leaves the list for good: no late list answer brings it back.
  const dropRow = (id: string) => {
    guards.removed.add(id);
    guards.placedRows.delete(id);
    set((s) => ({ notes: s.notes.filter((r) => r.id !== id) }));
  };

  const putFirst = (note: Note) => {
    guards.placedRows.set(note.id, ++guards.rowClock);
    set((s) => ({ notes: [summaryFromNote(note), ...s.notes.filter((r) => r.id !== note.id)] }));
  };

  // The base held for the open note: the copy its editor's text came from.
  const heldBase = (s: NotesFields) => (s.base?.id === s.current?.id ? s.base : s.current);

  // The open note as stored by this window's own save of its body: the editor goes on from it.
  const moveBase = (stored: Note) => {
    set((s) => {
      if (s.current?.id !== stored.id || !notOlder(stored, heldBase(s))) return {};
      return { base: stored };
    });
  };

  // A stored copy of the open note that no save of this window's body made (a save of the
  // title alone, a favourite, listening or audio change). The editor goes on from it when its body is the one the
  // editor came from, and shows it afresh when no typing waits; otherwise the base stays, so
  // the typing's next save meets the other window's change instead of writing over it.
  const catchUp = (stored: Note) => {
    const s = get();
    const held = heldBase(s);
    if (s.current?.id !== stored.id || !held || !notOlder(stored, held)) return;
    if (sameBody(stored, held)) {
      set({ base: stored });
      return;
    }
    if (!notOlder(stored, s.current) || writesBody(s.pending) || writesBody(s.sending)) return;
    set((now) => ({
      current: stored,
      base: stored,
      reloads: now.reloads + 1,
      liveWords: stored.wordCount ?? 0,
      liveChars: stored.charCount ?? 0,
    }));
  };

  // `base` is the copy the edits were made on: a note saved since (in another window) is not
  // written over unseen.
  const save = async (noteId: string, patch: NotePatch, base: Note) => {
    const started = guards.epoch;
    try {
      // A save counts the words of the day it was sent on, which may be over by its answer.
      let day = dayKey();
      let result = await notesSave(noteId, patch, base.updatedAt);
      for (let i = 0; result.stale && i < MAX_REBASED_SAVES; i++) {
        if (started !== guards.epoch || !untouchedSince(patch, base, result.note)) break;
        day = dayKey();
        result = await notesSave(noteId, patch, result.note.updatedAt);
      }
      if (started !== guards.epoch) return;
      const sameDay = day === dayKey();
      if (sameDay) guards.wordsDay = day;
      const wordsToday = sameDay ? { wordsToday: result.wordsToday } : {};
      if (result.stale) {
        set(wordsToday);
        const open = get().current;
        if (open?.id !== noteId || guards.removed.has(noteId) || guards.deleting.has(noteId)) {
          return;
        }
        set((s) => machine.fail(s, patch));
        // The window shows the open note's title and flags, and the body its editor came from.
        const shown = { ...open, contentHtml: base.contentHtml, contentText: base.contentText };
        await keepAsNewNote(shown, result.note);
        return;
      }
      const note = result.note;
      set((s) => ({
        ...wordsToday,
        ...(s.current?.id === noteId && machine.succeed(s, note, Date.now())),
      }));
      placeRow(note);
      if (writesBody(patch)) moveBase(note);
      else catchUp(note);
    } catch (err) {
      if (started !== guards.epoch || guards.removed.has(noteId)) return;
      const error = toAppError(err);
      // Only the note the edits were made in takes them back.
      const open = get().current;
      if (open?.id === noteId) set((s) => machine.fail(s, patch));
      toastError(error, 'save', () => void get().flush());
      // The note was deleted elsewhere: no retry can save into it, so its text moves to a new one.
      if (error.code === 'NOT_FOUND' && open?.id === noteId && !guards.deleting.has(noteId)) {
        await keepAsNewNote(open);
      }
    }
  };

  // Writes the open note's text, with every unsaved edit, into a new note. A note deleted
  // elsewhere gives the new note its place. A note saved elsewhere (`stored`) stays, and is
  // shown as stored, unless typing went on during the create: that typing needs the new note.
  const keepAsNewNote = async (gone: Note, stored?: Note) => {
    const started = guards.epoch;
    takeContent();
    const kept = get().pending;
    set(machine.send);
    const body =
      kept.contentHtml !== undefined
        ? { contentHtml: kept.contentHtml, contentText: kept.contentText }
        : { contentHtml: gone.contentHtml, contentText: gone.contentText };
    let note: Note;
    try {
      note = await notesCreate({
        title: kept.title ?? gone.title,
        ...body,
        isListening: kept.isListening ?? gone.isListening,
      });
    } catch (err) {
      if (started !== guards.epoch) return;
      if (get().current?.id === gone.id) set((s) => machine.fail(s, kept));
      toastError(toAppError(err), 'save', () => void get().flush());
      return;
    }
    if (started !== guards.epoch) return;
    if (stored) {
      putFirst(note);
      if (get().current?.id !== gone.id) return;
      takeContent();
      placeRow(stored);
      if (isEmptyPatch(get().pending)) {
        const counts = { words: stored.wordCount ?? 0, chars: stored.charCount ?? 0 };
        set((s) => ({ ...machine.settle(stored, counts), reloads: s.reloads + 1 }));
      } else {
        set((s) => ({ ...machine.succeed(s, note, Date.now()), current: note, base: note }));
        scheduleAutosave();
      }
      toastInfo(t('editor.keptAsNewNote'), note.title || t('notes.untitled'));
      return;
    }
    dropRow(gone.id);
    putFirst(note);
    if (get().current?.id !== gone.id) return;
    // Typing that went on during the create stays pending for the new note.
    takeContent();
    set((s) => ({ ...machine.succeed(s, note, Date.now()), current: note, base: note }));
    if (!isEmptyPatch(get().pending)) scheduleAutosave();
    toastSuccess(t('editor.saved'), note.title || t('notes.untitled'));
  };

  return {
    ...startFields(),

    async refresh() {
      const seq = ++guards.listSeq;
      const started = guards.epoch;
      guards.listSentAt = ++guards.rowClock;
      const sentAt = guards.listSentAt;
      set({ listLoading: true });
      try {
        const query = get().listQuery;
        const answer = await notesList(query);
        if (seq !== guards.listSeq || started !== guards.epoch) return;
        const last = answer.at(-1);
        guards.listEnd = last ? { query, row: last } : null;
        set((s) => {
          const rows = answer.filter((r) => !guards.removed.has(r.id));
          const fresh = s.notes.filter(
            (r) => (guards.placedRows.get(r.id) ?? 0) > sentAt && !rows.some((a) => a.id === r.id),
          );
          return { notes: [...fresh, ...rows], listMore: answer.length >= notesPageRows(query) };
        });
      } catch (err) {
        if (seq === guards.listSeq && started === guards.epoch) toastError(toAppError(err), 'load');
      } finally {
        if (seq === guards.listSeq && started === guards.epoch) set({ listLoading: false });
      }
    },

    async loadMore() {
      const end = guards.listEnd;
      if (get().listLoading || !get().listMore || !end) return;
      const { query, row } = end;
      // A load of the whole list started meanwhile takes the place of this page.
      const seq = guards.listSeq;
      const started = guards.epoch;
      set({ listLoading: true });
      try {
        const answer = await notesList({ ...query, after: cursorOf(row) });
        if (seq !== guards.listSeq || started !== guards.epoch) return;
        guards.listEnd = { query, row: answer.at(-1) ?? row };
        set((s) => {
          // A row already shown (put in by a create or a save meanwhile) keeps its place.
          const shown = new Set(s.notes.map((r) => r.id));
          const rows = answer.filter((r) => !guards.removed.has(r.id) && !shown.has(r.id));
          return {
            notes: [...s.notes, ...rows],
            listMore: answer.length >= notesPageRows(query),
          };
        });
      } catch (err) {
        if (seq === guards.listSeq && started === guards.epoch) toastError(toAppError(err), 'load');
      } finally {
        if (seq === guards.listSeq && started === guards.epoch) set({ listLoading: false });
      }
    },

    reset() {
      cancelAutosave();
      saveLine.inFlight = null;
      guards.epoch++;
      guards.selectSeq++;
      guards.listSeq++;
      guards.listEnd = null;
      guards.placedRows.clear();
      guards.removed.clear();
      guards.deleting.clear();
      set(startFields());
    },

    setListQuery(query) {
      set({ listQuery: { ...query } });
      return get().refresh();
    },

    async open(id) {
      const seq = ++guards.selectSeq;
      // Coming back to the open note still cancels an open of another one that is waiting, so
      // the last note clicked wins; the open note itself is neither saved nor loaded again.
      if (get().current?.id === id) return;
      const started = guards.epoch;
      await get().flush();
      if (seq !== guards.selectSeq || started !== guards.epoch || stuck()) return;
      try {
        const note = await notesGet(id);
        if (seq !== guards.selectSeq || started !== guards.epoch) return;
        // Typing may have gone on in the old note while this one loaded.
        if (!isEmptyPatch(get().pending)) {
          await get().flush();
          if (seq !== guards.selectSeq || started !== guards.epoch || stuck()) return;
        }
        cancelAutosave();
        set(machine.settle(note, { words: note.wordCount ?? 0, chars: note.charCount ?? 0 }));
      } catch (err) {
        if (started !== guards.epoch) return;
        const error = toAppError(err);
        // Deleted in another window: its row goes, so it is not opened again and again.
        if (error.code === 'NOT_FOUND') dropRow(id);
        if (seq === guards.selectSeq) toastError(error, 'load');
      }
    },

    async closeCurrent() {
      guards.selectSeq++;
      await get().flush();
      cancelAutosave();
      set(machine.settle(null, NO_COUNTS));
    },

    async create(options = {}) {
      const seq = ++guards.selectSeq;
      const started = guards.epoch;
      await get().flush();
      if (started !== guards.epoch || stuck()) return null;
      try {
        const note = await notesCreate({
          title: options.title ?? '',
          isListening: options.listening ?? false,
          contentHtml: '<p></p>',
        });
        if (started !== guards.epoch) return null;
        putFirst(note);
        if (seq === guards.selectSeq) {
          if (!isEmptyPatch(get().pending)) await get().flush();
          if (seq === guards.selectSeq && started === guards.epoch && !stuck()) {
            cancelAutosave();
            set(machine.settle(note, NO_COUNTS));
          }
        }
        return note;
      } catch (err) {
        if (started === guards.epoch) toastError(toAppError(err), 'save');
        return null;
      }
    },

    edit(patch, counts, noteId) {
      const { current } = get();
      if (!current || (noteId !== undefined && noteId !== current.id)) return;
      set((s) => machine.edit(s, patch, counts));
      scheduleAutosave();
    },

    async flush() {
      cancelAutosave();
      while (saveLine.inFlight) await saveLine.inFlight;
      takeContent();
      const { current, pending } = get();
      if (!current || isEmptyPatch(pending)) return;
      const base = heldBase(get()) ?? current;
      set(machine.send);
      const run: Promise<void> = save(current.id, pending, base).finally(() => {
        if (saveLine.inFlight === run) saveLine.inFlight = null;
      });
      saveLine.inFlight = run;
      await run;
    },

    editsWaitBehindSave() {
      if (!saveLine.inFlight) return false;
      takeContent();
      return !isEmptyPatch(get().pending);
    },

    async rename(id, title) {
      if (get().current?.id === id) {
        get().edit({ title }, undefined, id);
        await get().flush();
        return;
      }
      try {
        get().adopt(await notesUpdate(id, { title }));
      } catch (err) {
        toastError(toAppError(err), 'save');
      }
    },

    async toggleFavorite(id) {
      const { notes, current } = get();
      const row = notes.find((r) => r.id === id);
      const now = row ? row.isFavorite : current?.id === id ? current.isFavorite : false;
      try {
        get().adopt(await notesUpdate(id, { isFavorite: !now }));
      } catch (err) {
        toastError(toAppError(err), 'save');
      }
    },

    async setListening(id, value) {
      try {
        get().adopt(await notesUpdate(id, { isListening: value }));
      } catch (err) {
        toastError(toAppError(err), 'save');
      }
    },

    async setAudio(id, path) {
      try {
        get().adopt(await notesSetAudioPath(id, path));
      } catch (err) {
        toastError(toAppError(err), 'save');
      }
    },

    async duplicate(id) {
      const started = guards.epoch;
      await get().flush();
      // The copy is made from the stored note: while the open note's typing failed to save, a
      // copy of it would leave that typing out. The save's own toast says what went wrong.
      if (get().current?.id === id && stuck()) return null;
      try {
        const copy = await notesDuplicate(id);
        if (started === guards.epoch) putFirst(copy);
        return copy;
      } catch (err) {
        if (started === guards.epoch) toastError(toAppError(err), 'save');
        return null;
      }
    },

    async remove(id) {
      const started = guards.epoch;
      guards.deleting.add(id);
      if (get().current?.id === id) cancelAutosave();
      try {
        await notesDelete(id);
      } catch (err) {
        const error = toAppError(err);
        // Deleted in another window already: it goes from this one all the same.
        if (error.code !== 'NOT_FOUND') {
          guards.deleting.delete(id);
          if (started !== guards.epoch) return;
          toastError(error, 'delete');
          if (get().current?.id === id && !isEmptyPatch(get().pending)) scheduleAutosave();
          return;
        }
      }
      guards.deleting.delete(id);
      if (started !== guards.epoch) return;
      guards.removed.add(id);
      guards.placedRows.delete(id);
      const open = get().current?.id === id;
      if (open) {
        guards.selectSeq++;
        cancelAutosave();
      }
      set((s) => ({
        notes: s.notes.filter((r) => r.id !== id),
        ...(open && machine.settle(null, NO_COUNTS)),
      }));
    },

    adopt(note) {
      if (guards.removed.has(note.id)) return;
      set((s) => {
        if (s.current?.id !== note.id || !notOlder(note, s.current)) return {};
        return { current: note };
      });
      placeRow(note);
      catchUp(note);
    },
  };
});

/**
 * Makes `read` the source of note `noteId`'s text and HTML: each save of that note first calls it,
 * and takes what it answers unless that is null (nothing changed since the last call). Returns
 * the remover.
 */
export function provideContent(noteId: string, read: () => EditorContent | null): () => void {
  const source = { noteId, read };
  contentSource = source;
  return () => {
    if (contentSource === source) contentSource = null;
  };
}

/** Saves the open note when the window is left or loses the focus; returns the remover. */
export function installFlushOnLeave(target: Window = window): () => void {
  const onLeave = () => void notesStore.getState().flush();
  const onUnload = (event: Event) => {
    // Edits behind a slow save go only after it answers, which a page being closed or reloaded
    // may not live to see: the browser asks the learner to stay while they are sent.
    if (notesStore.getState().editsWaitBehindSave()) event.preventDefault();
    onLeave();
  };
  target.addEventListener('beforeunload', onUnload);
  target.addEventListener('blur', onLeave);
  return () => {
    target.removeEventListener('beforeunload', onUnload);
    target.removeEventListener('blur', onLeave);
  };
}

export const installSaveOnLeave = installFlushOnLeave;

/**
 * Starts the count of words written today afresh when the local day changes, unless a save has
 * already counted the new day; returns the remover.
 */
export function followDayChanges(): () => void {
  return onDayChange((day) => {
    if (guards.wordsDay !== day) notesStore.setState({ wordsToday: 0 });
  });
}

registerNotesStore({
  flush: () => notesStore.getState().flush(),
  reset: () => notesStore.getState().reset(),
  refresh: () => notesStore.getState().refresh(),
});
