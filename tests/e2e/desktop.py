"""Drives the real program on a test desktop: a private session bus, an X server without a window
manager and a sound server with a null sink, all given through the environment.

Everything here talks to the desktop through its ordinary tools (gdbus, xdotool, parecord), so what
the tests see is what a user's desktop would see.
"""

import array
import ctypes
import json
import math
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import traceback
import wave

TRAY_PATH = "/org/ayatana/NotificationItem/main"
APP_BUS_NAME = "app.vorpell.vorpell"


class Failure(Exception):
    pass


def check(condition, message):
    """Fails the scenario with `message` unless `condition` holds."""
    if not condition:
        raise Failure(message)


def wait_for(what, seconds, probe, interval=0.05):
    """Polls `probe` until it gives something true; raises naming `what` when time runs out."""
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f"{what} did not happen within {seconds} s")
        time.sleep(interval)


def run(args, check=True, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if check and result.returncode != 0:
        raise Failure(f"{' '.join(args)} failed ({result.returncode}): {result.stderr.strip()}")
    return result


# ---- the session bus ----


def bus_call(dest, path, method, *args, check=True):
    result = run(["gdbus", "call", "--session", "--timeout", "5", "--dest", dest, "--object-path",
                  path, "--method", method, "--", *args], check=check)
    return result.stdout if result.returncode == 0 else None


def bus_names():
    out = bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames")
    return re.findall(r"'([^']+)'", out)


def connection_pid(name):
    out = bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                   "org.freedesktop.DBus.GetConnectionUnixProcessID", name, check=False)
    match = re.search(r"uint32 (\d+)", out or "")
    return int(match.group(1)) if match else None


def exports_tray(name):
    out = bus_call(name, os.path.dirname(TRAY_PATH), "org.freedesktop.DBus.Introspectable.Introspect",
                   check=False)
    return out is not None and f'<node name="{os.path.basename(TRAY_PATH)}"' in out


def is_program(pid, binary):
    try:
        return pid is not None and os.path.samefile(f"/proc/{pid}/exe", binary)
    except OSError:
        return False


def tray_connections(binary):
    """The unique bus names of every process of the program that exports a tray item."""
    return [name for name in bus_names()
            if name.startswith(":") and is_program(connection_pid(name), binary) and exports_tray(name)]


def tray_of(pid):
    """The unique bus name through which process `pid` exports its tray item, or None."""
    # The program exports its tray on the connection that holds its bus name; asking that one
    # first keeps the probe quick (some of a process's other connections, opened by libraries,
    # never answer an introspection and cost the call's whole time-out).
    out = bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner",
                   APP_BUS_NAME, check=False)
    owner = re.search(r"'([^']+)'", out or "")
    if not owner:
        return None  # no process of the program is on the bus yet
    if connection_pid(owner.group(1)) == pid:
        return owner.group(1) if exports_tray(owner.group(1)) else None
    for name in bus_names():
        if name.startswith(":") and connection_pid(name) == pid and exports_tray(name):
            return name
    return None


def menu_ids(connection):
    """Label -> item id of the tray menu, read through the exported menu's GetLayout."""
    out = bus_call(connection, TRAY_PATH + "/Menu", "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]")
    ids = {}
    for match in re.finditer(r"\((\d+), \{([^}]*)\}", out):
        label = re.search(r"'label': <'([^']*)'>", match.group(2))
        if label:
            ids[label.group(1)] = int(match.group(1))
    return ids


def click_menu(connection, label, ids=None):
    """Chooses the item `label` of the tray menu; `ids`, read before with menu_ids, saves reading
    the menu again when the moment of the click matters."""
    ids = ids or menu_ids(connection)
    if label not in ids:
        raise Failure(f"the tray menu has no {label!r}: {sorted(ids)}")
    bus_call(connection, TRAY_PATH + "/Menu", "com.canonical.dbusmenu.Event",
             str(ids[label]), "clicked", "<int32 0>", "0")


# ---- the X display ----


def visible_windows(name="^Vorpell$"):
    result = run(["xdotool", "search", "--onlyvisible", "--name", name], check=False)
    return [int(w) for w in result.stdout.split()]


