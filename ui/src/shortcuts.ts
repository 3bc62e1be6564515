export type FocusKind = "none" | "text" | "widget" | "button";
export type KeyMode = "sheet" | "packs" | "first" | "home";
export type Direction = "left" | "right" | "up" | "down";

export type Shortcut =
  | { kind: "settings" }
  | { kind: "back" }
  | { kind: "find" }
  | { kind: "shelf"; delta: 1 | -1 }
  | { kind: "move"; direction: Direction }
  | { kind: "pack"; delta: 1 | -1 }
  | { kind: "volume"; delta: 5 | -5 }
  | { kind: "preview" }
  | { kind: "activate" };

const TEXT_INPUT_TYPES = new Set(["text", "search", "email", "url", "tel", "password", "number"]);
const WIDGET_ROLES = new Set(["slider", "radio", "listbox"]);

/** What the focused element does with keys itself, which decides which shortcuts stay away. */
export function focusKind(element: Element | null): FocusKind {
  if (!element || element === element.ownerDocument.body) return "none";
  const tag = element.tagName.toLowerCase();
  if (tag === "textarea" || tag === "select") return "text";
  if (element instanceof HTMLElement && element.isContentEditable) return "text";
  if (["", "true", "plaintext-only"].includes(element.getAttribute("contenteditable") ?? "false")) return "text";
  if (tag === "input") {
    const type = (element.getAttribute("type") ?? "text").toLowerCase();
    return TEXT_INPUT_TYPES.has(type) ? "text" : "widget";
  }
  if (WIDGET_ROLES.has(element.getAttribute("role") ?? "")) return "widget";
  if (tag === "button" || tag === "a" || tag === "summary") return "button";
  return "none";
}

export interface KeyLike {
  key: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

const ARROWS: Record<string, Direction> = {
  ArrowLeft: "left",
  ArrowRight: "right",
  ArrowUp: "up",
  ArrowDown: "down",
};

export function shortcutFor(event: KeyLike, mode: KeyMode, focus: FocusKind): Shortcut | undefined {
  if (event.ctrlKey !== event.metaKey && event.key === "," && !event.altKey && mode !== "sheet") {
    return { kind: "settings" };
  }
  if (event.altKey || event.ctrlKey || event.metaKey || focus === "text") return undefined;
  if (event.key === "Escape") return { kind: "back" };
  if (mode === "sheet") return undefined;
  if (event.key === "/") return { kind: "find" };
  const direction = Object.hasOwn(ARROWS, event.key) ? ARROWS[event.key] : undefined;
  const plainFocus = focus === "none" || focus === "button";
  if (mode === "packs") {
    if (event.key === "Tab" && focus === "none") return { kind: "shelf", delta: event.shiftKey ? -1 : 1 };
    if (direction && plainFocus) return { kind: "move", direction };
  } else if (direction && plainFocus) {
    if (direction === "left") return { kind: "pack", delta: -1 };
    if (direction === "right") return { kind: "pack", delta: 1 };
    if (mode === "home") return { kind: "volume", delta: direction === "up" ? 5 : -5 };
  }
  if (focus !== "none" || mode === "home") return undefined;
  if (event.key === " ") return { kind: "preview" };
  if (event.key === "Enter") return { kind: "activate" };
  return undefined;
}
