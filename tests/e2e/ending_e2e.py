#!/usr/bin/env python3
"""The program told to end at once, while its threads are inside the network and TLS libraries:
whatever the moment, it ends with exit code 0, never by a signal.

- end_right_after_start: started again and again, and ended as soon as its tray appears (while
  its update check is connecting), by SIGTERM as at logout and by the tray's Quit.
- quit_while_downloading: the user has said Yes to an update, and Quit comes from the tray while
  its download connects or while its body (a slow one) is being received.

The program's requests to the maker's hosts reach the HTTPS test server on loopback through a
preloaded library (the program itself has no setting for it), trusting a certificate file as
large as a desktop's: the system's bundle with the test authority appended, which the TLS library
reads whole on the first connection.

Usage: ending_e2e.py BINARY ROUTING_LIBRARY [SCENARIO...]
Needs the desktop services of scripts/test in the environment.
"""

import base64
import collections
import json
import os
import platform
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import (Failure, Program, check, click_menu, how_it_ended, menu_ids,  # noqa: E402
                     scenario_main, wait_for)
from program_e2e import measure, measurements  # noqa: E402
from replaced_files_e2e import with_stored_pack  # noqa: E402
from update_road_e2e import HttpsServer, answer  # noqa: E402

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
RUNS_BY_SIGTERM = 30
RUNS_BY_QUIT = 15

def desktop_bundle(server, folder):
    """The system's certificate bundle with the test authority appended."""
    with open(SYSTEM_BUNDLE, "rb") as f:
        system = f.read()
    check(system.count(b"BEGIN CERTIFICATE") >= 50,
          f"{SYSTEM_BUNDLE} holds too few certificates to stand for a desktop's")
    with open(server.ca_file, "rb") as f:
        ours = f.read()
    path = os.path.join(folder, "bundle.crt")
    with open(path, "wb") as f:
        f.write(system + b"\n" + ours)
    return path


def routed(program, routing_library, server, bundle):
    program.env.update(LD_PRELOAD=routing_library, LOOPBACK_HTTPS_PORT=server.port,
                       LOOPBACK_HTTPS_CA_FILE=bundle,
                       # A build with the address sanitizer would otherwise insist that its run
                       # time comes before the preloaded library.
                       ASAN_OPTIONS="detect_leaks=0:verify_asan_link_order=0")


def ended(program, seconds=30):
    """How the program ended ("exit code N" or "signal NAME", with its last stderr line)."""
    try:
        program.process.wait(seconds)
    except subprocess.TimeoutExpired:
        return "still running"
    return how_it_ended(program)


def tally(way, endings):
    """Counts the endings by status and fails unless every run ended with exit code 0."""
    counts = collections.Counter(ending.split(";")[0] for ending in endings)
    measure(f"{way}: " + ", ".join(f"{count} x {status}" for status, count in sorted(counts.items())))
    bad = [f"run {index + 1}: {ending}" for index, ending in enumerate(endings)
           if not ending.startswith("exit code 0;")]
    check(not bad, f"{way} ended the program otherwise than with 0 in {len(bad)} of "
          f"{len(endings)} runs:\n" + "\n".join(bad))


def scenario_end_right_after_start(binary, routing_library, scratch):
    with HttpsServer(os.path.join(scratch, "net-start")) as server:
        bundle = desktop_bundle(server, scratch)
        failures = []
        for way, runs in (("SIGTERM", RUNS_BY_SIGTERM), ("Quit", RUNS_BY_QUIT)):
            endings = []
            home = os.path.join(scratch, f"home-{way}")
            os.makedirs(home, exist_ok=True)
            for _ in range(runs):
                with Program(binary, home) as program:
                    with_stored_pack(program, scratch)
                    routed(program, routing_library, server, bundle)
                    program.launch()
                    tray = program.wait_for_tray()
                    if way == "SIGTERM":
                        program.process.send_signal(signal.SIGTERM)
                    else:
                        click_menu(tray, "Quit")
                    endings.append(ended(program))
            try:
                tally(f"ended by {way} as soon as the tray appeared", endings)
            except Failure as failure:
                failures.append(str(failure))
        check(not failures, "\n".join(failures))


PROGRESS = re.compile(r"^updater download progress: ", re.MULTILINE)
# When Quit comes after the user's Yes: moments spread over the download's first part, from its
# connection being set up (a new host, so a new TLS connection, a few hundred ms after the Yes here)
# to its body being received, and then twice once the body is seen arriving.
QUIT_DELAYS_AFTER_YES = [step * 0.03 for step in range(21)]
QUITS_WHILE_RECEIVING = 2


def scenario_quit_while_downloading(binary, routing_library, scratch):
    machine = platform.machine()
    check(machine in ("x86_64", "aarch64"), f"no releases are offered for {machine}")
    version = "99.0.0"
    name = f"vorpell-{version}-linux-{machine}.tar.gz"
    with HttpsServer(os.path.join(scratch, "net-download")) as server:
        bundle = desktop_bundle(server, scratch)
        # Offered from the code host, as the second endpoint offers its releases; the download
        # never ends: its body comes a few bytes at a time.
        server.serve("/releases/update.json", json.dumps({
            "version": version, "notes": "- a slow download",
            "pub_date": "2026-01-01T00:00:00Z",
            "platforms": {f"linux-{machine}": {
                "url": f"https://github.com/vorpell/vorpell/releases/download/trickled-v{version}/{name}",
                "signature": base64.b64encode(b"untrusted comment: none\n").decode()}},
        }).encode())
        home = os.path.join(scratch, "home-download")
        os.makedirs(home)
        endings = []
        for delay in QUIT_DELAYS_AFTER_YES + [None] * QUITS_WHILE_RECEIVING:
            with Program(binary, home) as program:
                with_stored_pack(program, scratch)
                routed(program, routing_library, server, bundle)
                program.launch()
                tray = program.wait_for_tray()
                ids = menu_ids(tray)
                answer("Vorpell Update", "alt+y", program)
                if delay is None:
                    def receiving():
                        check(program.alive(), f"the program ended during the download: "
                              f"{ended(program, 0)}")
                        return PROGRESS.search(program.stderr())
                    wait_for("the update download", 60, receiving)
                else:
                    time.sleep(delay)
                click_menu(tray, "Quit", ids)
                endings.append(ended(program))
        tally("ended by Quit during an update download", endings)


def main():
    scenarios = {"end_right_after_start": scenario_end_right_after_start,
                 "quit_while_downloading": scenario_quit_while_downloading}
    return scenario_main(__doc__, scenarios, sys.argv[1:], 2,
                         report=lambda: print("\n".join(["", "measurements:", *measurements])))


if __name__ == "__main__":
    sys.exit(main())