class X11:
    """Just enough of Xlib to ask a window to close the way a window manager does."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5),
                    # XSendEvent reads a whole XEvent, which is 24 longs.
                    ("pad", ctypes.c_long * 12)]

    def __init__(self):
        self.lib = ctypes.CDLL("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                        ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # Xlib's own handler ends the whole process on an error, such as a close request for a
        # window that went in the meantime (with the program that died); that is for the caller
        # to find out.
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self.ignore_errors = handler_type(lambda display, error: 0)
        self.lib.XSetErrorHandler.argtypes = [handler_type]
        self.lib.XSetErrorHandler(self.ignore_errors)

    def request_close(self, window):
        """Sends WM_DELETE_WINDOW, which is what a window manager's close button does."""
        display = self.lib.XOpenDisplay(None)
        if not display:
            raise Failure("cannot open the X display")
        try:
            event = self.ClientMessage()
            event.type = 33  # ClientMessage
            event.send_event = 1
            event.display = display
            event.window = window
            event.message_type = self.lib.XInternAtom(display, b"WM_PROTOCOLS", 0)
            event.format = 32
            event.data[0] = self.lib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            event.data[1] = 0  # CurrentTime
            self.lib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
            self.lib.XFlush(display)
        finally:
            self.lib.XCloseDisplay(display)


SKIP = 77  # ctest's SKIP_RETURN_CODE for the e2e scripts


def desktop_or_skip():
    """None when the test desktop is there; otherwise says so and gives the code that skips."""
    missing = services_missing()
    if not missing:
        return None
    print(f"skipped: the test desktop is not there (missing {', '.join(missing)})")
    return SKIP


def verdict(failed):
    """The exit code for the scenarios that failed, named on the way out."""
    if failed:
        print(f"FAILED: {'; '.join(failed)}")
        return 1
    return 0


def run_each(scenarios):
    """Runs each (name, no-argument callable) in turn; a failure is reported and the next one runs.
    Returns the names that failed."""
    failed = []
    for name, scenario in scenarios:
        print(f"--- {name}", flush=True)
        try:
            scenario()
            print(f"ok: {name}", flush=True)
        except Exception:  # every failure is reported, then the next scenario runs
            traceback.print_exc()
            failed.append(name)
    return failed


# ---- the program ----


