import { createEffect, For, Match, on, onCleanup, onMount, Show, Switch, type JSX } from "solid-js";
import { categoryLabel, isCategory, SHELVES, type ShelfId } from "../catalog";
import type { PackCard } from "../cards";
import type { PreviewController } from "../preview";
import { WEB_HOST } from "../config";
import { CategoryPicker } from "./CategoryPicker";
import { Icon } from "./Icon";
import { KeyCap } from "./KeyHintBar";
import { PackCover } from "./PackCover";
import { PreviewButton } from "./PreviewButton";

export type CatalogState = "loading" | "failed" | "empty" | "ready";

const plural = (count: number, one: string, many: string) => `${count} ${count === 1 ? one : many}`;

function CardView(props: {
  card: PackCard;
  index: number;
  selected: boolean;
  searching: boolean;
  downloading: boolean;
  previews: PreviewController;
  onSelect: () => void;
  onActivate: () => void;
}) {
  const entryId = () => props.card.online?.id;
  const badge = () => {
    if (props.downloading) return "Saving…";
    if (props.card.action === "in-use") return "In use";
    if (props.card.action === "use") return "Installed";
    if (props.card.action === "download") return "Free";
    return undefined;
  };
  return (
    <div
      class="card"
      classList={{ actionable: props.card.action !== undefined && props.card.action !== "in-use" }}
      data-theme={isCategory(props.card.category) ? props.card.category : "none"}
      data-card-index={props.index}
      onClick={() => {
        props.onSelect();
        if (props.card.action !== "in-use" && !props.downloading) props.onActivate();
      }}
    >
      <PackCover
        pack={{ id: entryId() ?? props.card.key, name: props.card.name, category: props.card.category }}
        selected={props.selected}
        hasCover={entryId() !== undefined}
      >
        <Show when={entryId()}>
          {(id) => (
            <PreviewButton
              name={props.card.name}
              loading={props.previews.loadingId() === id()}
              playing={props.previews.playingId() === id()}
              onPreview={() => {
                props.onSelect();
                void props.previews.preview(id());
              }}
            />
          )}
        </Show>
      </PackCover>
      <Show when={props.searching && categoryLabel(props.card.category)}>
        {(label) => <span class="small-label card-tag">{label()}</span>}
      </Show>
      <div class="card-row">
        <span class="card-name" title={props.card.name}>
          {props.card.name}
        </span>
        <Show when={badge()}>
          {(text) => (
            <span class="small-label card-badge" classList={{ signal: text() === "In use" }}>
              {text()}
            </span>
          )}
        </Show>
      </div>
      <Show when={entryId() !== undefined && props.previews.failedId() === entryId()}>
        <span class="card-failed">Preview didn't load</span>
      </Show>
    </div>
  );
}

