import { createSignal, type Accessor } from "solid-js";

export type LoadState = "unresolved" | "pending" | "ready" | "refreshing" | "errored";

export interface LoadedValue<T> {
  state: Accessor<LoadState>;
  loading: Accessor<boolean>;
  /** The last value that loaded; kept while a later load runs or after it fails. */
  value: Accessor<T | undefined>;
  /** The last load's error, kept while a reload runs. */
  error: Accessor<unknown>;
  refetch: () => Promise<void>;
  mutate: (value: T) => void;
}

/**
 * A value read asynchronously. Only the newest load decides the outcome, so a slow early answer
 * never overwrites a later one.
 */
export function createLoadedValue<T>(loader: () => Promise<T>): LoadedValue<T> {
  const [state, setState] = createSignal<LoadState>("unresolved");
  const [value, setValue] = createSignal<T | undefined>(undefined);
  const [error, setError] = createSignal<unknown>(undefined);
  let started = false;
  let generation = 0;

  async function refetch(): Promise<void> {
    const mine = ++generation;
    setState(started ? "refreshing" : "pending");
    started = true;
    try {
      const next = await loader();
      if (mine !== generation) return;
      setError(undefined);
      setValue(() => next);
      setState("ready");
    } catch (reason) {
      if (mine !== generation) return;
      setError(() => reason ?? new Error("load failed"));
      setState("errored");
    }
  }

  void refetch();
  return {
    state,
    loading: () => state() === "pending" || state() === "refreshing",
    value,
    error,
    refetch,
    mutate: (next: T) => setValue(() => next),
  };
}
