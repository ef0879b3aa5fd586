"""Archives as other tools write them, for the unzip tests.

    /usr/bin/python3 zip_fixtures.py OUTPUT_FOLDER

writes each archive below into OUTPUT_FOLDER.  The ones Python's zipfile makes
are made by it; the ones of other tools (jar, old Windows tools) are laid out
byte by byte as those tools lay them out, so no JDK is needed.  Dates are fixed,
so every run writes the same bytes.
"""

import io
import os
import struct
import sys
import zipfile
import zlib

DATE = (2024, 5, 17, 12, 30, 0)
DOS_TIME = (12 << 11) | (30 << 5)
DOS_DATE = ((2024 - 1980) << 9) | (5 << 5) | 17

# What the archives hold besides their folders.
APP_CLASS = bytes(range(256)) * 8
README = b"read me\n" * 200


def info(name, method):
    i = zipfile.ZipInfo(name, DATE)
    i.compress_type = method
    return i


def deflate(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def python_deflated_folders(path):
    """zipfile.writestr of folders with ZIP_DEFLATED: each folder entry holds the two bytes of an
    empty Deflate stream (03 00) and its sizes say so."""
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(info("q/", zipfile.ZIP_DEFLATED), b"")
        z.writestr(info("q/a.txt", zipfile.ZIP_DEFLATED), b"after the first folder")
        z.writestr(info("r/", zipfile.ZIP_DEFLATED), b"")
        z.writestr(info("r/s/", zipfile.ZIP_DEFLATED), b"")
        z.writestr(info("r/s/b.txt", zipfile.ZIP_DEFLATED), README)
        z.writestr(info("c.txt", zipfile.ZIP_DEFLATED), b"last")


def inner_zip_after_folder(path):
    """A stored archive inside an archive, right after a deflated folder entry: it is a file to
    write, never entries to unpack."""
    inner = io.BytesIO()
    with zipfile.ZipFile(inner, "w") as z:
        z.writestr(info("ghost.txt", zipfile.ZIP_STORED), b"must not appear")
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(info("inner/", zipfile.ZIP_DEFLATED), b"")
        z.writestr(info("inner/nested.zip", zipfile.ZIP_STORED), inner.getvalue())
        z.writestr(info("after.txt", zipfile.ZIP_DEFLATED), b"after the inner archive")


class RawZip:
    """Writes local headers, data and the central directory exactly as asked."""

    def __init__(self):
        self.out = bytearray()
        self.central = bytearray()
        self.count = 0

    def add(self, name, data, method=8, flags=0, extra=b"", descriptor=False, made_by=20, external=0, sizes=None,
            listed=True):
        """`sizes` (compressed, uncompressed) in place of the true ones, in both headers; an entry
        not `listed` is left out of the central directory."""
        packed = deflate(data) if method == 8 else data
        crc, csize, usize = zlib.crc32(data), len(packed), len(data)
        if sizes:
            csize, usize = sizes
        offset = len(self.out)
        local = (0, 0, 0) if descriptor else (crc, csize, usize)
        version = 20 if method == 8 else 10
        self.out += struct.pack("<4sHHHHHIIIHH", b"PK\3\4", version, flags, method, DOS_TIME, DOS_DATE,
                                *local, len(name), len(extra))
        self.out += name + extra + packed
        if descriptor:
            self.out += struct.pack("<4sIII", b"PK\7\x08", crc, csize, usize)
        if listed:
            self.list(name, offset, crc, csize, usize, method, flags, extra, made_by, external)

    def list(self, name, offset, crc=0, csize=0, usize=0, method=0, flags=0, extra=b"", made_by=20, external=0):
        version = 20 if method == 8 else 10
        self.central += struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\1\2", made_by, version, flags, method, DOS_TIME,
                                    DOS_DATE, crc, csize, usize, len(name), len(extra), 0, 0, 0, external, offset)
        self.central += name + extra
        self.count += 1

    def bytes(self, comment=b""):
        end = struct.pack("<4sHHHHIIH", b"PK\5\6", 0, 0, self.count, self.count, len(self.central), len(self.out),
                          len(comment))
        return bytes(self.out + self.central + end + comment)

    def save(self, path):
        with open(path, "wb") as f:
            f.write(self.bytes())


def jar_shaped(path):
    """As jar and java.util.zip.ZipOutputStream write: every entry deflated, folders too, the
    sizes in a data descriptor after the data, names flagged UTF-8, and the jar marker (an empty
    extra field 0xCAFE) on the first entry."""
    z = RawZip()
    utf8_and_descriptor = 0x0800 | 0x0008
    z.add(b"META-INF/", b"", flags=utf8_and_descriptor, extra=struct.pack("<HH", 0xCAFE, 0), descriptor=True)
    z.add(b"META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\r\nCreated-By: 17 (Debian)\r\n\r\n",
          flags=utf8_and_descriptor, descriptor=True)
    z.add(b"com/", b"", flags=utf8_and_descriptor, descriptor=True)
    z.add(b"com/example/", b"", flags=utf8_and_descriptor, descriptor=True)
    z.add(b"com/example/App.class", APP_CLASS, flags=utf8_and_descriptor, descriptor=True)
    z.add("com/example/Ärger.txt".encode(), README, flags=utf8_and_descriptor, descriptor=True)
    z.save(path)


