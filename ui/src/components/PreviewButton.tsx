import { Icon } from "./Icon";

export function PreviewButton(props: {
  name: string;
  loading: boolean;
  playing: boolean;
  onPreview: () => void;
}) {
  return (
    <button
      type="button"
      class="preview-button"
      aria-busy={props.loading ? "true" : undefined}
      aria-label={props.playing ? `Stop preview of ${props.name}` : `Preview ${props.name}`}
      title={props.playing ? "Stop" : "Hear a few keys"}
      onClick={(event) => {
        // The card under the button has its own click: selecting and using the pack.
        event.stopPropagation();
        props.onPreview();
      }}
    >
      <Icon
        name={props.loading ? "loading" : props.playing ? "stop" : "play"}
        class={props.loading ? "spinning" : undefined}
      />
    </button>
  );
}
