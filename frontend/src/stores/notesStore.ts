import { create } from 'zustand';
import { toAppError } from '../shell/appError';
import { dayKey } from '../shell/dayKey';
import { invokeCommand } from '../shell/ipcClient';
import type { NoteSummary } from '../shell/types';
import { registerNotesStore } from './dataStores';
import { toastError } from './toastStore';

// The part of the notes store that the frame drives: the list, the open note and saving it.
// The editor grows the rest of it.

export interface Note {
  id: string;
  title: string;
  content: string;
  [field: string]: unknown;
}

export type SaveStatus = 'idle' | 'pending' | 'saving' | 'saved' | 'error';

export interface NoteListQuery {
  sort: string;
  [field: string]: unknown;
}

interface NoteSaveResult {
  note: Note;
  wordsToday: number;
  wordsAdded: number;
}

interface NotesFields {
  notes: NoteSummary[];
  query: NoteListQuery;
  current: Note | null;
  pending: Partial<Note>;
  saveStatus: SaveStatus;
  lastSavedAt: number | null;
  wordsToday: number;
}

interface NotesState extends NotesFields {
  refresh(): Promise<void>;
  open(id: string): Promise<void>;
  flush(): Promise<void>;
  create(options?: { listening?: boolean; title?: string }): Promise<Note | null>;
  closeCurrent(): Promise<void>;
  reset(): void;
}

const startFields = (): NotesFields => ({
  notes: [],
  query: { sort: 'recentlyModified' },
  current: null,
  pending: {},
  saveStatus: 'idle',
  lastSavedAt: null,
  wordsToday: 0,
});

let autosaveTimer: ReturnType<typeof setTimeout> | null = null;
let saving: Promise<void> | null = null;

function cancelAutosave() {
  if (autosaveTimer !== null) clearTimeout(autosaveTimer);
  autosaveTimer = null;
}

export const notesStore = create<NotesState>()((set, get) => {
  const save = async () => {
    const { current, pending } = get();
    if (!current || Object.keys(pending).length === 0) return;
    set({ pending: {}, saveStatus: 'saving' });
    try {
      const result = await invokeCommand<NoteSaveResult>('notes_save', {
        id: current.id,
        patch: pending,
        day: dayKey(new Date()),
      });
      // Edits made while the save ran stay pending on top of the saved note.
      set((s) => ({
        current: s.current?.id === result.note.id ? result.note : s.current,
        saveStatus: Object.keys(s.pending).length > 0 ? 'pending' : 'saved',
        lastSavedAt: Date.now(),
        wordsToday: result.wordsToday,
      }));
    } catch (err) {
      set((s) => ({ pending: { ...pending, ...s.pending }, saveStatus: 'error' }));
      toastError(toAppError(err), 'save', () => void get().flush());
    }
  };

  return {
    ...startFields(),

    async refresh() {
      try {
        const notes = await invokeCommand<NoteSummary[]>('notes_list', { query: get().query });
        set({ notes });
      } catch (err) {
        toastError(toAppError(err), 'load');
      }
    },

    async open(id) {
      if (get().current?.id === id) return;
      await get().flush();
      try {
        const note = await invokeCommand<Note>('notes_get', { id });
        set({ current: note, pending: {}, saveStatus: 'idle' });
      } catch (err) {
        toastError(toAppError(err), 'load');
      }
    },

    async flush() {
      cancelAutosave();
      while (saving) await saving;
      if (!get().current || Object.keys(get().pending).length === 0) return;
      saving = save().finally(() => {
        saving = null;
      });
      await saving;
    },

    async create(options = {}) {
      await get().flush();
      try {
        const note = await invokeCommand<Note>('notes_create', {
          input: {
            title: options.title ?? '',
            isListening: options.listening ?? false,
            content: '<p></p>',
          },
        });
        set((s) => ({
          current: note,
          pending: {},
          saveStatus: 'idle',
          notes: [note as unknown as NoteSummary, ...s.notes.filter((n) => n.id !== note.id)],
        }));
        return note;
      } catch (err) {
        toastError(toAppError(err), 'save');
        return null;
      }
    },

    async closeCurrent() {
      await get().flush();
      set({ current: null, pending: {}, saveStatus: 'idle' });
    },

    reset() {
      cancelAutosave();
      set(startFields());
    },
  };
});

/** Saves the pending edit when the window is left; returns the remover. */
export function installSaveOnLeave(target: Window = window): () => void {
  const onLeave = () => void notesStore.getState().flush();
  target.addEventListener('beforeunload', onLeave);
  target.addEventListener('blur', onLeave);
  return () => {
    target.removeEventListener('beforeunload', onLeave);
    target.removeEventListener('blur', onLeave);
  };
}

registerNotesStore({
  flush: () => notesStore.getState().flush(),
  reset: () => notesStore.getState().reset(),
  refresh: () => notesStore.getState().refresh(),
});
