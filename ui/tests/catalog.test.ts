import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  derivePackName,
  findCatalogPack,
  installedPackFor,
  parseCatalog,
  searchPacks,
  sortCatalog,
  type CatalogPack,
} from "../src/catalog";
import { settle } from "./fake-client";

const pack = (id: string, extra: Partial<CatalogPack> & Record<string, unknown> = {}) => ({
  id,
  name: id,
  slug: id,
  tier: "free",
  priceUsd: 0,
  ...extra,
});

describe("catalogue validation", () => {
  it.each([
    ["schema version 1", { schemaVersion: 1, packs: [] }],
    ["an entry without priceUsd", { schemaVersion: 2, packs: [{ id: "a", name: "A", slug: "a", tier: "free" }] }],
    ["a null category", { schemaVersion: 2, packs: [pack("a", { category: null } as never)] }],
    ["a download address that is not a URL", { schemaVersion: 2, packs: [pack("a", { downloadUrl: "not a url" })] }],
    ["a relative download address", { schemaVersion: 2, packs: [pack("a", { downloadUrl: "/packs/a.tar" })] }],
    ["a price that is text", { schemaVersion: 2, packs: [pack("a", { priceUsd: "4" } as never)] }],
    ["no pack list", { schemaVersion: 2 }],
  ])("rejects the whole document with %s", (_case, document) => {
    const valid = pack("b");
    const packs = (document as { packs?: unknown[] }).packs;
    expect(() => parseCatalog(packs ? { ...document, packs: [valid, ...packs] } : document)).toThrow();
  });

  it("keeps the named keys only and accepts an unknown category", () => {
    const parsed = parseCatalog({
      schemaVersion: 2,
      extra: true,
      packs: [pack("a", { category: "chiptune", downloadUrl: "https://example.test/a.tar", colour: "red" })],
    });
    expect(parsed).toEqual({
      schemaVersion: 2,
      packs: [pack("a", { category: "chiptune", downloadUrl: "https://example.test/a.tar" })],
    });
  });
});

describe("browse order", () => {
  it("puts paid before free, then featured rank, then name, keeping ties in served order", () => {
    const entries = [
      pack("A", { name: "A", tier: "free" }),
      pack("B", { name: "B", tier: "pro", slug: "arcade-key-blips" }),
      pack("C", { name: "C", tier: "pro", slug: "crisp-click-bright" }),
      pack("D", { name: "D", tier: "pro" }),
      pack("E1", { name: "Same", tier: "free", slug: "x" }),
      pack("E2", { name: "Same", tier: "free", slug: "y" }),
      pack("F", { name: "F", tier: "free", slug: "creamy-thock-smooth" }),
    ];
    expect(sortCatalog(entries).map((entry) => entry.id)).toEqual(["C", "B", "D", "F", "A", "E1", "E2"]);
  });
});

