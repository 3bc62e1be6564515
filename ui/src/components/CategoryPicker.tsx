import { For } from "solid-js";

export function CategoryPicker<Id extends string>(props: {
  label: string;
  words: readonly { id: Id; label: string }[];
  selected: Id | undefined;
  onSelect: (id: Id) => void;
  big?: boolean;
  greyed?: boolean;
}) {
  return (
    <div
      class="category-picker"
      classList={{ big: props.big, greyed: props.greyed }}
      role="group"
      aria-label={props.label}
    >
      <For each={props.words}>
        {(word) => (
          <button
            type="button"
            class="category-word"
            aria-pressed={word.id === props.selected ? "true" : "false"}
            onClick={() => props.onSelect(word.id)}
          >
            {word.label}
          </button>
        )}
      </For>
    </div>
  );
}
