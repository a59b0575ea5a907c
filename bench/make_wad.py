#!/usr/bin/env python3
"""Writes a WAD laid out as the locator counts it: a MAP32 entry, then sound 1's entry 16
entries further on, pointing at one lump of the given size filled with noise. The directory
comes first: past 2^24 a real no longer holds every offset, and the locator would miss it."""
import os
import struct
import sys

ENTRY_BYTES = 16
ANCHOR_ENTRY = 2
SOUND_1_ENTRY = ANCHOR_ENTRY + 16
HEADER_BYTES = 12


def main():
    path, lump_bytes = sys.argv[1], int(sys.argv[2])
    entries = SOUND_1_ENTRY + 2
    directory_offset = HEADER_BYTES
    lump_offset = directory_offset + entries * ENTRY_BYTES
    with open(path, "wb") as wad:
        wad.write(b"IWAD" + struct.pack("<II", entries, directory_offset))
        for index in range(entries):
            position, size, name = 0, 0, b"FILLER"
            if index == ANCHOR_ENTRY:
                name = b"MAP32"
            elif index == SOUND_1_ENTRY:
                position, size, name = lump_offset, lump_bytes, b"DSBENCH"
            wad.write(struct.pack("<II8s", position, size, name))
        left = lump_bytes
        while left:
            chunk = min(left, 1 << 20)
            wad.write(os.urandom(chunk))
            left -= chunk


if __name__ == "__main__":
    main()
