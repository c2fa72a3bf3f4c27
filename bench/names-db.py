#!/usr/bin/env python3
"""Writes an OZ database of a large made-up source tree, for timing ozfiles
and ozwhere over many names without a million files on disk.

    bench/names-db.py [-n MEMBERS] [-d DIRS] [--seed SEED] [OUTDIR]

MEMBERS  member files (default 1000000), at least 1
DIRS     directories below the tree's top (default 10000), at least 0
SEED     seed of the name generator (default 1); the same arguments always
         give the same bytes
OUTDIR   where to write (created when missing); default: a new temporary
         directory, whose name is printed on standard output

Writes into OUTDIR:

  OZ         the database, as ozindex would write it for the tree: the
             header, the file-name table (members in member order, each
             after the directories on its chain not given before) and a
             token section
  names.txt  every member's name relative to OUTDIR/tree, one a line, in
             member order: what `ozfiles -f ../OZ` prints when run in
             OUTDIR/tree with output to a file or a pipe
  tree/      an empty directory, the top of the tree that the database
             describes (its absolute name is that of the directory made)

So, for instance:

  dir=$(bench/names-db.py -n 100000 -d 1000)
  cd "$dir/tree" && ozfiles -f ../OZ '*.c' | cmp - <(grep '\\.c$' ../names.txt)

Names: directories of a ten-way tree (about four levels for 10,000), each
holding about MEMBERS / (DIRS + 1) files with several suffixes; about a
tenth are *.c. The token section has one token per stem word (every member
holds its own), "common" (every tenth member) and "rare" (three members);
`ozwhere -f ../OZ rare` prints three names.
"""

import argparse
import os
import random
import struct
import sys
import tempfile

# Suffixes with their weights (percent) and the language that the default map
# gives them; the order of the map's lines decides the member order.
SUFFIXES = [
    # suffix, weight, map line, language
    (".c", 10, 0, "C"),
    (".h", 22, 1, "C"),
    (".cc", 14, 2, "C++"),
    (".cpp", 9, 3, "C++"),
    (".hh", 6, 7, "C++"),
    (".hpp", 6, 8, "C++"),
    (".inl", 2, 14, "C++"),
    (".S", 3, 16, "asm"),
    (".s", 2, 15, "asm"),
    (".txt", 12, 19, "text"),
    (".md", 9, 21, "text"),
    (".rst", 4, 22, "text"),
    ("README", 1, 23, "text"),  # a whole name, not a suffix
]

WORDS = ("main util list hash table tree node buffer stream parse scan lex "
         "token map file path name io net sock dev drv core mem alloc pool "
         "queue heap sort find str fmt log trace test bench config opt arg "
         "init exit signal thread lock atomic time clock event loop poll "
         "read write open close copy move link stat dir walk index").split()

DIR_WORDS = ("src lib include drivers net fs core util tests docs arch kernel "
             "tools common api impl internal platform scripts examples "
             "crypto sound video block usb pci gpu mm ipc sched").split()


def fail(message):
    sys.stderr.write("names-db.py: %s\n" % message)
    sys.exit(1)


def varint(v):
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def unique(rng, taken, make):
    """A name from MAKE that no sibling has taken yet."""
    name = make(rng)
    if name in taken:
        base, dot, ext = name.partition(".")
        n = 2
        while True:
            candidate = "%s%d%s%s" % (base, n, dot, ext)
            if candidate not in taken:
                name = candidate
                break
            n += 1
    taken.add(name)
    return name


def make_tree(members, dirs, rng):
    """Directories as (parent, name), 0 being the top; files as
    (dir, name, suffix index)."""
    directories = [(None, "")]
    children = [set()]
    for k in range(1, dirs + 1):
        parent = (k - 1) // 10
        name = unique(rng, children[parent], lambda r: r.choice(DIR_WORDS))
        directories.append((parent, name))
        children.append(set())
    weights = [w for _, w, _, _ in SUFFIXES]
    files = []
    per_dir = members // (dirs + 1)
    extra = members - per_dir * (dirs + 1)
    for d in range(dirs + 1):
        count = per_dir + (1 if d < extra else 0)
        kinds = rng.choices(range(len(SUFFIXES)), weights, k=count)
        for kind in kinds:
            suffix = SUFFIXES[kind][0]
            if suffix == "README":
                make = lambda r: "README"
            else:
                make = lambda r, s=suffix: (
                    r.choice(WORDS) + ("_" + r.choice(WORDS) if r.random() < 0.6 else "") + s)
            files.append((d, unique(rng, children[d], make), kind))
    return directories, files


