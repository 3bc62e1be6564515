import type { CommandClient, CommandResult } from "../src/commands";

type Answer = CommandResult | (() => CommandResult | Promise<CommandResult>);

export interface Recorded {
  name: keyof CommandClient;
  args: unknown[];
}

/**
 * A command client whose answers the test decides: a fixed result per method, or a function.
 * Unset methods answer ok with null. Every call is recorded in order.
 */
export function fakeClient(answers: Partial<Record<keyof CommandClient, Answer>> = {}) {
  const calls: Recorded[] = [];
  const client = new Proxy({} as CommandClient, {
    get: (_target, name: keyof CommandClient) =>
      async (...args: unknown[]) => {
        calls.push({ name, args });
        const answer = answers[name];
        if (answer === undefined) return { status: "ok", data: null };
        return typeof answer === "function" ? answer() : answer;
      },
  });
  return { client, calls, answers, names: () => calls.map((call) => call.name) };
}

export const ok = <T>(data: T): CommandResult<T> => ({ status: "ok", data });
export const failed = (error: string): CommandResult<never> => ({ status: "error", error });

/** A promise the test resolves by hand, to hold a command's answer back. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

// Kept before any test installs fake timers, so settling works under them too.
const realSetTimeout = globalThis.setTimeout;

/** Lets every pending promise callback run. */
export const settle = () => new Promise((done) => realSetTimeout(done, 0));
