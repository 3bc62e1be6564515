import { Match, Show, Switch } from "solid-js";
import { themeOf } from "../catalog";

const SPRING = "150,96 166,103 134,110 166,117 134,124 166,131 134,138 150,145";
const HOUSED = new Set(["clicky", "thocky", "tactile", "linear", "silent-office", "vintage"]);

/** A keycap on its switch, with a detail that hints at the pack's sound character. */
export function CategoryDrawing(props: { category?: string }) {
  const theme = () => themeOf(props.category);
  return (
    <svg
      class="category-drawing"
      viewBox="50 26 200 136"
      preserveAspectRatio="xMaxYMax meet"
      aria-hidden="true"
      fill="none"
      stroke="var(--ink)"
      stroke-width="1.8"
    >
      <Show when={HOUSED.has(theme())}>
        <rect x="96" y="90" width="108" height="66" />
      </Show>
      <Switch fallback={<polyline points={SPRING} />}>
        <Match when={theme() === "clicky"}>
          <polyline points={SPRING} />
          <path d="M160,101 l12,-5 l-3,11" />
        </Match>
        <Match when={theme() === "tactile"}>
          <polyline points={SPRING} />
          <path d="M166,118 a4.5,4.5 0 0 1 0,9" fill="var(--ink)" stroke="none" />
        </Match>
        <Match when={theme() === "thocky"}>
          <rect x="102" y="98" width="96" height="54" fill="var(--segment)" stroke="none" />
          <polyline points={SPRING} />
        </Match>
        <Match when={theme() === "silent-office"}>
          <path d="M120,148 Q150,100 180,148 Z" fill="var(--tint)" />
          <path d="M132,148 Q150,116 168,148" stroke-width="1.2" />
        </Match>
        <Match when={theme() === "typewriter"}>
          <line x1="118" y1="88" x2="182" y2="88" stroke-width="1.2" />
          <circle cx="150" cy="100" r="13" fill="var(--tint)" />
          <line x1="116" y1="152" x2="140" y2="112" stroke-width="2.2" />
          <rect x="134" y="104" width="14" height="10" rx="1.5" transform="rotate(-31 141 109)" fill="var(--tint)" />
          <circle cx="116" cy="152" r="3" fill="var(--ink)" stroke="none" />
        </Match>
        <Match when={theme() === "vintage"}>
          <path d="M130,118 Q150,98 170,118 Z" fill="var(--tint)" />
          <polyline points="150,120 165,126 135,131 165,136 135,141 150,145" />
        </Match>
        <Match when={theme() === "fx"}>
          <polyline points="90,120 108,96 124,144 140,84 156,144 172,96 190,120 210,120" stroke="var(--accent)" />
        </Match>
      </Switch>
      <path
        d="M58,40 Q58,34 66,34 L234,34 Q242,34 242,40 L226,72 Q225,76 219,76 L81,76 Q75,76 74,72 Z"
        stroke-linejoin="round"
        fill="var(--tint)"
      />
      <path d="M74,44 Q150,50 226,44" stroke="var(--edge-strong)" stroke-width="1.2" />
      <rect x="138" y="76" width="24" height="16" fill="var(--tint)" />
      <line x1="60" y1="156" x2="240" y2="156" stroke-width="2.2" />
    </svg>
  );
}
