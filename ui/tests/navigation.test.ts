import { describe, expect, it } from "vitest";
import { boundSelection, buildCards, gridMove } from "../src/cards";
import type { CatalogPack } from "../src/catalog";
import type { CatalogState } from "../src/components/PackBrowser";
import type { LoadState } from "../src/loaded";
import { retriesWhenOnline } from "../src/online";
import type { StarterState } from "../src/packs";
import { screenFor, themeFor, type ThemeState } from "../src/screens";
import { focusKind, shortcutFor, type FocusKind, type KeyMode } from "../src/shortcuts";

describe("screenFor", () => {
  it.each([
    ["unresolved", false, 0, "pending"],
    ["pending", false, 0, "pending"],
    ["ready", false, 0, "first"],
    ["ready", false, 2, "home"],
    ["refreshing", false, 2, "home"],
    ["refreshing", false, 0, "first"],
    ["errored", true, 0, "home"],
    ["refreshing", true, 0, "home"],
  ] as [LoadState, boolean, number, string][])("%s, errored %s, %d packs: %s", (state, errored, count, view) => {
    expect(screenFor(state, errored, count)).toBe(view);
  });
});

describe("themeFor", () => {
  const home: ThemeState = {
    screen: "home",
    query: "",
    shelf: "yours",
    homeView: "home",
    firstCategory: "fx",
    currentCategory: "thocky",
  };
  it.each([
    ["home: the current pack's character", {}, "thocky"],
    ["home without a valid current character", { currentCategory: "loud" }, "none"],
    ["first run: the first-run character", { homeView: "first" }, "fx"],
    ["loading view: the current pack's character", { homeView: "pending" }, "thocky"],
    ["packs, Yours: the current pack's character", { screen: "packs" }, "thocky"],
    ["packs, a character shelf", { screen: "packs", shelf: "vintage" }, "vintage"],
    ["packs, searching on a shelf", { screen: "packs", shelf: "vintage", query: "blip" }, "none"],
    ["packs, searching on Yours", { screen: "packs", query: " t " }, "none"],
    ["packs, a blank query", { screen: "packs", shelf: "vintage", query: "  " }, "vintage"],
    ["home keeps no query theme", { query: "blip" }, "thocky"],
  ] as [string, Partial<ThemeState>, string][])("%s", (_case, change, theme) => {
    expect(themeFor({ ...home, ...change })).toBe(theme);
  });
});

describe("boundSelection", () => {
  it.each([
    [7, 3, 2],
    [3, 3, 2],
    [2, 3, 2],
    [0, 3, 0],
    [-1, 3, -1],
    [0, 0, -1],
    [-1, 0, -1],
  ])("card %d of %d cards: %d", (index, count, bounded) => {
    expect(boundSelection(index, count)).toBe(bounded);
  });
});

describe("retriesWhenOnline", () => {
  it.each([
    ["failed", "failed", { starter: true, catalog: true }],
    ["done", "failed", { starter: false, catalog: true }],
    ["failed", "ready", { starter: true, catalog: false }],
    ["installing", "loading", { starter: false, catalog: false }],
    ["idle", "empty", { starter: false, catalog: false }],
  ] as [StarterState, CatalogState, object][])("starter %s, catalogue %s", (starter, catalog, retries) => {
    expect(retriesWhenOnline(starter, catalog)).toEqual(retries);
  });
});

describe("gridMove", () => {
  it.each([
    [5, "down", 7, 5],
    [5, "up", 7, 2],
    [5, "right", 7, 6],
    [6, "right", 7, 6],
    [3, "left", 7, 2],
    [3, "left", 7, 2],
    [0, "left", 7, 0],
    [1, "up", 7, 1],
    [-1, "down", 7, 0],
    [-1, "left", 7, 0],
    [-1, "right", 0, -1],
  ] as const)("from %d, %s, with %d cards: %d", (index, direction, count, expected) => {
    expect(gridMove(index, direction, 3, count)).toBe(expected);
  });
});

