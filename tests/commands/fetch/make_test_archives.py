#!/usr/bin/env python3
"""Writes the pack archives of the download tests: <out>/<case>/<pack name>.tar.

usage: make_test_archives.py OUT WORK, with tests/support/testing on PYTHONPATH.

Some are made by GNU tar from real folders (under WORK), some by Python's tarfile, which can
write entry kinds and paths that no real folder produces; the shared tar_writer writes both.
"""
import os
import sys
import tarfile

import tar_writer

CONFIG = b'{"name": "test pack"}\n'


def make_folder(base, name, files):
    folder = os.path.join(base, name)
    os.makedirs(folder, exist_ok=True)
    for path, data in files.items():
        full = os.path.join(folder, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
    return folder


def gnu_tar(out, case, name, source, members, *options):
    os.makedirs(os.path.join(out, case), exist_ok=True)
    tar_writer.gnu_tar(os.path.join(out, case, name + ".tar"), source, members, *options)


def python_tar(out, case, name, entries, **options):
    """entries: (path, kind, data) with a kind of tar_writer.write(); every entry keeps tarfile's
    default mode 644, a folder too."""
    os.makedirs(os.path.join(out, case), exist_ok=True)
    tar_writer.write(os.path.join(out, case, name + ".tar"), entries, **options)


def raw_tar(out, case, name, blocks):
    """Writes the blocks as they are, then the two zero blocks that end an archive."""
    os.makedirs(os.path.join(out, case), exist_ok=True)
    with open(os.path.join(out, case, name + ".tar"), "wb") as f:
        f.write(b"".join(blocks) + b"\0" * 1024)


def main(out, work):
    long_name = "sounds/" + "n" * 120 + ".ogg"
    src = os.path.join(work, "src")

    # GNU tar, from folders on disk.
    make_folder(src, "good", {"config.json": CONFIG, "sound.ogg": b"OggS-new"})
    gnu_tar(out, "gnu-good", "good", src, ["good"])
    make_folder(src, "plain", {"config.json": CONFIG})
    gnu_tar(out, "gnu-dot-first", "plain", os.path.join(src, "plain"), ["."])
    gnu_tar(out, "gnu-wrong-top", "expected", src, ["plain"])
    gnu_tar(out, "gnu-top-level-files", "plain", os.path.join(src, "plain"), ["config.json"])
    make_folder(src, "nocfg", {"sound.ogg": b"OggS"})
    gnu_tar(out, "gnu-no-config", "nocfg", src, ["nocfg"])
    make_folder(src, "longpax", {"config.json": CONFIG, long_name: b"long"})
    gnu_tar(out, "gnu-pax-long-name", "longpax", src, ["longpax"], "--format=pax")
    make_folder(src, "longgnu", {"config.json": CONFIG, long_name: b"long"})
    gnu_tar(out, "gnu-gnu-long-name", "longgnu", src, ["longgnu"], "--format=gnu")
    linked = make_folder(src, "linked", {"config.json": CONFIG})
    os.symlink("/etc/hostname", os.path.join(linked, "escape"))
    gnu_tar(out, "gnu-symlink", "linked", src, ["linked"])
    hard = make_folder(src, "hard", {"config.json": CONFIG})
    os.link(os.path.join(hard, "config.json"), os.path.join(hard, "copy.json"))
    gnu_tar(out, "gnu-hard-link", "hard", src, ["hard"])
    fifo = make_folder(src, "fifo", {"config.json": CONFIG})
    os.mkfifo(os.path.join(fifo, "pipe"))
    gnu_tar(out, "gnu-fifo", "fifo", src, ["fifo"])

    # Python's tarfile, for what folders cannot hold.
    good = [("tf", "dir", None), ("tf/config.json", "file", CONFIG)]
    python_tar(out, "py-good-ustar", "tf", good, format=tarfile.USTAR_FORMAT)
    python_tar(out, "py-global-header", "tf", good, format=tarfile.PAX_FORMAT,
               pax_headers={"comment": "global"})
    unsafe = {
        "py-dot-dot": "tf/../../escape.txt",
        "py-absolute": "/escape.txt",
        "py-backslash-root": "\\escape.txt",
        "py-backslash-dot-dot": "tf\\..\\..\\escape.txt",
        "py-drive": "C:/escape.txt",
        "py-drive-relative": "c:escape.txt",
    }
    for case, path in unsafe.items():
        python_tar(out, case, "tf", good + [(path, "file", b"escaped")],
                   format=tarfile.GNU_FORMAT)
    python_tar(out, "py-symlink", "tf", good + [("tf/link", "symlink", "../../x")])
    python_tar(out, "py-hard-link", "tf", good + [("tf/hard", "hardlink", "tf/config.json")])
    python_tar(out, "py-fifo", "tf", good + [("tf/pipe", "fifo", None)])
    python_tar(out, "py-dot-slash-first", "tf", [("./", "dir", None)] + good)

    # Sparse files: a few KB of archive that unpack to gigabytes of holes.
    for version in ("0.0", "0.1", "1.0"):
        big = ("sp/big.bin", f"sparse-{version}", 5 << 30)
        python_tar(out, f"sparse-{version}", "sp", [("sp/config.json", "file", CONFIG), big],
                   format=tarfile.PAX_FORMAT)
    python_tar(out, "sparse-config", "sp", [("sp/config.json", "sparse-1.0", 1 << 30)],
               format=tarfile.PAX_FORMAT)
    # An old GNU sparse entry (type S) behind a long name whose size field holds a space in the
    # middle: tar readers take "20" (16 bytes), a careless scan reads on past the space.
    name = "sp/sparse-5g.bin"
    old_sparse = tar_writer.header_block(
        name, "S", size=512,
        fields=[(386, b"%011o\0" % 0), (398, b"%011o\0" % 512), (483, b"%011o\0" % (5 << 30))])
    folder = tar_writer.header_block("sp/", "5")
    raw_tar(out, "sparse-old-long-name", "sp", [
        folder, tar_writer.header_block("././@LongLink", "L", size_field=b"20 77777777\0"),
        name.encode().ljust(512, b"\0"), old_sparse, b"x" * 512])

    os.makedirs(os.path.join(out, "empty-body"), exist_ok=True)
    open(os.path.join(out, "empty-body", "tf.tar"), "wb").close()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
