#!/usr/bin/env python3
"""What the program costs while it sits in the tray: start to tray, idle CPU per thread, wake-ups,
private memory and threads, before the dashboard was ever opened, with it open, and after it was
closed, with the private memory of the web engine's processes beside the program's and the GL
drivers any of them maps (medians over the rounds at the end). Runs the real program on the test
desktop (scripts/with-services); with --peer CMD also starts another keyboard-sound program the
same way, one after the other, and prints ratios.

Usage: scripts/with-services bench/desktop/idle.py build/release/bin/vorpell [--seconds 10]
       [--rounds 1] [--peer "buckle"] [--long-pack]
Prints figures; asserts none.
"""

import argparse
import json
import os
import re
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "e2e"))
from desktop import (Program, X11, click_menu, die_with_parent, gl_drivers,  # noqa: E402
                     helpers_gone, make_tone_pack, program_processes, stop, visible_windows,
                     wait_for)

TONES = {("KeyA", "press"): 400, ("KeyA", "release"): 560}
# Key names for the long pack: one press and one release slice each.
LONG_PACK_KEYS = (
    "Alt AltGr Backspace CapsLock ControlLeft ControlRight Delete DownArrow End Escape F1 F10 F11 "
    "F12 F2 F3 F4 F5 F6 F7 F8 F9 Home LeftArrow MetaLeft MetaRight PageDown PageUp Return "
    "RightArrow ShiftLeft ShiftRight Space Tab UpArrow PrintScreen ScrollLock Pause NumLock "
    "BackQuote Num1 Num2 Num3 Num4 Num5 Num6 Num7 Num8 Num9 Num0 Minus Equal KeyQ KeyW KeyE KeyR "
    "KeyT KeyY KeyU KeyI KeyO KeyP LeftBracket RightBracket KeyA KeyS KeyD KeyF KeyG KeyH KeyJ "
    "KeyK KeyL SemiColon Quote BackSlash IntlBackslash KeyZ KeyX KeyC KeyV KeyB KeyN KeyM Comma "
    "Dot Slash Insert KpReturn KpMinus KpPlus KpMultiply KpDivide Kp0 Kp1 Kp2").split()


def make_long_pack(folder):
    """60 s of 44.1 kHz stereo Ogg, 100 keys with a press and a release slice each."""
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", os.path.join(folder, "whole.wav"),
                    "synth", "60", "pinknoise", "tremolo", "3.6", "90", "gain", "-12"], check=True)
    subprocess.run(["oggenc", "-Q", "-q", "5", "-o", os.path.join(folder, "sound.ogg"),
                    os.path.join(folder, "whole.wav")], check=True)
    os.remove(os.path.join(folder, "whole.wav"))
    defines = {name: [i * 550, 60 + (i * 37) % 91] for i, name in enumerate(LONG_PACK_KEYS)}
    releases = {name: [i * 550 + 300, 60 + (i * 53) % 91] for i, name in enumerate(LONG_PACK_KEYS)}
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump({"defines": defines, "releases": releases}, f)
WEB_ENGINE = ("libwebkit2gtk", "libjavascriptcoregtk")


def threads(pid):
    """{tid: (name, cpu ticks, context switches)} of every thread of `pid`."""
    found = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                head, rest = f.read().rsplit(")", 1)
            fields = rest.split()
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                status = f.read()
        except OSError:
            continue
        switches = sum(int(n) for n in re.findall(r"ctxt_switches:\s+(\d+)", status))
        found[tid] = (head.split("(", 1)[1], int(fields[11]) + int(fields[12]), switches)
    return found


