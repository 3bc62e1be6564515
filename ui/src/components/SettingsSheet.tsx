import type { Toast } from "../notifier";
import { Sheet, SheetFooter } from "./Sheet";

/**
 * While a change runs both buttons refuse presses but stay focusable, so the keyboard focus stays
 * on the button that was pressed instead of dropping to the page.
 */
export function LoginToggle(props: { enabled: boolean; loading: boolean; onChange: (enabled: boolean) => void }) {
  const option = (value: boolean, label: string) => (
    <button
      type="button"
      aria-pressed={props.enabled === value ? "true" : "false"}
      aria-disabled={props.loading ? "true" : undefined}
      onClick={() => {
        if (!props.loading && props.enabled !== value) props.onChange(value);
      }}
    >
      {label}
    </button>
  );
  return (
    <div class="login-toggle" role="group" aria-label="Open at login">
      {option(false, "OFF")}
      {option(true, "ON")}
    </div>
  );
}

export function SettingsSheet(props: {
  openAtLogin: boolean;
  openAtLoginLoading: boolean;
  toasts: Toast[];
  removeToast: (id: string) => void;
  version: string;
  onClose: () => void;
  onOpenAtLogin: (enabled: boolean) => void;
  onSoundsFolder: () => void;
  onWhatsNew: () => void;
}) {
  return (
    <Sheet label="Settings" toasts={props.toasts} removeToast={props.removeToast} onClose={props.onClose}>
      <h2 class="sheet-heading">Settings</h2>
      <div class="settings-rows">
        <div class="settings-row">
          <span class="small-label settings-label">Open at login</span>
          <div class="settings-controls">
            <LoginToggle enabled={props.openAtLogin} loading={props.openAtLoginLoading} onChange={props.onOpenAtLogin} />
          </div>
        </div>
        <div class="settings-row">
          <span class="small-label settings-label">Sounds folder</span>
          <div class="settings-controls">
            <button type="button" class="button-secondary" onClick={() => props.onSoundsFolder()}>
              Open
            </button>
          </div>
        </div>
        <div class="settings-row">
          <span class="small-label settings-label">What's new</span>
          <div class="settings-controls">
            <button type="button" class="button-secondary" onClick={() => props.onWhatsNew()}>
              Open
            </button>
          </div>
        </div>
      </div>
      <SheetFooter text={`Vorpell v${props.version}`} />
    </Sheet>
  );
}
