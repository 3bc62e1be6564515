import type { CatalogState } from "./components/PackBrowser";
import type { StarterState } from "./packs";

/**
 * What to try again when the web view comes back online: only what failed, so a catalogue that
 * loaded is not fetched again.
 */
export function retriesWhenOnline(starter: StarterState, catalog: CatalogState): { starter: boolean; catalog: boolean } {
  return { starter: starter === "failed", catalog: catalog === "failed" };
}
