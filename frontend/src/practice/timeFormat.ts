const pad2 = (n: number) => String(n).padStart(2, '0');

/** Minutes and two-digit seconds, as the video player's loop points show them (4:05). */
export function formatLoopTime(seconds: number): string {
  const whole = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  return `${Math.floor(whole / 60)}:${pad2(whole % 60)}`;
}

/** The local player's clock: 4:05, or 1:02:09 from an hour on; "0:00" for no valid time. */
export function formatClock(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '0:00';
  const whole = Math.floor(seconds);
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const secs = whole % 60;
  return hours > 0 ? `${hours}:${pad2(minutes)}:${pad2(secs)}` : `${minutes}:${pad2(secs)}`;
}

/** A playback rate as offered in the speed list (0.75×). */
export const formatRate = (rate: number) => `${rate}\u00d7`;

export const DEFAULT_RATES: readonly number[] = [0.5, 0.75, 1, 1.25, 1.5, 2];
