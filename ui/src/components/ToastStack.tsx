import { createEffect, For, on, Show } from "solid-js";
import type { Toast } from "../notifier";
import { Icon } from "./Icon";

export function ToastStack(props: {
  toasts: Toast[];
  removeToast: (id: string) => void;
  placement: "flow" | "sheet";
}) {
  let container!: HTMLDivElement;
  // Keep the newest toast in view whenever one is added.
  createEffect(
    on(
      () => props.toasts.length,
      (count, previous) => {
        if (previous !== undefined && count > previous) container.scrollTop = container.scrollHeight;
      },
    ),
  );
  return (
    <div
      ref={container}
      class={`toast-stack toast-stack-${props.placement}`}
      classList={{ "toast-stack-empty": props.toasts.length === 0 }}
      aria-live="polite"
    >
      <For each={props.toasts}>
        {(toast) => (
          <div class="toast" role={toast.tone === "error" ? "alert" : undefined}>
            <span class="toast-message">{toast.message}</span>
            <span class="toast-buttons">
              <Show when={toast.action}>
                {(action) => (
                  <button
                    type="button"
                    class="button-secondary toast-action"
                    onClick={() => {
                      props.removeToast(toast.id);
                      action().run();
                    }}
                  >
                    {action().label}
                  </button>
                )}
              </Show>
              <button
                type="button"
                class="icon-button toast-dismiss"
                aria-label="Dismiss notification"
                onClick={() => props.removeToast(toast.id)}
              >
                <Icon name="close" />
              </button>
            </span>
            <Show when={toast.details}>
              {(details) => (
                <details class="toast-details">
                  <summary>Details</summary>
                  <div class="toast-details-text">{details()}</div>
                </details>
              )}
            </Show>
          </div>
        )}
      </For>
    </div>
  );
}
