import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { unwrapResult } from "../src/commands";
import { createLoadedValue } from "../src/loaded";
import { createNotifier } from "../src/notifier";
import { createPackOperations, createStarterFlow, type InstalledPack } from "../src/packs";
import type { CatalogPack } from "../src/catalog";
import { deferred, failed, fakeClient, ok, settle } from "./fake-client";

const sounds = (...names: string[]) => names.map((name) => ({ name, value: `/sounds/${name}` }));

function setup(answers: Parameters<typeof fakeClient>[0] = {}) {
  const fake = fakeClient({ getSounds: ok(sounds("a", "b", "c")), getSelectedSound: ok(null), ...answers });
  const notifier = createNotifier();
  const installed = createLoadedValue<InstalledPack[]>(async () =>
    unwrapResult(await fake.client.getSounds()).map((pack) => ({ ...pack, label: pack.name })),
  );
  const selected = createLoadedValue(async () => unwrapResult(await fake.client.getSelectedSound()));
  const ops = createPackOperations({ client: fake.client, installed, selected, notify: notifier.notify });
  return { fake, notifier, installed, selected, ops };
}

const entry = (id: string, extra: Partial<CatalogPack> = {}): CatalogPack => ({
  id,
  name: `${id} name`,
  slug: id,
  tier: "free",
  priceUsd: 0,
  downloadUrl: `https://example.test/${id}.tar`,
  ...extra,
});

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
afterEach(() => vi.useRealTimers());

describe("selection", () => {
  it("sends overlapping selections one at a time in order and shows only the newest outcome", async () => {
    const answers = [deferred<ReturnType<typeof ok>>(), deferred<ReturnType<typeof ok>>(), deferred<ReturnType<typeof ok>>()];
    let call = 0;
    const { fake, ops, selected, notifier } = setup({ selectSound: () => answers[call++].promise });
    await settle();
    const done = [ops.selectPack("/sounds/a"), ops.selectPack("/sounds/b"), ops.selectPack("/sounds/c")];
    expect(selected.value()).toBe("/sounds/c");
    await settle();
    expect(fake.calls.filter((c) => c.name === "selectSound")).toHaveLength(1);
    answers[0].resolve(failed("pack a is broken"));
    await settle();
    expect(fake.calls.filter((c) => c.name === "selectSound")).toHaveLength(2);
    answers[1].resolve(ok(null));
    await settle();
    answers[2].resolve(ok(null));
    await Promise.all(done);
    const after = fake.calls.filter((c) => ["selectSound", "previewPackSound", "getSelectedSound"].includes(c.name));
    expect(after.map((c) => [c.name, ...c.args])).toEqual([
      ["getSelectedSound"],
      ["selectSound", "/sounds/a"],
      ["selectSound", "/sounds/b"],
      ["selectSound", "/sounds/c"],
      ["previewPackSound"],
      ["getSelectedSound"],
    ]);
    expect(notifier.toasts()).toEqual([]);
    expect(ops.selecting()).toBe(false);
  });

  it("reports a failed selection and re-reads the program's real selection", async () => {
    const { ops, notifier, fake } = setup({ selectSound: failed("no config.json") });
    await ops.selectPack("/sounds/b");
    expect(notifier.toasts().map((t) => [t.message, t.tone, t.details, t.action])).toEqual([
      ["That pack didn't load. Download it again.", "error", undefined, undefined],
    ]);
    expect(fake.names()).not.toContain("previewPackSound");
    expect(fake.names().at(-1)).toBe("getSelectedSound");
  });

  it.each([
    [null, 1, "/sounds/a"],
    [null, -1, "/sounds/c"],
    ["/sounds/c", 1, "/sounds/a"],
    ["/sounds/a", -1, "/sounds/c"],
    ["/sounds/a", 1, "/sounds/b"],
    ["/sounds/gone", -1, "/sounds/c"],
  ] as const)("from %s, direction %d selects %s", async (current, delta, expected) => {
    const { ops, fake } = setup({ getSelectedSound: ok(current) });
    await settle();
    ops.cyclePack(delta);
    await settle();
    expect(fake.calls.find((c) => c.name === "selectSound")?.args).toEqual([expected]);
  });

  it("ignores arrows while a selection runs", async () => {
    const held = deferred<ReturnType<typeof ok>>();
    const { ops, fake } = setup({ selectSound: () => held.promise });
    await settle();
    ops.cyclePack(1);
    ops.cyclePack(1);
    await settle();
    expect(fake.calls.filter((c) => c.name === "selectSound")).toHaveLength(1);
    held.resolve(ok(null));
  });
});

