import { themeOf, type Category, type ShelfId, type ThemeId } from "./catalog";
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

export interface ThemeState {
  screen: "home" | "packs";
  query: string;
  shelf: ShelfId;
  homeView: HomeView;
  firstCategory: Category;
  /** The category of the current pack's catalogue entry, whatever the catalogue says. */
  currentCategory: unknown;
}

/** The window's colour theme: a search shows every character, so it takes the neutral one. */
export function themeFor(state: ThemeState): ThemeId {
  if (state.screen === "packs") {
    if (state.query.trim()) return "none";
    return state.shelf === "yours" ? themeOf(state.currentCategory) : state.shelf;
  }
  if (state.homeView === "first") return state.firstCategory;
  return themeOf(state.currentCategory);
}
