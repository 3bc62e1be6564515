import { createMemo, Show, type JSX } from "solid-js";
import { loadCover, themeOf } from "../catalog";

export interface CoverPack {
  id: string;
  name: string;
  category?: string;
}

export function PackCover(props: {
  pack: CoverPack;
  selected?: boolean;
  hasCover?: boolean;
  class?: string;
  children?: JSX.Element;
}) {
  const cover = createMemo(() => (props.hasCover === false ? undefined : loadCover(props.pack.id)()));
  return (
    <div
      class={`cover${props.class ? ` ${props.class}` : ""}`}
      classList={{ selected: props.selected }}
      data-theme={themeOf(props.pack.category)}
    >
      <Show
        when={cover()}
        fallback={
          <span class="cover-name" aria-hidden="true">
            {props.pack.name}
          </span>
        }
      >
        {(src) => <img class="cover-image" src={src()} alt="" />}
      </Show>
      {props.children}
    </div>
  );
}
