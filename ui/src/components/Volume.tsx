import { For, Show } from "solid-js";
import { clampVolume, sliderKeyValue, VOLUME_MAX } from "../volume";

const SEGMENTS = Array.from({ length: 30 });

export function VolumeSlider(props: {
  value: number | undefined;
  disabled: boolean;
  onInput: (percent: number) => void;
}) {
  const usable = () => !props.disabled && props.value !== undefined;

  const fromPointer = (element: HTMLElement, clientX: number) => {
    const box = element.getBoundingClientRect();
    if (box.width === 0) return;
    props.onInput(clampVolume(Math.round(((clientX - box.left) / box.width) * VOLUME_MAX)));
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (!usable()) return;
    const next = sliderKeyValue(event.key, props.value);
    if (next === undefined) return;
    event.preventDefault();
    props.onInput(next);
  };

  const fill = () => (props.value === undefined ? 0 : (props.value / VOLUME_MAX) * 100);

  return (
    <div class="volume-slider-wrap">
      <div
        class="volume-slider"
        classList={{ disabled: props.disabled }}
        role="slider"
        tabIndex={0}
        aria-label="Volume"
        aria-valuemin={0}
        aria-valuemax={VOLUME_MAX}
        aria-valuenow={props.value}
        aria-valuetext={props.value === undefined ? "Not loaded" : undefined}
        aria-disabled={props.disabled ? "true" : undefined}
        onKeyDown={onKeyDown}
        onPointerDown={(event) => {
          if (event.button !== 0 || !usable()) return;
          event.currentTarget.setPointerCapture(event.pointerId);
          fromPointer(event.currentTarget, event.clientX);
        }}
        onPointerMove={(event) => {
          if (!usable() || !event.currentTarget.hasPointerCapture(event.pointerId)) return;
          fromPointer(event.currentTarget, event.clientX);
        }}
      >
        <div class="volume-track">
          <For each={SEGMENTS}>{() => <span />}</For>
        </div>
        <div class="volume-track volume-fill" style={{ "clip-path": `inset(0 ${100 - fill()}% 0 0)` }}>
          <For each={SEGMENTS}>{() => <span />}</For>
        </div>
      </div>
      <div class="volume-ticks" aria-hidden="true">
        <span style={{ left: "0" }}>0</span>
        <span style={{ left: "33.333%" }}>50</span>
        <span style={{ left: "66.667%" }}>100</span>
        <span style={{ left: "100%" }}>150</span>
      </div>
    </div>
  );
}

export function VolumePanel(props: {
  volume: number | undefined;
  volumeLoading: boolean;
  onVolume: (percent: number) => void;
  onVolumeRetry?: () => void;
}) {
  return (
    <div class="volume-panel">
      <div class="volume-row">
        <div class="volume-label">
          <span class="small-label">Volume</span>
          <Show
            when={props.onVolumeRetry}
            fallback={
              <span class="volume-value" classList={{ zero: props.volume === 0 }}>
                {props.volume ?? ""}
              </span>
            }
          >
            {(retry) => (
              <span class="volume-retry">
                <button type="button" class="button-secondary" aria-label="Retry volume" onClick={() => retry()()}>
                  Retry
                </button>
              </span>
            )}
          </Show>
        </div>
        <VolumeSlider
          value={props.volume}
          disabled={props.volumeLoading || props.volume === undefined}
          onInput={props.onVolume}
        />
      </div>
    </div>
  );
}
