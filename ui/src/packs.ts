import { createSignal, type Accessor } from "solid-js";
import { unwrapResult, type CommandClient, type SoundOption } from "./commands";
import { starterPack, type CatalogPack } from "./catalog";
import type { LoadedValue } from "./loaded";
import type { Notify } from "./notifier";

export interface InstalledPack extends SoundOption {
  label: string;
}

export interface PackOperationsDeps {
  client: CommandClient;
  installed: LoadedValue<InstalledPack[]>;
  selected: LoadedValue<string | null>;
  notify: Notify;
}

export interface PackOperations {
  selecting: Accessor<boolean>;
  downloadingId: Accessor<string | undefined>;
  selectPack: (value: string) => Promise<void>;
  cyclePack: (delta: 1 | -1) => void;
  downloadPack: (entry: CatalogPack) => Promise<void>;
  selectInstalledById: (id: string) => Promise<boolean>;
  reloadPacks: () => void;
}

export function createPackOperations({ client, installed, selected, notify }: PackOperationsDeps): PackOperations {
  const [selecting, setSelecting] = createSignal(false);
  const [downloadingId, setDownloadingId] = createSignal<string | undefined>(undefined);
  // select_sound calls go out one at a time, in the order the user chose; only the newest one's
  // outcome is shown.
  let chain: Promise<unknown> = Promise.resolve();
  let newest = 0;

  const reloadPacks = () => {
    void installed.refetch();
    void selected.refetch();
  };

  async function selectPack(value: string): Promise<void> {
    if (!value) return;
    selected.mutate(value);
    const mine = ++newest;
    setSelecting(true);
    const call = chain.then(() => client.selectSound(value));
    chain = call;
    const result = await call;
    if (mine !== newest) return;
    if (result.status === "error") {
      notify("That pack didn't load. Download it again.", { tone: "error" });
    } else {
      void client.previewPackSound();
    }
    setSelecting(false);
    await selected.refetch();
  }

  function cyclePack(delta: 1 | -1): void {
    const list = installed.error() ? [] : (installed.value() ?? []);
    if (list.length === 0 || selecting()) return;
    const current = selected.error() ? undefined : selected.value();
    const at = list.findIndex((pack) => pack.value === current);
    const next = at < 0 ? (delta > 0 ? 0 : list.length - 1) : (at + delta + list.length) % list.length;
    void selectPack(list[next].value);
  }

  async function selectInstalledById(id: string): Promise<boolean> {
    const sounds = unwrapResult(await client.getSounds());
    const pack = sounds.find((sound) => sound.name === id);
    if (!pack) return false;
    const result = await client.selectSound(pack.value);
    if (result.status === "error") return false;
    void client.previewPackSound();
    return true;
  }

  async function downloadPack(entry: CatalogPack): Promise<void> {
    const url = entry.tier === "free" ? entry.downloadUrl : undefined;
    if (!url || downloadingId() !== undefined) return;
    setDownloadingId(entry.id);
    try {
      unwrapResult(await client.downloadSound(url));
      await installed.refetch();
      const current = unwrapResult(await client.getSelectedSound());
      if (!current && (await selectInstalledById(entry.id))) reloadPacks();
    } catch (error) {
      notify(`${entry.name} didn't download`, {
        tone: "error",
        details: String(error),
        action: { label: "Retry", run: () => void downloadPack(entry) },
      });
    } finally {
      setDownloadingId(undefined);
    }
  }

  return { selecting, downloadingId, selectPack, cyclePack, downloadPack, selectInstalledById, reloadPacks };
}

export type StarterState = "idle" | "installing" | "done" | "failed";

export interface StarterFlowDeps {
  installedNames: () => Promise<string[]>;
  loadCatalog: () => Promise<CatalogPack[]>;
  download: (url: string) => Promise<void>;
  select: (id: string) => Promise<void>;
}

export interface StarterFlow {
  state: Accessor<StarterState>;
  run: () => Promise<void>;
}

/** Installs and selects a free pack by itself on a computer that has none yet. */
export function createStarterFlow({ installedNames, loadCatalog, download, select }: StarterFlowDeps): StarterFlow {
  const [state, setState] = createSignal<StarterState>("idle");
  let inFlight: Promise<void> | undefined;
  // A pack that was downloaded but not yet selected: the next run only selects it.
  let pendingSelection: string | undefined;

  async function attempt(): Promise<void> {
    try {
      if (pendingSelection !== undefined) {
        await select(pendingSelection);
        pendingSelection = undefined;
        setState("done");
        return;
      }
      if ((await installedNames()).length > 0) {
        setState("done");
        return;
      }
      setState("installing");
      const starter = starterPack(await loadCatalog());
      if (!starter?.downloadUrl) {
        setState("idle");
        return;
      }
      await download(starter.downloadUrl);
      pendingSelection = starter.id;
      await select(starter.id);
      pendingSelection = undefined;
      setState("done");
    } catch {
      setState("failed");
    }
  }

  function run(): Promise<void> {
    if (state() === "done") return Promise.resolve();
    if (!inFlight) {
      inFlight = attempt().finally(() => {
        inFlight = undefined;
      });
    }
    return inFlight;
  }

  return { state, run };
}
