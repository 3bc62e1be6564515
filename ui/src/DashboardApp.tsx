import { createEffect, createMemo, createSignal, Match, onCleanup, onMount, Show, Switch } from "solid-js";
import {
  CATEGORIES,
  catalogCounts,
  fetchCatalog,
  findCatalogPack,
  isCategory,
  isFreeToDownload,
  packLabel,
  refreshCatalog,
  SHELVES,
  sortCatalog,
  starterPack,
  type CatalogPack,
  type Category,
  type ShelfId,
} from "./catalog";
import { boundSelection, buildCards, gridMove, GRID_COLUMNS, type PackCard } from "./cards";
import { commandClient, unwrapResult } from "./commands";
import { RELEASE_TITLE, UPDATES_URL, VERSION } from "./config";
import { firstRunAction, firstRunTape, homeTitle, type FirstRunState } from "./home";
import { createLoadedValue } from "./loaded";
import { createNotifier } from "./notifier";
import { createPackOperations, createStarterFlow } from "./packs";
import { createPreviewController } from "./preview";
import { retriesWhenOnline } from "./online";
import { screenFor, themeFor } from "./screens";
import { focusKind, shortcutFor, type KeyMode } from "./shortcuts";
import { createVolumeModel } from "./volume";
import { HomePanel, LoadingPanel, type PackStatus } from "./components/HomePanel";
import { KeyHintBar, SettingsHint, type KeyHint } from "./components/KeyHintBar";
import { PackBrowser, type CatalogState } from "./components/PackBrowser";
import { PickSoundPanel, type ShownPack } from "./components/PickSoundPanel";
import { SettingsSheet } from "./components/SettingsSheet";
import { ToastStack } from "./components/ToastStack";
import { UpdateNotice } from "./components/UpdateNotice";
import { VolumePanel } from "./components/Volume";

const NOTICE_KEY = `vorpell:v${VERSION}:update-dismissed`;

function noticeHidden(): boolean {
  try {
    return localStorage.getItem(NOTICE_KEY) === "true";
  } catch {
    return false;
  }
}

function blurFocused() {
  if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
}

