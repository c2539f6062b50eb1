import { useLayoutEffect, useRef } from 'react';
import { pushShortcuts, type ShortcutHandlers, type ShortcutRegistration } from './shortcuts';

/**
 * Keeps a registration on the shortcut stack while the calling component is mounted. The map
 * and the flag are read through the latest render's values, so a handler always sees current
 * state.
 */
export function useShortcuts(handlers: ShortcutHandlers, enabled = true): void {
  const latest = useRef({ handlers, enabled });

  useLayoutEffect(() => {
    latest.current = { handlers, enabled };
  });

  useLayoutEffect(() => {
    const registration: ShortcutRegistration = {
      get handlers() {
        return latest.current.handlers;
      },
      get enabled() {
        return latest.current.enabled;
      },
    };
    return pushShortcuts(registration);
  }, []);
}
