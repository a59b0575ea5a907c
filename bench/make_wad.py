#!/usr/bin/env python3
"""Writes a WAD laid out as the locator counts it: a MAP32 entry, then sound 1's entry 16
entries further on, pointing at one lump of the given size filled with noise."""
import os
import struct
import sys

ENTRY_BYTES = 16
ANCHOR_ENTRY = 2
SOUND_1_ENTRY = ANCHOR_ENTRY + 16
HEADER_BYTES = 12


def main():
    path, lump_bytes = sys.argv[1], int(sys.argv[2])
    lump_offset = HEADER_BYTES
    directory_offset = lump_offset + lump_bytes
    entries = SOUND_1_ENTRY + 2
    with open(path, "wb") as wad:
        wad.write(b"IWAD" + struct.pack("<II", entries, directory_offset))
        left = lump_bytes
        while left:
            chunk = min(left, 1 << 20)
            wad.write(os.urandom(chunk))
            left -= chunk
        for index in range(entries):
            position, size, name = 0, 0, b"FILLER"
            if index == ANCHOR_ENTRY:
                name = b"MAP32"
            elif index == SOUND_1_ENTRY:
                position, size, name = lump_offset, lump_bytes, b"DSBENCH"
            wad.write(struct.pack("<II8s", position, size, name))


if __name__ == "__main__":
    main()
