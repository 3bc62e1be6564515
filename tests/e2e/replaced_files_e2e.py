#!/usr/bin/env python3
"""The real program installed in a folder of its own (bin/ and lib/vorpell/, as its release
archive lays it out), whose files change under it while it runs the way an update changes them: a
new file written beside the old one and renamed over it.

- restart_after_update: a different executable is renamed over the running one; Restart from the
  tray menu brings up the new file, which then owns the program's bus name and its tray.
- dashboard_after_module_update: a web-view module of another ABI number is renamed over the
  running program's module; the tray's Dashboard still opens, with the module the program came
  with.
- module_missing: without its module the program says so, in a line on standard error and a
  message dialog: at a first start it then ends with a failure code, no core dump; with a stored
  pack it goes on in the tray, and tells again at each later try (the tray, a second start).

Usage: replaced_files_e2e.py PROGRAM WEB_VIEW_MODULE OTHER_ABI_MODULE [SCENARIO...]. Needs the
desktop services of scripts/test in the environment.
"""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import (APP_BUS_NAME, X11, Failure, Program, bus_call, check, click_menu, connection_pid,  # noqa: E402
                     make_tone_pack, scenario_main, tray_of, visible_windows,
                     wait_for)

MODULE = os.path.join("lib", "vorpell", "vorpell-web-view.so")
TONES = {("KeyA", "press"): 440, ("KeyA", "release"): 660}


def install(binary, module, scratch, name):
    """The program and, when given, its module, laid out under scratch/prefix-NAME as the release
    archive lays them out. Returns the prefix and the program's path there."""
    prefix = os.path.join(scratch, f"prefix-{name}")
    os.makedirs(os.path.join(prefix, "bin"))
    shutil.copy2(binary, os.path.join(prefix, "bin", "vorpell"))
    if module:
        os.makedirs(os.path.dirname(os.path.join(prefix, MODULE)))
        shutil.copy2(module, os.path.join(prefix, MODULE))
    return prefix, os.path.join(prefix, "bin", "vorpell")


def new_home(scratch, name):
    home = os.path.join(scratch, f"home-{name}")
    os.makedirs(home)
    return home


def replace_as_update(path, content):
    """Writes `content` beside `path` and renames it over `path`, keeping the mode."""
    temporary = path + ".new"
    with open(temporary, "wb") as f:
        f.write(content)
    shutil.copymode(path, temporary)
    os.replace(temporary, path)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def with_stored_pack(program, scratch):
    pack = os.path.join(scratch, "packs", "Tones")
    if not os.path.isdir(pack):
        make_tone_pack(pack, TONES)
    program.write_settings({"volume": 1.0, "sounds": [{"name": "Tones", "value": pack}],
                            "currentSound": pack})


def bus_name_owner_pid():
    out = bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner",
                   APP_BUS_NAME, check=False)
    return connection_pid(out.split("'")[1]) if out and "'" in out else None


def running(pid):
    """Whether process `pid` runs (a process that has ended but is not yet reaped does not)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def restart_from_tray(program, tray, said=None):
    """Chooses Restart in the program's tray menu; the old process must end with 0 and a new one
    own the program's bus name and show a tray. Returns the new one's pid. `said` gives what the
    program wrote on standard error, for the failure's message (all of it when not given)."""
    said = said or program.stderr
    old_pid = program.process.pid
    click_menu(tray, "Restart")
    code = program.process.wait(30)
    check(code == 0, f"Restart ended the old process with {code}:\n{said()}")

    def new_owner():
        pid = bus_name_owner_pid()
        return pid if pid not in (None, old_pid) and tray_of(pid) else None
    try:
        return wait_for("a new process owning the program's bus name", 60, new_owner)
    except Failure as failure:
        raise Failure(f"{failure}; the old process said:\n{said()}") from None


def open_files(pid):
    """The paths of the files that process `pid` holds open."""
    folder = f"/proc/{pid}/fd"
    paths = set()
    for fd in os.listdir(folder):
        try:
            paths.add(os.readlink(os.path.join(folder, fd)))
        except OSError:
            pass  # closed in the meantime
    return paths


def wait_for_dialog(program, seconds=60):
    """The program's message dialog, titled "Vorpell", while the program waits for its answer."""
    def probe():
        check(program.alive(), f"the program ended ({program.process.returncode}) without a dialog:\n"
              f"{program.stderr()}")
        return next((w for w in visible_windows() if is_dialog(w)), None)
    return wait_for("a message dialog", seconds, probe, interval=0.1)


def is_dialog(window):
    result = subprocess.run(["xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE"], capture_output=True,
                            text=True)
    return "_NET_WM_WINDOW_TYPE_DIALOG" in result.stdout


