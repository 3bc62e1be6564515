#!/usr/bin/env python3
"""Opens and closes the dashboard again and again, as a long-running program meets it: a fresh
home with a 36-key pack, the program started into the tray, then per cycle the tray's "Dashboard"
item, the window open a moment (the page loads and sends its first commands), a close request as
a window manager's close button sends, a pause, and a sample of the program's Private_Dirty.

Prints whether the program died (how, and its last standard-error line), Private_Dirty at the
cycles named by --report, and its least-squares slope per cycle over the second half of the run.
Runs on the test desktop; several runs at once need a desktop each:

  for i in 1 2 3; do VORPELL_RUN_DIR=build/cycles-$i scripts/with-services \
    bench/desktop/dashboard_cycles.py build/release/bin/vorpell --cycles 1000 & done; wait

Prints figures; asserts none.
"""

import argparse
import os
import shlex
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "e2e"))
from desktop import (X11, Failure, Program, cycle_dashboard, how_it_ended,  # noqa: E402
                     is_program, make_tone_pack, private_dirty_kib, program_processes,
                     slope_per_cycle, tray_of, wait_for)

# 36 keys, each with a press and a release tone of its own.
KEYS = ("KeyQ KeyW KeyE KeyR KeyT KeyY KeyU KeyI KeyO KeyP KeyA KeyS KeyD KeyF KeyG KeyH KeyJ KeyK "
        "KeyL KeyZ KeyX KeyC KeyV KeyB KeyN KeyM Num1 Num2 Num3 Num4 Num5 Num6 Num7 Num8 Num9 "
        "Num0").split()
TONES = {(key, kind): 300 + 40 * i + (17 if kind == "release" else 0)
         for i, key in enumerate(KEYS) for kind in ("press", "release")}


def type_keys(count):
    """Presses and releases `count` keys of the pack on the virtual keyboard."""
    letters = "qwertyuiopasdfghjklzxcvbnm1234567890"
    batch = 500
    for start in range(0, count, batch):
        keys = [letters[i % len(letters)] for i in range(start, min(count, start + batch))]
        subprocess.run(["xdotool", "key", "--delay", "2", *keys], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--cycles", type=int, default=300)
    parser.add_argument("--open", type=float, default=0.7, help="seconds the window stays open")
    parser.add_argument("--closed", type=float, default=1.0,
                        help="seconds after the close before the sample")
    parser.add_argument("--keys", type=int, default=0, help="key strokes typed before the cycles")
    parser.add_argument("--report", default="1,100,500,1000,1500",
                        help="cycles whose sample is printed")
    parser.add_argument("--log", help="where to keep the program's standard error")
    parser.add_argument("--under", help="a command that runs the program, such as a heap "
                        "profiler; it gets the program and its arguments after its own")
    args = parser.parse_args()
    report = {int(n) for n in args.report.split(",")}

    with tempfile.TemporaryDirectory() as scratch:
        pack = os.path.join(scratch, "pack")
        make_tone_pack(pack, TONES)
        home = os.path.join(scratch, "home")
        os.makedirs(home)
        binary = os.path.abspath(args.binary)
        launcher = binary
        if args.under:
            launcher = os.path.join(scratch, "launch")
            with open(launcher, "w") as f:
                f.write(f'#!/bin/sh\nexec {args.under} {shlex.quote(binary)} "$@"\n')
            os.chmod(launcher, 0o755)
        with Program(launcher, home) as program:
            program.write_settings({"volume": 1.0, "sounds": [{"name": "pack", "value": pack}],
                                    "currentSound": pack})
            program.launch()
            pid = program.process.pid
            if args.under:
                pid = wait_for("the program under " + args.under, 60, lambda: next(
                    (p for p in program_processes(home) if is_program(p, binary)), None))
            tray = wait_for("the tray item", 60, lambda: tray_of(pid), interval=0.05)
            x11 = X11()
            if args.keys:
                type_keys(args.keys)
                print(f"typed {args.keys} keys; Private_Dirty "
                      f"{private_dirty_kib(pid) / 1024:.1f} MiB", flush=True)
            samples = []
            died_at = None
            started = time.monotonic()
            for cycle in range(1, args.cycles + 1):
                try:
                    sample = cycle_dashboard(program, tray, x11, args.open, args.closed, pid)
                except (Failure, OSError):
                    if program.alive():
                        raise
                    sample = None
                if sample is None:
                    program.process.wait(10)
                    died_at = cycle
                    break
                samples.append((cycle, sample))
                if cycle in report:
                    print(f"cycle {cycle}: Private_Dirty {sample / 1024:.1f} MiB", flush=True)
            elapsed = time.monotonic() - started
            if args.log:
                with open(args.log, "w") as f:
                    f.write(program.stderr())
            if died_at:
                print(f"died at cycle {died_at}: {how_it_ended(program)}", flush=True)
            else:
                print(f"alive after {args.cycles} cycles", flush=True)
            second_half = samples[len(samples) // 2:]
            if len(second_half) >= 2:
                print(f"Private_Dirty slope over cycles {second_half[0][0]}-{second_half[-1][0]}: "
                      f"{slope_per_cycle(second_half):.2f} KiB per cycle "
                      f"({samples[0][1] / 1024:.1f} MiB at cycle 1, "
                      f"{samples[-1][1] / 1024:.1f} MiB at cycle {samples[-1][0]}; "
                      f"{elapsed / max(1, len(samples)):.2f} s per cycle)", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
