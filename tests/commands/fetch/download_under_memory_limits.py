#!/usr/bin/env python3
"""Packs installed from the local HTTPS server under address-space limits from tight to roomy:
every attempt either installs the pack or ends with its error, told on its output; never a
signal (an uncaught std::bad_alloc aborts), never a hang. A failed attempt leaves the pack that
was installed before byte for byte as it was, and no staging folder behind.

The limits are address-space limits (RLIMIT_AS), which only a build without sanitizers can run
under, so this runs the optimised build's installer, a program that installs from an address
exactly as the download command does (the test load is made for 48 kHz stereo).

The pack, made here with sox: 36 keys of 44.1 kHz stereo WAV, an archive of about 9.4 MB, close
to the 10 MiB that a download may have; its body alone needs more memory than the tighter limits
leave.

Usage: download_under_memory_limits.py INSTALLER, where INSTALLER is the optimised build's
bench_install_pack.
"""

import filecmp
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support", "testing"))
from noise_pack import make_noise_pack  # noqa: E402

SERVER = os.path.join(HERE, "..", "..", "support", "testing", "https_server.py")
MIB = 1 << 20
LIMITS = range(74 * MIB, 202 * MIB + 1, 4 * MIB)
ROOMY = 1 << 30
DEADLINE = 60
NAME = "wide"
ADDRESS = f"https://vorpell.app/packs/{NAME}.tar"


def same_tree(a, b):
    """Whether two folders hold the same names with the same bytes."""
    compared = filecmp.dircmp(a, b)
    if compared.left_only or compared.right_only or compared.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(a, b, compared.common_files, shallow=False)
    return not mismatch and not errors and all(
        same_tree(os.path.join(a, d), os.path.join(b, d)) for d in compared.common_dirs)


class Server:
    def __init__(self, scratch):
        root, work = os.path.join(scratch, "served"), os.path.join(scratch, "server")
        os.makedirs(os.path.join(root, "packs"))
        os.makedirs(work)
        self.root = root
        self.process = subprocess.Popen([sys.executable, SERVER, "--root", root, "--work", work],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        first = self.process.stdout.readline().split()
        if len(first) != 2:
            self.stop()
            sys.exit("the HTTPS server did not start")
        self.port, self.ca = first

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def attempt(installer, server, sounds, limit):
    """"installed", "error: <its message>", or what went wrong."""
    command = ["prlimit", f"--as={limit}", installer, sounds, ADDRESS, server.port, server.ca]
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        return f"hung for {DEADLINE} s"
    said = done.stdout.strip().splitlines()
    if done.returncode < 0:
        return f"killed by {signal.Signals(-done.returncode).name}: {done.stderr.strip()}"
    if done.stderr.strip() or not said:
        return f"exit code {done.returncode}: {done.stderr.strip()}"
    if done.returncode == 0 and said[0].startswith("installed "):
        return "installed"
    # A failed install prints its error (the outermost message, then the chain) and exits with 1.
    return "error: " + said[0] if done.returncode == 1 else f"exit code {done.returncode}"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    installer = os.path.abspath(sys.argv[1])
    failures = []
    errors = set()
    marks = []
    with tempfile.TemporaryDirectory() as scratch:
        pack = os.path.join(scratch, "source", NAME)
        make_noise_pack(pack, 1.48)
        previous = os.path.join(scratch, "previous", NAME)
        make_noise_pack(previous, 0.05)
        server = Server(scratch)
        try:
            with tarfile.open(os.path.join(server.root, "packs", NAME + ".tar"), "w") as tar:
                tar.add(pack, arcname=NAME)
            sounds = os.path.join(scratch, "sounds")
            # Roomy first: the pack must install somewhere, or the fixture has gone wrong.
            for limit in [ROOMY, *LIMITS]:
                shutil.rmtree(sounds, ignore_errors=True)
                shutil.copytree(previous, os.path.join(sounds, NAME))
                outcome = attempt(installer, server, sounds, limit)
                expected = pack if outcome == "installed" else previous
                left = sorted(os.listdir(sounds))
                if left != [NAME] or not same_tree(os.path.join(sounds, NAME), expected):
                    outcome = f"{outcome}; the sounds folder then holds {left}, and not " + (
                        "the new pack" if expected == pack else "the previous pack as it was")
                    mark = "X"
                elif outcome == "installed":
                    mark = "I"
                elif outcome.startswith("error: "):
                    mark = "E"
                    errors.add(outcome)
                else:
                    mark = "X"
                if limit == ROOMY:
                    if mark != "I":
                        failures.append(f"does not install with 1 GiB: {outcome}")
                        break
                    continue
                marks.append(mark)
                if mark == "X":
                    failures.append(f"under {limit // MIB} MiB: {outcome}")
        finally:
            server.stop()
    # Under each limit from the first, in steps: I installed, E its error (the previous pack
    # kept), X a signal, a hang, a stray line or a changed sounds folder.
    print(f"{NAME}.tar, {LIMITS[0] // MIB} to {LIMITS[-1] // MIB} MiB by {LIMITS.step // MIB}: "
          f"{''.join(marks)}")
    print("".join(f"  {error}\n" for error in sorted(errors)), end="")
    if failures:
        sys.exit("\n".join(failures))

if __name__ == "__main__":
    main()
