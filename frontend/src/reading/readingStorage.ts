export const RECENTS_KEY = 'pavendor:reading:recents';
export const DOC_KEY_PREFIX = 'pavendor:reading:doc:';
export const MAX_RECENTS = 12;

export const HIGHLIGHT_COLORS = ['yellow', 'green', 'blue', 'pink', 'orange'] as const;
export type HighlightColor = (typeof HIGHLIGHT_COLORS)[number];

export type ReadingKind = 'pdf' | 'text';

export interface ReadingRecent {
  id: string;
  path: string;
  title: string;
  kind: ReadingKind;
  at: number;
  unknownCount: number;
  highlightCount: number;
}

export interface ReadingDocState {
  unknown: string[];
  highlights: Record<string, HighlightColor>;
}

/** The marks of the open document as the screen holds them. */
export interface ReadingMarks {
  unknown: ReadonlySet<string>;
  highlights: ReadonlyMap<string, HighlightColor>;
}

export const isHighlightColor = (value: unknown): value is HighlightColor =>
  typeof value === 'string' && (HIGHLIGHT_COLORS as readonly string[]).includes(value);

/** A stable id for a file path: djb2 over its UTF-16 code units, in base 36. */
export function readingDocId(path: string): string {
  let h = 5381;
  for (let i = 0; i < path.length; i++) h = (Math.imul(h, 33) + path.charCodeAt(i)) >>> 0;
  return h.toString(36);
}

/**
 * The web view's local storage, or null where it is missing or refuses access. Every read and
 * write below goes through this and swallows failures: the reading screen works without it.
 */
function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

function readJson(key: string): unknown {
  try {
    const text = storage()?.getItem(key);
    return text == null ? null : (JSON.parse(text) as unknown);
  } catch {
    return null;
  }
}

function writeJson(key: string, value: unknown): void {
  try {
    storage()?.setItem(key, JSON.stringify(value));
  } catch {
    // Full or unavailable: the marks are simply not kept.
  }
}

function removeKey(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // As above.
  }
}

const isCount = (value: unknown): value is number =>
  typeof value === 'number' && Number.isFinite(value);

function asRecent(value: unknown): ReadingRecent | null {
  if (typeof value !== 'object' || value === null) return null;
  const r = value as Record<string, unknown>;
  if (typeof r.id !== 'string' || typeof r.path !== 'string' || typeof r.title !== 'string') {
    return null;
  }
  if (r.kind !== 'pdf' && r.kind !== 'text') return null;
  if (!isCount(r.at) || !isCount(r.unknownCount) || !isCount(r.highlightCount)) return null;
  return {
    id: r.id,
    path: r.path,
    title: r.title,
    kind: r.kind,
    at: r.at,
    unknownCount: r.unknownCount,
    highlightCount: r.highlightCount,
  };
}

/** The recent documents, newest first; entries of the wrong shape are left out. */
export function readRecents(): ReadingRecent[] {
  const stored = readJson(RECENTS_KEY);
  if (!Array.isArray(stored)) return [];
  return stored
    .map(asRecent)
    .filter((r): r is ReadingRecent => r !== null)
    .sort((a, b) => b.at - a.at)
    .slice(0, MAX_RECENTS);
}

function hasDocState(id: string): boolean {
  try {
    return storage()?.getItem(DOC_KEY_PREFIX + id) != null;
  } catch {
    return false;
  }
}

/**
 * The id a path's entry and marks are kept under: readingDocId of the path, as it always was, so
 * stored marks stay found. The hash is short enough for two paths to share it; when an entry of
 * another path holds it, the path takes the first of `<id>-1`, `<id>-2`, ... that neither an
 * entry nor stored marks hold, and keeps it through its own entry.
 */
function idFor(path: string, recents: readonly ReadingRecent[]): string {
  const own = recents.find((r) => r.path === path);
  if (own) return own.id;
  const base = readingDocId(path);
  const held = new Set(recents.map((r) => r.id));
  if (!held.has(base)) return base;
  for (let n = 1; ; n++) {
    const id = `${base}-${n}`;
    if (!held.has(id) && !hasDocState(id)) return id;
  }
}

