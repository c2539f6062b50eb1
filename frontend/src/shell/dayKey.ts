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

/** The name that the backup save dialog proposes. */
export function defaultBackupFileName(now: Date = new Date()): string {
  return `Pavendor-backup-${dayKey(now)}.json`;
}
