#!/usr/bin/env python3
"""The program beside a long-established peer, bucklespring's `buckle`, on the same test desktop
(scripts/with-services), taking turns: ours, the peer, ours, the peer, ... For each run:

- exec to first sound: the program is started while one key is typed every 20 ms; the time from
  the start to the first onset in the null sink's monitor recording;
- idle, after a few seconds of settling with nothing typed: CPU % of a core, context switches a
  second (voluntary and involuntary, all threads), RSS, Private_Dirty, USS and threads;
- key-to-sound latency: the median of xdotool call to onset over presses and releases typed at a
  calm pace;
- sounds lost under fast typing: presses and releases 15 ms apart, sounds heard against sounds
  expected (both programs play one on press and one on release).

Both play the same sounds, a short click for press and another for release: ours from a stored
pack, the peer from a folder of WAV files given with -p. Clicks that short stay apart at 15 ms, and
two that the mixer started in the same buffer land on the same sample, so such an onset is counted
by its height against a single click's.

Usage: scripts/with-services bench/desktop/peer.py build/release/bin/vorpell [--rounds 5]
       [--peer buckle] [--seconds 10]
Prints figures and ratios ours/peer; asserts none.
"""

import argparse
import array
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from idle import idle_figures  # noqa: E402
from desktop import (RATE, Failure, Program, Recorder, die_with_parent, make_tone_pack,  # noqa: E402
                     onsets, run, stop)

KEY = "a"
SCANCODE = 0x1E  # what the peer names its files by: the X key code of "a" less 8
# Press and release sound alike, so two clicks started on the same sample add up to exactly twice
# one click's height.
TONES = {("KeyA", "press"): 1000, ("KeyA", "release"): 1000}
CLICK_MS = 8
VOLUME = 0.3
FRAME = RATE // 1000  # 1 ms frames: fine enough to part clicks 15 ms apart
QUIET_MS = 4
FIRST_SOUND_INTERVAL = 0.02
CALM_KEYS, CALM_HOLD = 20, 0.2
FAST_KEYS, FAST_SPACING = 30, 0.015


def find_peer(name):
    # Debian installs the peer among the games, which a non-login PATH may leave out.
    found = shutil.which(name) or shutil.which(name, path="/usr/games")
    if not found:
        raise SystemExit(f"cannot find {name!r}; install the bucklespring package")
    return found


def make_sounds(scratch):
    """The same clicks for both: a pack for ours, press and release files for the peer."""
    pack = os.path.join(scratch, "pack")
    make_tone_pack(pack, TONES, tone_ms=CLICK_MS, gap_ms=100)
    wavs = os.path.join(scratch, "wav")
    os.makedirs(wavs)
    with open(os.path.join(pack, "config.json")) as f:
        spans = json.load(f)
    # The peer gets the very samples ours decodes from the pack.
    for spans_of, pressed in (("defines", 1), ("releases", 0)):
        begin, length = spans[spans_of]["KeyA"]
        run(["sox", os.path.join(pack, "sound.ogg"), "-b", "16",
             os.path.join(wavs, f"{SCANCODE:02x}-{pressed}.wav"), "trim", f"{begin / 1000}",
             f"{length / 1000}"])
    return pack, wavs


def sounding(samples, threshold=1000):
    """Whether any 1 ms frame of `samples` is loud enough to be a click."""
    for start in range(0, len(samples) - FRAME, FRAME):
        if max(abs(s) for s in samples[start:start + FRAME]) >= threshold:
            return True
    return False


def read_from(recorder, frame):
    samples = array.array("h")
    with open(recorder.path, "rb") as f:
        f.seek(frame * 2)
        samples.frombytes(f.read())
    return samples


def until_first_sound(recorder, start_process, seconds=60):
    """Starts the program while typing KEY every 20 ms until the recording carries a sound; gives
    the process and the recording position at exec."""
    at_exec = recorder.position()
    process = start_process()
    presses = int(seconds / FIRST_SOUND_INTERVAL)
    one_key = ["key", "--delay", "0", KEY, "sleep", str(FIRST_SOUND_INTERVAL)]
    typing = subprocess.Popen(["xdotool", *one_key * presses], preexec_fn=die_with_parent)
    try:
        deadline = time.monotonic() + seconds
        checked = at_exec
        while time.monotonic() < deadline:
            if process.poll() is not None:
                raise Failure(f"the program ended ({process.returncode}) before its first sound")
            samples = read_from(recorder, checked)
            if sounding(samples):
                return process, at_exec
            checked += max(0, len(samples) - FRAME)
            time.sleep(0.005)
        raise Failure(f"no sound within {seconds} s of exec")
    finally:
        stop(typing)


def type_calm(recorder):
    events = []
    for _ in range(CALM_KEYS):
        for action in ("keydown", "keyup"):
            events.append(recorder.position())
            subprocess.run(["xdotool", action, KEY], check=True)
            time.sleep(CALM_HOLD)
    return events


def type_fast(recorder):
    start = recorder.position()
    chain = []
    for _ in range(FAST_KEYS):
        chain += ["keydown", "--delay", "0", KEY, "sleep", str(FAST_SPACING),
                  "keyup", "--delay", "0", KEY, "sleep", str(FAST_SPACING)]
    subprocess.run(["xdotool", *chain], check=True)
    time.sleep(1)
    return start, recorder.position()


