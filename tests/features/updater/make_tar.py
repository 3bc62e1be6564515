#!/usr/bin/env python3
"""Writes a .tar.gz with exactly the entries given, including ones no careful archiver would make.

usage: make_tar.py OUT.tar.gz KIND|NAME[|TEXT] ...
KIND is file, exec, dir, symlink, hardlink or fifo; TEXT is a file's content or a link's target.
"""
import io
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

with tarfile.open(sys.argv[1], "w:gz", format=tarfile.GNU_FORMAT) as archive:
    for entry in sys.argv[2:]:
        kind, name, *rest = entry.split("|", 2)
        text = rest[0] if rest else ""
        info = tarfile.TarInfo(name)
        info.type = KINDS[kind]
        info.mode = 0o755 if kind in ("exec", "dir") else 0o644
        data = None
        if kind in ("file", "exec"):
            data = text.encode()
            info.size = len(data)
        elif kind in ("symlink", "hardlink"):
            info.linkname = text
        archive.addfile(info, io.BytesIO(data) if data is not None else None)
