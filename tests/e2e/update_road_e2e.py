#!/usr/bin/env python3
"""The whole road of an update, as a user meets it, with two real builds of the program: an older
release installed in a folder of its own finds this build offered over HTTPS, the user answers
its question Yes and closes its message, and Restart from the tray brings up this build.

- releases (the other tests' fixture): builds the older release once, from a copy of these
  sources whose configuration document states a lower version, trusting a throwaway signing key
  of its own; later runs rebuild only what changed. Nothing is built without the test desktop.
- update_road: this build, packed by CPack as the update artifact and signed with that key as a
  release is, is served with a manifest by the HTTPS test server on loopback. The older release
  reaches it at the maker's addresses through a preloaded library that routes libcurl's requests
  there (the program itself has no setting for it). After the update the installed folder is the
  artifact's files byte for byte, and Restart leaves a new process running the installed path,
  owning the program's bus name, whose tray says the new version.

Usage:
  update_road_e2e.py releases WORK SOURCE_DIR CMAKE C_COMPILER CXX_COMPILER
  update_road_e2e.py WORK CPACK CPACK_CONFIG ROUTING_LIBRARY [SCENARIO...]
WORK is the folder the fixture keeps between runs. Needs the desktop services of scripts/test in
the environment.
"""

import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import (Failure, Program, check, click_menu, desktop_or_skip, menu_ids, run,  # noqa: E402
                     scenario_main, stop, tray_of, wait_for)
from replaced_files_e2e import (MODULE, install, new_home, read, restart_from_tray,  # noqa: E402
                                running, with_stored_pack)

HTTPS_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "testing",
                            "https_server.py")
# What the older release's source copy leaves out: the builds, the history and what it does not
# build, at the top; installed packages and caches anywhere.
NOT_COPIED_AT_TOP = {"build", ".git", "tests", "bench", "fuzz"}
NOT_COPIED = {"node_modules", "__pycache__"}


def copied(relative):
    parts = os.path.normpath(relative).split(os.sep)
    return parts[0] not in NOT_COPIED_AT_TOP and not NOT_COPIED.intersection(parts)


# ---- the fixture: the older release ----


def lower_version(version):
    """A version below `version`: its last non-zero part one less, the parts after it zero."""
    parts = [int(p) for p in version.split(".")]
    last = max(i for i, p in enumerate(parts) if p > 0)
    parts[last] -= 1
    return ".".join(str(p) for p in parts[:last + 1] + [0] * (len(parts) - last - 1))


def write_if_changed(path, content):
    """Leaves a file with the same content untouched, so that the build sees nothing new."""
    if os.path.isfile(path) and read(path) == content:
        return
    with open(path, "wb") as f:
        f.write(content)
    os.utime(path)


def sync_sources(source, copy, changed):
    """Makes `copy` hold the sources as they are now, with the files of `changed` (relative path ->
    content) in place of theirs. Unchanged files keep their times, so that a build there redoes
    only what changed."""
    wanted = set()
    for folder, folders, files in os.walk(source):
        folders[:] = [f for f in folders if copied(os.path.relpath(os.path.join(folder, f), source))]
        relative = os.path.normpath(os.path.relpath(folder, source))
        os.makedirs(os.path.join(copy, relative), exist_ok=True)
        wanted.add(relative)
        for name in files:
            path = os.path.normpath(os.path.join(relative, name))
            wanted.add(path)
            if path in changed:
                write_if_changed(os.path.join(copy, path), changed[path])
            elif not os.path.isfile(os.path.join(copy, path)) or \
                    read(os.path.join(copy, path)) != read(os.path.join(folder, name)):
                shutil.copy2(os.path.join(folder, name), os.path.join(copy, path))
    for folder, folders, files in os.walk(copy, topdown=False):
        for name in files + folders:
            path = os.path.join(folder, name)
            relative = os.path.normpath(os.path.relpath(path, copy))
            if relative in wanted or not copied(relative):
                continue
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)


def build_step(args):
    """A configure or build step whose output goes to the test's own log."""
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise Failure(f"{' '.join(args)} failed ({result.returncode}):\n{result.stdout[-8000:]}")


