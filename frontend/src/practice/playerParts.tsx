import type { MouseEvent as ReactMouseEvent } from 'react';
import { Select } from '../kit';
import { useShortcuts } from '../shortcuts';
import { formatRate } from './timeFormat';

export const SEEK_STEP = 5;

/** Pressing a player button with the mouse leaves the keyboard focus in the note. */
export function keepEditorFocus(e: ReactMouseEvent) {
  if ((e.target as Element).closest('button')) e.preventDefault();
}

/** The video shortcuts, which work while the learner types in the note. */
export function usePlayerShortcuts(
  active: boolean,
  actions: { toggle: () => void; back: () => void; forward: () => void },
) {
  useShortcuts(
    {
      videoToggle: actions.toggle,
      videoBack: actions.back,
      videoForward: actions.forward,
    },
    active,
  );
}

export function RateSelect({
  rate,
  rates,
  label,
  disabled,
  onRate,
}: {
  rate: number;
  rates: readonly number[];
  label: string;
  disabled: boolean;
  onRate: (rate: number) => void;
}) {
  const offered = rates.includes(rate) ? rates : [...rates, rate].sort((x, y) => x - y);
  return (
    <Select
      className="player__rate"
      aria-label={label}
      title={label}
      value={String(rate)}
      disabled={disabled}
      options={offered.map((r) => ({ value: String(r), label: formatRate(r) }))}
      onValueChange={(value) => onRate(Number(value))}
    />
  );
}