describe("buildCards", () => {
  const entry = (id: string, category: string, tier = "free"): CatalogPack => ({
    id,
    name: id.toUpperCase(),
    slug: id,
    tier,
    priceUsd: 0,
    category,
  });
  const sorted = [entry("paid", "thocky", "pro"), entry("milky-way", "thocky"), entry("deep", "thocky"), entry("zap", "fx")];
  const installed = [
    { name: "milk", value: "/s/milk", label: "Milk" },
    { name: "deep", value: "/s/deep", label: "Deep" },
    { name: "own-pack", value: "/s/own", label: "Own Pack" },
  ];
  const summary = (cards: ReturnType<typeof buildCards>) =>
    cards.map((card) => [card.key, card.name, card.action ?? null, card.installed?.name ?? null]);

  it("lists the installed packs on Yours with their catalogue names", () => {
    expect(summary(buildCards("yours", "", sorted, installed, "/s/deep"))).toEqual([
      ["/s/milk", "MILKY-WAY", "use", "milk"],
      ["/s/deep", "DEEP", "in-use", "deep"],
      ["/s/own", "Own Pack", "use", "own-pack"],
    ]);
  });

  it("lists a shelf's catalogue packs with their actions", () => {
    expect(summary(buildCards("thocky", "", sorted, installed, "/s/deep"))).toEqual([
      ["paid", "PAID", null, null],
      ["milky-way", "MILKY-WAY", "use", "milk"],
      ["deep", "DEEP", "in-use", "deep"],
    ]);
  });

  it("searches the whole catalogue whatever the shelf", () => {
    expect(summary(buildCards("yours", " z ", sorted, installed, undefined))).toEqual([["zap", "ZAP", "download", null]]);
  });
});

const key = (k: string, mods: Partial<Record<"altKey" | "ctrlKey" | "metaKey" | "shiftKey", boolean>> = {}) => ({
  key: k,
  altKey: false,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  ...mods,
});

describe("shortcutFor", () => {
  it.each([
    ["Ctrl+, from the search field", key(",", { ctrlKey: true }), "packs", "text", { kind: "settings" }],
    ["Cmd+Shift+,", key(",", { metaKey: true, shiftKey: true }), "home", "none", { kind: "settings" }],
    ["Ctrl+Meta+,", key(",", { ctrlKey: true, metaKey: true }), "home", "none", undefined],
    ["Alt+Ctrl+,", key(",", { ctrlKey: true, altKey: true }), "home", "none", undefined],
    ["Ctrl+, with the sheet open", key(",", { ctrlKey: true }), "sheet", "none", undefined],
    ["/ typed in a text field", key("/"), "packs", "text", undefined],
    ["/ on home", key("/"), "home", "none", { kind: "find" }],
    ["Escape in the sheet", key("Escape"), "sheet", "button", { kind: "back" }],
    ["an arrow in the sheet", key("ArrowLeft"), "sheet", "none", undefined],
    ["Tab on the packs screen", key("Tab"), "packs", "none", { kind: "shelf", delta: 1 }],
    ["Shift+Tab on the packs screen", key("Tab", { shiftKey: true }), "packs", "none", { kind: "shelf", delta: -1 }],
    ["Tab on a focused button", key("Tab"), "packs", "button", undefined],
    ["Up on the packs screen", key("ArrowUp"), "packs", "button", { kind: "move", direction: "up" }],
    ["an arrow on the slider", key("ArrowUp"), "home", "widget", undefined],
    ["Right on home", key("ArrowRight"), "home", "none", { kind: "pack", delta: 1 }],
    ["Left on first run", key("ArrowLeft"), "first", "button", { kind: "pack", delta: -1 }],
    ["Up on home", key("ArrowUp"), "home", "none", { kind: "volume", delta: 5 }],
    ["Down on home", key("ArrowDown"), "home", "button", { kind: "volume", delta: -5 }],
    ["Up on first run", key("ArrowUp"), "first", "none", undefined],
    ["Space on first run", key(" "), "first", "none", { kind: "preview" }],
    ["Enter on the packs screen", key("Enter"), "packs", "none", { kind: "activate" }],
    ["Space on home", key(" "), "home", "none", undefined],
    ["Enter on a focused button", key("Enter"), "packs", "button", undefined],
    ["Space on the slider", key(" "), "first", "widget", undefined],
    ["Ctrl+/", key("/", { ctrlKey: true }), "home", "none", undefined],
  ] as [string, ReturnType<typeof key>, KeyMode, FocusKind, unknown][])("%s", (_case, event, mode, focus, expected) => {
    expect(shortcutFor(event, mode, focus)).toEqual(expected);
  });
});

describe("focusKind", () => {
  it.each([
    ["<input>", "text"],
    ['<input type="SEARCH">', "text"],
    ['<input type="number">', "text"],
    ['<input type="checkbox">', "widget"],
    ['<input type="range">', "widget"],
    ["<textarea></textarea>", "text"],
    ["<select></select>", "text"],
    ['<div contenteditable="true"></div>', "text"],
    ['<div role="slider" tabindex="0"></div>', "widget"],
    ["<button></button>", "button"],
    ['<a href="#x">x</a>', "button"],
    ["<summary>x</summary>", "button"],
    ['<div tabindex="0"></div>', "none"],
  ])("%s is %s", (html, kind) => {
    document.body.innerHTML = html;
    expect(focusKind(document.body.firstElementChild)).toBe(kind);
  });

  it("treats nothing and the body as none", () => {
    expect(focusKind(null)).toBe("none");
    expect(focusKind(document.body)).toBe("none");
  });
});
