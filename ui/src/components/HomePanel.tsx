import { Show } from "solid-js";
import { categoryLabel } from "../catalog";
import { CategoryDrawing } from "./CategoryDrawing";
import { KeyCap } from "./KeyHintBar";

export type PackStatus = "none" | "muted" | "ready";

export interface HomePack {
  id: string;
  name: string;
  category?: string;
  tagline?: string;
}

export interface TapeProps {
  message?: string;
  retry?: () => void;
}

export function StatusBadges(props: { status: PackStatus; offline: boolean }) {
  return (
    <div class="badges">
      <Show when={props.status !== "ready"}>
        <span class="badge">
          <span class="badge-dot" />
          {props.status === "muted" ? "Muted" : "No pack"}
        </span>
      </Show>
      <Show when={props.offline}>
        <span class="badge">Offline</span>
      </Show>
    </div>
  );
}

export function Tape(props: TapeProps) {
  return (
    <Show when={props.message || props.retry}>
      <div class="tape">
        <span class="tape-text">{props.message}</span>
        <Show when={props.retry}>
          {(retry) => (
            <button type="button" class="button-secondary" onClick={() => retry()()}>
              Retry
            </button>
          )}
        </Show>
      </div>
    </Show>
  );
}

/** The current-pack view's frame while the installed list is still loading. */
export function LoadingPanel() {
  return (
    <section class="panel" aria-label="Current pack" aria-busy="true">
      <div class="drawing-area" />
    </section>
  );
}

export function HomePanel(props: {
  pack: HomePack | undefined;
  status: PackStatus;
  title: string;
  tape: TapeProps;
  offline: boolean;
  onChangePack: () => void;
}) {
  return (
    <section class="panel" aria-label="Current pack">
      <div class="drawing-area" classList={{ muted: props.status === "muted" }}>
        <Show when={props.pack}>{(pack) => <CategoryDrawing category={pack().category} />}</Show>
        <StatusBadges status={props.status} offline={props.offline} />
        <div class="name-block">
          <Show when={categoryLabel(props.pack?.category)}>
            {(label) => <span class="small-label category-label">{label()}</span>}
          </Show>
          <h1 class="pack-name">{props.pack?.name ?? props.title}</h1>
          <Show when={props.pack?.tagline}>{(tagline) => <p class="tagline">{tagline()}</p>}</Show>
        </div>
        <button type="button" class="button-primary change-pack" aria-keyshortcuts="/" onClick={() => props.onChangePack()}>
          Change pack
          <KeyCap label="/" />
        </button>
      </div>
      <Tape retry={props.tape.retry} />
    </section>
  );
}