def measure(start_process, scratch, seconds):
    """Runs one program through every phase; `start_process` starts it and gives its process."""
    recorder = Recorder(tempfile.mkdtemp(dir=scratch))
    process = None
    try:
        process, at_exec = until_first_sound(recorder, start_process)
        time.sleep(3)  # the typing's last sounds fade, and the program settles
        idle = idle_figures(process.pid, seconds)
        calm = type_calm(recorder)
        fast = type_fast(recorder)
    finally:
        stop(process)
        samples = recorder.finish()
    figures = dict(idle)
    figures["first"] = first_sound_ms(samples, at_exec)
    figures["latency"], single = calm_latency(samples, calm)
    figures["heard"] = fast_heard(samples, fast, single)
    return figures


def onsets_in(samples, begin, end):
    return [begin + at for at in onsets(samples[begin:end], frame=FRAME, quiet_ms=QUIET_MS)]


def first_sound_ms(samples, at_exec):
    found = onsets_in(samples, at_exec, len(samples))
    return (found[0] - at_exec) * 1000 / RATE if found else None


def calm_latency(samples, events):
    """The median ms from each key event to the first onset before the next event, and the median
    height of those clicks."""
    latencies, heights = [], []
    bounds = events + [events[-1] + int(CALM_HOLD * RATE * 2)]
    for begin, end in zip(bounds, bounds[1:]):
        found = onsets_in(samples, begin, end)
        if found:
            latencies.append((found[0] - begin) * 1000 / RATE)
            heights.append(max(abs(s) for s in samples[found[0]:found[0] + CLICK_MS * FRAME * 2]))
    return (statistics.median(latencies) if latencies else None,
            statistics.median(heights) if heights else None)


def fast_heard(samples, span, single):
    """Sounds heard while typing fast: each onset counts as many clicks as its height holds."""
    if not single:
        return 0
    heard = 0
    for at in onsets_in(samples, *span):
        height = max(abs(s) for s in samples[at:at + CLICK_MS * FRAME * 2])
        heard += max(1, round(height / single))
    return heard


def run_ours(binary, pack, scratch, seconds):
    home = tempfile.mkdtemp(dir=scratch)
    with Program(binary, home) as program:
        # Quiet enough that three clicks started together do not clip.
        program.write_settings({"volume": VOLUME, "sounds": [{"name": "pack", "value": pack}],
                                "currentSound": pack})

        def start():
            program.launch()
            return program.process
        return measure(start, scratch, seconds)


def run_peer(peer, wavs, scratch, seconds):
    def start():
        # Stereo width 0 puts every key in the middle, as ours plays them.
        return subprocess.Popen([peer, "-p", wavs, "-s", "0"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
    return measure(start, scratch, seconds)


ROWS = [("first", "exec to first sound", "ms", "{:.0f}"),
        ("latency", "key-to-sound median", "ms", "{:.1f}"),
        ("heard", f"heard of {2 * FAST_KEYS} fast", "", "{:.0f}"),
        ("cpu", "idle CPU", "% of a core", "{:.3f}"),
        ("wakeups", "idle context switches", "/s", "{:.1f}"),
        ("rss", "RSS", "MiB", "{:.1f}"),
        ("dirty", "Private_Dirty", "MiB", "{:.1f}"),
        ("uss", "USS", "MiB", "{:.1f}"),
        ("threads", "threads", "", "{:.0f}")]


def line(label, figures):
    parts = []
    for key, name, unit, form in ROWS:
        value = figures.get(key)
        parts.append(f"{name} {'-' if value is None else form.format(value)}{' ' + unit if unit else ''}")
    print(f"{label}: " + ", ".join(parts), flush=True)


def medians(runs):
    result = {}
    for key, *_ in ROWS:
        values = [r[key] for r in runs if r.get(key) is not None]
        result[key] = statistics.median(values) if values else None
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--peer", default="buckle")
    parser.add_argument("--seconds", type=float, default=10, help="idle measurement length")
    args = parser.parse_args()
    binary, peer = os.path.abspath(args.binary), find_peer(args.peer)
    ours_runs, peer_runs = [], []
    with tempfile.TemporaryDirectory() as scratch:
        pack, wavs = make_sounds(scratch)
        for round_number in range(1, args.rounds + 1):
            ours_runs.append(run_ours(binary, pack, scratch, args.seconds))
            line(f"round {round_number} ours", ours_runs[-1])
            peer_runs.append(run_peer(peer, wavs, scratch, args.seconds))
            line(f"round {round_number} peer", peer_runs[-1])
    ours, theirs = medians(ours_runs), medians(peer_runs)
    line(f"median of {args.rounds} ours", ours)
    line(f"median of {args.rounds} peer", theirs)
    ratios = []
    for key, name, _, _ in ROWS:
        if ours[key] is None or not theirs[key]:
            ratios.append(f"{name} -")
        else:
            ratios.append(f"{name} {ours[key] / theirs[key]:.2f}x")
    print("ours / peer: " + ", ".join(ratios), flush=True)


if __name__ == "__main__":
    main()
