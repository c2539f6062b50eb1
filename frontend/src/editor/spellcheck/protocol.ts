/** An error range [start, end) in UTF-16 code units of a checked text. */
export type SpellRange = [number, number];

export type ToWorker =
  /** `words` is the word list expanded by its affix rules (see wordTable.ts). */
  | { kind: 'load'; aff: string; words: string; ignored: string[] }
  | { kind: 'check'; id: number; texts: string[] }
  | { kind: 'suggest'; id: number; word: string }
  | { kind: 'ignore'; word: string };

export type FromWorker =
  | { kind: 'ready' }
  | { kind: 'failed'; message: string }
  | { kind: 'checked'; id: number; results: SpellRange[][] }
  | { kind: 'suggested'; id: number; word: string; suggestions: string[] };

/** Words of the program's own world that count as correct from the start. */
export const INITIAL_IGNORED = [
  'pavendor',
  'uzbek',
  'vocab',
  'vocabulary',
  'autosave',
  'offline',
  'sidebar',
  'app',
  'apps',
  'ubuntu',
  'linux',
];

export const MAX_SUGGESTIONS = 6;
export const CACHE_LIMIT = 600;
