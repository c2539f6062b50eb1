import { useCallback, useEffect, useRef, useState, type DependencyList } from 'react';
import { toAppError, type AppError } from '../shell/appError';

export interface AsyncState<T> {
  data: T | null;
  error: AppError | null;
  loading: boolean;
  reload: () => void;
}

/**
 * Runs `loader` whenever `deps` change (or on reload) and keeps only the latest answer: a late
 * answer of a superseded request is dropped.
 */
export function useAsync<T>(
  loader: (() => Promise<T>) | null,
  deps: DependencyList,
  options: { keepPrevious?: boolean } = {},
): AsyncState<T> {
  const keepPrevious = options.keepPrevious ?? false;
  const [data, setData] = useState<T | null>(null);
  const [error, setError] = useState<AppError | null>(null);
  const [loading, setLoading] = useState(loader !== null);
  const [reloads, setReloads] = useState(0);
  const latestLoader = useRef(loader);
  const request = useRef(0);

  useEffect(() => {
    latestLoader.current = loader;
  });

  /* eslint-disable react-hooks/set-state-in-effect -- the request's state starts with the request */
  useEffect(() => {
    const id = ++request.current;
    const load = latestLoader.current;
    if (!load) {
      setLoading(false);
      setData(null);
      setError(null);
      return;
    }
    setLoading(true);
    setError(null);
    if (!keepPrevious) setData(null);
    let live = true;
    Promise.resolve()
      .then(load)
      .then(
        (value) => {
          if (!live || id !== request.current) return;
          setData(value);
          setLoading(false);
        },
        (err: unknown) => {
          if (!live || id !== request.current) return;
          setError(toAppError(err));
          setLoading(false);
        },
      );
    return () => {
      live = false;
    };
    // The caller's dependency list decides when to run again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [...deps, reloads, keepPrevious]);
  /* eslint-enable react-hooks/set-state-in-effect */

  const reload = useCallback(() => setReloads((n) => n + 1), []);
  return { data, error, loading, reload };
}