export function DashboardApp() {
  const client = commandClient;
  const { notify, removeToast, toasts } = createNotifier();

  const [screen, setScreen] = createSignal<"home" | "packs">("home");
  const [sheet, setSheet] = createSignal<"settings" | undefined>(undefined);
  const [noticeShown, setNoticeShown] = createSignal(!noticeHidden());
  const [offline, setOffline] = createSignal(false);
  const [openAtLogin, setOpenAtLogin] = createSignal(false);
  const [loginLoading, setLoginLoading] = createSignal(true);
  const [shelf, setShelf] = createSignal<ShelfId>("yours");
  const [query, setQuery] = createSignal("");
  const [selectedCard, setSelectedCard] = createSignal(-1);
  const [chosenCategory, setChosenCategory] = createSignal<Category | undefined>(undefined);
  let searchField: HTMLInputElement | undefined;

  const installed = createLoadedValue(async () =>
    unwrapResult(await client.getSounds()).map((pack) => ({ ...pack, label: packLabel(pack.name) })),
  );
  const selected = createLoadedValue(async () => unwrapResult(await client.getSelectedSound()));
  // The catalogue is optional: without it the installed packs still work, so a failure is just "none".
  const catalog = createLoadedValue<CatalogPack[] | null>(async () => {
    try {
      return await refreshCatalog();
    } catch {
      return null;
    }
  });

  const volume = createVolumeModel({
    load: async () => unwrapResult(await client.getVolume()),
    save: async (fraction) => {
      unwrapResult(await client.updateVolume(fraction));
    },
    notify,
  });
  const ops = createPackOperations({ client, installed, selected, notify });
  const previews = createPreviewController(client);
  const starter = createStarterFlow({
    installedNames: async () => unwrapResult(await client.getSounds()).map((pack) => pack.name),
    loadCatalog: async () => (await fetchCatalog()).packs,
    download: async (url) => {
      unwrapResult(await client.downloadSound(url));
      ops.reloadPacks();
    },
    select: async (id) => {
      if (unwrapResult(await client.getSelectedSound())) return;
      if (!(await ops.selectInstalledById(id))) throw new Error(`${id} didn't load`);
      ops.reloadPacks();
    },
  });

  // Derived state.
  const entries = createMemo(() => (catalog.state() === "pending" ? [] : (catalog.value() ?? [])));
  const sorted = createMemo(() => sortCatalog(entries()));
  const counts = () => catalogCounts(entries());
  const installedList = () => (installed.error() ? [] : (installed.value() ?? []));
  const selectedValue = () => (selected.error() ? undefined : (selected.value() ?? undefined));
  const currentPack = () => installedList().find((pack) => pack.value === selectedValue());
  const currentEntry = () => {
    const pack = currentPack();
    return pack ? findCatalogPack(entries(), pack.name) : undefined;
  };
  const catalogState = (): CatalogState => {
    if (catalog.loading()) return "loading";
    if (!catalog.value()) return "failed";
    return entries().length === 0 ? "empty" : "ready";
  };
  const homeView = () => screenFor(installed.state(), installed.error() !== undefined, installedList().length);
  const keyMode = (): KeyMode => {
    if (sheet()) return "sheet";
    if (screen() === "packs") return "packs";
    return homeView() === "first" ? "first" : "home";
  };

  // First run.
  const starterEntry = () => starterPack(entries());
  const firstCategory = (): Category => {
    const chosen = chosenCategory();
    if (chosen) return chosen;
    const category = starterEntry()?.category;
    return isCategory(category) ? category : "clicky";
  };
  const shownEntry = () => {
    const inCategory = entries().filter((entry) => entry.category === firstCategory());
    return inCategory.find(isFreeToDownload) ?? inCategory[0];
  };
  const shownPack = (): ShownPack | undefined => {
    const entry = shownEntry();
    if (!entry) return undefined;
    const { id, name, category, tagline } = entry;
    return { id, name, category, tagline, free: isFreeToDownload(entry) };
  };
  const firstRunState = (): FirstRunState => {
    const downloadingId = ops.downloadingId();
    return {
      shown: shownPack(),
      starter: starter.state(),
      starterId: starterEntry()?.id,
      downloadingId,
      downloadingName: entries().find((entry) => entry.id === downloadingId)?.name,
    };
  };
  const firstAction = () => firstRunAction(firstRunState());
  const firstTape = () => {
    const tape = firstRunTape(firstRunState());
    return { message: tape.message, retry: tape.retryStarter ? () => void starter.run() : undefined };
  };

  // Current pack.
  const homePack = () => {
    const pack = currentPack();
    if (!pack) return undefined;
    const entry = currentEntry();
    return {
      id: entry?.id ?? pack.name,
      name: entry?.name ?? pack.label,
      category: entry?.category,
      tagline: entry?.tagline,
    };
  };
  const status = (): PackStatus => (!currentPack() ? "none" : volume.volume() === 0 ? "muted" : "ready");
  const title = () =>
    homeTitle({ errored: installed.error() !== undefined, loading: installed.loading() }, starter.state());
  const homeRetry = () => {
    if (installed.error() !== undefined) return () => void installed.refetch();
    if (!currentPack() && starter.state() === "failed") return () => void starter.run();
    return undefined;
  };

  // Packs screen.
  const cards = createMemo(() => buildCards(shelf(), query(), sorted(), installedList(), selectedValue()));
  createEffect(() => {
    const bounded = boundSelection(selectedCard(), cards().length);
    if (bounded !== selectedCard()) setSelectedCard(bounded);
  });
  const selectedCardValue = (): PackCard | undefined => cards()[selectedCard()];

  const theme = () =>
    themeFor({
      screen: screen(),
      query: query(),
      shelf: shelf(),
      homeView: homeView(),
      firstCategory: firstCategory(),
      currentCategory: currentEntry()?.category,
    });

  function openBrowser(focusSearch: boolean) {
    if (screen() !== "packs") {
      const category = currentEntry()?.category;
      setShelf(isCategory(category) ? category : installedList().length > 0 ? "yours" : firstCategory());
      setQuery("");
      setSelectedCard(-1);
      setScreen("packs");
      if (catalogState() === "failed") void catalog.refetch();
    }
    if (focusSearch) queueMicrotask(() => searchField?.focus());
  }

  function back() {
    setScreen("home");
    setQuery("");
  }

  function chooseShelf(id: ShelfId, selectFirst: boolean) {
    setQuery("");
    setShelf(id);
    setSelectedCard(selectFirst ? 0 : -1);
  }

  function activate(card: PackCard) {
    if (card.action === "use" && card.installed) void ops.selectPack(card.installed.value);
    else if (card.action === "download" && card.online) void ops.downloadPack(card.online);
  }

  async function openSoundsFolder() {
    const result = await client.openSoundsFolder();
    if (result.status === "error") notify("Sounds folder didn't open", { tone: "error", details: result.error });
  }

  async function openChanges() {
    const result = await client.openExternalUrl(UPDATES_URL);
    if (result.status === "error") notify("Link didn't open", { tone: "error", details: result.error });
  }

  async function readOpenAtLogin() {
    setLoginLoading(true);
    const result = await client.isAutoLaunchEnabled();
    if (result.status === "ok") setOpenAtLogin(result.data === true);
    else notify("Auto launch status didn't load", { tone: "error", details: `Error: ${result.error}` });
    setLoginLoading(false);
  }

  async function changeOpenAtLogin(wanted: boolean) {
    const before = openAtLogin();
    setOpenAtLogin(wanted);
    setLoginLoading(true);
    try {
      unwrapResult(await client.setAutoLaunch(wanted));
      setOpenAtLogin(unwrapResult(await client.isAutoLaunchEnabled()) === true);
    } catch (error) {
      setOpenAtLogin(before);
      notify("Auto launch didn't change", {
        tone: "error",
        details: String(error),
        action: { label: "Retry", run: () => void changeOpenAtLogin(wanted) },
      });
    } finally {
      setLoginLoading(false);
    }
  }

  function hideNotice() {
    try {
      localStorage.setItem(NOTICE_KEY, "true");
    } catch {
      // Without storage the notice simply comes back next time.
    }
    setNoticeShown(false);
  }

  function onKeyDown(event: KeyboardEvent) {
    if (event.defaultPrevented || event.isComposing) return;
    const mode = keyMode();
    const shortcut = shortcutFor(event, mode, focusKind(document.activeElement));
    if (!shortcut) return;
    let acted = true;
    switch (shortcut.kind) {
      case "back":
        if (mode === "sheet") setSheet(undefined);
        else if (mode === "packs") back();
        else acted = false;
        break;
      case "settings":
        setSheet("settings");
        break;
      case "find":
        openBrowser(true);
        break;
      case "pack":
        if (mode === "first") {
          blurFocused();
          const at = CATEGORIES.indexOf(firstCategory());
          setChosenCategory(CATEGORIES[(at + shortcut.delta + CATEGORIES.length) % CATEGORIES.length]);
        } else {
          ops.cyclePack(shortcut.delta);
        }
        break;
      case "volume": {
        const current = volume.volume();
        if (current === undefined || !volume.adjustable()) acted = false;
        else volume.change(current + shortcut.delta);
        break;
      }
      case "shelf": {
        const at = SHELVES.findIndex((item) => item.id === shelf());
        const next = at + shortcut.delta;
        if (next < 0 || next >= SHELVES.length) acted = false;
        else chooseShelf(SHELVES[next].id, true);
        break;
      }
      case "move":
        blurFocused();
        setSelectedCard(gridMove(selectedCard(), shortcut.direction, GRID_COLUMNS, cards().length));
        break;
      case "preview": {
        const id = mode === "first" ? shownPack()?.id : selectedCardValue()?.online?.id;
        if (id === undefined) acted = false;
        else void previews.preview(id);
        break;
      }
      case "activate":
        if (mode === "first") {
          const entry = shownEntry();
          if (entry && firstAction() === "download") void ops.downloadPack(entry);
          else acted = false;
        } else {
          const card = selectedCardValue();
          if (card) activate(card);
          else acted = false;
        }
        break;
    }
    if (acted) event.preventDefault();
  }

  onMount(() => {
    void volume.refresh();
    void readOpenAtLogin();
    void starter.run();
    setOffline(!navigator.onLine);
    const online = () => {
      setOffline(false);
      const retry = retriesWhenOnline(starter.state(), catalogState());
      if (retry.starter) void starter.run();
      if (retry.catalog) void catalog.refetch();
    };
    const wentOffline = () => setOffline(true);
    window.addEventListener("online", online);
    window.addEventListener("offline", wentOffline);
    window.addEventListener("keydown", onKeyDown);
    onCleanup(() => {
      window.removeEventListener("online", online);
      window.removeEventListener("offline", wentOffline);
      window.removeEventListener("keydown", onKeyDown);
      volume.dispose();
    });
  });

  const flowToasts = () => (
    <Show when={!sheet()}>
      <ToastStack toasts={toasts()} removeToast={removeToast} placement="flow" />
    </Show>
  );
  const settingsHint = () => <SettingsHint onOpen={() => setSheet("settings")} />;

  const homeHints = (): KeyHint[] => {
    const hints: KeyHint[] = [];
    if (installedList().length > 0) hints.push({ keys: "← →", word: "pack" });
    if (volume.volume() !== undefined) hints.push({ keys: "↑ ↓", word: "volume" });
    hints.push({ keys: "/", word: "find a pack" });
    return hints;
  };
  const mutedNote = () =>
    status() === "muted"
      ? offline()
        ? "Muted · volume 0 · Offline · installed packs still play"
        : "Muted · volume 0"
      : undefined;
  const firstHints = (): KeyHint[] => {
    const hints: KeyHint[] = [{ keys: "← →", word: "character" }];
    const shown = shownPack();
    if (shown) hints.push({ keys: "space", word: previews.playingId() === shown.id ? "stop" : "preview" });
    if (firstAction() === "download") hints.push({ keys: "enter", word: "download" });
    return hints;
  };
  const packsHints = (): KeyHint[] => {
    if (catalogState() !== "ready" && shelf() !== "yours") return [];
    const hints: KeyHint[] = [{ keys: "tab", word: "character" }];
    if (cards().length > 0) hints.push({ keys: "← → ↑ ↓", word: "move" });
    const card = selectedCardValue();
    if (card?.online) {
      hints.push({ keys: "space", word: previews.playingId() === card.online.id ? "stop" : "preview" });
    }
    if (card?.action === "use") hints.push({ keys: "enter", word: "use" });
    if (card?.action === "download" && ops.downloadingId() === undefined) {
      hints.push({ keys: "enter", word: "download" });
    }
    return hints;
  };

  return (
    <div class="frame" data-theme={theme()}>
      <div class="main" inert={sheet() !== undefined ? true : undefined}>
        <Show
          when={screen() === "packs"}
          fallback={
            <div class="home">
              <div class="home-column">
                <Switch>
                  <Match when={homeView() === "pending"}>
                    <LoadingPanel />
                  </Match>
                  <Match when={homeView() === "home"}>
                    <HomePanel
                      pack={homePack()}
                      status={status()}
                      title={title()}
                      tape={{ retry: homeRetry() }}
                      offline={offline()}
                      onChangePack={() => openBrowser(true)}
                    />
                  </Match>
                  <Match when={homeView() === "first"}>
                    <PickSoundPanel
                      category={firstCategory()}
                      action={firstAction()}
                      offline={offline()}
                      pack={shownPack()}
                      previewing={{
                        loading: shownPack() !== undefined && previews.loadingId() === shownPack()?.id,
                        playing: shownPack() !== undefined && previews.playingId() === shownPack()?.id,
                      }}
                      tape={firstTape()}
                      onCategory={setChosenCategory}
                      onDownload={() => {
                        const entry = shownEntry();
                        if (entry) void ops.downloadPack(entry);
                      }}
                      onPreview={() => {
                        const shown = shownPack();
                        if (shown) void previews.preview(shown.id);
                      }}
                    />
                  </Match>
                </Switch>
                <VolumePanel
                  volume={volume.volume()}
                  volumeLoading={volume.loading()}
                  onVolume={volume.change}
                  onVolumeRetry={volume.failed() ? () => void volume.refresh() : undefined}
                />
                <Show when={noticeShown()}>
                  <UpdateNotice version={VERSION} title={RELEASE_TITLE} onWhatsNew={openChanges} onDismiss={hideNotice} />
                </Show>
                <Show when={homeView() === "first" && counts()}>
                  {(count) => (
                    <div class="browse-footer">
                      <span class="spacer" />
                      <button type="button" class="quiet-link" onClick={() => openBrowser(false)}>
                        Browse all {count()}
                      </button>
                    </div>
                  )}
                </Show>
              </div>
              {flowToasts()}
              <Switch>
                <Match when={homeView() === "pending"}>
                  <KeyHintBar keys={[]} />
                </Match>
                <Match when={homeView() === "home"}>
                  <KeyHintBar keys={homeHints()} note={mutedNote()}>
                    {settingsHint()}
                  </KeyHintBar>
                </Match>
                <Match when={homeView() === "first"}>
                  <KeyHintBar keys={firstHints()}>{settingsHint()}</KeyHintBar>
                </Match>
              </Switch>
            </div>
          }
        >
          <PackBrowser
            cards={cards()}
            selectedIndex={selectedCard()}
            shelf={shelf()}
            query={query()}
            catalogState={catalogState()}
            catalogCount={counts()}
            offline={offline()}
            downloadingId={ops.downloadingId()}
            previews={previews}
            searchRef={(element) => (searchField = element)}
            footer={
              <>
                {flowToasts()}
                <KeyHintBar keys={packsHints()} trailing={[{ keys: "esc", word: "back" }]} />
              </>
            }
            onBack={back}
            onQuery={(text) => {
              setQuery(text);
              setSelectedCard(-1);
            }}
            onShelf={(id) => chooseShelf(id, false)}
            onSelectCard={setSelectedCard}
            onActivate={activate}
            onRetryCatalog={() => void catalog.refetch()}
            onSoundsFolder={openSoundsFolder}
          />
        </Show>
      </div>
      <Show when={sheet() === "settings"}>
        <SettingsSheet
          openAtLogin={openAtLogin()}
          openAtLoginLoading={loginLoading()}
          toasts={toasts()}
          removeToast={removeToast}
          version={VERSION}
          onClose={() => setSheet(undefined)}
          onOpenAtLogin={changeOpenAtLogin}
          onSoundsFolder={openSoundsFolder}
          onWhatsNew={openChanges}
        />
      </Show>
    </div>
  );
}
