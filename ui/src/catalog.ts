import * as v from "valibot";
import { createSignal, type Accessor } from "solid-js";
import { WEB_ORIGIN } from "./config";

function isAbsoluteUrl(text: string): boolean {
  try {
    new URL(text);
    return true;
  } catch {
    return false;
  }
}

const CatalogPackSchema = v.object({
  id: v.string(),
  name: v.string(),
  slug: v.string(),
  tier: v.string(),
  priceUsd: v.number(),
  category: v.optional(v.string()),
  tagline: v.optional(v.string()),
  downloadUrl: v.optional(v.pipe(v.string(), v.check(isAbsoluteUrl))),
});

const CatalogDocumentSchema = v.object({
  schemaVersion: v.literal(2),
  packs: v.array(CatalogPackSchema),
});

export type CatalogPack = v.InferOutput<typeof CatalogPackSchema>;
export type CatalogDocument = v.InferOutput<typeof CatalogDocumentSchema>;

/** Checks a parsed catalogue; keys outside the schema are dropped, any invalid entry rejects all. */
export function parseCatalog(json: unknown): CatalogDocument {
  return v.parse(CatalogDocumentSchema, json);
}

export const CATEGORY_LABELS = {
  clicky: "Clicky",
  thocky: "Thocky",
  tactile: "Tactile",
  linear: "Linear",
  "silent-office": "Silent office",
  typewriter: "Typewriter",
  vintage: "Vintage",
  fx: "FX",
} as const;

export type Category = keyof typeof CATEGORY_LABELS;
export type ThemeId = Category | "none";
export const CATEGORIES = Object.keys(CATEGORY_LABELS) as Category[];

export type ShelfId = "yours" | Category;
export const SHELVES: { id: ShelfId; label: string }[] = [
  { id: "yours", label: "Yours" },
  ...CATEGORIES.map((id) => ({ id, label: CATEGORY_LABELS[id] })),
];

export const FEATURED_PACK_SLUGS = [
  "creamy-thock-smooth",
  "crisp-click-bright",
  "lecture-hall-laptop",
  "newsroom-typewriter",
  "arcade-key-blips",
];

const NAME_WORD_OVERRIDES: Record<string, string> = {
  abs: "ABS",
  cherrymx: "Cherry MX",
  eg: "EG",
  nk: "NK",
  pbt: "PBT",
};

export function isCategory(value: unknown): value is Category {
  return typeof value === "string" && Object.hasOwn(CATEGORY_LABELS, value);
}

export function themeOf(category: unknown): ThemeId {
  return isCategory(category) ? category : "none";
}

export function categoryLabel(category: unknown): string | undefined {
  return isCategory(category) ? CATEGORY_LABELS[category] : undefined;
}

export async function fetchCatalog(): Promise<CatalogDocument> {
  const address = `${WEB_ORIGIN}/packs/catalog.json`;
  const response = await fetch(address);
  if (!response.ok) throw new Error(`${address} returned ${response.status}`);
  return parseCatalog(await response.json());
}

const PACK_NAMES_KEY = "vorpell:pack-names";
let packNames: Map<string, string> | undefined;

/** Loads the catalogue and remembers its names, so installed packs keep them when offline. */
export async function refreshCatalog(): Promise<CatalogPack[]> {
  const { packs } = await fetchCatalog();
  packNames = new Map(packs.map((pack) => [pack.id, pack.name]));
  try {
    localStorage.setItem(PACK_NAMES_KEY, JSON.stringify(Object.fromEntries(packNames)));
  } catch {
    // A full or disabled storage only costs the offline names.
  }
  return packs;
}

const UNSAFE_KEYS = new Set(["__proto__", "prototype", "constructor"]);

function storedPackNames(): Map<string, string> {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(PACK_NAMES_KEY) ?? "{}");
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return new Map();
    const names = new Map<string, string>();
    for (const [id, name] of Object.entries(parsed)) {
      if (typeof name !== "string") return new Map();
      if (!UNSAFE_KEYS.has(id)) names.set(id, name);
    }
    return names;
  } catch {
    return new Map();
  }
}

