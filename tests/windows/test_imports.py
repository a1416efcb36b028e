"""zol.exe is one static program: every DLL it imports comes with Windows itself.

Reads the import tables (and delay-load tables) with the mingw-w64 objdump. Run by CTest in the
Windows build, which passes ZOL_EXE and ZOL_OBJDUMP.
"""

import os
import re
import subprocess
import unittest

ZOL_EXE = os.environ.get("ZOL_EXE", "")
OBJDUMP = os.environ.get("ZOL_OBJDUMP") or "x86_64-w64-mingw32-objdump"

# DLLs of Windows itself that zol.exe may import: the kernel and the C runtime that every
# Windows has (msvcrt.dll), sockets, certificates, the random source, the registry, the command
# line splitter, and the SSPI and IP helper libraries that libcurl's Schannel and socket code
# can name. Anything else (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll, zlib1.dll,
# libcurl-4.dll, a ucrtbase or api-ms-win-crt-* runtime) means the static link slipped.
SYSTEM_DLLS = {
    "kernel32.dll", "msvcrt.dll", "advapi32.dll", "bcrypt.dll", "crypt32.dll", "ws2_32.dll",
    "shell32.dll", "secur32.dll", "iphlpapi.dll", "user32.dll", "ntdll.dll",
}


def imported_dlls(path):
    """The DLL names in the import and delay-load tables of the PE file at path."""
    done = subprocess.run([OBJDUMP, "-p", path], capture_output=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError("%s -p %s failed: %s" % (OBJDUMP, path,
                                                      done.stderr.decode(errors="replace")))
    text = done.stdout.decode(errors="replace")
    return text, re.findall(r"^\s*DLL Name: (\S+)\s*$", text, re.MULTILINE)


class ImportsTest(unittest.TestCase):
    def setUp(self):
        if not ZOL_EXE or not os.path.isfile(ZOL_EXE):
            self.fail("ZOL_EXE does not name the built zol.exe: %r" % ZOL_EXE)

    def test_only_windows_system_dlls(self):
        text, dlls = imported_dlls(ZOL_EXE)
        self.assertRegex(text, r"file format pei-x86-64", "not a 64-bit x86 Windows program")
        # An empty list would mean the output was not understood, not that nothing is imported.
        self.assertIn("kernel32.dll", [d.lower() for d in dlls], text[:2000])
        foreign = sorted({d for d in dlls if d.lower() not in SYSTEM_DLLS})
        self.assertEqual(foreign, [], "zol.exe imports DLLs that do not come with Windows "
                         "(all imports: %s)" % ", ".join(sorted(set(dlls))))

    def test_console_program(self):
        # Subsystem 3 is the Windows console (CUI); a GUI program would get no standard streams
        # from cmd.exe.
        text, _ = imported_dlls(ZOL_EXE)
        subsystem = re.search(r"^Subsystem\s+0*(\d+)", text, re.MULTILINE)
        self.assertIsNotNone(subsystem, "no Subsystem line in the objdump output")
        self.assertEqual(subsystem.group(1), "3", "zol.exe is not a console program")


if __name__ == "__main__":
    unittest.main()