describe("names of installed packs", () => {
  it.each([
    ["tolvane-cherrymx-black-abs.tar", "Cherry MX Black ABS"],
    ["nk-cream", "NK Cream"],
    ["tolvane-a--b.tar", "A  B"],
    ["eg-pbt-ocean", "EG PBT Ocean"],
    ["Mixed-case.tar.tar", "Mixed Case.tar"],
    ["éclair-keys", "Éclair Keys"],
    ["constructor", "Constructor"],
  ])("derives %s as %s", (folder, name) => {
    expect(derivePackName(folder)).toBe(name);
  });

  beforeEach(() => {
    localStorage.clear();
    vi.resetModules();
  });

  it.each([
    ["a stored name", '{"nk-cream-pbt":"Cream"}', "nk-cream-pbt", "Cream"],
    ["a folder the stored map lacks", '{"nk-cream-pbt":"Cream"}', "nk-cream-abs", "NK Cream ABS"],
    ["a map with one non-text value", '{"nk-cream-pbt":"Cream","x":3}', "nk-cream-pbt", "NK Cream PBT"],
    ["unreadable storage text", "{not json", "nk-cream-pbt", "NK Cream PBT"],
    ["an array", '["Cream"]', "0", "0"],
    ["a member named __proto__", '{"__proto__":"Evil"}', "__proto__", "__proto__"],
  ])("before any catalogue load, uses %s", async (_case, stored, folder, label) => {
    localStorage.setItem("vorpell:pack-names", stored);
    const { packLabel } = await import("../src/catalog");
    expect(packLabel(folder)).toBe(label);
  });

  it("after a catalogue load uses its names only and stores them for later pages", async () => {
    localStorage.setItem("vorpell:pack-names", '{"old-pack":"Old Name"}');
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => Response.json({ schemaVersion: 2, packs: [pack("nk-cream-pbt", { name: "Cream" })] })),
    );
    const { packLabel, refreshCatalog } = await import("../src/catalog");
    await refreshCatalog();
    expect(packLabel("nk-cream-pbt")).toBe("Cream");
    expect(packLabel("old-pack")).toBe("Old Pack");
    expect(JSON.parse(localStorage.getItem("vorpell:pack-names")!)).toEqual({ "nk-cream-pbt": "Cream" });
  });
});

describe("matching and search", () => {
  const entries = [
    pack("milky-way", { name: "Milky Way" }),
    pack("thunder", { name: "Thunder", category: "clicky" }),
    pack("deep", { name: "Deep", category: "thocky" }),
    pack("oak", { name: "Oak", category: "not-a-category" }),
    pack("thock-lab", { name: "Thock Lab", category: "fx" }),
  ];

  it("finds an exact id first, then an id that begins with the folder name", () => {
    const withExact = [...entries, pack("milk", { name: "Milk" })];
    expect(findCatalogPack(withExact, "milk")?.id).toBe("milk");
    expect(findCatalogPack(entries, "milk")?.id).toBe("milky-way");
    expect(findCatalogPack(entries, "Milk")).toBeUndefined();
  });

  it("counts an entry as installed by the first installed folder that begins its id", () => {
    const installed = [{ name: "milk" }, { name: "milky-way" }];
    expect(installedPackFor(entries[0], installed)).toBe(installed[0]);
    expect(installedPackFor(entries[1], installed)).toBeUndefined();
  });

  it.each([
    ["  THOCK ", ["deep", "thock-lab"]],
    ["office", []],
    ["un", ["thunder"]],
    ["category", []],
    ["   ", []],
    ["CLICK", ["thunder"]],
  ])("the query %j matches %j", (query, ids) => {
    expect(searchPacks(entries, query).map((entry) => entry.id)).toEqual(ids);
  });
});

describe("fetching", () => {
  beforeEach(() => {
    vi.resetModules();
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("fails with the address and status of an unsuccessful answer", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => new Response("gone", { status: 404 })));
    const { fetchCatalog } = await import("../src/catalog");
    await expect(fetchCatalog()).rejects.toThrow("https://vorpell.app/packs/catalog.json returned 404");
  });

  it("shows a cover only when it is an image, and fetches each cover once", async () => {
    const fetchMock = vi.fn(async (address: string) =>
      address.includes("html-cover")
        ? new Response("<p>no</p>", { headers: { "content-type": "text/html" } })
        : new Response(new Uint8Array([1, 2, 3, 250]), { headers: { "content-type": "image/webp" } }),
    );
    vi.stubGlobal("fetch", fetchMock);
    const { loadCover, coverUrl } = await import("../src/catalog");
    expect(coverUrl("a b/c")).toBe("https://vorpell.app/packs/a%20b%2Fc.webp");
    const good = loadCover("good-cover");
    const bad = loadCover("html-cover");
    await settle();
    await settle();
    expect(good()).toBe("data:image/webp;base64,AQID+g==");
    expect(bad()).toBeUndefined();
    expect(loadCover("html-cover")).toBe(bad);
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });
});
