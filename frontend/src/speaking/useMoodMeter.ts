import { useCallback, useEffect, useRef, useState } from 'react';
import {
  FLARE_DECAY_PER_TICK,
  MOOD_DECAY_PER_SECOND,
  MOOD_TICK_MS,
  analyzeMood,
  moodStep,
} from './mood';

export interface MoodMeter {
  /** −1 (heated) .. +1 (pleased). */
  value: number;
  /** 0..1, a burst after a strong line that fades tick by tick. */
  flare: number;
  previewCoachText(text: string): void;
  registerCoachText(text: string): void;
  reset(): void;
}

interface Meter {
  value: number;
  flare: number;
  /** The value when the streaming turn began; null when no preview runs. */
  turnBase: number | null;
}

const ZERO: Meter = { value: 0, flare: 0, turnBase: null };
const DECAY_PER_TICK = Math.max(0, 1 - MOOD_DECAY_PER_SECOND * (MOOD_TICK_MS / 1000));

/** The tick of the meter: the value eases back to calm unless a coach turn is streaming. */
export function decayMeter(meter: Meter): Meter {
  let value = meter.turnBase === null ? meter.value * DECAY_PER_TICK : meter.value;
  if (Math.abs(value) < 0.01) value = 0;
  let flare = meter.flare * FLARE_DECAY_PER_TICK;
  if (flare < 0.02) flare = 0;
  return { ...meter, value, flare };
}

export function previewMeter(meter: Meter, text: string): Meter {
  if (text.trim() === '') return meter;
  const turnBase = meter.turnBase ?? meter.value;
  const reading = analyzeMood(text);
  return {
    value: moodStep(turnBase, reading),
    flare: Math.max(meter.flare, Math.min(1, reading.intensity)),
    turnBase,
  };
}

export function registerMeter(meter: Meter, text: string): Meter {
  const reading = analyzeMood(text);
  return {
    value: moodStep(meter.turnBase ?? meter.value, reading),
    flare: Math.max(meter.flare, Math.min(1, reading.intensity)),
    turnBase: null,
  };
}

/** The coach's mood while `active`; at rest (0) otherwise. */
export function useMoodMeter(active: boolean): MoodMeter {
  const [meter, setMeter] = useState<Meter>(ZERO);
  const meterRef = useRef<Meter>(ZERO);
  const update = useCallback((next: (meter: Meter) => Meter) => {
    meterRef.current = next(meterRef.current);
    setMeter(meterRef.current);
  }, []);

  useEffect(() => {
    if (!active) {
      update(() => ZERO);
      return;
    }
    const timer = setInterval(() => update(decayMeter), MOOD_TICK_MS);
    return () => clearInterval(timer);
  }, [active, update]);

  const previewCoachText = useCallback(
    (text: string) => update((m) => previewMeter(m, text)),
    [update],
  );
  const registerCoachText = useCallback(
    (text: string) => update((m) => registerMeter(m, text)),
    [update],
  );
  const reset = useCallback(() => update(() => ZERO), [update]);
  return { value: meter.value, flare: meter.flare, previewCoachText, registerCoachText, reset };
}