def main():
    ap = argparse.ArgumentParser(add_help=True, description=__doc__.split("\n\n")[0])
    ap.add_argument("-n", type=int, default=1000000, dest="members")
    ap.add_argument("-d", type=int, default=10000, dest="dirs")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("outdir", nargs="?")
    args = ap.parse_args()
    if args.members < 1:
        fail("MEMBERS must be at least 1")
    if args.dirs < 0:
        fail("DIRS must not be negative")

    if args.outdir is None:
        outdir = tempfile.mkdtemp(prefix="oznames.")
        print(outdir)
    else:
        outdir = args.outdir
        os.makedirs(outdir, exist_ok=True)
    top = os.path.join(outdir, "tree")
    os.makedirs(top, exist_ok=True)
    top_parts = [p for p in os.path.realpath(top).split("/") if p]

    rng = random.Random(args.seed)
    directories, files = make_tree(args.members, args.dirs, rng)

    # Each directory's components below the top, for the member order and
    # the relative names.
    dir_path = [()]
    for parent, name in directories[1:]:
        dir_path.append(dir_path[parent] + (name.encode(),))

    # Member order: the map line first, then depth, then the components
    # compared as bytes from the top down.
    def order(f):
        d, name, kind = f
        parts = dir_path[d] + (name.encode(),)
        return (SUFFIXES[kind][2], len(parts), parts)

    files.sort(key=order)

    # The file-name table: "/", the top's chain, then each member after the
    # directories of its chain not written before.
    entries = bytearray()
    count = 0
    longest = 0

    def entry(name, flags, parent):
        nonlocal count, longest
        raw = name.encode() if isinstance(name, str) else name
        entries.extend(raw)
        entries.extend(b"\0")
        entries.extend(struct.pack("<B", flags))
        entries.extend(struct.pack("<I", parent)[:3])
        longest = max(longest, len(raw) + 1)
        count += 1
        return count - 1

    dir_flags, member_flags = 0x22, 0x46
    at = entry("/", dir_flags, 0)
    for part in top_parts:
        at = entry(part, dir_flags, at)
    dir_entry = [at] + [None] * args.dirs

    def place(d):
        if dir_entry[d] is None:
            parent, name = directories[d]
            dir_entry[d] = entry(name, dir_flags, place(parent))
        return dir_entry[d]

    flat = []
    settings_of = {}
    member_settings = []
    postings = {}
    for m, (d, name, kind) in enumerate(files):
        entry(name, member_flags, place(d))
        flat.append(b"/".join(dir_path[d] + (name.encode(),)))
        language = SUFFIXES[kind][3]
        member_settings.append(settings_of.setdefault(language, len(settings_of)))
        words = name.split(".")[0].rstrip("0123456789").split("_")
        if m % 10 == 0:
            words.append("common")
        if m in (7, len(files) // 2, len(files) - 1):
            words.append("rare")
        for w in set(words):
            postings.setdefault(w.encode(), []).append(m)
    if count > 1 << 24:
        fail("%d names are more than a file-name table can hold" % count)

    # Token section: settings records, member settings, sorted texts, lists.
    settings = b"".join(lang.encode() + b"\0" + varint(0) for lang in settings_of)
    texts = sorted(postings)
    text_block = bytearray()
    text_offsets = []
    list_block = bytearray()
    list_offsets = []
    for t in texts:
        text_offsets.append(len(text_block))
        text_block.extend(t + b"\0")
        list_offsets.append(len(list_block))
        members = postings[t]
        list_block.extend(varint(len(members)))
        list_block.extend(varint(members[0]))
        for a, b in zip(members, members[1:]):
            list_block.extend(varint(b - a - 1))
    text_offsets.append(len(text_block))
    list_offsets.append(len(list_block))

    table_offset = 42
    section_offset = table_offset + len(entries)
    section = bytearray(b"\x89OZTOK\r\n")
    section += struct.pack("<IIIIIIIII", 1, 48, len(files), len(settings_of), len(texts),
                           len(settings), len(text_block), len(list_block), 0)
    section += struct.pack("<I", 0)
    section += settings
    section += struct.pack("<%dI" % len(member_settings), *member_settings)
    section += struct.pack("<%dI" % len(text_offsets), *text_offsets)
    section += text_block
    section += struct.pack("<%dI" % len(list_offsets), *list_offsets)
    section += list_block
    if section_offset + len(section) >= 1 << 32:
        fail("the database would outgrow 4 GiB")

    header = bytes([0xCF, 0xDA, 0, 4]) + struct.pack(
        "<HIIIIIIIIHH", 0, count, len(files), section_offset, 0, 0, 0, table_offset, 0,
        longest, 0)
    with open(os.path.join(outdir, "OZ"), "wb") as out:
        out.write(header + entries + section)
    with open(os.path.join(outdir, "names.txt"), "wb") as out:
        out.write(b"\n".join(flat) + b"\n")


if __name__ == "__main__":
    main()
