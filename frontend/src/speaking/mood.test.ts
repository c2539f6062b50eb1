import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/react';
import { analyzeMood, moodTone } from './mood';
import { useMoodMeter } from './useMoodMeter';

describe('analyzeMood', () => {
  it.each<[string, string, number, number]>([
    ['blank', '  \n ', 0, 0],
    ['no phrase, calm', 'Tell me about your weekend.', 0, 0.08],
    ['no phrase, but emphatic', 'Tell me more!', 0.15, 0.2],
    // good job + good + excellent, two "!" → emphasis 1.5; 3 × 1.5 × 0.28 is cut to 1.
    ['overlapping praise all counts', 'Good job! Excellent!', 1, 1],
    ['praise and scolding cancel', 'Wrong, but good try', 0, 0.56],
    ['a phrase inside a longer word does not count', 'Bruhmoment.', 0, 0.08],
    ['apostrophe forms read alike', "Zo'r! To`g`ri.", 1, 0.7],
    // wrong + that is wrong, one shouted word (two letters are not shouting): 2 × 1.3 × 0.28.
    ['capital words raise the emphasis', 'NO, that is WRONG', -1, 0.728],
    ['Uzbek scolding with a hyphenated phrase', 'Voy-bo‘, yana xato', -1, 1],
    ['letters of another script are word letters too', 'хорошоgood', 0, 0.08],
  ])('%s', (_, text, valence, intensity) => {
    const reading = analyzeMood(text);
    expect(reading.valence).toBeCloseTo(valence, 5);
    expect(reading.intensity).toBeCloseTo(intensity, 5);
  });

  it('counts every occurrence, overlapping ones included', () => {
    // "no no" twice (overlapping) in "no no no".
    expect(analyzeMood('no no no').intensity).toBeCloseTo(2 * 0.28, 5);
  });

  it('sets the tone past ±0.28', () => {
    expect([0.29, 0.28, -0.28, -0.29].map(moodTone)).toEqual(['warm', 'neutral', 'neutral', 'hot']);
  });
});

describe('useMoodMeter', () => {
  // The meter's decay timer runs while its hook is mounted: unmounted here, so that none fires
  // after the page is torn down.
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('halves in about two seconds of quiet and snaps to rest', () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useMoodMeter(true));
    act(() => result.current.registerCoachText('Excellent! Perfect! Great!'));
    const start = result.current.value;
    expect(start).toBeCloseTo(0.6, 5);
    expect(result.current.flare).toBe(1);
    act(() => {
      vi.advanceTimersByTime(2000);
    });
    expect(result.current.value).toBeCloseTo(start * 0.825 ** 4, 5);
    expect(result.current.value / start).toBeGreaterThan(0.45);
    expect(result.current.value / start).toBeLessThan(0.5);
    expect(result.current.flare).toBeCloseTo(0.7 ** 4, 5);
    act(() => {
      vi.advanceTimersByTime(20_000);
    });
    expect([result.current.value, result.current.flare]).toEqual([0, 0]);
  });

  it('previews of a growing turn start from the same base and do not decay meanwhile', () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useMoodMeter(true));
    act(() => result.current.previewCoachText('Good'));
    const once = result.current.value;
    act(() => result.current.previewCoachText('Good'));
    expect(result.current.value).toBe(once);
    act(() => {
      vi.advanceTimersByTime(1500);
    });
    expect(result.current.value).toBe(once);
    act(() => result.current.previewCoachText('   '));
    expect(result.current.value).toBe(once);
    act(() => result.current.registerCoachText('Good'));
    expect(result.current.value).toBe(once);
    act(() => {
      vi.advanceTimersByTime(500);
    });
    expect(result.current.value).toBeCloseTo(once * 0.825, 5);
  });

  it('a finished turn moves from the present value; a hot turn turns the tone', () => {
    const { result } = renderHook(() => useMoodMeter(true));
    act(() => result.current.registerCoachText('Wrong! Wrong again! Focus!'));
    expect(moodTone(result.current.value)).toBe('hot');
    const after = result.current.value;
    act(() => result.current.registerCoachText('Wrong! Wrong again! Focus!'));
    expect(result.current.value).toBeLessThan(after);
  });

  it('rests at zero while inactive and after a reset', () => {
    const { result, rerender } = renderHook(({ active }) => useMoodMeter(active), {
      initialProps: { active: true },
    });
    act(() => result.current.registerCoachText('Perfect!'));
    act(() => result.current.reset());
    expect([result.current.value, result.current.flare]).toEqual([0, 0]);
    act(() => result.current.registerCoachText('Perfect!'));
    rerender({ active: false });
    expect([result.current.value, result.current.flare]).toEqual([0, 0]);
  });
});
