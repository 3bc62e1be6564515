#!/usr/bin/env python3
"""The real program on a test desktop, its dashboard opened from the tray and closed again: no GL
driver comes into the program's own process or the web engine's network process, the web process
is spared GTK's GL probe, and switches the user set reach the web engine's processes unchanged.

Usage: gl_e2e.py PATH_TO_PROGRAM [dashboard_without_gl]. Needs the desktop services of scripts/test in the environment.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import (Failure, Program, X11, check, click_menu, environment, gl_drivers,  # noqa: E402
                     helpers_gone, make_tone_pack, process_name, program_processes, run_each,
                     scenario_main, visible_windows, wait_for)

SWITCHES = ("GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_WEB_RENDER_DEVICE_FILE")

# (what the user set before starting the program, the processes that must map no GL driver at
# all, the switches the web process must start with: None for one it must not have)
CASES = [
    ({}, ("vorpell", "WebKitNetworkPr"),
     {"GDK_GL": "disable", "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
      "WEBKIT_WEB_RENDER_DEVICE_FILE": "/dev/null"}),
    # Switches of the user's own reach the web engine unchanged, and the program adds none that
    # goes against them (no render node taken away from frames shared through the GPU). With GL
    # asked for, GL is what the user gets.
    ({"GDK_GL": "gles", "WEBKIT_DISABLE_DMABUF_RENDERER": "0"}, (),
     {"GDK_GL": "gles", "WEBKIT_DISABLE_DMABUF_RENDERER": "0",
      "WEBKIT_WEB_RENDER_DEVICE_FILE": None}),
]

def drivers_by_process(home):
    return {(pid, process_name(pid)): gl_drivers(pid) for pid in program_processes(home)}


def check_no_gl(home, clean, when):
    for (pid, name), drivers in drivers_by_process(home).items():
        if name in clean:
            check(not drivers, f"{when}: {name} ({pid}) maps {drivers}")
        elif clean and name == "WebKitWebProces":
            # The web process composites every page through EGL whatever the view's settings (it
            # refuses to start without a display), so only GTK's own GL probe is kept out of it.
            check(not any(d.startswith("libGLX_mesa") for d in drivers),
                  f"{when}: the web process ({pid}) maps {drivers}")


def run_case(binary, scratch, index, user, clean, web_switches):
    home = os.path.join(scratch, f"home-{index}")
    os.makedirs(home)
    pack = os.path.join(home, "pack")
    make_tone_pack(pack, {("KeyA", "press"): 400})
    with Program(binary, home) as program:
        for name in SWITCHES:
            program.env.pop(name, None)
        program.env.update(user)
        program.write_settings({"volume": 1.0, "sounds": [{"name": "pack", "value": pack}],
                                "currentSound": pack})
        program.launch()
        tray = program.wait_for_tray()
        click_menu(tray, "Dashboard")
        window = wait_for("the dashboard", 60, lambda: visible_windows()[:1], interval=0.1)[0]
        web = wait_for("the web process", 30, lambda: [
            pid for pid in program_processes(home) if process_name(pid) == "WebKitWebProces"],
            interval=0.1)[0]
        # The page has been drawn once the window shows; a moment more lets late loads happen.
        time.sleep(2)
        check_no_gl(home, clean, "dashboard open")
        seen = {name: environment(web).get(name) for name in SWITCHES}
        check(seen == web_switches, f"the web process started with {seen}, not {web_switches}")
        X11().request_close(window)
        wait_for("the dashboard to close", 20, lambda: not visible_windows(), interval=0.1)
        time.sleep(2)
        check(program.alive(), f"the program ended:\n{program.stderr()}")
        check_no_gl(home, clean, "dashboard closed")
    wait_for("the web engine's helpers to end", 30, lambda: helpers_gone(home), interval=0.1)


def scenario_dashboard_without_gl(binary, scratch):
    binary = os.path.abspath(binary)
    failed = run_each(
        (", ".join(f"{k}={v}" for k, v in case[0].items()) or "nothing set by the user",
         lambda index=index, case=case: run_case(binary, scratch, index, *case))
        for index, case in enumerate(CASES))
    if failed:
        raise Failure(f"cases failed: {'; '.join(failed)}")


def main():
    return scenario_main(__doc__, {"dashboard_without_gl": scenario_dashboard_without_gl},
                         sys.argv[1:], 1)


if __name__ == "__main__":
    sys.exit(main())
