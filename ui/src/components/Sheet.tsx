import { onCleanup, onMount, type JSX } from "solid-js";
import type { Toast } from "../notifier";
import { Icon } from "./Icon";
import { KeyCap } from "./KeyHintBar";
import { ToastStack } from "./ToastStack";

const FIRST_FOCUS = 'input:not([type="hidden"]):not(:disabled), textarea:not(:disabled), button:not(:disabled)';
const TAB_STOPS =
  'input:not([type="hidden"]):not(:disabled), textarea:not(:disabled), button:not(:disabled), summary, [tabindex="0"]';

/** A modal sheet over the bottom of the window; the page behind it is made inert by the root. */
export function Sheet(props: {
  label: string;
  toasts: Toast[];
  removeToast: (id: string) => void;
  onClose: () => void;
  children: JSX.Element;
}) {
  let sheet!: HTMLDivElement;
  const opener = document.activeElement;

  onMount(() => {
    const target =
      sheet.querySelector<HTMLElement>("[data-autofocus]") ?? sheet.querySelector<HTMLElement>(FIRST_FOCUS) ?? sheet;
    target.focus();
  });

  onCleanup(() => {
    queueMicrotask(() => {
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
    });
  });

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.isComposing) return;
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      props.onClose();
      return;
    }
    if (event.key !== "Tab") return;
    const stops = [...sheet.querySelectorAll<HTMLElement>(TAB_STOPS)];
    if (stops.length === 0) return;
    const at = stops.indexOf(document.activeElement as HTMLElement);
    if (event.shiftKey && at <= 0) {
      event.preventDefault();
      stops[stops.length - 1].focus();
    } else if (!event.shiftKey && (at === -1 || at === stops.length - 1)) {
      event.preventDefault();
      stops[0].focus();
    }
  };

  return (
    <>
      <div class="scrim" onClick={() => props.onClose()} />
      <div
        ref={sheet}
        class="sheet"
        role="dialog"
        aria-modal="true"
        aria-label={props.label}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <ToastStack toasts={props.toasts} removeToast={props.removeToast} placement="sheet" />
        <div class="sheet-content">{props.children}</div>
        <button type="button" class="icon-button sheet-close" aria-label="Close" onClick={() => props.onClose()}>
          <Icon name="close" />
        </button>
      </div>
    </>
  );
}

export function SheetFooter(props: { text: string; keys?: string }) {
  return (
    <div class="sheet-footer">
      <span>{props.text}</span>
      <span class="sheet-footer-hint">
        <KeyCap label="esc" />
        {props.keys ?? "close"}
      </span>
    </div>
  );
}
