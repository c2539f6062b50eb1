import { useCallback, useRef, useState } from 'react';
import { fileName } from '../kit/fileDialogs';

export type MediaType = 'audio' | 'video';

export interface LocalSource {
  type: 'local';
  path: string;
  name: string;
  mediaType: MediaType;
  /** Seconds: the last reported playing position, where the player resumes. */
  start: number;
}

export interface VideoSource {
  id: string;
  start: number;
}

export type PracticeSource = LocalSource | VideoSource;
export type DeckLayout = 'top' | 'side';

export interface PracticeState {
  source: PracticeSource | null;
  transcript: string;
  /** Percent of the workspace width taken by a side deck. */
  width: number;
  layout: DeckLayout;
  collapsed: boolean;
}

export const PRACTICE_KEY_PREFIX = 'pavendor:practice:';
export const TRANSCRIPT_LIMIT = 20_000;
export const WIDTH_MIN = 25;
export const WIDTH_MAX = 60;
export const WIDTH_DEFAULT = 40;

const VIDEO_ID = /^[A-Za-z0-9_-]{11}$/;

export const defaultPracticeState = (): PracticeState => ({
  source: null,
  transcript: '',
  width: WIDTH_DEFAULT,
  layout: 'top',
  collapsed: false,
});

export function isLocalSource(source: PracticeSource | null): source is LocalSource {
  return source !== null && 'type' in source && source.type === 'local';
}

export function isVideoSource(source: PracticeSource | null): source is VideoSource {
  return source !== null && !isLocalSource(source);
}

export function isVideoId(id: unknown): id is string {
  return typeof id === 'string' && VIDEO_ID.test(id);
}

export function clampWidth(width: number): number {
  return Math.min(WIDTH_MAX, Math.max(WIDTH_MIN, width));
}

function readStart(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : 0;
}

function readSource(value: unknown): PracticeSource | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const raw = value as Record<string, unknown>;
  if (raw.type === 'local') {
    const path = typeof raw.path === 'string' ? raw.path.trim() : '';
    if (path === '') return null;
    const name = typeof raw.name === 'string' ? raw.name.trim() : '';
    const lastSegment = path.split(/[\\/]/).pop() ?? '';
    return {
      type: 'local',
      path,
      name: name !== '' ? name : lastSegment !== '' ? lastSegment : 'Media file',
      mediaType: raw.mediaType === 'audio' ? 'audio' : 'video',
      start: readStart(raw.start),
    };
  }
  if (!isVideoId(raw.id)) return null;
  return { id: raw.id, start: readStart(raw.start) };
}

/** The practice state kept as `stored` (the raw local-storage text, or null when absent). */
export function parsePracticeState(stored: string | null): PracticeState {
  const state = defaultPracticeState();
  if (stored === null) return state;
  let raw: unknown;
  try {
    raw = JSON.parse(stored);
  } catch {
    return state;
  }
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return state;
  const fields = raw as Record<string, unknown>;
  state.source = readSource(fields.source);
  if (typeof fields.transcript === 'string') {
    state.transcript = fields.transcript.slice(0, TRANSCRIPT_LIMIT);
  }
  if (typeof fields.width === 'number' && Number.isFinite(fields.width)) {
    state.width = clampWidth(fields.width);
  }
  state.layout = fields.layout === 'side' ? 'side' : 'top';
  state.collapsed = fields.collapsed === true;
  return state;
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** The stored text of a note's practice state; undefined when storage cannot be read. */
function readStored(noteId: string): string | null | undefined {
  try {
    const target = storage();
    return target ? target.getItem(PRACTICE_KEY_PREFIX + noteId) : undefined;
  } catch {
    return undefined;
  }
}

export function loadPracticeState(noteId: string): PracticeState {
  return parsePracticeState(readStored(noteId) ?? null);
}

/** False when the state could not be written (storage full or unavailable). */
export function savePracticeState(noteId: string, state: PracticeState): boolean {
  const target = storage();
  if (!target) return false;
  try {
    target.setItem(PRACTICE_KEY_PREFIX + noteId, JSON.stringify(state));
    return true;
  } catch {
    return false;
  }
}

/** A partial state, or a function of the latest state giving one (null: no change). */
export type PracticeChange =
  Partial<PracticeState> | ((latest: PracticeState) => Partial<PracticeState> | null);

export interface PracticeStateHandle {
  state: PracticeState;
  update: (change: PracticeChange) => void;
  storageFailed: boolean;
}

/**
 * A note's practice state. `update` merges into the latest state, even when several changes
 * come before the next render, shows it at once and writes it whole.
 *
 * The note may be open in another tab too, whose player reports its position now and then: a
 * change goes over the state as stored at that moment, so that it keeps what the other tab
 * stored since (a transcript, say) instead of putting this tab's older copy back.
 */
export function usePracticeState(noteId: string): PracticeStateHandle {
  const [initial] = useState(() => {
    const text = readStored(noteId);
    return { text, state: parsePracticeState(text ?? null) };
  });
  const [state, setState] = useState(initial.state);
  const [storageFailed, setStorageFailed] = useState(false);
  const latest = useRef(state);
  // The stored text as this tab last read or wrote it. While storage still holds it, this tab's
  // own copy is the latest, and the only one that keeps a change whose writing failed.
  const known = useRef(initial.text);

  const update = useCallback(
    (change: PracticeChange) => {
      const text = readStored(noteId);
      // Missing or unreadable: nothing newer to merge over.
      if (text != null && text !== known.current) {
        latest.current = parsePracticeState(text);
        known.current = text;
      }
      const patch = typeof change === 'function' ? change(latest.current) : change;
      if (patch === null) {
        setState(latest.current);
        return;
      }
      const next = { ...latest.current, ...patch };
      latest.current = next;
      setState(next);
      const saved = savePracticeState(noteId, next);
      if (saved) known.current = JSON.stringify(next);
      setStorageFailed(!saved);
    },
    [noteId],
  );

  return { state, update, storageFailed };
}

/** The source a chosen file becomes. */
export function localSourceFor(path: string, mediaType: MediaType): LocalSource {
  return { type: 'local', path, name: fileName(path), mediaType, start: 0 };
}