def prepare_releases(work, source, cmake, c_compiler, cxx_compiler):
    """The older release's program and module under WORK/old/build, and the key it trusts."""
    os.makedirs(work, exist_ok=True)
    secret, public = os.path.join(work, "release.key"), os.path.join(work, "release.pub")
    if not (os.path.isfile(secret) and os.path.isfile(public)):
        run(["minisign", "-G", "-f", "-W", "-p", public, "-s", secret])

    copy, build = os.path.join(work, "old", "source"), os.path.join(work, "old", "build")
    document_path = os.path.join("config", "vorpell.conf.json")
    document = read(os.path.join(source, document_path)).decode()
    version = json.loads(document)["version"]
    old_version = lower_version(version)
    stated = f'"version": "{version}"'
    if stated not in document:
        raise Failure(f"the configuration document does not state {stated}")
    lowered = document.replace(stated, f'"version": "{old_version}"', 1).encode()
    sync_sources(source, copy, {document_path: lowered})
    # The page is built with the sources' own packages.
    modules = os.path.join(copy, "ui", "node_modules")
    if not os.path.islink(modules):
        os.symlink(os.path.join(source, "ui", "node_modules"), modules)

    pubkey = base64.b64encode(read(public)).decode()
    launcher = shutil.which("ccache")
    build_step([cmake, "-S", copy, "-B", build, "-G", "Ninja", f"-DCMAKE_C_COMPILER={c_compiler}",
                f"-DCMAKE_CXX_COMPILER={cxx_compiler}", "-DCMAKE_BUILD_TYPE=Debug",
                # Unoptimised and without debugging information: the cheapest build that runs.
                "-DCMAKE_C_FLAGS_DEBUG=-g0", "-DCMAKE_CXX_FLAGS_DEBUG=-g0", "-DVORPELL_SANITIZE=",
                "-DVORPELL_BUILD_TESTS=OFF", "-DVORPELL_BUILD_BENCH=OFF", "-DVORPELL_BUILD_FUZZ=OFF",
                f"-DVORPELL_UPDATER_PUBKEY={pubkey}",
                *([f"-DCMAKE_C_COMPILER_LAUNCHER={launcher}",
                   f"-DCMAKE_CXX_COMPILER_LAUNCHER={launcher}"] if launcher else [])])
    started = time.monotonic()
    build_step([cmake, "--build", build, "--target", "vorpell", "vorpell_web_view", "--",
                f"-j{len(os.sched_getaffinity(0))}"])
    print(f"the older release {old_version} is built in {build} "
          f"({time.monotonic() - started:.0f} s)")
    with open(os.path.join(work, "old", "version"), "w") as f:
        f.write(old_version)


def releases_main(args):
    if len(args) != 5:
        print(__doc__)
        return 2
    # Without the desktop the scenario skips, and so needs nothing built.
    if desktop_or_skip() is not None:
        return 0
    try:
        prepare_releases(*args)
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    return 0


# ---- the scenario ----