export function PackBrowser(props: {
  cards: PackCard[];
  selectedIndex: number;
  shelf: ShelfId;
  query: string;
  catalogState: CatalogState;
  catalogCount: number | undefined;
  offline: boolean;
  downloadingId: string | undefined;
  previews: PreviewController;
  footer: JSX.Element;
  searchRef: (element: HTMLInputElement) => void;
  onBack: () => void;
  onQuery: (query: string) => void;
  onShelf: (shelf: ShelfId) => void;
  onSelectCard: (index: number) => void;
  onActivate: (card: PackCard) => void;
  onRetryCatalog: () => void;
  onSoundsFolder: () => void;
}) {
  let body!: HTMLDivElement;
  const searching = () => props.query.trim() !== "";
  const needsCatalog = () => searching() || props.shelf !== "yours";

  const revealSelected = () => {
    if (props.selectedIndex < 0) return;
    body.querySelector(`[data-card-index="${props.selectedIndex}"]`)?.scrollIntoView({ block: "nearest", inline: "nearest" });
  };
  createEffect(on(() => props.selectedIndex, revealSelected));
  onMount(() => {
    const observer = new ResizeObserver(() => revealSelected());
    observer.observe(body);
    onCleanup(() => observer.disconnect());
  });

  const onSearchKey = (event: KeyboardEvent) => {
    if (event.isComposing) return;
    if (event.key === "Escape") {
      event.preventDefault();
      if (props.query !== "") props.onQuery("");
      else props.onBack();
    } else if (event.key === "ArrowDown" || event.key === "Enter") {
      event.preventDefault();
      event.currentTarget instanceof HTMLElement && event.currentTarget.blur();
      if (props.selectedIndex < 0) props.onSelectCard(0);
    }
  };

  const countLine = () => {
    if (searching()) return "Results from every character";
    if (props.shelf === "yours") return plural(props.cards.length, "pack installed", "packs installed");
    const free = props.cards.filter((card) => card.online?.tier === "free").length;
    return plural(props.cards.length, "pack", "packs") + (free > 0 ? ` · ${free} free` : "");
  };

  return (
    <div class="browser">
      <div class="top-bar">
        <button type="button" class="icon-button back-button" aria-label="Back" aria-keyshortcuts="Escape" onClick={() => props.onBack()}>
          <Icon name="back" />
        </button>
        <Icon name="search" class="search-icon" />
        <input
          ref={props.searchRef}
          class="search-field"
          type="search"
          aria-label="Search packs"
          aria-keyshortcuts="/"
          autocomplete="off"
          spellcheck={false}
          placeholder={props.catalogCount ? `Search ${props.catalogCount} packs` : "Search packs"}
          value={props.query}
          onInput={(event) => props.onQuery(event.currentTarget.value)}
          onKeyDown={onSearchKey}
        />
        <Show when={searching()}>
          <span class="result-count">{plural(props.cards.length, "result", "results")}</span>
        </Show>
        <Show when={props.offline}>
          <span class="badge">Offline</span>
        </Show>
        <KeyCap label={searching() ? "esc" : "/"} />
      </div>
      <div class="browser-body" ref={body}>
        <div class="shelf-picker">
          <CategoryPicker
            label="Sound character"
            words={SHELVES}
            selected={searching() ? undefined : props.shelf}
            greyed={searching()}
            onSelect={(shelf) => props.onShelf(shelf)}
          />
        </div>
        <Show
          when={!needsCatalog() || props.catalogState === "ready"}
          fallback={
            <div class="state-box">
              <Switch>
                <Match when={props.catalogState === "loading"}>
                  <h2 class="state-heading">Loading packs</h2>
                </Match>
                <Match when={props.catalogState === "failed"}>
                  <h2 class="state-heading">Pack list didn't load</h2>
                  <p>{`Can't reach ${WEB_HOST} right now. Installed packs still play.`}</p>
                  <button type="button" class="button-primary" onClick={() => props.onRetryCatalog()}>
                    Retry
                  </button>
                </Match>
                <Match when={props.catalogState === "empty"}>
                  <h2 class="state-heading">No packs online right now</h2>
                  <button type="button" class="button-primary" onClick={() => props.onRetryCatalog()}>
                    Retry
                  </button>
                </Match>
              </Switch>
            </div>
          }
        >
          <Show when={searching() || props.shelf !== "yours" || props.cards.length > 0}>
            <div class="count-line">
              <span>{countLine()}</span>
              <Show when={!searching() && props.shelf === "yours"}>
                <button type="button" class="small-label count-action" onClick={() => props.onSoundsFolder()}>
                  Sounds folder
                </button>
              </Show>
            </div>
          </Show>
          <Show
            when={props.cards.length > 0}
            fallback={
              <div class="state-box">
                <h2 class="state-heading">
                  {searching() ? `No packs match "${props.query.trim()}"` : "No packs yet"}
                </h2>
              </div>
            }
          >
            <div class="grid">
              <For each={props.cards}>
                {(card, index) => (
                  <CardView
                    card={card}
                    index={index()}
                    selected={index() === props.selectedIndex}
                    searching={searching()}
                    downloading={card.online !== undefined && card.online.id === props.downloadingId}
                    previews={props.previews}
                    onSelect={() => props.onSelectCard(index())}
                    onActivate={() => props.onActivate(card)}
                  />
                )}
              </For>
            </div>
          </Show>
        </Show>
      </div>
      <div class="browser-footer">{props.footer}</div>
    </div>
  );
}
