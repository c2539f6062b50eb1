// The side panel's width: bounds, keyboard step and the remembered value in local storage.

export const PANEL_MIN = 300;
export const PANEL_MAX = 640;
export const PANEL_STEP = 16;
export const PANEL_DEFAULT = 380;
export const PANEL_WIDTH_KEY = 'kepra.panelWidth';

export function clampPanelWidth(width: number): number {
  return Math.min(PANEL_MAX, Math.max(PANEL_MIN, width));
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** The remembered width, clamped; null when absent, unreadable or not a number. */
export function readPanelWidth(): number | null {
  let text: string | null;
  try {
    text = storage()?.getItem(PANEL_WIDTH_KEY) ?? null;
  } catch {
    return null;
  }
  if (text === null || text.trim() === '') return null;
  const value = Number(text);
  return Number.isFinite(value) ? clampPanelWidth(value) : null;
}

export function writePanelWidth(width: number): void {
  try {
    storage()?.setItem(PANEL_WIDTH_KEY, String(Math.round(width)));
  } catch {
    // Full or refused storage: the width holds for this run only.
  }
}

export function forgetPanelWidth(): void {
  try {
    storage()?.removeItem(PANEL_WIDTH_KEY);
  } catch {
    // Nothing to forget then.
  }
}
