import type { JSX } from "solid-js";

export type IconName = "back" | "close" | "loading" | "play" | "search" | "stop";

const RAYS = Array.from({ length: 8 }, (_, i) => {
  const angle = (i * Math.PI) / 4;
  const [x1, y1] = [12 + 4.5 * Math.cos(angle), 12 + 4.5 * Math.sin(angle)];
  const [x2, y2] = [12 + 8.5 * Math.cos(angle), 12 + 8.5 * Math.sin(angle)];
  return `M${x1.toFixed(2)} ${y1.toFixed(2)}L${x2.toFixed(2)} ${y2.toFixed(2)}`;
}).join("");

const SHAPES: Record<IconName, () => JSX.Element> = {
  back: () => <path d="M14.5 6 8.5 12l6 6" />,
  close: () => <path d="M6.5 6.5l11 11M17.5 6.5l-11 11" />,
  loading: () => <path d={RAYS} />,
  play: () => <path d="M8.5 6.6v10.8c0 .9 1 1.4 1.7.9l8-5.4c.6-.4.6-1.4 0-1.8l-8-5.4c-.7-.5-1.7 0-1.7.9z" />,
  search: () => (
    <>
      <circle cx="10.5" cy="10.5" r="5.5" />
      <path d="M14.5 14.5 19 19" />
    </>
  ),
  stop: () => <rect x="7" y="7" width="10" height="10" rx="2" />,
};

/** A line icon drawn in the current text colour; purely decorative. */
export function Icon(props: { name: IconName; class?: string }) {
  return (
    <svg
      class={`icon icon-${props.name}${props.class ? ` ${props.class}` : ""}`}
      viewBox="0 0 24 24"
      aria-hidden="true"
    >
      {SHAPES[props.name]()}
    </svg>
  );
}
