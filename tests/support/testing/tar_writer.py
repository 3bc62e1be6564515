#!/usr/bin/env python3
"""Writes tar archives for tests: with exactly the entries given, including ones no careful
archiver would make (Python's tarfile), or with GNU tar from a folder on disk.

As a program it writes one archive with exactly the entries given:
  tar_writer.py OUT.tar[.gz] [--format=gnu|pax|ustar] KIND|NAME[|TEXT] ...
KIND is file, exec, dir, symlink, hardlink or fifo; TEXT is a file's content or a link's target.
KIND sparse-0.0, sparse-0.1 or sparse-1.0 is a GNU sparse file (pax format only) of TEXT bytes,
all holes but its last two bytes.
Executables and folders get mode 755, everything else 644; an OUT ending in .gz is compressed
with gzip; the format is GNU unless given.

As a module (put this folder on PYTHONPATH) it offers write() and gnu_tar() to fixture scripts,
and the pieces of archives that tarfile will not write: GNU sparse files (sparse_member()) and raw
header blocks with any field as given (header_block()).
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
    bytes, a link's target or a sparse file's size. Without a mode, tarfile's default (644) stands. format and
    pax_headers as tarfile takes them; its default format when None.
    """
    with tarfile.open(path, "w:gz" if gzip else "w", format=format,
                      pax_headers=pax_headers) as archive:
        for name, kind, data, *mode in entries:
            if kind.startswith("sparse-"):
                info, stored = sparse_member(name, data, [(data - 2, b"{}")], kind[len("sparse-"):])
                archive.addfile(info, io.BytesIO(stored))
                continue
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


def sparse_member(name, realsize, chunks, version):
    """A GNU sparse file in pax form, as GNU tar writes it: (TarInfo, stored bytes) for addfile()
    on an archive in pax format. version is "0.0", "0.1" or "1.0"; chunks: (offset, bytes), the
    file's data, the rest of its `realsize` bytes being holes. Version 0.0 takes one chunk."""
    stored = b"".join(data for _, data in chunks)
    if version == "0.0":
        (offset, data), = chunks
        headers = {"GNU.sparse.size": str(realsize), "GNU.sparse.numblocks": "1",
                   "GNU.sparse.offset": str(offset), "GNU.sparse.numbytes": str(len(data))}
    elif version == "0.1":
        spans = ",".join(f"{offset},{len(data)}" for offset, data in chunks)
        headers = {"GNU.sparse.size": str(realsize), "GNU.sparse.numblocks": str(len(chunks)),
                   "GNU.sparse.map": spans}
    else:
        numbers = [str(len(chunks))]
        for offset, data in chunks:
            numbers += [str(offset), str(len(data))]
        sparse_map = ("\n".join(numbers) + "\n").encode()
        stored = sparse_map + b"\0" * (-len(sparse_map) % 512) + stored
        headers = {"GNU.sparse.major": "1", "GNU.sparse.minor": "0", "GNU.sparse.name": name,
                   "GNU.sparse.realsize": str(realsize)}
        folder, base = os.path.split(name)
        name = os.path.join(folder, "GNUSparseFile.0", base)
    info = tarfile.TarInfo(name)
    info.size = len(stored)
    info.pax_headers = headers
    return info, stored


def header_block(name, typeflag, size=0, size_field=None, fields=()):
    """One raw 512-byte header block in GNU form with its checksum: `size_field`, when given,
    is the size field's 12 bytes as they are (a malformed one, say); `fields` are (offset, bytes)
    written over the block, such as an old GNU sparse map."""
    block = bytearray(512)

    def put(offset, data):
        block[offset:offset + len(data)] = data

    put(0, name.encode()[:100])
    put(100, b"0000644\0")
    put(108, b"0000000\0")
    put(116, b"0000000\0")
    put(124, size_field if size_field is not None else b"%011o\0" % size)
    put(136, b"00000000000\0")
    put(148, b" " * 8)
    put(156, typeflag.encode())
    put(257, b"ustar  \0")
    for offset, data in fields:
        put(offset, data)
    put(148, b"%06o\0 " % sum(block))
    return bytes(block)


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
        elif kind.startswith("sparse-"):
            data = int(text)
        entries.append((name, kind, data, 0o755 if kind in ("exec", "dir") else 0o644))
    write(out, entries, gzip=out.endswith(".gz"), format=FORMATS[chosen])


if __name__ == "__main__":
    main(sys.argv[1:])
