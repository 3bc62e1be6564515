import { For, Show, type JSX } from "solid-js";

export interface KeyHint {
  keys: string;
  word: string;
}

const KEY_FOR_LABEL: Record<string, string> = {
  "←": "ArrowLeft",
  "→": "ArrowRight",
  "↑": "ArrowUp",
  "↓": "ArrowDown",
  space: " ",
  enter: "Enter",
  esc: "Escape",
  tab: "Tab",
  "/": "/",
};

export function KeyCap(props: { label: string }) {
  return <kbd class="key-cap">{props.label}</kbd>;
}

/**
 * A click on a hint acts as its key pressed with nothing focused, so the shortcut handler decides
 * what happens exactly as for the real key.
 */
function pressHintKey(button: HTMLElement, label: string) {
  button.blur();
  if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
  const key = KEY_FOR_LABEL[label] ?? label;
  window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
}

const keepFocus = (event: MouseEvent) => event.preventDefault();

function Hint(props: { hint: KeyHint }) {
  const labels = () => props.hint.keys.split(" ").filter(Boolean);
  return (
    <Show
      when={labels().length > 1}
      fallback={
        <button
          type="button"
          class="hint"
          onMouseDown={keepFocus}
          onClick={(event) => pressHintKey(event.currentTarget, labels()[0])}
        >
          <KeyCap label={labels()[0]} />
          <span class="hint-word">{props.hint.word}</span>
        </button>
      }
    >
      <span class="hint hint-group">
        <span class="hint-keys">
          <For each={labels()}>
            {(label) => (
              <button
                type="button"
                class="hint-key"
                aria-label={`${props.hint.word} ${label}`}
                onMouseDown={keepFocus}
                onClick={(event) => pressHintKey(event.currentTarget, label)}
              >
                {label}
              </button>
            )}
          </For>
        </span>
        <span class="hint-word">{props.hint.word}</span>
      </span>
    </Show>
  );
}

export function KeyHintBar(props: {
  keys?: KeyHint[];
  note?: string;
  trailing?: KeyHint[];
  children?: JSX.Element;
}) {
  return (
    <div class="key-hint-bar">
      <Show when={props.note} fallback={<For each={props.keys ?? []}>{(hint) => <Hint hint={hint} />}</For>}>
        <span class="key-hint-note">{props.note}</span>
      </Show>
      <Show when={props.trailing}>
        <span class="spacer" />
        <For each={props.trailing}>{(hint) => <Hint hint={hint} />}</For>
      </Show>
      <Show when={props.children}>
        <span class="spacer" />
        {props.children}
      </Show>
    </div>
  );
}

const onMac = typeof navigator !== "undefined" && navigator.userAgent.includes("Mac");

export function SettingsHint(props: { onOpen: () => void }) {
  return (
    <button
      type="button"
      class="hint"
      aria-keyshortcuts="Meta+Comma"
      onMouseDown={keepFocus}
      onClick={() => props.onOpen()}
    >
      <KeyCap label={onMac ? "⌘," : "Ctrl ,"} />
      <span class="hint-word">settings</span>
    </button>
  );
}
