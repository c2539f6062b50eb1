import type { Note, NotePatch } from '../notes/notesApi';

/**
 * The open note's save state machine, whose state the store shows as `saveStatus`. Its events,
 * each leading to one state whatever the state before:
 * - settle → idle: a note was opened, created, closed or deleted, or the store was reset;
 * - edit → pending: the note editor changed the open note (also while saving, or after a failure,
 *   when the failed patch waits together with the edit);
 * - send → saving: a flush took the pending patch out and sent it as the one save in flight;
 * - succeed → saved, or pending when edits arrived during the save;
 * - fail → error: the sent patch goes back into `pending` and leaves with the next flush.
 * Each transition maps the fields it reads to the fields it writes; the store takes them, and
 * keeps the autosave timer and the save in flight that drive `send`.
 */
export type SaveStatus = 'idle' | 'pending' | 'saving' | 'saved' | 'error';

export interface LiveCounts {
  words: number;
  chars: number;
}

export interface SaveFields {
  current: Note | null;
  /**
   * The stored copy of the open note whose body the editor's text comes from. Saves are made
   * on it, and it follows `current` only while the editor is known to hold that body, so that
   * a body saved in another window never goes under this window's text unseen.
   */
  base: Note | null;
  pending: NotePatch;
  /**
   * The patch of the save in flight, empty when none: until its answer arrives, `current` does
   * not hold these values yet, and what shows the note takes them from here.
   */
  sending: NotePatch;
  saveStatus: SaveStatus;
  lastSavedAt: number | null;
  liveWords: number;
  liveChars: number;
}

export const NO_COUNTS: LiveCounts = { words: 0, chars: 0 };

export const isEmptyPatch = (patch: NotePatch) => Object.keys(patch).length === 0;

/** An answer replaces what is held only when it is at least as recent. */
export const notOlder = (
  incoming: { updatedAt: number },
  held: { updatedAt: number } | undefined | null,
) => !held || !(held.updatedAt > incoming.updatedAt);

/** The open note's edits are still unsaved after a failed save. */
export const isStuck = (s: SaveFields) => s.saveStatus === 'error' && !isEmptyPatch(s.pending);

export const noteSaveMachine = {
  /** → idle: `current` is open (or none is) with nothing pending. */
  settle: (current: Note | null, counts: LiveCounts) => ({
    current,
    base: current,
    pending: {},
    sending: {},
    saveStatus: 'idle' as const,
    liveWords: counts.words,
    liveChars: counts.chars,
  }),

  /** → pending: the patch joins what waits, a later value of a key replacing the earlier one. */
  edit: (s: SaveFields, patch: NotePatch, counts?: LiveCounts) => ({
    pending: { ...s.pending, ...patch },
    saveStatus: 'pending' as const,
    ...(counts && { liveWords: counts.words, liveChars: counts.chars }),
  }),

  /** → saving: what waited is taken out and sent. */
  send: (s: SaveFields) => ({ pending: {}, sending: s.pending, saveStatus: 'saving' as const }),

  /** → saved, or pending when edits arrived during the save. */
  succeed: (s: SaveFields, saved: Note, now: number) => ({
    current: notOlder(saved, s.current) ? saved : s.current,
    sending: {},
    saveStatus: isEmptyPatch(s.pending) ? ('saved' as const) : ('pending' as const),
    lastSavedAt: now,
  }),

  /** → error: the failed patch goes back under the edits made meanwhile (newer values win). */
  fail: (s: SaveFields, failed: NotePatch) => ({
    pending: { ...failed, ...s.pending },
    sending: {},
    saveStatus: 'error' as const,
  }),
};
