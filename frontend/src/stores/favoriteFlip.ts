/**
 * A favourite star pressed again before the back end has answered the press before it: each
 * press asks for the opposite of what the press before it asked for, and the presses reach the
 * back end one after another, so two quick presses end where they began.
 */
const pending = new Map<string, { wanted: boolean; done: Promise<unknown> }>();

export function flipFavorite<T>(
  id: string,
  stored: boolean,
  send: (wanted: boolean) => Promise<T>,
): Promise<T> {
  const before = pending.get(id);
  const wanted = !(before ? before.wanted : stored);
  const done = (before?.done ?? Promise.resolve()).catch(() => undefined).then(() => send(wanted));
  const entry = { wanted, done };
  pending.set(id, entry);
  const forget = () => {
    if (pending.get(id) === entry) pending.delete(id);
  };
  done.then(forget, forget);
  return done;
}
