import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import {
  defaultPracticeState,
  loadPracticeState,
  parsePracticeState,
  PRACTICE_KEY_PREFIX,
  usePracticeState,
  type LocalSource,
  type PracticeState,
} from './practiceState';

const state = (fields: Partial<PracticeState>): PracticeState => ({
  ...defaultPracticeState(),
  ...fields,
});
const local = (fields: Record<string, unknown> = {}) => ({
  type: 'local',
  path: '/home/ada/lesson.mp3',
  name: 'lesson.mp3',
  mediaType: 'audio',
  start: 12.5,
  ...fields,
});

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('loading a stored practice state', () => {
  it.each<[string, string | null, PracticeState]>([
    ['nothing stored', null, defaultPracticeState()],
    ['JSON null', 'null', defaultPracticeState()],
    ['text that is not JSON', '{"width": 3', defaultPracticeState()],
    ['a list', '[1,2]', defaultPracticeState()],
    [
      'out-of-range and unknown values',
      '{"width": 80, "layout": "left", "collapsed": "yes"}',
      state({ width: 60 }),
    ],
    ['a width that is not a number', '{"width": "x"}', state({ width: 40 })],
    [
      'a narrow width',
      '{"width": 3.5, "layout": "side", "collapsed": true}',
      state({ width: 25, layout: 'side', collapsed: true }),
    ],
    ['a transcript that is not text', '{"transcript": 42}', defaultPracticeState()],
    [
      'a local source with blanks around its path',
      JSON.stringify({ source: local({ path: '  /a/b.wav  ', name: '  b.wav ' }) }),
      state({
        source: { type: 'local', path: '/a/b.wav', name: 'b.wav', mediaType: 'audio', start: 12.5 },
      }),
    ],
    [
      'a local source with a blank path',
      JSON.stringify({ source: local({ path: '  ' }) }),
      defaultPracticeState(),
    ],
    [
      'a local source without a name, a Windows path',
      JSON.stringify({
        source: local({ path: 'C:\\Lessons\\Talk.mkv', name: '', mediaType: 'film' }),
      }),
      state({
        source: {
          type: 'local',
          path: 'C:\\Lessons\\Talk.mkv',
          name: 'Talk.mkv',
          mediaType: 'video',
          start: 12.5,
        },
      }),
    ],
    [
      'a local source whose path ends in a separator',
      JSON.stringify({ source: local({ path: '/media/', name: 7, start: -1 }) }),
      state({
        source: {
          type: 'local',
          path: '/media/',
          name: 'Media file',
          mediaType: 'audio',
          start: 0,
        },
      }),
    ],
    [
      'a video source',
      JSON.stringify({ source: { id: 'abcDEF12345', start: 90 } }),
      state({ source: { id: 'abcDEF12345', start: 90 } }),
    ],
    [
      'a video source with a bad start',
      JSON.stringify({ source: { id: 'abc_EF-2345', start: 'soon' } }),
      state({ source: { id: 'abc_EF-2345', start: 0 } }),
    ],
    [
      'a video id of ten characters',
      JSON.stringify({ source: { id: 'abcDEF1234', start: 0 } }),
      defaultPracticeState(),
    ],
    [
      'a video id with other characters',
      JSON.stringify({ source: { id: 'abcDEF1234!', start: 0 } }),
      defaultPracticeState(),
    ],
  ])('%s', (_name, stored, expected) => {
    expect(parsePracticeState(stored)).toEqual(expected);
  });

  it('cuts a long transcript to its first 20,000 characters', () => {
    const transcript = 'a'.repeat(19_999) + 'bc' + 'd'.repeat(4_999);
    expect(parsePracticeState(JSON.stringify({ transcript })).transcript).toBe(
      'a'.repeat(19_999) + 'b',
    );
  });

  it('reads the key of the note, and survives storage that cannot be read', () => {
    localStorage.setItem(`${PRACTICE_KEY_PREFIX}n1`, '{"layout":"side"}');
    expect(loadPracticeState('n1').layout).toBe('side');
    expect(loadPracticeState('n2')).toEqual(defaultPracticeState());
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('SecurityError');
    });
    expect(loadPracticeState('n1')).toEqual(defaultPracticeState());
  });
});

describe('usePracticeState', () => {
  it('merges changes into the latest state, even two before a render, and writes it whole', () => {
    const { result } = renderHook(() => usePracticeState('n1'));
    act(() => {
      result.current.update({ layout: 'side' });
      result.current.update((latest) => ({ width: latest.width + 5 }));
      result.current.update(() => null);
    });
    expect(result.current.state).toEqual(state({ layout: 'side', width: 45 }));
    expect(JSON.parse(localStorage.getItem(`${PRACTICE_KEY_PREFIX}n1`)!)).toEqual(
      state({ layout: 'side', width: 45 }),
    );
  });

  it('changes only what it names over what another tab stored since', () => {
    const source: LocalSource = {
      type: 'local',
      path: '/a/talk.wav',
      name: 'talk.wav',
      mediaType: 'audio',
      start: 0,
    };
    localStorage.setItem(`${PRACTICE_KEY_PREFIX}n1`, JSON.stringify({ source }));
    const tabA = renderHook(() => usePracticeState('n1')).result;
    const tabB = renderHook(() => usePracticeState('n1')).result;
    act(() => tabA.current.update({ transcript: 'The cat sat on the mat.', layout: 'side' }));
    // Tab B's player reports its position the way the deck does, from the latest source.
    act(() =>
      tabB.current.update((latest) => ({
        source: latest.source && { ...latest.source, start: 5 },
      })),
    );
    const expected = state({
      source: { ...source, start: 5 },
      transcript: 'The cat sat on the mat.',
      layout: 'side',
    });
    expect(loadPracticeState('n1')).toEqual(expected);
    expect(tabB.current.state).toEqual(expected);
    // A change that finds nothing to do still shows what the other tab stored.
    act(() => tabA.current.update(() => null));
    expect(tabA.current.state).toEqual(expected);
  });

  it('keeps its own change that could not be written when the next one is', () => {
    localStorage.setItem(`${PRACTICE_KEY_PREFIX}n1`, '{"layout":"side"}');
    const { result } = renderHook(() => usePracticeState('n1'));
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    act(() => result.current.update({ width: 50 }));
    setItem.mockRestore();
    act(() => result.current.update({ collapsed: true }));
    expect(loadPracticeState('n1')).toEqual(state({ layout: 'side', width: 50, collapsed: true }));
  });

  it('keeps a change on screen when storage is full and clears the failure on the next write', () => {
    const { result } = renderHook(() => usePracticeState('n1'));
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    act(() => result.current.update({ layout: 'side' }));
    expect(result.current.state.layout).toBe('side');
    expect(result.current.storageFailed).toBe(true);
    setItem.mockRestore();
    act(() => result.current.update({ collapsed: true }));
    expect(result.current.storageFailed).toBe(false);
    expect(loadPracticeState('n1')).toEqual(state({ layout: 'side', collapsed: true }));
  });
});
