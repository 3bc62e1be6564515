import {
  findCatalogPack,
  installedPackFor,
  searchPacks,
  type CatalogPack,
  type ShelfId,
} from "./catalog";
import type { InstalledPack } from "./packs";
import type { Direction } from "./shortcuts";

export type CardAction = "in-use" | "use" | "download";

export interface PackCard {
  key: string;
  name: string;
  category?: string;
  online?: CatalogPack;
  installed?: InstalledPack;
  action?: CardAction;
}

export const GRID_COLUMNS = 3;

export function cardAction(
  entry: CatalogPack | undefined,
  installed: InstalledPack | undefined,
  selectedValue: string | undefined,
): CardAction | undefined {
  if (installed) return installed.value === selectedValue ? "in-use" : "use";
  return entry?.tier === "free" ? "download" : undefined;
}

function catalogCard(
  entry: CatalogPack,
  installed: readonly InstalledPack[],
  selectedValue: string | undefined,
): PackCard {
  const pack = installedPackFor(entry, installed);
  return {
    key: entry.id,
    name: entry.name,
    category: entry.category,
    online: entry,
    installed: pack,
    action: cardAction(entry, pack, selectedValue),
  };
}

export function buildCards(
  shelf: ShelfId,
  query: string,
  sorted: readonly CatalogPack[],
  installed: readonly InstalledPack[],
  selectedValue: string | undefined,
): PackCard[] {
  if (query.trim()) return searchPacks(sorted, query).map((entry) => catalogCard(entry, installed, selectedValue));
  if (shelf === "yours") {
    return installed.map((pack) => {
      const entry = findCatalogPack(sorted, pack.name);
      return {
        key: pack.value,
        name: entry?.name ?? pack.label,
        category: entry?.category,
        online: entry,
        installed: pack,
        action: pack.value === selectedValue ? "in-use" : "use",
      };
    });
  }
  return sorted
    .filter((entry) => entry.category === shelf)
    .map((entry) => catalogCard(entry, installed, selectedValue));
}

/** Keeps the selection on a card: past the end it moves to the last card, or to none when there are none. */
export function boundSelection(index: number, count: number): number {
  return index >= count ? count - 1 : index;
}

export function gridMove(index: number, direction: Direction, columns: number, count: number): number {
  if (count === 0) return -1;
  if (index < 0) return 0;
  const step = direction === "left" ? -1 : direction === "right" ? 1 : direction === "up" ? -columns : columns;
  const next = index + step;
  return next < 0 || next >= count ? index : next;
}
