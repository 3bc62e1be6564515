import type { StarterState } from "./packs";

/** What the first-run view's button does: saving the shown pack, waiting on another download, or ready. */
export type FirstRunAction = "saving" | "busy" | "download";

export interface FirstRunState {
  /** The pack the first-run view shows, with whether it is free to download. */
  shown: { id: string; free: boolean } | undefined;
  starter: StarterState;
  /** The pack that the starter flow installs, taken from the catalogue. */
  starterId: string | undefined;
  downloadingId: string | undefined;
  /** The catalogue name of the pack being downloaded, when the catalogue has it. */
  downloadingName: string | undefined;
}

export function firstRunAction({ shown, starter, starterId, downloadingId }: FirstRunState): FirstRunAction | undefined {
  if (!shown?.free) return undefined;
  if (downloadingId === shown.id || (starter === "installing" && starterId === shown.id)) return "saving";
  return downloadingId !== undefined ? "busy" : "download";
}

/** The first-run tape: its message, and whether it offers to run the starter flow again. */
export function firstRunTape({ shown, starter, starterId, downloadingId, downloadingName }: FirstRunState): {
  message: string;
  retryStarter: boolean;
} {
  if (starter === "installing") return { message: "Getting a free pack", retryStarter: false };
  if (downloadingId !== undefined) {
    if (downloadingId === shown?.id) return { message: "No packs yet", retryStarter: false };
    return { message: `Saving ${downloadingName ?? downloadingId}…`, retryStarter: false };
  }
  if (starter === "failed" && (!shown || shown.id === starterId)) {
    return { message: "Free pack didn't download", retryStarter: true };
  }
  return { message: "No packs yet", retryStarter: false };
}

/** The current-pack view's heading when there is no current pack. */
export function homeTitle(list: { errored: boolean; loading: boolean }, starter: StarterState): string {
  if (list.errored && list.loading) return "Loading packs";
  if (list.errored) return "Pack list didn't load";
  if (starter === "failed") return "Free pack didn't load";
  return "Pick a pack to start";
}
