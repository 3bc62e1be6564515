import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createLoadedValue } from "../src/loaded";
import { createNotifier } from "../src/notifier";
import { createPreviewController } from "../src/preview";
import { createVolumeModel, sliderKeyValue } from "../src/volume";
import { deferred, failed, fakeClient, ok, settle } from "./fake-client";

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
afterEach(() => vi.useRealTimers());

describe("notifier", () => {
  it("keeps one toast per message, the newest at the end with its details", () => {
    const { notify, toasts } = createNotifier();
    notify("Volume didn't load", { tone: "error", details: "Error: first" });
    notify("Link didn't open", { tone: "error" });
    notify("Volume didn't load", { tone: "error", details: "Error: second" });
    expect(toasts().map((t) => [t.message, t.details])).toEqual([
      ["Link didn't open", undefined],
      ["Volume didn't load", "Error: second"],
    ]);
    expect(new Set(toasts().map((t) => t.id)).size).toBe(2);
  });

  it("removes a toast without an action after 2,400 ms and keeps one with an action", () => {
    const { notify, toasts } = createNotifier();
    notify("Sounds folder didn't open", { tone: "error" });
    notify("Auto launch didn't change", { tone: "error", action: { label: "Retry", run: () => {} } });
    vi.advanceTimersByTime(2_399);
    expect(toasts()).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(toasts().map((t) => t.message)).toEqual(["Auto launch didn't change"]);
    vi.advanceTimersByTime(60_000);
    expect(toasts()).toHaveLength(1);
  });

  it("gives a replacing toast its own full lifetime", () => {
    const { notify, toasts } = createNotifier();
    notify("Link didn't open");
    vi.advanceTimersByTime(2_000);
    notify("Link didn't open");
    vi.advanceTimersByTime(2_000);
    expect(toasts()).toHaveLength(1);
    vi.advanceTimersByTime(400);
    expect(toasts()).toHaveLength(0);
  });
});

describe("preview controller", () => {
  it("ignores a stale answer: A then B before A answers shows only B", async () => {
    const a = deferred<ReturnType<typeof ok>>();
    const b = deferred<ReturnType<typeof ok>>();
    const fake = fakeClient({ previewCatalogPack: () => (fake.calls.length === 1 ? a.promise : b.promise) });
    const previews = createPreviewController(fake.client);
    const first = previews.preview("a");
    const second = previews.preview("b");
    expect(previews.loadingId()).toBe("b");
    b.resolve(ok(null));
    await second;
    a.resolve(failed("preview download failed"));
    await first;
    expect([previews.playingId(), previews.loadingId(), previews.failedId()]).toEqual(["b", undefined, undefined]);
    vi.advanceTimersByTime(1_200);
    expect(previews.playingId()).toBeUndefined();
  });

  it("stops a playing pack, and starts anew once it no longer shows as playing", async () => {
    const fake = fakeClient();
    const previews = createPreviewController(fake.client);
    await previews.preview("a");
    await previews.preview("a");
    expect(previews.playingId()).toBeUndefined();
    await previews.preview("a");
    vi.advanceTimersByTime(1_300);
    await previews.preview("a");
    expect(fake.names()).toEqual(["previewCatalogPack", "stopPreview", "previewCatalogPack", "previewCatalogPack"]);
    expect(previews.playingId()).toBe("a");
  });

  it("marks a failed preview until the next preview of any pack", async () => {
    const fake = fakeClient({ previewCatalogPack: failed("preview download failed") });
    const previews = createPreviewController(fake.client);
    await previews.preview("a");
    expect(previews.failedId()).toBe("a");
    fake.answers.previewCatalogPack = ok(null);
    const next = previews.preview("b");
    expect(previews.failedId()).toBeUndefined();
    await next;
  });
});