/** Puts an opened file at the top of the recent list, keeping its counts; answers its id. */
export function recordOpening(
  path: string,
  title: string,
  kind: ReadingKind,
  now: number = Date.now(),
): string {
  const recents = readRecents();
  const id = idFor(path, recents);
  const held = recents.find((r) => r.id === id);
  const entry: ReadingRecent = {
    id,
    path,
    title,
    kind,
    at: now,
    unknownCount: held?.unknownCount ?? 0,
    highlightCount: held?.highlightCount ?? 0,
  };
  writeJson(RECENTS_KEY, [entry, ...recents.filter((r) => r.id !== id)].slice(0, MAX_RECENTS));
  return id;
}

/** Drops an entry and forgets its marks. */
export function removeRecent(id: string): void {
  writeJson(
    RECENTS_KEY,
    readRecents().filter((r) => r.id !== id),
  );
  removeKey(DOC_KEY_PREFIX + id);
}

/** The stored marks of a document; anything malformed reads as none. */
export function readDocState(id: string): ReadingMarks {
  const stored = readJson(DOC_KEY_PREFIX + id);
  const unknown = new Set<string>();
  const highlights = new Map<string, HighlightColor>();
  if (typeof stored === 'object' && stored !== null) {
    const s = stored as Record<string, unknown>;
    if (Array.isArray(s.unknown)) {
      for (const key of s.unknown) if (typeof key === 'string') unknown.add(key);
    }
    if (typeof s.highlights === 'object' && s.highlights !== null && !Array.isArray(s.highlights)) {
      for (const [token, color] of Object.entries(s.highlights)) {
        if (isHighlightColor(color)) highlights.set(token, color);
      }
    }
  }
  return { unknown, highlights };
}

/**
 * One edit of a document's marks: words set (true) or cleared (false) as unknown, and tokens
 * painted with a colour or cleared (null). Everything it does not name stays as it is.
 */
export interface MarksChange {
  unknown?: ReadonlyMap<string, boolean>;
  highlights?: ReadonlyMap<string, HighlightColor | null>;
}

export function applyMarksChange(marks: ReadingMarks, change: MarksChange): ReadingMarks {
  const unknown = new Set(marks.unknown);
  for (const [word, marked] of change.unknown ?? []) {
    if (marked) unknown.add(word);
    else unknown.delete(word);
  }
  const highlights = new Map(marks.highlights);
  for (const [token, color] of change.highlights ?? []) {
    if (color) highlights.set(token, color);
    else highlights.delete(token);
  }
  return { unknown, highlights };
}

/**
 * Stores one edit over the marks stored now rather than the screen's copy: another tab with the
 * same document open may have stored marks of its own since this one read them.
 */
export function saveDocChange(id: string, change: MarksChange): void {
  saveDocState(id, applyMarksChange(readDocState(id), change));
}

/** Whether another tab's storage event concerns `key` (or cleared the whole storage). */
function touches(event: StorageEvent, key: string): boolean {
  return event.storageArea === storage() && (event.key === null || event.key === key);
}

export const touchesDocState = (event: StorageEvent, id: string): boolean =>
  touches(event, DOC_KEY_PREFIX + id);

export const touchesRecents = (event: StorageEvent): boolean => touches(event, RECENTS_KEY);

/** Stores a document's marks and brings the counts of its recent entry up to date. */
export function saveDocState(id: string, marks: ReadingMarks): void {
  const state: ReadingDocState = {
    unknown: [...marks.unknown],
    highlights: Object.fromEntries(marks.highlights),
  };
  writeJson(DOC_KEY_PREFIX + id, state);
  const recents = readRecents();
  const entry = recents.find((r) => r.id === id);
  if (!entry) return;
  entry.unknownCount = marks.unknown.size;
  entry.highlightCount = marks.highlights.size;
  writeJson(RECENTS_KEY, recents);
}
