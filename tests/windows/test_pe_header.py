"""zol.exe keeps the exploit mitigations Windows offers a program: it loads at a random address,
anywhere in the 64-bit space (ASLR with high-entropy addresses), which needs its relocations
kept, and its stack and heap are not executable (DEP).

Reads the flags straight from the PE header, with no tool in between. Run by CTest in the
Windows build, which passes ZOL_EXE.
"""

import os
import struct
import unittest

ZOL_EXE = os.environ.get("ZOL_EXE", "")

IMAGE_FILE_RELOCS_STRIPPED = 0x0001
PE32_PLUS = 0x20B
HIGH_ENTROPY_VA = 0x0020
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
BASE_RELOCATION_DIRECTORY = 5


def pe_header(path):
    """The COFF characteristics, the optional header's magic, its DllCharacteristics and the
    size of the base relocation directory of the PE file at path."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"MZ":
        raise AssertionError("%s is not an MZ executable" % path)
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise AssertionError("%s has no PE signature at %#x" % (path, pe_offset))
    coff = pe_offset + 4
    (characteristics,) = struct.unpack_from("<H", data, coff + 18)
    optional = coff + 20
    (magic,) = struct.unpack_from("<H", data, optional)
    (dll_characteristics,) = struct.unpack_from("<H", data, optional + 70)
    # PE32+: the data directories follow NumberOfRvaAndSizes at offset 108, 8 bytes each.
    (directories,) = struct.unpack_from("<I", data, optional + 108)
    relocations = 0
    if directories > BASE_RELOCATION_DIRECTORY:
        _, relocations = struct.unpack_from("<II", data, optional + 112 + 8 * BASE_RELOCATION_DIRECTORY)
    return characteristics, magic, dll_characteristics, relocations


class PEHeaderTest(unittest.TestCase):
    def setUp(self):
        if not ZOL_EXE or not os.path.isfile(ZOL_EXE):
            self.fail("ZOL_EXE does not name the built zol.exe: %r" % ZOL_EXE)

    def test_aslr_and_dep(self):
        characteristics, magic, flags, relocations = pe_header(ZOL_EXE)
        self.assertEqual(magic, PE32_PLUS, "not a 64-bit (PE32+) program")
        for flag, name in [(DYNAMIC_BASE, "DYNAMIC_BASE (ASLR)"),
                           (HIGH_ENTROPY_VA, "HIGH_ENTROPY_VA (64-bit ASLR)"),
                           (NX_COMPAT, "NX_COMPAT (DEP)")]:
            self.assertTrue(flags & flag, "zol.exe lacks %s: DllCharacteristics %#06x"
                            % (name, flags))
        # A relocatable image needs its relocations: without them Windows loads it at its
        # preferred address whatever DYNAMIC_BASE says.
        self.assertFalse(characteristics & IMAGE_FILE_RELOCS_STRIPPED,
                         "zol.exe has its relocations stripped")
        self.assertGreater(relocations, 0, "zol.exe has no base relocation directory")


if __name__ == "__main__":
    unittest.main()
