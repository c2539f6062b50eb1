import { create } from 'zustand';
import { toAppError } from '../shell/appError';
import {
  notesCreate,
  notesDelete,
  notesDuplicate,
  notesGet,
  notesList,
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
import { settingsStore } from './settingsStore';
import { toastError } from './toastStore';

export type { Note, NoteListQuery, NoteListSort, NotePatch } from '../notes/notesApi';

export type SaveStatus = 'idle' | 'pending' | 'saving' | 'saved' | 'error';

export interface LiveCounts {
  words: number;
  chars: number;
}

interface NotesFields {
  notes: NoteSummary[];
  listQuery: NoteListQuery;
  listLoading: boolean;
  current: Note | null;
  pending: NotePatch;
  saveStatus: SaveStatus;
  lastSavedAt: number | null;
  liveWords: number;
  liveChars: number;
  wordsToday: number;
}

interface NotesState extends NotesFields {
  refresh(): Promise<void>;
  reset(): void;
  setListQuery(query: NoteListQuery): Promise<void>;
  open(id: string): Promise<void>;
  closeCurrent(): Promise<void>;
  create(options?: { listening?: boolean; title?: string }): Promise<Note | null>;
  /** `noteId` names the note the edit was made in; an edit for another note is dropped. */
  edit(patch: NotePatch, counts?: LiveCounts, noteId?: string): void;
  flush(): Promise<void>;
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
  current: null,
  pending: {},
  saveStatus: 'idle',
  lastSavedAt: null,
  liveWords: 0,
  liveChars: 0,
  wordsToday: 0,
});

const DEFAULT_AUTOSAVE_MS = 1000;

let autosaveTimer: ReturnType<typeof setTimeout> | null = null;
let saving: Promise<void> | null = null;
// Answers of work started before a reset (an account change) belong to another database.
let epoch = 0;
// The latest list load and the latest change of the open note win; older answers are dropped.
let listSeq = 0;
let selectSeq = 0;
// Rows put in by create and duplicate after a list load was sent survive its answer.
let rowClock = 0;
let listSentAt = 0;
const placedRows = new Map<string, number>();
// Deleted notes never come back through a late answer; notes being deleted get no autosave.
const removed = new Set<string>();
const deleting = new Set<string>();

const isEmpty = (patch: NotePatch) => Object.keys(patch).length === 0;

function cancelAutosave() {
  if (autosaveTimer !== null) clearTimeout(autosaveTimer);
  autosaveTimer = null;
}

function autosaveDelay(): number {
  const ms = settingsStore.getState().settings.autosaveIntervalMs;
  return typeof ms === 'number' && Number.isFinite(ms) && ms > 0 ? ms : DEFAULT_AUTOSAVE_MS;
}

/** An answer replaces what is held only when it is at least as recent. */
const notOlder = (
  incoming: { updatedAt: number },
  held: { updatedAt: number } | undefined | null,
) => !held || !(held.updatedAt > incoming.updatedAt);