def cp437_names(path):
    """Names in code page 437 without the UTF-8 flag, as older Windows tools write them, beside a
    name that is UTF-8 without the flag (as many Unix tools write) and one flagged UTF-8."""
    z = RawZip()
    z.add(b"\x8erger/", b"", method=0, made_by=0, external=0x10)          # "Ärger/" in CP437
    z.add(b"\x8erger/Gr\x81\xe1e.txt", b"cp437", made_by=0)               # "Ärger/Grüße.txt"
    z.add(b"caf\x82 \xab.txt", b"half", made_by=0)                        # "café ½.txt"
    z.add("naïve.txt".encode(), b"utf-8 unflagged", made_by=0)
    z.add("日本.txt".encode(), b"utf-8 flagged", flags=0x0800, made_by=0)
    z.save(path)


def zip64_local_extras(path):
    """Zip64 extra fields in the local headers, as zipfile writes them when forced."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in (("big/one.bin", APP_CLASS), ("two.txt", README)):
            with z.open(info(name, zipfile.ZIP_DEFLATED), "w", force_zip64=True) as entry:
                entry.write(data)


def prefix_and_comment(path):
    """A script before the archive (as a self-extractor has), the offsets counted from the start
    of the file, and an archive comment."""
    with open(path, "wb") as f:
        f.write(b"#!/bin/sh\necho self-extracting\nexit 0\n" + b"\0" * 300)
    with zipfile.ZipFile(path, "a") as z:
        z.comment = b"made for the tests: a comment after the central directory"
        z.writestr(info("inside/p.txt", zipfile.ZIP_DEFLATED), b"behind a prefix")
        z.writestr(info("q.txt", zipfile.ZIP_STORED), b"stored")


def prefix_unmoved(path):
    """A program put before an archive as it was (cat program archive.zip), so every offset the
    archive records falls short by the program's length."""
    z = RawZip()
    z.add(b"unmoved/", b"", method=0)
    z.add(b"unmoved/u.txt", README)
    with open(path, "wb") as f:
        f.write(b"\x7fELF" + bytes(1000) + z.bytes())


class Unseekable(io.RawIOBase):
    def __init__(self, f):
        self.f = f

    def writable(self):
        return True

    def write(self, b):
        return self.f.write(b)


def python_streamed(path):
    """zipfile writing to a stream it cannot seek: data descriptors after every file."""
    with open(path, "wb") as f, zipfile.ZipFile(Unseekable(f), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(info("s/", zipfile.ZIP_DEFLATED), b"")
        z.writestr(info("s/streamed.txt", zipfile.ZIP_DEFLATED), README)
        z.writestr(info("t.bin", zipfile.ZIP_STORED), APP_CLASS)


# Archives no tool writes: each must be refused, writing nothing of the entry concerned.

def hostile_hidden_entry(path):
    """An entry between two listed ones that the central directory does not list."""
    z = RawZip()
    z.add(b"a.txt", b"listed")
    z.add(b"hidden.txt", b"no listing shows this", listed=False)
    z.add(b"b.txt", b"listed too")
    z.save(path)


def hostile_unmet_entry(path):
    """A listed entry whose local header lies inside the data of another, as overlapping "zip
    bombs" list the same data many times."""
    z = RawZip()
    z.add(b"outer.bin", b"\0" * 64 + b"PK\3\4", method=0)
    z.list(b"inside.bin", 30 + len(b"outer.bin") + 10)
    z.save(path)


def hostile_renamed_entry(path):
    """A local header named apart from its listing."""
    z = RawZip()
    z.add(b"evil.txt", b"not what the listing says", listed=False)
    z.list(b"good.txt", 0, zlib.crc32(b"not what the listing says"), len(deflate(b"not what the listing says")),
           len(b"not what the listing says"), method=8)
    z.save(path)


def hostile_longer_than_the_file(path):
    """A stored entry whose headers claim a megabyte the file does not have."""
    z = RawZip()
    z.add(b"first.txt", b"whole")
    z.add(b"claims.bin", b"ten bytes!", method=0, sizes=(1 << 20, 1 << 20))
    z.save(path)


def hostile_folder_longer_than_the_file(path):
    """A folder entry whose data, by its header, runs past the end of the file."""
    z = RawZip()
    z.add(b"f/", b"", sizes=(1 << 20, 0))
    z.save(path)


def hostile_more_than_listed(path):
    """An entry that inflates to a megabyte of zeros where both headers say 100 bytes."""
    z = RawZip()
    z.add(b"bomb.bin", b"\0" * (1 << 20), sizes=(len(deflate(b"\0" * (1 << 20))), 100))
    z.save(path)


def hostile_flagged_name_not_utf8(path):
    """A name flagged as UTF-8 that is not."""
    z = RawZip()
    z.add(b"bad\xff.txt", b"x", flags=0x0800)
    z.save(path)


FIXTURES = {
    "python-deflated-folders.zip": python_deflated_folders,
    "inner-zip-after-folder.zip": inner_zip_after_folder,
    "jar-shaped.zip": jar_shaped,
    "cp437-names.zip": cp437_names,
    "zip64-local-extras.zip": zip64_local_extras,
    "prefix-and-comment.zip": prefix_and_comment,
    "python-streamed.zip": python_streamed,
    "prefix-unmoved.zip": prefix_unmoved,
    "hostile-hidden-entry.zip": hostile_hidden_entry,
    "hostile-unmet-entry.zip": hostile_unmet_entry,
    "hostile-renamed-entry.zip": hostile_renamed_entry,
    "hostile-longer-than-the-file.zip": hostile_longer_than_the_file,
    "hostile-folder-longer-than-the-file.zip": hostile_folder_longer_than_the_file,
    "hostile-more-than-listed.zip": hostile_more_than_listed,
    "hostile-flagged-name-not-utf8.zip": hostile_flagged_name_not_utf8,
}

if __name__ == "__main__":
    for name, make in FIXTURES.items():
        make(os.path.join(sys.argv[1], name))
