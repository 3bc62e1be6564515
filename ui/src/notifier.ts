import { createSignal, type Accessor } from "solid-js";

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: string;
  message: string;
  tone?: "error";
  details?: string;
  action?: ToastAction;
}

export interface NotifyOptions {
  tone?: "error";
  details?: string;
  action?: ToastAction;
}

export type Notify = (message: string, options?: NotifyOptions) => void;

export interface Notifier {
  notify: Notify;
  removeToast: (id: string) => void;
  toasts: Accessor<Toast[]>;
}

/** How long a toast without an action stays. */
export const TOAST_LIFETIME_MS = 2_400;

function newId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

export function createNotifier(): Notifier {
  const [toasts, setToasts] = createSignal<Toast[]>([]);

  const removeToast = (id: string) => setToasts((list) => list.filter((toast) => toast.id !== id));

  const notify: Notify = (message, options = {}) => {
    const toast: Toast = { id: newId(), message, ...options };
    // The message is the toast's identity: a repeat replaces the older one and moves to the end.
    setToasts((list) => [...list.filter((old) => old.message !== message), toast]);
    if (!toast.action) setTimeout(() => removeToast(toast.id), TOAST_LIFETIME_MS);
  };

  return { notify, removeToast, toasts };
}
