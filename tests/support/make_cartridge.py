#!/ usr / bin / env python3
"""Test cartridges with valid headers and checksums, made here (nothing is
downloaded). The checksums are computed by this script on its own, not by
the tool's code, so that the two check each other.

    make_cartridge.py FAMILY SIZE OUT [--title T] [--place lo|hi|exhi]
                      [--boot 6101|6102|7102|6103|6105|6106] [--color]

FAMILY is GB, SFC, N64, PCE or NES; SIZE in bytes (K and M suffixes).
An N64 cartridge's boot code (0x40-0xFFF) is filler made to have the
published CRC32 of the chosen boot chip's code, so that tools name the chip.
"""
import argparse
import struct
import sys

MASK32 = 0xFFFFFFFF


def body(size, seed=0):
    """The filler: bits 16-23 of the state x = (x * 1103515245 + 12345) mod 2^31,
    starting from `seed`, one step a byte."""
    out = bytearray(size)
    x = seed
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out[i] = (x >> 16) & 0xFF
    return out


def power_above(size):
    p = 1
    while p < size:
        p <<= 1
    return p


def board_space(rom):
    """The bytes a board shows for `rom` over the power of two above its size:
    the part past the largest power of two below doubled up."""
    size = len(rom)
    space = power_above(size)
    if size == space:
        return bytes(rom)
    low = space // 2
    tail = board_space(rom[low:])
    return bytes(rom[:low]) + tail * ((space - low) // len(tail))

#-- -- - GB

def gb_header_checksum(rom):
    x = 0
    for b in rom[0x134:0x14D]:
        x = (x - b - 1) & 0xFF
    return x


def gb(size, title, color=False, cart_type=0x1B):
    rom = body(size, 0x5A)
    rom[0x100:0x104] = bytes([0x00, 0xC3, 0x50, 0x01])
    rom[0x104:0x134] = bytes(0x30)
    t = title.encode("latin-1")[:15 if color else 16]
    rom[0x134:0x144] = t + bytes(16 - len(t))
    if color:
        rom[0x143] = 0x80
    rom[0x144:0x147] = b"00\x00"
    rom[0x147] = cart_type
    rom[0x148] = (size // 0x8000).bit_length() - 1
    rom[0x149] = 0x03
    rom[0x14A:0x14D] = bytes([0x01, 0x33, 0x00])
    rom[0x14D] = gb_header_checksum(rom)
    total = (sum(rom) - rom[0x14E] - rom[0x14F]) & 0xFFFF
    rom[0x14E:0x150] = struct.pack(">H", total)
    return bytes(rom)

#-- -- - SFC

SFC_PLACES = {"lo": (0x7FC0, 0x20), "hi": (0xFFC0, 0x21), "exhi": (0x40FFC0, 0x25)}


def sfc(size, title, place="lo"):
    """A title of 22 characters runs into the map mode byte, as some retail
    cartridges' do (Contra III: The Alien Wars leaves its 'S' there)."""
    rom = body(size, 0xA5)
    at, mode = SFC_PLACES[place]
    t = title.encode("latin-1")[:22]
    h = bytearray(0x20)
    h[0:21] = t[:21] + b" " * (21 - len(t[:21]))
    h[0x15] = t[21] if len(t) == 22 else mode
    h[0x16] = 0x02
    h[0x17] = (power_above(size) // 1024).bit_length() - 1
    h[0x18] = 0x03
    h[0x19] = 0x01
    h[0x1A] = 0x33
    h[0x1B] = 0x00
    h[0x1C:0x20] = struct.pack("<HH", 0xFFFF, 0x0000)
    rom[at:at + 0x20] = h
    total = sum(board_space(rom)) & 0xFFFF
    rom[at + 0x1C:at + 0x20] = struct.pack("<HH", total ^ 0xFFFF, total)
    return bytes(rom)

#-- -- - N64

N64_SEEDS = {"6102": 0xF8CA4DDC, "6103": 0xA3886759, "6105": 0xDF26F436, "6106": 0x1FEA617A}
#The CRC32 of each boot chip's boot code, as published with the public N64
#checksum tools; 6101 and 7102 check the pair as 6102 does.
N64_BOOT_CRC32 = {"6101": 0x6170A4A1, "6102": 0x90BB6CB5, "7102": 0x009E9EA3,
                  "6103": 0x0B050EE0, "6105": 0x98BC2C86, "6106": 0xACC8580A}
N64_RULE = {"6101": "6102", "7102": "6102"}


def forge_crc32(data, target):
    """Sets the last four bytes of `data` (a bytearray) so that its CRC32 is
    `target`: CRC32 is affine in those 32 bits, so solve over GF(2)."""
    import zlib
    data[-4:] = bytes(4)
    base = zlib.crc32(bytes(data))
    columns = []
    for bit in range(32):
        data[-4 + bit // 8] = 1 << (bit % 8)
        columns.append(zlib.crc32(bytes(data)) ^ base)
        data[-4 + bit // 8] = 0
#Rows : (mask of input bits, wanted output bit), eliminated to pivots.
    rows = [(sum(((columns[b] >> o) & 1) << b for b in range(32)), ((target ^ base) >> o) & 1)
            for o in range(32)]
    pivots = []
    for bit in range(32):
        at = next(r for r in range(len(pivots), 32) if (rows[r][0] >> bit) & 1)
        rank = len(pivots)
        rows[rank], rows[at] = rows[at], rows[rank]
        for r in range(32):
            if r != rank and (rows[r][0] >> bit) & 1:
                rows[r] = (rows[r][0] ^ rows[rank][0], rows[r][1] ^ rows[rank][1])
        pivots.append(bit)
    for rank, bit in enumerate(pivots):
        if rows[rank][1]:
            data[-4 + bit // 8] |= 1 << (bit % 8)
    assert zlib.crc32(bytes(data)) == target


def n64_crc(rom, boot):
    boot = N64_RULE.get(boot, boot)
    seed = N64_SEEDS[boot]
    t1 = t2 = t3 = t4 = t5 = t6 = seed
    words = struct.unpack(">%dI" % (0x100000 // 4), bytes(rom[0x1000:0x101000]))
    for n, d in enumerate(words):
        i = 0x1000 + 4 * n
        if (t6 + d) & MASK32 < t6:
            t4 = (t4 + 1) & MASK32
        t6 = (t6 + d) & MASK32
        t3 ^= d
        s = d & 0x1F
        r = ((d << s) | (d >> (32 - s))) & MASK32 if s else d
        t5 = (t5 + r) & MASK32
        t2 = t2 ^ r if t2 > d else t2 ^ t6 ^ d
        if boot == "6105":
            k = 0x750 + (i & 0xFF)
            t1 = (t1 + (struct.unpack(">I", bytes(rom[k:k + 4]))[0] ^ d)) & MASK32
        else:
            t1 = (t1 + (t5 ^ d)) & MASK32
    if boot == "6103":
        return ((t6 ^ t4) + t3) & MASK32, ((t5 ^ t2) + t1) & MASK32
    if boot == "6106":
        return (t6 * t4 + t3) & MASK32, (t5 * t2 + t1) & MASK32
    return t6 ^ t4 ^ t3, t5 ^ t2 ^ t1


def n64(size, title, boot="6102"):
    rom = body(size, 0x3C)
    rom[0:4] = struct.pack(">I", 0x80371240)
    rom[4:16] = struct.pack(">III", 0x0000000F, 0x80000400, 0x0000144B)
    t = title.encode("latin-1")[:20]
    rom[0x20:0x34] = t + b" " * (20 - len(t))
    rom[0x34:0x3B] = bytes(7)
    rom[0x3B:0x40] = b"NTEE\x00"
    code = rom[0x40:0x1000]
    forge_crc32(code, N64_BOOT_CRC32[boot])
    rom[0x40:0x1000] = code
    rom[0x10:0x18] = struct.pack(">II", *n64_crc(rom, boot))
    return bytes(rom)

#-- -- - PCE and NES : no header

def pce(size):
    """A card whose reset vector (0xE000) points into its first 8 KiB page,
    which the CPU maps at 0xE000 on reset, as every card's does."""
    rom = body(size, 0xC3)
    if size >= 0x2000:
        rom[0x1FFE:0x2000] = b"\x00\xe0"
    return bytes(rom)


def nes(size):
    """`size` bytes of PRG (16 or 32 KiB) with vectors at its end."""
    rom = body(size, 0x96)
    rom[-6:] = bytes([0x00, 0x80, 0x00, 0x80, 0x00, 0x80])
    return bytes(rom)


def make(family, size, title="", place="lo", boot="6102", color=False):
    if family == "GB":
        return gb(size, title, color)
    if family == "SFC":
        return sfc(size, title, place)
    if family == "N64":
        return n64(size, title, boot)
    if family == "PCE":
        return pce(size)
    if family == "NES":
        return nes(size)
    raise ValueError("unknown family " + family)


def parse_size(text):
    scale = {"K": 1024, "M": 1 << 20}.get(text[-1:].upper(), 1)
    return int(text[:-1] if scale != 1 else text, 0) * scale


def main():
    parser = argparse.ArgumentParser(description="Makes a test cartridge image.")
    parser.add_argument("family", choices=["GB", "SFC", "N64", "PCE", "NES"])
    parser.add_argument("size")
    parser.add_argument("out")
    parser.add_argument("--title", default="CARTRW TEST")
    parser.add_argument("--place", choices=sorted(SFC_PLACES), default="lo")
    parser.add_argument("--boot", choices=sorted(N64_BOOT_CRC32), default="6102")
    parser.add_argument("--color", action="store_true")
    args = parser.parse_args()
    data = make(args.family, parse_size(args.size), args.title, args.place, args.boot,
                args.color)
    with open(args.out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
