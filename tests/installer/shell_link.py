#!/usr/bin/env python3
"""Prints what a Windows shortcut (.lnk, the Shell Link format) opens, one "key=value" a line:
target (LinkInfo's local base path), working_dir, arguments, icon, description. Read from the
file's bytes, so a shortcut is checked by what Explorer would read, not by the API that wrote it.
Usage: shell_link.py FILE.lnk"""
import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH = 0x1, 0x2, 0x4, 0x8
HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON_LOCATION, IS_UNICODE = 0x10, 0x20, 0x40, 0x80
LINK_CLSID = bytes.fromhex("0114020000000000c000000000000046")


def parse(data):
    if len(data) < 76 or struct.unpack_from("<I", data, 0)[0] != 76 or data[4:20] != LINK_CLSID:
        raise ValueError("not a shell link")
    flags = struct.unpack_from("<I", data, 20)[0]
    pos = 76
    fields = {}
    if flags & HAS_ID_LIST:
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    if flags & HAS_LINK_INFO:
        size, header, info_flags, _volume, base = struct.unpack_from("<5I", data, pos)
        if info_flags & 1:  # VolumeIDAndLocalBasePath
            if header >= 0x24:  # a Unicode base path too
                start = pos + struct.unpack_from("<I", data, pos + 28)[0]
                end = start
                while data[end:end + 2] != b"\0\0":
                    end += 2
                fields["target"] = data[start:end].decode("utf-16-le")
            else:
                end = data.index(b"\0", pos + base)
                fields["target"] = data[pos + base:end].decode("latin-1")
        pos += size
    for flag, name in ((HAS_NAME, "description"), (HAS_RELATIVE_PATH, "relative_path"),
                       (HAS_WORKING_DIR, "working_dir"), (HAS_ARGUMENTS, "arguments"),
                       (HAS_ICON_LOCATION, "icon")):
        if flags & flag:
            count = struct.unpack_from("<H", data, pos)[0]
            pos += 2
            width = 2 if flags & IS_UNICODE else 1
            raw = data[pos:pos + count * width]
            # Wine counts the terminating NUL as well; the format itself has none.
            fields[name] = raw.decode("utf-16-le" if width == 2 else "latin-1").rstrip("\0")
            pos += count * width
    return fields


def main():
    with open(sys.argv[1], "rb") as f:
        fields = parse(f.read())
    for key in ("target", "working_dir", "arguments", "icon", "description", "relative_path"):
        if key in fields:
            print(f"{key}={fields[key]}")


if __name__ == "__main__":
    main()