describe("volume model", () => {
  function model(loaded: number | null | Error = 0.8, saveError?: string) {
    const saved: number[] = [];
    const notifier = createNotifier();
    const volume = createVolumeModel({
      load: async () => {
        if (loaded instanceof Error) throw loaded;
        return loaded;
      },
      save: async (fraction) => {
        saved.push(fraction);
        if (saveError) throw new Error(saveError);
      },
      notify: notifier.notify,
    });
    return { volume, saved, notifier };
  }

  it.each([
    [1.234, 123],
    [0.805, 81],
    [null, 0],
    [1.5, 150],
  ])("shows a program volume of %s as %d per cent", async (fraction, percent) => {
    const { volume } = model(fraction);
    await volume.refresh();
    expect(volume.volume()).toBe(percent);
  });

  it("saves only the last value of a drag, 350 ms after it stops", async () => {
    const { volume, saved } = model(0.2);
    await volume.refresh();
    for (const percent of [20, 35, 50, 65, 80]) {
      volume.change(percent);
      vi.advanceTimersByTime(100);
    }
    expect(saved).toEqual([]);
    vi.advanceTimersByTime(250);
    expect(saved).toEqual([0.8]);
  });

  it("clamps changes to 0..150 and changes nothing before the volume has loaded", async () => {
    const { volume, saved } = model(1);
    volume.change(40);
    expect(volume.volume()).toBeUndefined();
    await volume.refresh();
    volume.change(170);
    expect(volume.volume()).toBe(150);
    volume.change(-3);
    vi.advanceTimersByTime(350);
    expect(saved).toEqual([0]);
  });

  it("reports a failed read and stays failed", async () => {
    const { volume, notifier } = model(new Error("error when get soundpack"));
    await volume.refresh();
    expect([volume.failed(), volume.adjustable()]).toEqual([true, false]);
    expect(notifier.toasts().map((t) => [t.message, t.details])).toEqual([
      ["Volume didn't load", "Error: error when get soundpack"],
    ]);
  });

  it("reports a failed save with a retry that saves at once, and reads the volume again", async () => {
    const { volume, saved, notifier } = model(0.5, "volume must be finite");
    await volume.refresh();
    volume.change(90);
    vi.advanceTimersByTime(350);
    await settle();
    expect(volume.volume()).toBe(50);
    const [toast] = notifier.toasts();
    expect([toast.message, toast.details, toast.action?.label]).toEqual([
      "Volume didn't change",
      "Error: volume must be finite",
      "Retry",
    ]);
    toast.action!.run();
    expect(saved).toEqual([0.9, 0.9]);
  });

  it("drops a pending save when disposed", async () => {
    const { volume, saved } = model(0.5);
    await volume.refresh();
    volume.change(60);
    volume.dispose();
    vi.advanceTimersByTime(1_000);
    expect(saved).toEqual([]);
  });
});

describe("volume slider keys", () => {
  it.each([
    ["ArrowRight", 40, 41],
    ["ArrowUp", 150, 150],
    ["ArrowLeft", 0, 0],
    ["ArrowDown", 40, 39],
    ["PageUp", 40, 50],
    ["PageUp", 148, 150],
    ["PageDown", 40, 30],
    ["PageDown", 3, 0],
    ["Home", 80, 0],
    ["End", 80, 150],
    ["ArrowUp", undefined, 1],
    ["PageUp", undefined, 10],
    ["Enter", 80, undefined],
    ["a", 80, undefined],
  ] as [string, number | undefined, number | undefined][])("%s from %s: %s", (key, value, next) => {
    expect(sliderKeyValue(key, value)).toBe(next);
  });
});

describe("loaded value", () => {
  type Outcome = { value: string } | { error: string };

  /** A loader whose every call waits for the test to settle it. */
  function heldLoader() {
    const loads: ReturnType<typeof deferred<Outcome>>[] = [];
    const loader = async () => {
      const load = deferred<Outcome>();
      loads.push(load);
      const outcome = await load.promise;
      if ("error" in outcome) throw new Error(outcome.error);
      return outcome.value;
    };
    return { loads, loader };
  }
  const snapshot = <T,>(loaded: ReturnType<typeof createLoadedValue<T>>) => ({
    state: loaded.state(),
    loading: loaded.loading(),
    value: loaded.value(),
    error: (loaded.error() as Error | undefined)?.message,
  });

  it("is pending only on its first load, and keeps its value and error while a reload runs", async () => {
    const { loads, loader } = heldLoader();
    const loaded = createLoadedValue(loader);
    expect(snapshot(loaded)).toEqual({ state: "pending", loading: true, value: undefined, error: undefined });
    loads[0].resolve({ value: "first" });
    await settle();
    expect(snapshot(loaded)).toEqual({ state: "ready", loading: false, value: "first", error: undefined });

    void loaded.refetch();
    expect(snapshot(loaded)).toEqual({ state: "refreshing", loading: true, value: "first", error: undefined });
    loads[1].resolve({ error: "list failed" });
    await settle();
    expect(snapshot(loaded)).toEqual({ state: "errored", loading: false, value: "first", error: "list failed" });

    void loaded.refetch();
    expect(snapshot(loaded)).toEqual({ state: "refreshing", loading: true, value: "first", error: "list failed" });
    loaded.mutate("set by hand");
    expect(snapshot(loaded)).toEqual({ state: "refreshing", loading: true, value: "set by hand", error: "list failed" });
    loads[2].resolve({ value: "third" });
    await settle();
    expect(snapshot(loaded)).toEqual({ state: "ready", loading: false, value: "third", error: undefined });
  });

  it.each([
    [{ value: "old" }, { value: "new" }, { state: "ready", value: "new", error: undefined }],
    [{ error: "old failure" }, { value: "new" }, { state: "ready", value: "new", error: undefined }],
    [{ value: "old" }, { error: "new failure" }, { state: "errored", value: undefined, error: "new failure" }],
  ] as [Outcome, Outcome, object][])("lets a newer load decide when an older one ends later: %j then %j", async (older, newer, expected) => {
    const { loads, loader } = heldLoader();
    const loaded = createLoadedValue(loader);
    void loaded.refetch();
    loads[1].resolve(newer);
    await settle();
    loads[0].resolve(older);
    await settle();
    const { state, value, error } = snapshot(loaded);
    expect({ state, value, error }).toEqual(expected);
  });
});