class Program:
    """One run of the program in its own home; always gone when the `with` block ends."""

    def __init__(self, binary, home):
        self.binary = binary
        self.home = home
        self.env = dict(os.environ)
        self.env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                        XDG_CONFIG_HOME=os.path.join(home, "config"),
                        XDG_CACHE_HOME=os.path.join(home, "cache"),
                        XDG_RUNTIME_DIR=os.path.join(home, "runtime"))
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        # GTK and WebKit keep process-wide caches until exit; leak reports on them say nothing.
        self.env["ASAN_OPTIONS"] = "detect_leaks=0"
        self.process = None
        self.started_at = None
        self.log = open(os.path.join(home, "stderr.log"), "w+")

    @property
    def settings_path(self):
        return os.path.join(self.env["XDG_DATA_HOME"], APP_BUS_NAME, "soundpack.config.json")

    @property
    def tray_folders(self):
        """The tray image folders the program keeps in the session's runtime folder."""
        parent = os.path.join(self.env["XDG_RUNTIME_DIR"], APP_BUS_NAME, "tray")
        return sorted(os.listdir(parent)) if os.path.isdir(parent) else []

    def write_settings(self, settings):
        os.makedirs(os.path.dirname(self.settings_path), exist_ok=True)
        with open(self.settings_path, "w", encoding="utf-8") as f:
            json.dump(settings, f)

    def read_settings(self):
        try:
            with open(self.settings_path, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def start(self, pass_fds=()):
        """Starts one more process of the program (the first one is `self.process`), handing it
        the descriptors `pass_fds` besides its standard ones, as a launcher may."""
        self.started_at = time.monotonic()
        return subprocess.Popen([self.binary], env=self.env, stdout=self.log, stderr=self.log,
                                preexec_fn=die_with_parent, pass_fds=pass_fds)

    def launch(self, pass_fds=()):
        self.process = self.start(pass_fds)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        stop(self.process)
        self.log.close()

    def stderr(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def wait_for_tray(self, seconds=60):
        def probe():
            if self.process.poll() is not None:
                raise Failure(f"the program ended ({self.process.returncode}) before its tray "
                              f"appeared:\n{self.stderr()}")
            return tray_of(self.process.pid)
        return wait_for("the tray item", seconds, probe, interval=0.02)

    def alive(self):
        return self.process.poll() is None


def program_processes(folder):
    """The processes whose environment points into `folder`: the program run with that home and
    the web engine's helpers it started (the web and network processes)."""
    needle = f"={folder}".encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if needle in f.read():
                    found.append(int(pid))
        except OSError:
            continue
    return found


def helpers_gone(folder):
    """Whether no process still runs with its environment pointing into `folder` (the web engine's
    helper processes outlive the program by a moment)."""
    return not program_processes(folder)


# What a GL driver brings into a process: the vendor libraries glvnd loads, Mesa's drivers and the
# compiler they link. glvnd's own dispatchers (libEGL.so.1, libGLX.so.0) are linked by GTK and the
# web engine and load none of these until asked.
GL_DRIVERS = ("libEGL_mesa", "libGLX_mesa", "_dri.so", "libLLVM")


def gl_drivers(pid):
    """The GL driver files mapped into `pid` (empty if it has gone)."""
    try:
        with open(f"/proc/{pid}/maps") as f:
            return sorted({line.split()[-1].rsplit("/", 1)[-1] for line in f
                           if any(name in line for name in GL_DRIVERS)})
    except OSError:
        return []


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "gone"


def environment(pid):
    """The environment `pid` was started with."""
    with open(f"/proc/{pid}/environ", "rb") as f:
        return dict(entry.decode(errors="replace").split("=", 1)
                    for entry in f.read().split(b"\0") if b"=" in entry)


def die_with_parent():
    """Runs in the child before exec: if the harness itself is killed (a ctest timeout), the
    kernel kills the child too, so no program outlives the test."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def stop(process, grace=3.0):
    """Ends a child we started: SIGTERM, then SIGKILL if it has not gone after `grace` seconds."""
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


# ---- /proc ----


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# ---- sound ----

RATE = 48000


def make_tone_pack(folder, tones, tone_ms=80, gap_ms=120):
    """A pack in the millisecond schema: one tone per (key, press|release) at its own frequency.

    `tones` maps (key name, "press"|"release") to a frequency; returns nothing, writes
    folder/config.json and folder/sound.ogg.
    """
    os.makedirs(folder, exist_ok=True)
    parts, defines, releases = [], {}, {}
    with tempfile.TemporaryDirectory() as scratch:
        for index, ((key, kind), frequency) in enumerate(tones.items()):
            part = os.path.join(scratch, f"{index}.wav")
            run(["sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", part, "synth", f"{tone_ms / 1000}",
                 "sine", str(frequency), "fade", "0.003", f"{tone_ms / 1000}", "0.01", "gain", "-3",
                 "pad", "0", f"{gap_ms / 1000}"])
            parts.append(part)
            (defines if kind == "press" else releases)[key] = [index * (tone_ms + gap_ms), tone_ms]
        whole = os.path.join(scratch, "whole.wav")
        run(["sox", *parts, whole])
        run(["oggenc", "-Q", "-q", "6", "-o", os.path.join(folder, "sound.ogg"), whole])
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump({"defines": defines, "releases": releases}, f)


class Recorder:
    """Records the null sink's monitor as 16-bit mono while a silent stream keeps the sink awake
    (a null sink otherwise wakes a new low-latency stream only every second or two)."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "monitor.raw")
        sink = os.environ["VORPELL_PULSE_SINK"]
        self.awake = subprocess.Popen(["pacat", "--latency-msec=10", "--raw", "/dev/zero"],
                                      preexec_fn=die_with_parent)
        self.recorder = subprocess.Popen(
            ["parecord", "--latency-msec=10", f"--device={sink}.monitor", "--raw", "--format=s16le",
             f"--rate={RATE}", "--channels=1", self.path], preexec_fn=die_with_parent)
        wait_for("the monitor recording", 10,
                 lambda: os.path.exists(self.path) and os.path.getsize(self.path) > RATE // 5)

    def position(self):
        """The recording's length in frames now: where a sound played at this moment lands, give or
        take the recorder's own buffering."""
        return os.path.getsize(self.path) // 2

    def finish(self):
        for process in (self.recorder, self.awake):
            stop(process)
        samples = array.array("h")
        with open(self.path, "rb") as f:
            samples.frombytes(f.read())
        return samples

    def abort(self):
        for process in (self.recorder, self.awake):
            stop(process)


def onsets(samples, frame=240, floor_ratio=0.1, quiet_ms=40):
    """Sample indices where sound starts after at least `quiet_ms` of quiet (5 ms frames)."""
    energies = []
    for start in range(0, len(samples) - frame, frame):
        chunk = samples[start:start + frame]
        energies.append(math.sqrt(sum(s * s for s in chunk) / frame))
    if not energies:
        return []
    threshold = max(max(energies) * floor_ratio, 200.0)
    quiet_frames = quiet_ms * RATE // 1000 // frame
    found, quiet = [], quiet_frames
    for index, energy in enumerate(energies):
        if energy >= threshold:
            if quiet >= quiet_frames:
                # Back up to where the rise began, for the latency figure.
                first = index
                while first > 0 and energies[first - 1] >= threshold / 4:
                    first -= 1
                found.append(first * frame)
            quiet = 0
        else:
            quiet += 1
    return found


def goertzel(samples, frequency):
    coefficient = 2 * math.cos(2 * math.pi * frequency / RATE)
    s1 = s2 = 0.0
    for sample in samples:
        s1, s2 = sample + coefficient * s1 - s2, s1
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2


def dominant(samples, start, candidates, length_ms=50):
    """Which of the candidate frequencies the stretch after `start` carries, if one clearly does."""
    window = samples[start + RATE * 10 // 1000: start + RATE * (10 + length_ms) // 1000]
    powers = sorted(((goertzel(window, f), f) for f in candidates), reverse=True)
    if len(powers) > 1 and powers[0][0] < 10 * powers[1][0]:
        return None
    return powers[0][1]


def write_wav(path, samples):
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(RATE)
        f.writeframes(samples.tobytes())


SKIP = 77


def scenario_main(doc, scenarios, args, fixed, report=None):
    """An e2e script's command line: `fixed` arguments handed to every scenario, then the names of
    the scenarios to run (all when none). `report` runs once they have. Returns the exit code: 2 for
    a wrong command line, SKIP without the test desktop, 1 when a scenario failed."""
    chosen = args[fixed:] or list(scenarios)
    if len(args) < fixed or any(name not in scenarios for name in chosen):
        print(doc)
        return 2
    skip = desktop_or_skip()
    if skip is not None:
        return skip
    failed = run_scenarios(scenarios, chosen, *args[:fixed])
    if report:
        report()
    return verdict(failed)


def run_scenarios(scenarios, chosen, *args):
    """Runs each chosen scenario as scenario(*args, scratch) in one scratch folder; every failure is
    reported, then the next scenario runs. Returns the names of those that failed."""
    # The web engine's helper processes may still be writing their caches for a moment after the
    # program itself has ended; the scratch folder goes once they are done.
    with tempfile.TemporaryDirectory(prefix="vorpell-e2e-", ignore_cleanup_errors=True) as scratch:
        failed = run_each((name, lambda scenario=scenarios[name]: scenario(*args, scratch))
                          for name in chosen)
        wait_for("the web engine's helpers to end", 30, lambda: helpers_gone(scratch), interval=0.1)
    return failed


def services_missing():
    needed = ["DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "VORPELL_PULSE_SINK"]
    return [name for name in needed if not os.environ.get(name)] + \
        [tool for tool in ("xdotool", "gdbus", "parecord", "pacat", "sox", "oggenc")
         if shutil.which(tool) is None]


# ---- the dashboard, opened and closed ----


def private_dirty_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        return int(re.search(r"^Private_Dirty:\s+(\d+) kB", f.read(), re.M).group(1))


def last_line(text):
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else "(nothing)"


def how_it_ended(program):
    """"exit code N" or "signal NAME" for a program that has ended, with its last stderr line."""
    code = program.process.returncode
    how = f"signal {signal.Signals(-code).name}" if code < 0 else f"exit code {code}"
    return f"{how}; last stderr line: {last_line(program.stderr())}"


def cycle_dashboard(program, tray, x11, open_seconds, closed_seconds, pid=None):
    """Opens the dashboard from the tray menu, leaves it open `open_seconds` (the page loads and
    sends its first commands), asks it to close as a window manager's close button does and waits
    `closed_seconds`. Returns the Private_Dirty in KiB then of the program (or of `pid`, when the
    program runs under another tool), or None if it has died."""
    click_menu(tray, "Dashboard")

    def shown():
        if not program.alive():
            return "died"
        windows = visible_windows()
        return windows[0] if windows else None
    window = wait_for("the dashboard", 60, shown, interval=0.02)
    if window == "died":
        return None
    time.sleep(open_seconds)
    if not program.alive():
        return None
    x11.request_close(window)
    wait_for("the dashboard to close", 20,
             lambda: not program.alive() or not visible_windows(), interval=0.02)
    time.sleep(closed_seconds)
    if not program.alive():
        return None
    return private_dirty_kib(pid or program.process.pid)


def slope_per_cycle(samples):
    """Least-squares slope, in the samples' unit per cycle, of [(cycle, value), ...]."""
    n = len(samples)
    if n < 2:
        return 0.0
    mean_x = sum(x for x, _ in samples) / n
    mean_y = sum(y for _, y in samples) / n
    var = sum((x - mean_x) ** 2 for x, _ in samples)
    return sum((x - mean_x) * (y - mean_y) for x, y in samples) / var if var else 0.0
