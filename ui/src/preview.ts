import { createSignal, type Accessor } from "solid-js";
import type { CommandClient } from "./commands";

/** How long a pack shows as playing after its preview started. */
export const PREVIEW_PLAYING_MS = 1_200;

export interface PreviewController {
  preview: (id: string) => Promise<void>;
  playingId: Accessor<string | undefined>;
  loadingId: Accessor<string | undefined>;
  failedId: Accessor<string | undefined>;
}

export function createPreviewController(client: CommandClient): PreviewController {
  const [playingId, setPlayingId] = createSignal<string | undefined>(undefined);
  const [loadingId, setLoadingId] = createSignal<string | undefined>(undefined);
  const [failedId, setFailedId] = createSignal<string | undefined>(undefined);
  // Every start or stop makes the earlier previews stale; a stale answer changes nothing.
  let newest = 0;

  async function preview(id: string): Promise<void> {
    if (playingId() === id) {
      newest++;
      setPlayingId(undefined);
      await client.stopPreview();
      return;
    }
    const mine = ++newest;
    setFailedId(undefined);
    setPlayingId(undefined);
    setLoadingId(id);
    const result = await client.previewCatalogPack(id);
    if (mine === newest) {
      if (result.status === "error") {
        setPlayingId(undefined);
        setFailedId(id);
      } else {
        setPlayingId(id);
        setTimeout(() => {
          if (mine === newest) setPlayingId(undefined);
        }, PREVIEW_PLAYING_MS);
      }
    }
    if (loadingId() === id) setLoadingId(undefined);
  }

  return { preview, playingId, loadingId, failedId };
}
