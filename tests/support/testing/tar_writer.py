#!/usr/bin/env python3
"""Writes tar archives for tests: with exactly the entries given, including ones no careful
archiver would make (Python's tarfile), or with GNU tar from a folder on disk.

As a program it writes one archive with exactly the entries given:
  tar_writer.py OUT.tar[.gz] [--format=gnu|pax|ustar] KIND|NAME[|TEXT] ...
KIND is file, exec, dir, symlink, hardlink or fifo; TEXT is a file's content or a link's target.
Executables and folders get mode 755, everything else 644; an OUT ending in .gz is compressed
with gzip; the format is GNU unless given.

As a module (put this folder on PYTHONPATH) it offers write() and gnu_tar() to fixture scripts.
"""
import io
import os
import subprocess
import sys
import tarfile

KINDS = {
    "file": tarfile.REGTYPE,
    "exec": tarfile.REGTYPE,
    "dir": tarfile.DIRTYPE,
    "symlink": tarfile.SYMTYPE,
    "hardlink": tarfile.LNKTYPE,
    "fifo": tarfile.FIFOTYPE,
}

FORMATS = {"gnu": tarfile.GNU_FORMAT, "pax": tarfile.PAX_FORMAT, "ustar": tarfile.USTAR_FORMAT}


def write(path, entries, gzip=False, format=None, pax_headers=None):
    """Writes `entries` to the archive `path`, in order and as they are.

    entries: (name, kind, data) or (name, kind, data, mode) with a KIND above; data is a file's
    bytes or a link's target. Without a mode, tarfile's default (644) stands. format and
    pax_headers as tarfile takes them; its default format when None.
    """
    with tarfile.open(path, "w:gz" if gzip else "w", format=format,
                      pax_headers=pax_headers) as archive:
        for name, kind, data, *mode in entries:
            info = tarfile.TarInfo(name)
            info.type = KINDS[kind]
            if mode:
                info.mode = mode[0]
            content = None
            if kind in ("file", "exec"):
                content = io.BytesIO(data)
                info.size = len(data)
            elif kind in ("symlink", "hardlink"):
                info.linkname = data
            archive.addfile(info, content)


def gnu_tar(path, folder, members, *options):
    """Runs GNU tar: the archive `path` of `members` of `folder`, with tar's own `options`."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["tar", *options, "-cf", path, "-C", folder, *members], check=True)


def main(argv):
    out, *rest = argv
    chosen = "gnu"
    if rest and rest[0].startswith("--format="):
        chosen = rest.pop(0)[len("--format="):]
    entries = []
    for entry in rest:
        kind, name, *text = entry.split("|", 2)
        text = text[0] if text else ""
        data = None
        if kind in ("file", "exec"):
            data = text.encode()
        elif kind in ("symlink", "hardlink"):
            data = text
        entries.append((name, kind, data, 0o755 if kind in ("exec", "dir") else 0o644))
    write(out, entries, gzip=out.endswith(".gz"), format=FORMATS[chosen])


if __name__ == "__main__":
    main(sys.argv[1:])
