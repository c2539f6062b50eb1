import { dayKey } from '../shell/dayKey';
import { invokeCommand } from '../shell/ipcClient';
import type { NoteSummary } from '../shell/types';

export type { NoteSummary } from '../shell/types';

export interface Note {
  id: string;
  title: string;
  contentHtml: string;
  contentText: string;
  wordCount: number;
  charCount: number;
  isFavorite: boolean;
  isListening: boolean;
  audioPath: string | null;
  createdAt: number;
  updatedAt: number;
}

export interface NoteCreate {
  title?: string;
  contentHtml?: string;
  contentText?: string;
  isListening?: boolean;
}

export interface NotePatch {
  title?: string;
  contentHtml?: string;
  contentText?: string;
  isFavorite?: boolean;
  isListening?: boolean;
}

/** The longest title the notes store takes, in characters (Unicode scalar values). */
export const MAX_NOTE_TITLE_CHARS = 300;

/** The title cut to the store's limit, never inside a character. */
export function clipNoteTitle(title: string): string {
  // Characters never outnumber UTF-16 units, so a title this short is within the limit.
  if (title.length <= MAX_NOTE_TITLE_CHARS) return title;
  return Array.from(title).slice(0, MAX_NOTE_TITLE_CHARS).join('');
}

export type NoteListSort = 'recentlyModified' | 'recentlyCreated' | 'title';

/** The row a page of the list goes on after: its keys in every order of the list. */
export type NoteListCursor = Pick<NoteSummary, 'id' | 'title' | 'createdAt' | 'updatedAt'>;

export interface NoteListQuery {
  query?: string;
  sort?: NoteListSort;
  favoritesOnly?: boolean;
  listeningOnly?: boolean;
  limit?: number;
  /** Only the rows after this one; the list from its start without it. */
  after?: NoteListCursor;
}

/** Rows a list answers when its query gives no limit, and the most it answers for any. */
const NOTE_LIST_PAGE = 500;
const NOTE_LIST_MAX = 5000;

/** The rows of a full answer to `query`: an answer with fewer ends the list. */
export function notesPageRows(query: NoteListQuery): number {
  const limit = query.limit ?? 0;
  return limit > 0 ? Math.min(limit, NOTE_LIST_MAX) : NOTE_LIST_PAGE;
}

/** The cursor of a row, without the keys the back end does not read. */
export const cursorOf = ({ id, title, createdAt, updatedAt }: NoteSummary): NoteListCursor => ({
  id,
  title,
  createdAt,
  updatedAt,
});

export interface NoteSaveResult {
  note: Note;
  wordsToday: number;
  wordsAdded: number;
  /** Set when nothing was written: the note had been saved since `baseUpdatedAt`. */
  stale?: boolean;
}

export const notesCreate = (input: NoteCreate = {}) =>
  invokeCommand<Note>('notes_create', { input });
export const notesGet = (id: string) => invokeCommand<Note>('notes_get', { id });
export const notesList = (query: NoteListQuery = {}) =>
  invokeCommand<NoteSummary[]>('notes_list', { query });
export const notesUpdate = (id: string, patch: NotePatch) =>
  invokeCommand<Note>('notes_update', { id, patch });
/**
 * Words written after local midnight count for the new day. With `baseUpdatedAt`, the update
 * time of the copy the edits were made on, a note saved since is answered unchanged and stale.
 */
export const notesSave = (id: string, patch: NotePatch, baseUpdatedAt?: number) =>
  invokeCommand<NoteSaveResult>('notes_save', {
    id,
    patch,
    day: dayKey(new Date()),
    ...(baseUpdatedAt !== undefined && { baseUpdatedAt }),
  });
export const notesDelete = async (id: string): Promise<void> => {
  await invokeCommand<null>('notes_delete', { id });
};
export const notesDuplicate = (id: string) => invokeCommand<Note>('notes_duplicate', { id });
export const notesSetAudioPath = (id: string, path: string | null) =>
  invokeCommand<Note>('notes_set_audio_path', { id, path });
export const notesExportFile = <T = unknown>(id: string, path: string) =>
  invokeCommand<T>('notes_export_file', { id, path });

/** The list row of a note, until the next list load brings the back end's own excerpt. */
export function summaryFromNote(note: Note): NoteSummary {
  return {
    id: note.id,
    title: note.title,
    excerpt: (note.contentText ?? '').replace(/\s+/g, ' ').trim().slice(0, 180),
    wordCount: note.wordCount,
    isFavorite: note.isFavorite,
    isListening: note.isListening,
    createdAt: note.createdAt,
    updatedAt: note.updatedAt,
  };
}

/** Replaces the row with the same id in place, or puts the row first. */
export function replaceOrPrepend(rows: readonly NoteSummary[], row: NoteSummary): NoteSummary[] {
  const index = rows.findIndex((r) => r.id === row.id);
  if (index < 0) return [row, ...rows];
  const next = rows.slice();
  next[index] = row;
  return next;
}