export const notesStore = create<NotesState>()((set, get) => {
  const scheduleAutosave = () => {
    cancelAutosave();
    const id = get().current?.id;
    if (!id || deleting.has(id)) return;
    autosaveTimer = setTimeout(() => {
      autosaveTimer = null;
      void get().flush();
    }, autosaveDelay());
  };

  /** The open note's edits are still unsaved after a failed save. */
  const stuck = () => get().saveStatus === 'error' && !isEmpty(get().pending);

  const placeRow = (note: Note) => {
    if (removed.has(note.id)) return;
    set((s) => {
      const row = s.notes.find((r) => r.id === note.id);
      if (!notOlder(note, row)) return {};
      return { notes: replaceOrPrepend(s.notes, summaryFromNote(note)) };
    });
  };

  const putFirst = (note: Note) => {
    placedRows.set(note.id, ++rowClock);
    set((s) => ({ notes: [summaryFromNote(note), ...s.notes.filter((r) => r.id !== note.id)] }));
  };

  const save = async (noteId: string, patch: NotePatch) => {
    const started = epoch;
    try {
      const result = await notesSave(noteId, patch);
      if (started !== epoch) return;
      const note = result.note;
      set((s) => {
        const open = s.current?.id === noteId;
        return {
          wordsToday: result.wordsToday,
          ...(open && {
            current: notOlder(note, s.current) ? note : s.current,
            saveStatus: isEmpty(s.pending) ? 'saved' : 'pending',
            lastSavedAt: Date.now(),
          }),
        };
      });
      placeRow(note);
    } catch (err) {
      if (started !== epoch || removed.has(noteId)) return;
      // Only the note the edits were made in takes them back.
      if (get().current?.id === noteId) {
        set((s) => ({ pending: { ...patch, ...s.pending }, saveStatus: 'error' }));
      }
      toastError(toAppError(err), 'save', () => void get().flush());
    }
  };

  return {
    ...startFields(),

    async refresh() {
      const seq = ++listSeq;
      const started = epoch;
      listSentAt = ++rowClock;
      const sentAt = listSentAt;
      set({ listLoading: true });
      try {
        const answer = await notesList(get().listQuery);
        if (seq !== listSeq || started !== epoch) return;
        set((s) => {
          const rows = answer.filter((r) => !removed.has(r.id));
          const fresh = s.notes.filter(
            (r) => (placedRows.get(r.id) ?? 0) > sentAt && !rows.some((a) => a.id === r.id),
          );
          return { notes: [...fresh, ...rows] };
        });
      } catch (err) {
        if (seq === listSeq && started === epoch) toastError(toAppError(err), 'load');
      } finally {
        if (seq === listSeq && started === epoch) set({ listLoading: false });
      }
    },

    reset() {
      cancelAutosave();
      saving = null;
      epoch++;
      selectSeq++;
      listSeq++;
      placedRows.clear();
      removed.clear();
      deleting.clear();
      set(startFields());
    },

    setListQuery(query) {
      set({ listQuery: { ...query } });
      return get().refresh();
    },

    async open(id) {
      if (get().current?.id === id) return;
      const seq = ++selectSeq;
      const started = epoch;
      await get().flush();
      if (seq !== selectSeq || started !== epoch || stuck()) return;
      try {
        const note = await notesGet(id);
        if (seq !== selectSeq || started !== epoch) return;
        // Typing may have gone on in the old note while this one loaded.
        if (!isEmpty(get().pending)) {
          await get().flush();
          if (seq !== selectSeq || started !== epoch || stuck()) return;
        }
        cancelAutosave();
        set({
          current: note,
          pending: {},
          saveStatus: 'idle',
          liveWords: note.wordCount ?? 0,
          liveChars: note.charCount ?? 0,
        });
      } catch (err) {
        if (seq === selectSeq && started === epoch) toastError(toAppError(err), 'load');
      }
    },

    async closeCurrent() {
      selectSeq++;
      await get().flush();
      cancelAutosave();
      set({ current: null, pending: {}, saveStatus: 'idle', liveWords: 0, liveChars: 0 });
    },

    async create(options = {}) {
      const seq = ++selectSeq;
      const started = epoch;
      await get().flush();
      if (started !== epoch || stuck()) return null;
      try {
        const note = await notesCreate({
          title: options.title ?? '',
          isListening: options.listening ?? false,
          contentHtml: '<p></p>',
        });
        if (started !== epoch) return null;
        putFirst(note);
        if (seq === selectSeq) {
          if (!isEmpty(get().pending)) await get().flush();
          if (seq === selectSeq && started === epoch && !stuck()) {
            cancelAutosave();
            set({
              current: note,
              pending: {},
              saveStatus: 'idle',
              liveWords: 0,
              liveChars: 0,
            });
          }
        }
        return note;
      } catch (err) {
        if (started === epoch) toastError(toAppError(err), 'save');
        return null;
      }
    },

    edit(patch, counts, noteId) {
      const { current } = get();
      if (!current || (noteId !== undefined && noteId !== current.id)) return;
      set((s) => ({
        pending: { ...s.pending, ...patch },
        saveStatus: 'pending',
        ...(counts && { liveWords: counts.words, liveChars: counts.chars }),
      }));
      scheduleAutosave();
    },

    async flush() {
      cancelAutosave();
      while (saving) await saving;
      const { current, pending } = get();
      if (!current || isEmpty(pending)) return;
      set({ pending: {}, saveStatus: 'saving' });
      const run: Promise<void> = save(current.id, pending).finally(() => {
        if (saving === run) saving = null;
      });
      saving = run;
      await run;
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
      const started = epoch;
      await get().flush();
      try {
        const copy = await notesDuplicate(id);
        if (started === epoch) putFirst(copy);
        return copy;
      } catch (err) {
        if (started === epoch) toastError(toAppError(err), 'save');
        return null;
      }
    },

    async remove(id) {
      const started = epoch;
      deleting.add(id);
      if (get().current?.id === id) cancelAutosave();
      try {
        await notesDelete(id);
      } catch (err) {
        deleting.delete(id);
        if (started !== epoch) return;
        toastError(toAppError(err), 'delete');
        if (get().current?.id === id && !isEmpty(get().pending)) scheduleAutosave();
        return;
      }
      deleting.delete(id);
      if (started !== epoch) return;
      removed.add(id);
      placedRows.delete(id);
      const open = get().current?.id === id;
      if (open) {
        selectSeq++;
        cancelAutosave();
      }
      set((s) => ({
        notes: s.notes.filter((r) => r.id !== id),
        ...(open && {
          current: null,
          pending: {},
          saveStatus: 'idle' as const,
          liveWords: 0,
          liveChars: 0,
        }),
      }));
    },

    adopt(note) {
      if (removed.has(note.id)) return;
      set((s) => {
        if (s.current?.id !== note.id || !notOlder(note, s.current)) return {};
        return { current: note };
      });
      placeRow(note);
    },
  };
});

/** Saves the open note when the window is left or loses the focus; returns the remover. */
export function installFlushOnLeave(target: Window = window): () => void {
  const onLeave = () => void notesStore.getState().flush();
  target.addEventListener('beforeunload', onLeave);
  target.addEventListener('blur', onLeave);
  return () => {
    target.removeEventListener('beforeunload', onLeave);
    target.removeEventListener('blur', onLeave);
  };
}

export const installSaveOnLeave = installFlushOnLeave;

registerNotesStore({
  flush: () => notesStore.getState().flush(),
  reset: () => notesStore.getState().reset(),
  refresh: () => notesStore.getState().refresh(),
});
