import { useSyncExternalStore, type ReactNode } from 'react';

/** Draws the new-word dialog pre-filled with `seed`; the vocabulary screens provide it. */
export type PaletteWordForm = (seed: string, onClose: () => void) => ReactNode;

let current: PaletteWordForm | null = null;
const listeners = new Set<() => void>();

export function registerPaletteWordForm(form: PaletteWordForm | null): void {
  current = form;
  for (const listener of [...listeners]) listener();
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
};
const snapshot = () => current;

export function usePaletteWordForm(): PaletteWordForm | null {
  return useSyncExternalStore(subscribe, snapshot, snapshot);
}
