/** The presses of one key still running, and what they share while any of them runs. */
export interface Turns<S> {
  done: Promise<unknown>;
  state: S;
}

/**
 * Runs `step` once every step queued under `key` before it has settled, answered or failed, so
 * that the steps of one key reach the back end one after another. `state` is kept with the
 * queue until its last step settles.
 */
export function inTurn<S, T>(
  turns: Map<string, Turns<S>>,
  key: string,
  state: S,
  step: () => Promise<T>,
): Promise<T> {
  const before = turns.get(key);
  const done = (before?.done ?? Promise.resolve()).catch(() => undefined).then(step);
  const entry = { done, state };
  turns.set(key, entry);
  const forget = () => {
    if (turns.get(key) === entry) turns.delete(key);
  };
  done.then(forget, forget);
  return done;
}

/**
 * A favourite star pressed again before the back end has answered the press before it: each
 * press asks for the opposite of what the press before it asked for, and the presses reach the
 * back end one after another, so two quick presses end where they began.
 */
const pending = new Map<string, Turns<boolean>>();

export function flipFavorite<T>(
  id: string,
  stored: boolean,
  send: (wanted: boolean) => Promise<T>,
): Promise<T> {
  const before = pending.get(id);
  const wanted = !(before ? before.state : stored);
  return inTurn(pending, id, wanted, () => send(wanted));
}

/**
 * The learned and difficult marks of a word's panel, pressed again before the back end has
 * answered: each press reads the status the press before it asked for instead of the shown one,
 * so two quick presses of one mark end where they began.
 */
const statuses = new Map<string, Turns<string>>();

export function flipMark<S extends string, T>(
  id: string,
  stored: S,
  mark: S,
  unmarked: S,
  send: (status: S) => Promise<T>,
): Promise<T> {
  const before = statuses.get(id);
  const status = (before ? before.state : stored) === mark ? unmarked : mark;
  return inTurn(statuses, id, status, () => send(status));
}
