#!/usr/bin/env python3
"""Writes a DAT file of GAMES generated games (about 200 bytes each, as the
catalogues collectors publish: a description and one rom with size, CRC32,
MD5 and SHA-1), with the file FILE listed as game number GAMES // 2.

Usage: make_dat.py GAMES FILE OUT
"""
import hashlib
import random
import sys
import zlib


def dat_text(games, data, set_name="Bench Set", seed=2026, listed=None):
    """The DAT's text; `data` is listed as game number `listed` (default
    GAMES // 2; -1: none)."""
    rng = random.Random(seed)
    listed = games // 2 if listed is None else listed
    lines = ['<?xml version="1.0"?>',
             '<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" '
             '"http://www.logiqx.com/Dats/datafile.dtd">',
             "<datafile>", "\t<header>", "\t\t<name>%s</name>" % set_name,
             "\t\t<description>%s (%d games)</description>" % (set_name, games),
             "\t\t<version>20260101-000000</version>", "\t</header>"]
    for number in range(games):
        if number == listed:
            name, size = "Listed Game (World)", len(data)
            crc, md5 = "%08x" % zlib.crc32(data), hashlib.md5(data).hexdigest()
            sha1 = hashlib.sha1(data).hexdigest()
        else:
            name = "Game %06d (Europe)" % number
            size = 1 << rng.randrange(15, 23)
            crc = "%08x" % rng.getrandbits(32)
            md5 = "%032x" % rng.getrandbits(128)
            sha1 = "%040x" % rng.getrandbits(160)
        lines += ['\t<game name="%s">' % name,
                  "\t\t<description>%s</description>" % name,
                  '\t\t<rom name="%s.gb" size="%d" crc="%s" md5="%s" sha1="%s"/>'
                  % (name, size, crc, md5, sha1),
                  "\t</game>"]
    lines.append("</datafile>")
    return "\n".join(lines) + "\n"


def main():
    games, listed, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    with open(listed, "rb") as f:
        data = f.read()
    with open(out, "w") as f:
        f.write(dat_text(games, data))


if __name__ == "__main__":
    main()