describe("downloads", () => {
  it("runs one download at a time and selects the new pack when none is selected", async () => {
    const held = deferred<ReturnType<typeof ok>>();
    const { ops, fake } = setup({ downloadSound: () => held.promise, getSounds: ok(sounds("fresh")) });
    const first = ops.downloadPack(entry("fresh"));
    await ops.downloadPack(entry("other"));
    expect(ops.downloadingId()).toBe("fresh");
    held.resolve(ok(null));
    await first;
    expect(ops.downloadingId()).toBeUndefined();
    expect(fake.calls.filter((c) => c.name === "downloadSound").map((c) => c.args)).toEqual([["https://example.test/fresh.tar"]]);
    expect(fake.calls.filter((c) => c.name === "selectSound").map((c) => c.args)).toEqual([["/sounds/fresh"]]);
  });

  it.each([
    ["a pack whose folder differs from its id", entry("fresh"), sounds("fresh-v2"), false],
    ["a paid pack", entry("paid", { tier: "pro" }), sounds("paid"), false],
    ["a free pack without an address", entry("bare", { downloadUrl: undefined }), sounds("bare"), false],
  ])("selects nothing for %s", async (_case, pack, installed) => {
    const { ops, fake } = setup({ getSounds: ok(installed) });
    await ops.downloadPack(pack);
    expect(fake.names()).not.toContain("selectSound");
  });

  it("reports a failed download with a retry that downloads again", async () => {
    const { ops, notifier, fake } = setup({ downloadSound: failed("archive too large") });
    await ops.downloadPack(entry("big"));
    const [toast] = notifier.toasts();
    expect([toast.message, toast.details, toast.action?.label]).toEqual([
      "big name didn't download",
      "Error: archive too large",
      "Retry",
    ]);
    toast.action!.run();
    await settle();
    expect(fake.calls.filter((c) => c.name === "downloadSound")).toHaveLength(2);
  });
});

describe("starter flow", () => {
  function starter(overrides: Partial<Parameters<typeof createStarterFlow>[0]> = {}) {
    const log: string[] = [];
    const deps = {
      installedNames: vi.fn(async () => [] as string[]),
      loadCatalog: vi.fn(async () => [entry("paid", { tier: "pro" }), entry("starter"), entry("second")]),
      download: vi.fn(async (url: string) => void log.push(`download ${url}`)),
      select: vi.fn(async (id: string) => void log.push(`select ${id}`)),
      ...overrides,
    };
    const flow = createRoot(() => createStarterFlow(deps));
    return { flow, deps, log };
  }

  it("installs and selects the first free pack with an address", async () => {
    const { flow, log } = starter();
    await flow.run();
    expect(log).toEqual(["download https://example.test/starter.tar", "select starter"]);
    expect(flow.state()).toBe("done");
  });

  it("is done without the catalogue when packs are installed", async () => {
    const { flow, deps } = starter({ installedNames: async () => ["mine"] });
    await flow.run();
    expect(flow.state()).toBe("done");
    expect(deps.loadCatalog).not.toHaveBeenCalled();
  });

  it("goes back to idle when the catalogue has no starter pack", async () => {
    const { flow } = starter({ loadCatalog: async () => [entry("paid", { tier: "pro" }), entry("bare", { downloadUrl: "" })] });
    await flow.run();
    expect(flow.state()).toBe("idle");
  });

  it("retries only the selection after a download whose selection failed", async () => {
    let attempts = 0;
    const { flow, log, deps } = starter({
      select: vi.fn(async (id: string) => {
        log.push(`select ${id}`);
        if (attempts++ === 0) throw new Error(`${id} didn't load`);
      }),
    });
    await flow.run();
    expect(flow.state()).toBe("failed");
    await flow.run();
    expect(flow.state()).toBe("done");
    expect(log).toEqual(["download https://example.test/starter.tar", "select starter", "select starter"]);
    expect(deps.installedNames).toHaveBeenCalledTimes(1);
  });

  it("joins a run already in flight", async () => {
    const held = deferred<string[]>();
    const { flow, deps } = starter({ installedNames: vi.fn(() => held.promise) });
    const first = flow.run();
    const second = flow.run();
    expect(second).toBe(first);
    expect(flow.state()).toBe("idle");
    held.resolve(["mine"]);
    await first;
    expect(deps.installedNames).toHaveBeenCalledTimes(1);
  });
});