class HttpsServer:
    """https_server.py on 127.0.0.1, serving `root`."""

    def __init__(self, folder):
        self.root, self.work = os.path.join(folder, "root"), os.path.join(folder, "work")
        os.makedirs(self.root)
        os.makedirs(self.work)
        self.process = subprocess.Popen([sys.executable, HTTPS_SERVER, "--root", self.root,
                                         "--work", self.work], stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().split()
        if len(line) != 2:
            stop(self.process)
            raise Failure("the HTTPS server did not start")
        self.port, self.ca_file = line

    def serve(self, path, content):
        full = os.path.join(self.root, path.lstrip("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(content)

    def requests(self):
        with open(os.path.join(self.work, "requests.log")) as f:
            return f.read().splitlines()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        stop(self.process)


def cpack_variable(config, name):
    match = re.search(rf'^set\({name} "([^"]*)"\)$', read(config).decode(), re.MULTILINE)
    if not match:
        raise Failure(f"{config} sets no {name}")
    return match.group(1)


def make_signed_update(cpack, cpack_config, work, scratch):
    """This build packed as the update artifact and signed with the fixture's key the way a release
    is. Returns the artifact's path, its signature file and its version."""
    out = os.path.join(scratch, "package")
    run([cpack, "-G", "TGZ", "--config", cpack_config, "-B", out])
    version = cpack_variable(cpack_config, "CPACK_PACKAGE_VERSION")
    name = cpack_variable(cpack_config, "CPACK_VORPELL_UPDATE_ARTIFACT_NAME") + ".tar.gz"
    artifact = os.path.join(out, name)
    check(os.path.isfile(artifact), f"CPack made no {name}")
    comment = f"timestamp:{int(time.time())}\tfile:{name}\tversion:{version}"
    run(["minisign", "-S", "-s", os.path.join(work, "release.key"), "-m", artifact, "-t", comment])
    return artifact, artifact + ".minisig", version


def artifact_files(artifact):
    """Path -> content of every file in the artifact."""
    with tarfile.open(artifact) as archive:
        return {os.path.normpath(member.name): archive.extractfile(member).read()
                for member in archive.getmembers() if member.isfile()}


def tree_files(prefix):
    found = {}
    for folder, _, files in os.walk(prefix):
        for name in files:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, prefix)] = read(path)
    return found


PROGRESS = re.compile(r"^updater download progress: (\d+) bytes chunk, (\d+) bytes total$", re.MULTILINE)


def said(program):
    """The program's standard error, with each run of progress lines told by its length."""
    lines, run_length = [], 0
    for line in program.stderr().splitlines() + [""]:
        if PROGRESS.match(line):
            run_length += 1
            continue
        if run_length:
            lines.append(f"<{run_length} progress lines>")
            run_length = 0
        lines.append(line)
    return "\n".join(lines)


def check_progress(program, size):
    """The progress lines add up to the artifact, each stating its size as the total."""
    lines = PROGRESS.findall(program.stderr())
    check(lines, f"no progress line:\n{said(program)}")
    check(all(int(total) == size for _, total in lines), f"a total other than {size}:\n{program.stderr()}")
    check(sum(int(chunk) for chunk, _ in lines) == size,
          f"the chunks do not add up to {size}:\n{program.stderr()}")


def answer(title, keys, program):
    """Waits for the real dialog titled `title` and presses `keys` in it, as a person would."""
    result = subprocess.run(["timeout", "90", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                             f"^{title}$", "windowfocus", "--sync", "key", keys],
                            capture_output=True, text=True)
    check(result.returncode == 0, f"no dialog {title!r} to answer ({result.returncode}); the program "
          f"{'runs' if program.alive() else 'ended'} and said:\n{said(program)}")


def version_label(connection):
    labels = [label for label in menu_ids(connection) if label.startswith("Version ")]
    return labels[0] if len(labels) == 1 else labels


def scenario_update_road(work, cpack, cpack_config, routing_library, scratch):
    with open(os.path.join(work, "old", "version")) as f:
        old_version = f.read().strip()
    old_build = os.path.join(work, "old", "build")
    artifact, signature, version = make_signed_update(cpack, cpack_config, work, scratch)
    name = os.path.basename(artifact)
    platform = name[len(f"vorpell-{version}-"):-len(".tar.gz")]

    with HttpsServer(os.path.join(scratch, "net")) as server:
        download = f"/releases/download/v{version}/{name}"
        server.serve(download, read(artifact))
        server.serve("/releases/update.json", json.dumps({
            "version": version, "notes": "- Restart brings up the new version",
            "pub_date": "2026-01-01T00:00:00Z",
            "platforms": {platform: {"url": f"https://vorpell.app{download}",
                                     "signature": base64.b64encode(read(signature)).decode()}},
        }).encode())

        prefix, executable = install(os.path.join(old_build, "bin", "vorpell"),
                                     os.path.join(old_build, MODULE), scratch, "road")
        with Program(executable, new_home(scratch, "road")) as program:
            with_stored_pack(program, scratch)
            program.env.update(LD_PRELOAD=routing_library, LOOPBACK_HTTPS_PORT=server.port,
                               LOOPBACK_HTTPS_CA_FILE=server.ca_file,
                               # This build, started by the Restart, is built with the address
                               # sanitizer, whose run time would otherwise insist on coming first.
                               ASAN_OPTIONS="detect_leaks=0:verify_asan_link_order=0")
            program.launch()
            tray = program.wait_for_tray()
            check(version_label(tray) == f"Version {old_version}",
                  f"the older release's tray says {version_label(tray)}")

            # Alt+Y is the question's Yes; the closing message's only button takes Return.
            answer("Vorpell Update", "alt+y", program)
            answer("Vorpell Update Installed", "Return", program)
            stderr = program.stderr()
            check("updater install prompt result: Yes\n" in stderr, said(program))
            check("updater download finished\n" in stderr, said(program))
            check("updater failed" not in stderr, said(program))
            check_progress(program, os.path.getsize(artifact))
            check(server.requests()[:2] == ["vorpell.app /releases/update.json",
                                            f"vorpell.app {download}"],
                  f"the server was asked {server.requests()}")
            installed, wanted = tree_files(prefix), artifact_files(artifact)
            check(installed == wanted, "the installed folder is not the artifact's files: "
                  f"{sorted(set(installed) ^ set(wanted))} are in one only, "
                  f"{sorted(p for p in set(installed) & set(wanted) if installed[p] != wanted[p])} differ")
            check(os.access(executable, os.X_OK), "the installed program is not executable")

            new_pid = restart_from_tray(program, tray, lambda: said(program))
            try:
                check(os.readlink(f"/proc/{new_pid}/exe") == executable,
                      f"the new process runs {os.readlink(f'/proc/{new_pid}/exe')}, not {executable}")
                new_tray = tray_of(new_pid)
                check(version_label(new_tray) == f"Version {version}",
                      f"after Restart the tray says {version_label(new_tray)}, not Version {version}")
                print(f"{old_version} updated to {version}, which Restart brought up", flush=True)
                click_menu(new_tray, "Quit")
                wait_for("the new version to end on Quit", 30, lambda: not running(new_pid))
            finally:
                if running(new_pid):
                    os.kill(new_pid, 9)


def main():
    if sys.argv[1:2] == ["releases"]:
        return releases_main(sys.argv[2:])
    return scenario_main(__doc__, {"update_road": scenario_update_road}, sys.argv[1:], 4)


if __name__ == "__main__":
    sys.exit(main())