def memory(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        text = f.read()
    kib = {key: int(value) for key, value in re.findall(r"^(\w+):\s+(\d+) kB", text, re.M)}
    return kib["Private_Clean"] + kib["Private_Dirty"], kib["Private_Dirty"], kib["Rss"]


def maps_web_engine(pid):
    with open(f"/proc/{pid}/maps") as f:
        return any(name in line for line in f for name in WEB_ENGINE)


def idle_figures(pid, seconds, home=None):
    """CPU % of one core (whole process and busiest threads) and wake-ups a second over
    `seconds`, then private memory and thread count; with `home`, also the private memory of the
    web engine's processes the program started, and which processes map a GL driver."""
    tick = os.sysconf("SC_CLK_TCK")
    before, started = threads(pid), time.monotonic()
    time.sleep(seconds)
    after, wall = threads(pid), time.monotonic() - started
    per_thread = []
    cpu_total = switches_total = 0
    for tid, (name, cpu, switches) in after.items():
        cpu0, switches0 = (before[tid][1], before[tid][2]) if tid in before else (0, 0)
        cpu_total += cpu - cpu0
        switches_total += switches - switches0
        per_thread.append((100 * (cpu - cpu0) / tick / wall, (switches - switches0) / wall, name))
    uss, dirty, rss = memory(pid)
    helpers_uss = helpers_dirty = 0
    gl = {}
    for other in program_processes(home) if home else [pid]:
        if other != pid:
            try:
                other_uss, other_dirty, _ = memory(other)
            except OSError:
                continue  # gone in the meantime
            helpers_uss += other_uss
            helpers_dirty += other_dirty
        drivers = gl_drivers(other)
        if drivers:
            gl["main" if other == pid else str(other)] = drivers
    return {"cpu": 100 * cpu_total / tick / wall, "wakeups": switches_total / wall,
            "threads": len(after), "uss": uss / 1024, "dirty": dirty / 1024, "rss": rss / 1024,
            "web_uss": helpers_uss / 1024, "web_dirty": helpers_dirty / 1024, "gl": gl,
            "web": maps_web_engine(pid), "busiest": sorted(per_thread, reverse=True)[:4]}


def show(label, figures):
    busiest = ", ".join(f"{name} {cpu:.2f} % {wake:.0f}/s" for cpu, wake, name in figures["busiest"])
    print(f"{label}: CPU {figures['cpu']:.2f} % of a core, {figures['wakeups']:.0f} wake-ups/s, "
          f"USS {figures['uss']:.1f} MiB, Private_Dirty {figures['dirty']:.1f} MiB, "
          f"RSS {figures['rss']:.1f} MiB, {figures['threads']} threads, web engine "
          f"{'mapped' if figures['web'] else 'not mapped'}; busiest: {busiest}", flush=True)
    if "web_uss" in figures:
        gl = "; ".join(f"{who}: {' '.join(names)}" for who, names in figures["gl"].items())
        print(f"    web engine's processes: USS {figures['web_uss']:.1f} MiB, Private_Dirty "
              f"{figures['web_dirty']:.1f} MiB; GL drivers mapped: {gl or 'none'}", flush=True)


def run_program(binary, seconds, scratch, long_pack=False):
    pack = os.path.join(scratch, "long-pack" if long_pack else "pack")
    if not os.path.exists(pack):
        make_long_pack(pack) if long_pack else make_tone_pack(pack, TONES)
    home = tempfile.mkdtemp(dir=scratch)
    results = {}
    with Program(binary, home) as program:
        program.write_settings({"volume": 1.0, "sounds": [{"name": "pack", "value": pack}],
                                "currentSound": pack})
        program.launch()
        tray = program.wait_for_tray()
        results["start"] = time.monotonic() - program.started_at
        time.sleep(2)
        results["before"] = idle_figures(program.process.pid, seconds, home)
        click_menu(tray, "Dashboard")
        wait_for("the dashboard", 60, visible_windows, interval=0.1)
        time.sleep(2)
        results["open"] = idle_figures(program.process.pid, seconds, home)
        X11().request_close(visible_windows()[0])
        wait_for("the dashboard to close", 20, lambda: not visible_windows(), interval=0.1)
        results["closed"] = idle_figures(program.process.pid, seconds, home)
        click_menu(tray, "Quit")
        program.process.wait(30)
    # Memory is measured alone: the next start waits until the web engine's helpers have gone.
    wait_for("the web engine's helpers to end", 30, lambda: helpers_gone(home), interval=0.1)
    return results


def run_peer(command, seconds):
    process = subprocess.Popen(shlex.split(command), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
    try:
        time.sleep(2)
        if process.poll() is not None:
            raise SystemExit(f"the peer {command!r} ended at once ({process.returncode})")
        return idle_figures(process.pid, seconds)
    finally:
        stop(process)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--peer")
    parser.add_argument("--long-pack", action="store_true",
                        help="a 60 s stereo pack with 100 keys instead of a tiny one")
    args = parser.parse_args()
    memory_rounds = {}
    with tempfile.TemporaryDirectory() as scratch:
        for round_number in range(args.rounds):
            ours = run_program(os.path.abspath(args.binary), args.seconds, scratch, args.long_pack)
            print(f"round {round_number + 1}: exec to tray item {ours['start'] * 1000:.0f} ms")
            show("  before the dashboard", ours["before"])
            show("  dashboard open", ours["open"])
            show("  after closing it", ours["closed"])
            if args.peer:
                peer = run_peer(args.peer, args.seconds)
                show(f"  peer {args.peer}", peer)
                mine = ours["before"]
                ratios = ", ".join(
                    f"{key} {mine[key] / peer[key]:.2f}x" if peer[key] else f"{key} (peer 0)"
                    for key in ("cpu", "wakeups", "dirty", "uss", "threads"))
                print(f"  ours before the dashboard / peer: {ratios}", flush=True)
            for stage, figures in (("before", ours["before"]), ("open", ours["open"]),
                                   ("after closing", ours["closed"])):
                memory_rounds.setdefault(stage, []).append(
                    [figures[key] for key in ("uss", "dirty", "web_uss", "web_dirty")])
        if args.rounds > 1:
            print(f"medians over {args.rounds} rounds (MiB): main USS, main Private_Dirty, "
                  "web engine's processes USS, their Private_Dirty")
            for stage, rows in memory_rounds.items():
                medians = [statistics.median(column) for column in zip(*rows)]
                print(f"  {stage}: " + ", ".join(f"{value:.1f}" for value in medians), flush=True)


if __name__ == "__main__":
    main()
