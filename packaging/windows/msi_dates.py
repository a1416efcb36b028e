#!/usr/bin/python3
"""Sets the two dates in an MSI's summary information, when it was made and when last saved, to
one time (SOURCE_DATE_EPOCH): wixl and msibuild write the time they ran, which would make two
builds of the same commit differ.

    msi_dates.py FILE.msi EPOCH

The summary information is an OLE property set (the stream "\\x05SummaryInformation" of the
compound file); its two dates are FILETIMEs (VT_FILETIME, 100 ns since 1601) of properties 12 and
13. They are overwritten in place, so the stream keeps its size and olefile (Debian's
python3-olefile) can write it back.
"""

import struct
import sys

import olefile

STREAM = "\x05SummaryInformation"
FMTID = bytes.fromhex("e0859ff2f94f6810ab9108002b27b3d9")
VT_FILETIME = 64
CREATED, LAST_SAVED = 12, 13


def with_dates(data, filetime):
    """The property set data with properties 12 and 13 set to filetime; fails if either is not
    there as a FILETIME."""
    data = bytearray(data)
    byte_order, _version, _system, _clsid, sections = struct.unpack_from("<HHI16sI", data, 0)
    if byte_order != 0xFFFE or sections < 1 or bytes(data[28:44]) != FMTID:
        raise SystemExit("msi_dates: no summary information property set")
    section, = struct.unpack_from("<I", data, 44)
    _size, count = struct.unpack_from("<II", data, section)
    done = set()
    for i in range(count):
        pid, offset = struct.unpack_from("<II", data, section + 8 + 8 * i)
        if pid in (CREATED, LAST_SAVED):
            where = section + offset
            vtype, = struct.unpack_from("<I", data, where)
            if vtype != VT_FILETIME:
                raise SystemExit("msi_dates: property %d is not a date" % pid)
            struct.pack_into("<Q", data, where + 4, filetime)
            done.add(pid)
    if done != {CREATED, LAST_SAVED}:
        raise SystemExit("msi_dates: the summary information has no dates %s"
                         % sorted({CREATED, LAST_SAVED} - done))
    return bytes(data)


def main():
    path, epoch = sys.argv[1], int(sys.argv[2])
    filetime = (epoch + 11644473600) * 10**7
    ole = olefile.OleFileIO(path, write_mode=True)
    try:
        ole.write_stream(STREAM, with_dates(ole.openstream(STREAM).read(), filetime))
    finally:
        ole.close()


if __name__ == "__main__":
    main()
