const pad2 = (n: number) => String(n).padStart(2, '0');

/** The local calendar day of `date` as YYYY-MM-DD. */
export function dayKey(date: Date = new Date()): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

/** The local midnight that begins the day of `date`, in epoch milliseconds. */
export function startOfDay(date: Date = new Date()): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

/** The `n` day keys ending with the day of `end`, oldest first. */
export function lastDayKeys(n: number, end: Date = new Date()): string[] {
  const keys: string[] = [];
  // Stepping by calendar days (not by 24 h) stays right across daylight-saving changes.
  for (let back = Math.max(0, Math.floor(n)) - 1; back >= 0; back--) {
    keys.push(dayKey(new Date(end.getFullYear(), end.getMonth(), end.getDate() - back)));
  }
  return keys;
}

type DayListener = (day: string) => void;

// One timer to the next local midnight serves every listener. Timers sleep with the machine, so
// the day is also checked whenever the page comes back into view.
const dayWatch = {
  listeners: new Set<DayListener>(),
  day: '',
  timer: null as ReturnType<typeof setTimeout> | null,
};

function armDayTimer() {
  if (dayWatch.timer !== null) clearTimeout(dayWatch.timer);
  const now = new Date();
  // The next calendar day, not 24 h on, across daylight-saving changes. A timer that fires early
  // finds the same day and is armed again for the rest.
  const next = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  dayWatch.timer = setTimeout(checkDay, next.getTime() - now.getTime());
}

function checkDay() {
  armDayTimer();
  const day = dayKey();
  if (day === dayWatch.day) return;
  dayWatch.day = day;
  for (const listener of [...dayWatch.listeners]) listener(day);
}

function checkDayWhenVisible() {
  if (document.visibilityState === 'visible') checkDay();
}

/**
 * Calls `listener` with the new day key each time the local day changes while the page is open;
 * returns the remover.
 */
export function onDayChange(listener: DayListener): () => void {
  if (dayWatch.listeners.size === 0) {
    dayWatch.day = dayKey();
    armDayTimer();
    document.addEventListener('visibilitychange', checkDayWhenVisible);
  } else {
    // The listeners there already hear of a day the timer slept through before this one joins.
    checkDay();
  }
  dayWatch.listeners.add(listener);
  return () => {
    if (!dayWatch.listeners.delete(listener) || dayWatch.listeners.size > 0) return;
    if (dayWatch.timer !== null) clearTimeout(dayWatch.timer);
    dayWatch.timer = null;
    document.removeEventListener('visibilitychange', checkDayWhenVisible);
  };
}

/** The name that the backup save dialog proposes. */
export function defaultBackupFileName(now: Date = new Date()): string {
  return `Pavendor-backup-${dayKey(now)}.json`;
}