def scenario_restart_after_update(binary, module, other_module, scratch):
    _, executable = install(binary, module, scratch, "restart")
    # A file the launcher leaves open in the program (not close-on-exec): the old process holds
    # it, and the new one must not inherit it, nor anything else beyond standard input, output
    # and error.
    marker = os.path.join(scratch, "inherited-marker")
    marker_fd = os.open(marker, os.O_RDONLY | os.O_CREAT, 0o600)
    with Program(executable, new_home(scratch, "restart")) as program:
        program.launch(pass_fds=(marker_fd,))
        os.close(marker_fd)
        tray = program.wait_for_tray()
        old_pid = program.process.pid
        check(marker in open_files(old_pid), "the program was not started holding the marker file")

        # The "new release": the same program with a mark of its own at the end of the file, so
        # that the file a process runs can be told by its content as well as by its inode.
        mark = b"\0new-release-" + str(os.getpid()).encode()
        replace_as_update(executable, read(binary) + mark)
        check(os.readlink(f"/proc/{old_pid}/exe").endswith(" (deleted)"),
              "the running program's file was not replaced")

        new_pid = restart_from_tray(program, tray)
        try:
            check(os.path.samefile(f"/proc/{new_pid}/exe", executable),
                  f"the new process runs {os.readlink(f'/proc/{new_pid}/exe')}, not {executable}")
            check(read(f"/proc/{new_pid}/exe").endswith(mark), "the new process does not run the new file")
            with open(f"/proc/{new_pid}/cmdline", "rb") as f:
                check(f.read() == executable.encode() + b"\0",
                      "the new process was not started with the old one's arguments")
            check(marker not in open_files(new_pid),
                  "the new process inherited the old one's open marker file")
            # It is the program, whole: its tray works.
            click_menu(tray_of(new_pid), "Quit")
            wait_for("the restarted program to end on Quit", 30, lambda: not running(new_pid))
        finally:
            if running(new_pid):
                os.kill(new_pid, 9)


def scenario_dashboard_after_module_update(binary, module, other_module, scratch):
    prefix, executable = install(binary, module, scratch, "module")
    with Program(executable, new_home(scratch, "module")) as program:
        with_stored_pack(program, scratch)
        program.launch()
        tray = program.wait_for_tray()
        check(not visible_windows(), "a window is shown although the stored pack loaded")

        replace_as_update(os.path.join(prefix, MODULE), read(other_module))
        click_menu(tray, "Dashboard")

        def dashboard():
            check(program.alive(), f"the program ended ({program.process.returncode}):\n{program.stderr()}")
            check(not any(is_dialog(w) for w in visible_windows()),
                  f"a dialog instead of the dashboard:\n{program.stderr()}")
            return [w for w in visible_windows() if not is_dialog(w)]
        try:
            wait_for("the dashboard", 60, dashboard, interval=0.1)
        except Failure as failure:
            raise Failure(f"{failure}; the program said:\n{program.stderr()}") from None
        check("cannot open the dashboard" not in program.stderr(), program.stderr())
        click_menu(tray, "Quit")
        code = program.process.wait(30)
        check(code == 0, f"Quit ended the program with {code}")


def scenario_module_missing(binary, module, other_module, scratch):
    x11 = X11()
    prefix, executable = install(binary, None, scratch, "missing")
    missing = os.path.join(prefix, MODULE)
    reason = f"cannot load the web view: cannot open {missing}: No such file or directory"

    # A first start: the dashboard is all the program has to offer, so it tells and ends.
    with Program(executable, new_home(scratch, "missing-first")) as program:
        program.launch()
        dialog = wait_for_dialog(program)
        x11.request_close(dialog)
        try:
            code = program.process.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end once its dialog was closed") from None
        stderr = program.stderr()
        check(code == 1, f"a first start without the module ended with {code} (a negative code is a "
              f"signal):\n{stderr}")
        check(stderr.count(f"error while running setup: {reason}\n") == 1, f"its standard error:\n{stderr}")

    # With a stored pack the program starts into the tray; each try to open the dashboard tells.
    told = f"cannot open the dashboard: {reason}\n"
    with Program(executable, new_home(scratch, "missing-stored")) as program:
        with_stored_pack(program, scratch)
        program.launch()
        tray = program.wait_for_tray()
        tries = [("the tray's Dashboard", lambda: click_menu(tray, "Dashboard"), None),
                 ("a second start", None, program.start)]
        for count, (name, click, start) in enumerate(tries, 1):
            second = start() if start else click()
            dialog = wait_for_dialog(program)
            check(program.stderr().count(told) == count, f"after {name}, standard error:\n{program.stderr()}")
            x11.request_close(dialog)
            wait_for("the dialog to close", 20, lambda: not visible_windows(), interval=0.1)
            if second is not None:
                code = second.wait(30)
                check(code == 0, f"the second start ended with {code}")
        check(program.alive(), f"the program ended:\n{program.stderr()}")
        click_menu(tray, "Quit")
        code = program.process.wait(30)
        check(code == 0, f"Quit ended the program with {code}")


def main():
    scenarios = {"restart_after_update": scenario_restart_after_update,
                 "dashboard_after_module_update": scenario_dashboard_after_module_update,
                 "module_missing": scenario_module_missing}
    return scenario_main(__doc__, scenarios, sys.argv[1:], 3)


if __name__ == "__main__":
    sys.exit(main())
