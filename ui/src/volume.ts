import { createSignal, type Accessor } from "solid-js";
import type { Notify } from "./notifier";

/** A drag or a held key saves only its last value, this long after the last change. */
export const VOLUME_SAVE_DELAY_MS = 350;
export const VOLUME_MAX = 150;

export interface VolumeModel {
  volume: Accessor<number | undefined>;
  loading: Accessor<boolean>;
  adjustable: Accessor<boolean>;
  failed: Accessor<boolean>;
  refresh: () => Promise<void>;
  change: (percent: number) => void;
  dispose: () => void;
}

export interface VolumeModelDeps {
  load: () => Promise<number | null>;
  save: (fraction: number) => Promise<void>;
  notify: Notify;
}

export function clampVolume(percent: number): number {
  return Math.min(VOLUME_MAX, Math.max(0, percent));
}

const SLIDER_STEPS: Record<string, number> = {
  ArrowRight: 1,
  ArrowUp: 1,
  ArrowLeft: -1,
  ArrowDown: -1,
  PageUp: 10,
  PageDown: -10,
};

/** The slider's value after a key, or undefined for a key the slider leaves alone. */
export function sliderKeyValue(key: string, value: number | undefined): number | undefined {
  if (key === "Home") return 0;
  if (key === "End") return VOLUME_MAX;
  if (!Object.hasOwn(SLIDER_STEPS, key)) return undefined;
  return clampVolume((value ?? 0) + SLIDER_STEPS[key]);
}

export function createVolumeModel({ load, save, notify }: VolumeModelDeps): VolumeModel {
  const [volume, setVolume] = createSignal<number | undefined>(undefined);
  const [loading, setLoading] = createSignal(true);
  const adjustable = () => !loading() && volume() !== undefined;
  const failed = () => !loading() && volume() === undefined;
  let saveTimer: ReturnType<typeof setTimeout> | undefined;

  async function refresh(): Promise<void> {
    setLoading(true);
    try {
      const fraction = await load();
      setVolume(Math.round((fraction ?? 0) * 100));
    } catch (error) {
      setVolume(undefined);
      notify("Volume didn't load", { tone: "error", details: String(error) });
    } finally {
      setLoading(false);
    }
  }

  async function saveNow(percent: number): Promise<void> {
    try {
      await save(percent / 100);
    } catch (error) {
      notify("Volume didn't change", {
        tone: "error",
        details: String(error),
        action: { label: "Retry", run: () => void saveNow(percent) },
      });
      await refresh();
    }
  }

  function change(percent: number): void {
    if (!adjustable()) return;
    const next = clampVolume(percent);
    setVolume(next);
    clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      saveTimer = undefined;
      void saveNow(next);
    }, VOLUME_SAVE_DELAY_MS);
  }

  function dispose(): void {
    clearTimeout(saveTimer);
    saveTimer = undefined;
  }

  return { volume, loading, adjustable, failed, refresh, change, dispose };
}