export function derivePackName(folder: string): string {
  let name = folder;
  if (name.endsWith(".tar")) name = name.slice(0, -".tar".length);
  if (name.startsWith("tolvane-")) name = name.slice("tolvane-".length);
  return name
    .split("-")
    .map((word) => {
      if (Object.hasOwn(NAME_WORD_OVERRIDES, word)) return NAME_WORD_OVERRIDES[word];
      if (word === "") return word;
      const first = String.fromCodePoint(word.codePointAt(0)!);
      return first.toUpperCase() + word.slice(first.length);
    })
    .join(" ");
}

export function packLabel(folder: string): string {
  const names = packNames ?? storedPackNames();
  return names.get(folder) ?? derivePackName(folder);
}

export function sortCatalog(entries: readonly CatalogPack[]): CatalogPack[] {
  const rank = (pack: CatalogPack) => {
    const at = FEATURED_PACK_SLUGS.indexOf(pack.slug);
    return at < 0 ? FEATURED_PACK_SLUGS.length : at;
  };
  return [...entries].sort(
    (a, b) =>
      Number(a.tier === "free") - Number(b.tier === "free") ||
      rank(a) - rank(b) ||
      a.name.localeCompare(b.name),
  );
}

export function findCatalogPack(entries: readonly CatalogPack[], folder: string): CatalogPack | undefined {
  return entries.find((pack) => pack.id === folder) ?? entries.find((pack) => pack.id.startsWith(folder));
}

/** The installed pack that a catalogue entry counts as: the first whose folder name begins its id. */
export function installedPackFor<T extends { name: string }>(entry: CatalogPack, installed: readonly T[]): T | undefined {
  return installed.find((pack) => entry.id.startsWith(pack.name));
}

export function searchPacks(entries: readonly CatalogPack[], query: string): CatalogPack[] {
  const wanted = query.trim().toLowerCase();
  if (!wanted) return [];
  return entries.filter(
    (pack) =>
      pack.name.toLowerCase().includes(wanted) ||
      (isCategory(pack.category) && CATEGORY_LABELS[pack.category].toLowerCase().includes(wanted)),
  );
}

export function catalogCounts(entries: readonly CatalogPack[]): number | undefined {
  return entries.length > 0 ? entries.length : undefined;
}

export function isFreeToDownload(pack: CatalogPack): boolean {
  return pack.tier === "free" && !!pack.downloadUrl;
}

/** The pack a computer without packs gets by itself: the first free one with an archive. */
export function starterPack(entries: readonly CatalogPack[]): CatalogPack | undefined {
  return entries.find(isFreeToDownload);
}

export function coverUrl(id: string): string {
  return `${WEB_ORIGIN}/packs/${encodeURIComponent(id)}.webp`;
}

const covers = new Map<string, Accessor<string | undefined>>();

function whenVisible(): Promise<void> {
  if (!document.hidden) return Promise.resolve();
  return new Promise((resolve) => {
    const check = () => {
      if (document.hidden) return;
      document.removeEventListener("visibilitychange", check);
      resolve();
    };
    document.addEventListener("visibilitychange", check);
  });
}

const SLICE_BYTES = 32_768;

function base64Of(bytes: Uint8Array): string {
  let text = "";
  for (let at = 0; at < bytes.length; at += SLICE_BYTES) {
    text += String.fromCharCode(...bytes.subarray(at, at + SLICE_BYTES));
  }
  return btoa(text);
}

/**
 * A cover as a data address: the page's security policy admits images only from itself and data
 * addresses, though it may fetch from the maker's host. Each cover is fetched once per page load.
 */
export function loadCover(id: string): Accessor<string | undefined> {
  const address = coverUrl(id);
  const cached = covers.get(address);
  if (cached) return cached;
  const [cover, setCover] = createSignal<string | undefined>(undefined);
  covers.set(address, cover);
  void (async () => {
    try {
      await whenVisible();
      const response = await fetch(address);
      if (!response.ok) return;
      const mediaType = (response.headers.get("content-type") ?? "").split(";")[0].trim().toLowerCase();
      if (!mediaType.startsWith("image/")) return;
      const bytes = new Uint8Array(await response.arrayBuffer());
      setCover(`data:${mediaType};base64,${base64Of(bytes)}`);
    } catch {
      // The name stands in for a cover that cannot be had.
    }
  })();
  return cover;
}
