import { useEffect, useState } from 'react';

/** The value as it was once it stayed unchanged for `delay` ms; every change restarts the wait. */
export function useDebounced<T>(value: T, delay = 220): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(value), delay);
    return () => clearTimeout(timer);
  }, [value, delay]);
  return settled;
}
