#!/usr/bin/env python3
"""Writes a pack of DATS DAT files with GAMES games in all into the folder
OUT, each made as make_dat.py makes one (its own set name and games), with
the file FILE listed in the middle DAT.

Usage: make_pack.py DATS GAMES FILE OUT
"""
import os
import sys

from make_dat import dat_text


def main():
    dats, games, listed, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    with open(listed, "rb") as f:
        data = f.read()
    os.makedirs(out, exist_ok=True)
    each = games // dats
    for number in range(dats):
        name = "Bench System %03d" % number
        text = dat_text(each, data, name, seed=number,
                        listed=each // 2 if number == dats // 2 else -1)
        with open(os.path.join(out, name + ".dat"), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
