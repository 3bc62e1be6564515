#!/usr/bin/env python3
"""Pack loads under address-space limits from tight to roomy: every load either succeeds or ends
with its error, told on its output; never a signal (an uncaught std::bad_alloc aborts), never a
hang. And a pack that loads under one limit loads under every larger one: more room must not make
a load fail, as it would if the threads that more room lets start could fail the load.

The limits are address-space limits (RLIMIT_AS), which only a build without sanitizers can run
under: the sanitizers reserve terabytes of address space for their own use. So this runs the
optimised build's pack loader, a program that loads a pack folder exactly as the program does.

Packs, all made here with sox:
- a FLAC whose header declares 2^36 - 1 frames over half a second of real audio: the decoder
  makes room for the declared length, up to its limit, before it reads anything;
- an honest FLAC pack;
- an honest WAV pack of 36 keys at 44.1 kHz, resampled to 48 kHz on 8 threads, from 24 MiB to
  1 GiB: every helper thread that starts takes a stack of 8 MiB and, given the room, an allocator
  arena that reserves 64 MiB, so two runs at each limit up to 256 MiB, where the number of
  helpers that get their memory changes every few MiB and from run to run.

Usage: load_under_memory_limits.py LOADER, where LOADER is the optimised build's bench_load_pack.
"""

import os
import resource
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support",
                                "testing"))
from noise_pack import make_noise_pack, write_pack_config  # noqa: E402

MIB = 1 << 20


def limits(first_mib, last_mib, step_mib, runs=1):
    """(limit, runs) for every step from the first to the last limit, in MiB."""
    return [(mib * MIB, runs) for mib in range(first_mib, last_mib + 1, step_mib)]


TIGHT = limits(24, 86, 2)
WIDE = limits(24, 256, 2, runs=2) + limits(280, 1024, 24)


def sox(*args):
    subprocess.run(["sox", "-V1", *args], check=True)


def declare_frames(path, frames):
    """Sets the total-samples field of the FLAC file's STREAMINFO: the low 36 bits of the 8 bytes
    that also hold the sample rate, channel count and sample size."""
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        assert data[:4] == b"fLaC" and data[4] & 0x7F == 0, "STREAMINFO must come first"
        at = 8 + 10
        packed = int.from_bytes(data[at:at + 8], "big")
        packed = (packed & ~((1 << 36) - 1)) | frames
        data[at:at + 8] = packed.to_bytes(8, "big")
        f.seek(0)
        f.write(data)


def make_packs(scratch):
    packs = []

    lying = os.path.join(scratch, "lying-flac")
    os.makedirs(lying)
    sox("-n", "-r", "48000", "-c", "2", "-b", "16", os.path.join(lying, "sound.flac"),
        "synth", "0.5", "sine", "440")
    declare_frames(os.path.join(lying, "sound.flac"), (1 << 36) - 1)
    write_pack_config(lying, "sound.flac", 0.25, 48000, ["KeyA"])
    packs.append(("FLAC declaring 2^36-1 frames", lying, [], TIGHT))

    honest = os.path.join(scratch, "honest-flac")
    os.makedirs(honest)
    sox("-n", "-r", "48000", "-c", "2", "-b", "16", os.path.join(honest, "sound.flac"),
        "synth", "0.5", "sine", "440")
    write_pack_config(honest, "sound.flac", 0.25, 48000, ["KeyA"])
    packs.append(("honest FLAC", honest, [], TIGHT))

    wav = os.path.join(scratch, "honest-wav")
    make_noise_pack(wav, 0.25)
    packs.append(("honest 36-key WAV, 8 threads", wav, ["--threads", "8"], WIDE))
    return packs


def run_limited(loader, folder, extra, limit):
    """"loaded", "error: <its message>", or what went wrong."""
    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    command = [loader, "--rate", "48000", "--channels", "2", *extra, folder, "1"]
    try:
        done = subprocess.run(command, preexec_fn=cap, capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        return "hung for 60 s"
    out = (done.stdout + done.stderr).strip()
    if done.returncode < 0:
        return f"killed by {signal.Signals(-done.returncode).name}: {out}"
    if done.returncode == 0:
        return "loaded"
    lines = done.stdout.strip().splitlines()
    # A failed load prints its error (the outermost message, then the chain) and exits with 1.
    if done.returncode != 1 or not lines or done.stderr.strip():
        return f"exit code {done.returncode}: {out}"
    return "error: " + lines[0]


def mark(outcome):
    if outcome == "loaded":
        return "L"
    return "E" if outcome.startswith("error: ") else "X"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    loader = sys.argv[1]
    failures = []
    errors = set()
    with tempfile.TemporaryDirectory() as scratch:
        for name, folder, extra, sweep in make_packs(scratch):
            # Roomy first: each pack must load somewhere, or a fixture has gone wrong.
            roomy = run_limited(loader, folder, extra, 1 << 30)
            if roomy != "loaded":
                failures.append(f"{name}: does not load with 1 GiB: {roomy}")
                continue
            marks = []
            loaded_under = None  # the first limit under which a run loaded
            for limit, runs in sweep:
                outcomes = [run_limited(loader, folder, extra, limit) for _ in range(runs)]
                for outcome in outcomes:
                    if outcome.startswith("error: "):
                        errors.add(outcome)
                    elif outcome != "loaded":
                        failures.append(f"{name} under {limit // MIB} MiB: {outcome}")
                refused = [o for o in outcomes if o != "loaded"]
                if loaded_under is not None and refused:
                    failures.append(f"{name}: loads under {loaded_under // MIB} MiB, but not under "
                                    f"{limit // MIB} MiB in {len(refused)} of {runs} runs: "
                                    f"{refused[0]}")
                if loaded_under is None and len(refused) < runs:
                    loaded_under = limit
                marks.append("".join(sorted({mark(o) for o in outcomes})))
            print(f"{name}: {' '.join(marks)}")
    # Under each limit from the first, what its runs did: L loaded, E its error, X a signal, a hang
    # or a stray line.
    for error in sorted(errors):
        print(f"  {error}")
    for failure in failures:
        print(failure, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
