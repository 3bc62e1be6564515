#!/usr/bin/env python3
"""The real program on a test desktop: start into the tray with a stored pack, key sounds as
recorded from the sound server, second start, closing the dashboard, Quit from the tray menu, the
first start without settings ended by SIGTERM as at logout, and a volume change made from the page
itself.

Usage: program_e2e.py PATH_TO_PROGRAM [SCENARIO...], or PATH_TO_PROGRAM --listen OUT.wav to only
type and keep the recording. Needs the desktop services of scripts/test in the
environment. Prints measurements (start-up, idle cost, key-to-sound latency); asserts none.
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import (RATE, Failure, Program, check, Recorder, X11, click_menu, cpu_seconds, dominant,  # noqa: E402
                     cycle_dashboard, how_it_ended, make_tone_pack, onsets, rss_kib, scenario_main,
                     slope_per_cycle, stop, tray_connections, visible_windows, wait_for, write_wav)

# Press and release of each key have their own tone, far enough apart to tell after Vorbis.
TONES = {("KeyA", "press"): 400, ("KeyA", "release"): 560,
         ("KeyS", "press"): 780, ("KeyS", "release"): 1090,
         ("KeyD", "press"): 1520, ("KeyD", "release"): 2130,
         ("KeyF", "press"): 2980, ("KeyF", "release"): 4170}
XDOTOOL_KEYS = {"KeyA": "a", "KeyS": "s", "KeyD": "d", "KeyF": "f"}

measurements = []

# What the program may keep of each dashboard it opens and closes, beyond the first few: a
# generous bound, since over a few dozen cycles the engine's allocator and caches move the figure
# by tens of KiB (up to 18 KiB a cycle seen on two busy cores). It catches a window or a page
# kept whole; the web view's own parts are counted one by one in the framework's tests.
MAX_GROWTH_PER_CYCLE_KIB = 64


def measure(text):
    measurements.append(text)
    print(f"measure: {text}", flush=True)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def dashboard_window(program, seconds=60):
    def probe():
        check(program.alive(), f"the program ended ({program.process.returncode}):\n{program.stderr()}")
        windows = visible_windows()
        return windows[0] if windows else None
    return wait_for("a visible \"Vorpell\" window", seconds, probe, interval=0.1)


def close_dashboard(program, x11):
    window = dashboard_window(program, 5)
    x11.request_close(window)
    wait_for("the dashboard to close", 20, lambda: not visible_windows(), interval=0.1)


def web_engine_mappings(pid):
    with open(f"/proc/{pid}/maps") as f:
        return sorted({line.split()[-1] for line in f
                       if "libwebkit2gtk" in line or "libjavascriptcoregtk" in line})


def settings_with_packs(packs, current, volume=1.0):
    return {"volume": volume,
            "sounds": [{"name": os.path.basename(p), "value": p} for p in packs],
            "currentSound": current}


def type_and_record(program, scratch, listen_wav):
    """Presses and releases three keys, holds a fourth long enough to auto-repeat, and checks that
    the sink played exactly one press and one release tone per key, in order."""
    recorder = Recorder(scratch)
    try:
        events = []  # (recording position at the event, expected tone)
        # The listener starts at the end of setup, just after the tray; give it a moment.
        time.sleep(1.0)
        for key in ("KeyA", "KeyS", "KeyD"):
            events.append((recorder.position(), TONES[(key, "press")]))
            xdotool("keydown", XDOTOOL_KEYS[key])
            time.sleep(0.3)
            events.append((recorder.position(), TONES[(key, "release")]))
            xdotool("keyup", XDOTOOL_KEYS[key])
            time.sleep(0.3)
        # Held for 1.5 s: the X server repeats it about twenty times after 660 ms.
        events.append((recorder.position(), TONES[("KeyF", "press")]))
        xdotool("keydown", XDOTOOL_KEYS["KeyF"])
        time.sleep(1.5)
        events.append((recorder.position(), TONES[("KeyF", "release")]))
        xdotool("keyup", XDOTOOL_KEYS["KeyF"])
        time.sleep(0.6)
    finally:
        samples = recorder.finish()
    if listen_wav:
        write_wav(listen_wav, samples)
    found = onsets(samples)
    heard = [dominant(samples, start, sorted(TONES.values())) for start in found]
    expected = [tone for _, tone in events]
    check(heard == expected,
          f"heard tones {heard} at {[round(s / RATE, 3) for s in found]} s, expected {expected} "
          f"at about {[round(p / RATE, 3) for p, _ in events]} s")
    latencies = [(start - position) * 1000 / RATE for start, (position, _) in zip(found, events)]
    measure(f"key-to-sound latency (xdotool call to onset in the monitor recording): "
            f"min {min(latencies):.0f} ms, median {sorted(latencies)[len(latencies) // 2]:.0f} ms, "
            f"max {max(latencies):.0f} ms over {len(latencies)} events")


def scenario_stored_pack(binary, scratch, listen_wav=None):
    pack = os.path.join(scratch, "packs", "Tones")
    other = os.path.join(scratch, "packs", "Other Tones")
    make_tone_pack(pack, TONES)
    make_tone_pack(other, {k: f * 1.1 for k, f in TONES.items()})
    home = os.path.join(scratch, "home-stored")
    os.makedirs(home)
    x11 = X11()
    with Program(binary, home) as program:
        program.write_settings(settings_with_packs([pack, other], pack))
        before = open(program.settings_path).read()
        program.launch()
        tray = program.wait_for_tray()
        measure(f"start-up, exec to tray item exported with the pack loaded: "
                f"{time.monotonic() - program.started_at:.2f} s")
        time.sleep(1.0)
        check(not visible_windows(), "a window is shown although the stored pack loaded")
        # The web engine waits for the dashboard: none of its libraries is in the process yet.
        web_engine = web_engine_mappings(program.process.pid)
        check(not web_engine, f"the web engine is loaded before the dashboard opened: {web_engine}")

        time.sleep(2.0)
        cpu_before, wall_before = cpu_seconds(program.process.pid), time.monotonic()
        time.sleep(3.0)
        cpu = cpu_seconds(program.process.pid) - cpu_before
        measure(f"idle before the dashboard was ever opened: RSS {rss_kib(program.process.pid) / 1024:.0f} MiB, "
                f"CPU {100 * cpu / (time.monotonic() - wall_before):.1f} % over 3 s")

        type_and_record(program, scratch, listen_wav)
        if listen_wav:
            click_menu(tray, "Quit")
            program.process.wait(30)
            return

        # A second start hands over to the running program and ends with 0.
        second = program.start()
        try:
            code = second.wait(60)
        except subprocess.TimeoutExpired:
            stop(second)
            raise Failure("the second start did not end")
        check(code == 0, f"the second start ended with {code}")
        dashboard_window(program)
        check(tray_connections(binary) == [tray], f"tray items on the bus: {tray_connections(binary)}, expected only {tray}")

        # Closing the dashboard leaves the program in the tray.
        close_dashboard(program, x11)
        time.sleep(1.0)
        check(program.alive(), f"the program ended when its dashboard closed:\n{program.stderr()}")
        check(tray_connections(binary) == [tray], "the tray item went away with the dashboard")

        for _ in range(5):
            click_menu(tray, "Dashboard")
            dashboard_window(program)
            close_dashboard(program, x11)
        time.sleep(1.0)
        measure(f"RSS after five dashboard open/close cycles: {rss_kib(program.process.pid) / 1024:.0f} MiB")
        check(web_engine_mappings(program.process.pid), "the dashboard opened without the web engine")
        check(open(program.settings_path).read() == before, "the settings file changed without a command")

        # The page itself: it loads the volume and the installed packs, and its keys change both.
        click_menu(tray, "Dashboard")
        window = dashboard_window(program)
        xdotool("windowfocus", "--sync", str(window))

        def changed(key, test):
            # A key that arrives before the page has mounted and loaded does nothing: repeat it
            # until the first one takes effect, slowly enough that no second one is in flight.
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                xdotool("key", key)
                polled = time.monotonic() + 3
                while time.monotonic() < polled:
                    settings = program.read_settings()
                    if settings and test(settings):
                        return settings
                    time.sleep(0.1)
            raise Failure(f"{key} on the dashboard changed nothing: {program.read_settings()}")

        settings = changed("Up", lambda s: s["volume"] != 1.0)
        check(abs(settings["volume"] - 1.05) < 1e-6, f"volume after one Up: {settings['volume']}")
        settings = changed("Right", lambda s: s["currentSound"] != pack)
        check(settings["currentSound"] == other and abs(settings["volume"] - 1.05) < 1e-6,
              f"after Right the settings are {settings}")

        # Quit from the tray menu, with the dashboard open.
        click_menu(tray, "Quit")
        try:
            code = program.process.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure("Quit did not end the program")
        check(code == 0, f"Quit ended the program with {code}:\n{program.stderr()}")
        updater_lines = [line for line in program.stderr().splitlines() if line.startswith("updater failed: ")]
        check(len(updater_lines) <= 1, f"updater reports: {updater_lines}")


def scenario_first_start(binary, scratch):
    home = os.path.join(scratch, "home-first")
    os.makedirs(home)
    with Program(binary, home) as program:
        program.launch()
        tray = program.wait_for_tray()
        dashboard_window(program)
        time.sleep(3.0)
        check(program.read_settings() is None and not os.path.exists(program.settings_path),
              "a first start wrote a settings file")
        check(program.tray_folders == [str(program.process.pid)],
              f"tray image folders while running: {program.tray_folders}")
        # Ended as a logout ends it: the same clean way out as Quit, nothing left behind.
        program.process.send_signal(signal.SIGTERM)
        try:
            code = program.process.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure("SIGTERM did not end the program")
        check(code == 0, f"SIGTERM ended the program with {code}:\n{program.stderr()}")
        check(program.tray_folders == [], f"tray image folders left behind: {program.tray_folders}")


def sanitized(pid):
    with open(f"/proc/{pid}/maps") as f:
        return any("libasan" in line or "libtsan" in line for line in f)


def scenario_dashboard_cycles(binary, scratch):
    """The dashboard opened from the tray and closed by the window manager's close button, again
    and again: the program never dies, and what it keeps of each window stays small."""
    pack = os.path.join(scratch, "packs", "Cycles")
    make_tone_pack(pack, TONES)
    home = os.path.join(scratch, "home-cycles")
    os.makedirs(home)
    x11 = X11()
    cycles, settle = 40, 10
    with Program(binary, home) as program:
        program.write_settings(settings_with_packs([pack], pack))
        program.launch()
        tray = program.wait_for_tray()
        samples = []
        for cycle in range(1, cycles + 1):
            sample = cycle_dashboard(program, tray, x11, 0.7, 1.0)
            if sample is None:
                raise Failure(f"the program died in cycle {cycle} of the dashboard: "
                              f"{how_it_ended(program)}")
            samples.append((cycle, sample))
        growth = slope_per_cycle(samples[settle:])
        measure(f"Private_Dirty over dashboard cycles {settle + 1}-{cycles}: {growth:.1f} KiB per "
                f"cycle ({samples[0][1] / 1024:.1f} MiB at cycle 1, {samples[-1][1] / 1024:.1f} "
                f"MiB at cycle {cycles})")
        if sanitized(program.process.pid):
            # The sanitizer's allocator, which the web engine also uses then, keeps and reuses
            # freed memory by rules of its own: only the optimised build's memory says anything.
            # Here the sanitizer watches every free instead.
            return
        check(growth <= MAX_GROWTH_PER_CYCLE_KIB,
              f"the program keeps {growth:.1f} KiB of every dashboard it opens and closes "
              f"(bound {MAX_GROWTH_PER_CYCLE_KIB} KiB)")


def main():
    if len(sys.argv) == 4 and sys.argv[2] == "--listen":
        with tempfile.TemporaryDirectory(prefix="vorpell-listen-") as scratch:
            scenario_stored_pack(sys.argv[1], scratch, listen_wav=sys.argv[3])
        return 0
    scenarios = {"stored_pack": scenario_stored_pack, "first_start": scenario_first_start,
                 "dashboard_cycles": scenario_dashboard_cycles}
    return scenario_main(__doc__, scenarios, sys.argv[1:], 1,
                         report=lambda: print("\n".join(["", "measurements:", *measurements])))


if __name__ == "__main__":
    sys.exit(main())
