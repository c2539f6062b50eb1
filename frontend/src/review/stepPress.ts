import { useCallback, useLayoutEffect, useRef } from 'react';

/** What a press tells of when it was made: a click's count, and the time of the input. */
export interface Press {
  detail?: number;
  timeStamp: number;
}

/**
 * Tells whether a press was made for the step on screen (a question, a card, a falling term),
 * which `step` names. The second click of a double click, and a press made before the step was
 * drawn (a busy page hands presses over late), were meant for the step before: acting on them
 * would skip one the learner never saw.
 */
export function useStepPress(step: unknown): (press: Press) => boolean {
  const shownAt = useRef(0);
  useLayoutEffect(() => {
    shownAt.current = performance.now();
  }, [step]);
  return useCallback(
    (press: Press) => (press.detail ?? 0) <= 1 && press.timeStamp >= shownAt.current,
    [],
  );
}
