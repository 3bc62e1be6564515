import { Show } from "solid-js";
import { CATEGORIES, CATEGORY_LABELS, type Category } from "../catalog";
import type { FirstRunAction } from "../home";
import { CategoryPicker } from "./CategoryPicker";
import { StatusBadges, Tape, type TapeProps } from "./HomePanel";
import { KeyCap } from "./KeyHintBar";
import { PackCover } from "./PackCover";
import { PreviewButton } from "./PreviewButton";


export interface ShownPack {
  id: string;
  name: string;
  category?: string;
  tagline?: string;
  free: boolean;
}

const WORDS = CATEGORIES.map((id) => ({ id, label: CATEGORY_LABELS[id] }));

export function PickSoundPanel(props: {
  category: Category;
  action: FirstRunAction | undefined;
  offline: boolean;
  pack: ShownPack | undefined;
  previewing: { loading: boolean; playing: boolean };
  tape: TapeProps;
  onCategory: (category: Category) => void;
  onDownload: () => void;
  onPreview: () => void;
}) {
  const line = (pack: ShownPack) => {
    if (!pack.free) return pack.tagline ?? "";
    return pack.tagline ? `${pack.tagline} · Free` : "Free";
  };
  return (
    <section class="panel" aria-label="Pick a sound">
      <div class="first-run">
        <StatusBadges status="none" offline={props.offline} />
        <p class="prompt">Pick how your keyboard should sound:</p>
        <CategoryPicker
          label="Sound character"
          words={WORDS}
          selected={props.category}
          onSelect={props.onCategory}
          big
        />
        <Show when={props.pack}>
          {(pack) => (
            <div class="first-pack">
              <PackCover pack={pack()} class="first-cover">
                <PreviewButton
                  name={pack().name}
                  loading={props.previewing.loading}
                  playing={props.previewing.playing}
                  onPreview={props.onPreview}
                />
              </PackCover>
              <div class="first-pack-text">
                <span class="first-pack-name">{pack().name}</span>
                <span class="first-pack-line">{line(pack())}</span>
              </div>
              <Show when={pack().free}>
                <span class="spacer" />
                <button
                  type="button"
                  class="button-primary"
                  disabled={props.action !== "download"}
                  onClick={() => props.onDownload()}
                >
                  {props.action === "saving" ? "Saving…" : "Download"}
                  <Show when={props.action === "download"}>
                    <KeyCap label="enter" />
                  </Show>
                </button>
              </Show>
            </div>
          )}
        </Show>
      </div>
      <Tape message={props.tape.message} retry={props.tape.retry} />
    </section>
  );
}
