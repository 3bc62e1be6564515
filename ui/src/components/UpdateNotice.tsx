import { Icon } from "./Icon";

export function UpdateNotice(props: {
  version: string;
  title: string;
  onWhatsNew: () => void;
  onDismiss: () => void;
}) {
  return (
    <div class="update-notice">
      <span class="update-text">
        <b>v{props.version}</b>
        {props.title ? " · " : ""}
        <span class="update-title">{props.title}</span>
      </span>
      <span class="spacer" />
      <button type="button" class="update-link" onClick={() => props.onWhatsNew()}>
        What's new
      </button>
      <button type="button" class="icon-button" aria-label="Hide update" onClick={() => props.onDismiss()}>
        <Icon name="close" />
      </button>
    </div>
  );
}
