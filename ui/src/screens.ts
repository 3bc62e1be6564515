import type { LoadState } from "./loaded";

export type HomeView = "pending" | "home" | "first";

/**
 * Which home view to show. A failed list keeps the current-pack view (with its retry) until a
 * reload succeeds; during a reload the last list decides.
 */
export function screenFor(state: LoadState, errored: boolean, installedCount: number): HomeView {
  if (errored) return "home";
  if (state === "unresolved" || state === "pending") return "pending";
  return installedCount === 0 ? "first" : "home";
}
