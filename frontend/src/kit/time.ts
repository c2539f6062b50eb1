import { startOfDay } from '../shell/dayKey';
import { t } from '../i18n';

const clock = (time: number) =>
  new Date(time).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });

/** A short text for how long ago `time` was (local time zone). */
export function relativeTime(time: number, now: number = Date.now()): string {
  if (!Number.isFinite(time) || time <= 0) return '';
  const d = now - time;
  if (d < 45_000) return t('time.justNow');
  if (d < 3_600_000) return t('time.minutes', Math.max(1, Math.round(d / 60_000)));
  if (d < 12 * 3_600_000) return t('time.hours', Math.round(d / 3_600_000));
  const at = new Date(now);
  if (time >= startOfDay(at)) return clock(time);
  // Yesterday's own midnight: the day before a daylight-saving change is 23 or 25 hours long.
  const yesterday = new Date(at.getFullYear(), at.getMonth(), at.getDate() - 1).getTime();
  if (time >= yesterday) return t('time.yesterday', clock(time));
  const date = new Date(time);
  if (date.getFullYear() === new Date(now).getFullYear()) {
    return date.toLocaleDateString(undefined, { day: 'numeric', month: 'short' });
  }
  return date.toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' });
}

export function formatDate(time: number): string {
  if (!Number.isFinite(time) || time <= 0) return '';
  return new Date(time).toLocaleDateString(undefined, {
    day: 'numeric',
    month: 'short',
    year: 'numeric',
  });
}
