#!/usr/bin/env python3
"""Runs bench_klep_playback_memory under address-space limits (RLIMIT_AS, as ulimit -v sets) a
number of times each and counts the runs that died by a signal, and of those the ones that died on
the playback thread, told from the core dump's backtrace (gdb).

The pack that loads beside the sounds is made here: 36 keys, a press and a release each, cut from
nine seconds of pink noise at 44.1 kHz in Ogg Vorbis (sox, oggenc), so that every load decodes and
resamples.

The runs use one malloc arena (MALLOC_ARENA_MAX=1). By default glibc gives each thread that
allocates an arena of its own and reserves 64 MiB of address space for it at once: the limit then
counts reservations rather than use, no output opens below some 300 MiB, and a thread's small
allocations come out of room it reserved at its start and practically never fail however tight
the rest of the process is.

Needs a sound server (PULSE_SERVER set) and core dumps written to the working folder
(kernel.core_pattern "core"); run it from the repository with scripts/with-services.

Usage: playback_memory_runs.py DRIVER [--limits 120,160,180,220,300] [--runs 10]
                               [--squeeze] [--no-load]
(--squeeze and --no-load are passed on to the driver.)
"""

import argparse
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "support", "testing"))
from noise_pack import make_noise_pack  # noqa: E402

MIB = 1 << 20


def where_it_died(driver, core):
    """"playback thread: ..." or "elsewhere: ...", from the backtrace of the thread that died."""
    trace = subprocess.run(["gdb", "-batch", "-q", "-ex", "bt", driver, core],
                           capture_output=True, text=True).stdout
    frames = [line for line in trace.splitlines() if line.startswith("#")]
    names = []
    for frame in frames:
        found = re.search(r" in (.+?) \(", frame) or re.search(r"^#\d+\s+(\S+) \(", frame)
        if found:
            names.append(found.group(1))
    names = [n.replace("(anonymous namespace)::", "").split("(")[0] for n in names]
    ours = [n for n in names if n.startswith("vorpell::")]
    thrown = any("terminate" in n or "__cxa_throw" in n or "_Unwind" in n for n in names)
    top = next((n for n in names if not n.startswith(("__", "raise", "abort", "??"))), "?")
    place = "playback thread" if any("run_playback_thread" in n or "PlaybackLoop" in n
                                     for n in ours) else "elsewhere"
    how = "uncaught exception" if thrown else f"in {top}"
    first_ours = ours[0] if ours else "no frame of ours"
    return f"{place}: {how}, from {first_ours}"


def run_once(driver, pack, limit, flags, workdir):
    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    env = dict(os.environ, MALLOC_ARENA_MAX="1")
    command = [driver, pack] + flags
    try:
        done = subprocess.run(command, preexec_fn=cap, capture_output=True, text=True, timeout=120,
                              cwd=workdir, env=env)
    except subprocess.TimeoutExpired:
        return "hung", None
    if done.returncode >= 0:
        # Not a death by a signal; for a failure, what the process said last.
        last = (done.stderr.strip().splitlines() or [""])[-1]
        return (f"exit {done.returncode}" + (f" ({last})" if done.returncode != 0 else "")), None
    core = os.path.join(workdir, "core")
    place = where_it_died(driver, core) if os.path.exists(core) else "no core"
    if os.path.exists(core):
        os.remove(core)
    return signal.Signals(-done.returncode).name, place


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("driver")
    parser.add_argument("--limits", default="120,160,180,220,300")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--squeeze", action="store_true")
    parser.add_argument("--no-load", action="store_true")
    args = parser.parse_args()
    flags = (["--squeeze"] if args.squeeze else []) + (["--no-load"] if args.no_load else [])
    if "PULSE_SERVER" not in os.environ:
        sys.exit("PULSE_SERVER is not set: run this under scripts/with-services")
    driver = os.path.abspath(args.driver)

    with tempfile.TemporaryDirectory() as scratch:
        pack = os.path.join(scratch, "pack")
        os.makedirs(pack)
        make_noise_pack(pack, 0.25, ogg=True)
        print(f"{'limit':>9}  {'runs':>4}  {'signals':>7}  {'playback':>8}  outcomes", flush=True)
        for mib in (int(m) for m in args.limits.split(",")):
            outcomes, deaths = {}, []
            for _ in range(args.runs):
                outcome, place = run_once(driver, pack, mib * MIB, flags, scratch)
                outcomes[outcome] = outcomes.get(outcome, 0) + 1
                if place:
                    deaths.append(f"{outcome}, {place}")
            signals = sum(n for o, n in outcomes.items() if o.startswith("SIG"))
            on_playback = sum(1 for d in deaths if "playback thread" in d)
            summary = ", ".join(f"{o} x{n}" for o, n in sorted(outcomes.items()))
            print(f"{mib:>5} MiB  {args.runs:>4}  {signals:>7}  {on_playback:>8}  {summary}",
                  flush=True)
            for death in sorted(set(deaths)):
                print(f"    {deaths.count(death)} x {death}", flush=True)


if __name__ == "__main__":
    main()
