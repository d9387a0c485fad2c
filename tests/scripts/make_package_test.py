"""make-package: the naming scheme of staged files, its command line, what it refuses before
anything is written, and a package as it makes one, with a build directory made here (this
machine's `true` as the program). No sandbox, no build of the project.
    python3 tests/scripts/make_package_test.py
"""

import hashlib
import importlib.machinery
import importlib.util
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.normpath(os.path.join(HERE, "..", ".."))
PROGRAM = os.path.join(SOURCE_DIR, "scripts", "make-package")
loader = importlib.machinery.SourceFileLoader("make_package", PROGRAM)
package = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
loader.exec_module(package)

STAGED_TIME = 1709288430  # 2024-03-01 10:20:30 UTC: an even second, as the archive keeps them
VERSION_TEXT = "9.8.7-test"


def own_arch():
    return "x86_64" if sys.maxsize > 2**32 else "i686"


class NameRuleTest(unittest.TestCase):
    """The scheme checked path by path: target 0 to 4, components a bit set of 1, 2 and 4, platform
    one of 1, 2, 4 and 8, exactly four levels, no wildcard, a plain file without special bits."""

    FILE = stat.S_IFREG | 0o644
    CASES = [
        ("every target", [f"{target}/2/0/f" for target in range(5)], FILE, []),
        ("every component set", [f"1/{bits:x}/0/f" for bits in range(1, 8)], FILE, []),
        ("every platform set", [f"1/2/{bits:x}/f" for bits in range(16)], FILE, []),
        ("hex in either case, leading zeros", ["1/07/0F/f", "1/2/a/f"], FILE, []),
        ("target past the build directory", ["5/2/0/f"], FILE,
         ["5/2/0/f: target '5' is not one of 0 to 4"]),
        ("target with a leading zero", ["01/2/0/f"], FILE,
         ["01/2/0/f: target '01' is not one of 0 to 4"]),
        ("no component", ["1/0/0/f"], FILE,
         ["1/0/0/f: components '0' must be a bit set of 1, 2 and 4, not 0"]),
        ("an unknown component", ["1/8/0/f"], FILE,
         ["1/8/0/f: components '8' must be a bit set of 1, 2 and 4, not 0"]),
        ("components past 64 bits", ["1/10000000000000001/0/f"], FILE,
         ["1/10000000000000001/0/f: components '10000000000000001' must be a bit set of 1, 2 and "
          "4, not 0"]),
        ("components no number", ["1/g/0/f"], FILE,
         ["1/g/0/f: components 'g' is not a hex number"]),
        ("an unknown platform", ["1/2/10/f"], FILE,
         ["1/2/10/f: platform '10' has bits other than 1, 2, 4 and 8"]),
        ("platform past 64 bits", ["1/2/10000000000000000/f"], FILE,
         ["1/2/10000000000000000/f: platform '10000000000000000' has bits other than 1, 2, 4 "
          "and 8"]),
        ("platform no number", ["1/2/x/f"], FILE, ["1/2/x/f: platform 'x' is not a hex number"]),
        ("every part wrong, every reason", ["9/0/z/f"], FILE,
         ["9/0/z/f: target '9' is not one of 0 to 4",
          "9/0/z/f: components '0' must be a bit set of 1, 2 and 4, not 0",
          "9/0/z/f: platform 'z' is not a hex number"]),
        ("too shallow", ["1/2/f"], FILE,
         ["1/2/f: not at <target>/<components>/<platform>/<file name>"]),
        ("too deep", ["1/2/0/d/f"], FILE,
         ["1/2/0/d/f: not at <target>/<components>/<platform>/<file name>"]),
        ("wildcards", ["1/2/0/a*", "1/2/0/a?", "1/2/0/a[", "1/*/0/f"], FILE,
         ["{}: newlines and the wildcard characters * ? [ cannot be in a name"]),
        ("a newline", ["1/2/0/a\nb"], FILE,
         ["{}: newlines and the wildcard characters * ? [ cannot be in a name"]),
        ("setuid", ["1/2/0/f"], stat.S_IFREG | 0o4755,
         ["{}: setuid, setgid or sticky bit (the installer never sets them)"]),
        ("setgid", ["1/2/0/f"], stat.S_IFREG | 0o2755,
         ["{}: setuid, setgid or sticky bit (the installer never sets them)"]),
        ("sticky", ["1/2/0/f"], stat.S_IFREG | 0o1644,
         ["{}: setuid, setgid or sticky bit (the installer never sets them)"]),
        ("a link", ["1/2/0/f"], stat.S_IFLNK | 0o777,
         ["{}: not a regular file (links and special files cannot be installed)"]),
        ("a pipe", ["1/2/0/f"], stat.S_IFIFO | 0o644,
         ["{}: not a regular file (links and special files cannot be installed)"]),
        ("a directory, at any depth", ["1", "1/2/0", "1/2/0/d/e"], stat.S_IFDIR | 0o755, []),
    ]

    def test_each_path_gets_its_reasons(self):
        for name, paths, mode, expected in self.CASES:
            for path in paths:
                self.assertEqual([line.format(path) for line in expected],
                                 package.entry_problems(path, mode), f"{name}: {path!r}")


class TreeTest(unittest.TestCase):
    def setUp(self):
        self.staging = tempfile.mkdtemp(prefix="make-package-test.")
        self.addCleanup(shutil.rmtree, self.staging)

    def stage(self, path, mode=0o644):
        full = os.path.join(self.staging, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", errors="surrogateescape") as stream:
            stream.write(path)
        os.chmod(full, mode)

    def test_the_walk_sees_links_pipes_and_what_lies_in_directories(self):
        self.stage("1/2/0/good")
        self.stage("1/2/0/d/deep")
        os.symlink("good", os.path.join(self.staging, "1/2/0/link"))
        os.symlink("1", os.path.join(self.staging, "dirlink"))
        os.mkfifo(os.path.join(self.staging, "1/2/0/pipe"))
        not_regular = ": not a regular file (links and special files cannot be installed)"
        self.assertEqual(
            sorted(["1/2/0/d/deep: not at <target>/<components>/<platform>/<file name>",
                    "1/2/0/link" + not_regular, "dirlink" + not_regular,
                    "1/2/0/pipe" + not_regular]),
            sorted(package.staging_problems(self.staging)))

    def test_files_come_in_byte_order_without_directories(self):
        for path in ["1/2/0/b", "1/2/0/B", "1/2/0/a", "1/2/0/\udcff", "1/2/0/_", "0/1/0/z"]:
            self.stage(path)
        self.assertEqual(["0/1/0/z", "1/2/0/B", "1/2/0/_", "1/2/0/a", "1/2/0/b", "1/2/0/\udcff"],
                         package.staged_files(self.staging))


class KernelSeriesTest(unittest.TestCase):
    def test_series_one_blank_apart(self):
        for text, expected in [("6.*", "6.*"), ("  6.*   5.* 2.6.* ", "6.* 5.* 2.6.*"),
                               ("6.*\t5.*\n4.*", "6.* 5.* 4.*"), ("10.20.*", "10.20.*")]:
            self.assertEqual(expected, package.kernel_series(text), repr(text))

    def test_malformed_series_are_refused_by_name(self):
        for text, bad in [("6", "6"), ("6.* 6.x", "6.x"), ("*", "*"), ("6.1*", "6.1*"),
                          ("6.*;rm", "6.*;rm"), ("v6.*", "v6.*"), ("6..*", "6..*")]:
            with self.assertRaisesRegex(package.Failure, re.escape(f"kernel series '{bad}'")):
                package.kernel_series(text)
        with self.assertRaisesRegex(package.Failure, "names no series"):
            package.kernel_series(" \t ")


class Run:
    def __init__(self, completed):
        self.status = completed.returncode
        self.out = completed.stdout.decode(errors="replace")
        self.err = completed.stderr.decode(errors="replace")

    def __str__(self):
        return f"exit {self.status}\n{self.out}{self.err}"


def run(arguments, **options):
    return Run(subprocess.run([PROGRAM, *arguments], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, **options))


class CommandTest(unittest.TestCase):
    """make-package as a packager runs it, with a build directory of this machine's `true`."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="make-package-test.")
        self.addCleanup(shutil.rmtree, self.work)
        self.build = os.path.join(self.work, "build")
        os.makedirs(os.path.join(self.build, "generated", "branding"))
        shutil.copy(shutil.which("true"), os.path.join(self.build, "setup"))
        for language in ["de", "en"]:
            os.makedirs(os.path.join(self.build, language))
            with open(os.path.join(self.build, language, "setup.mo"), "w") as catalog:
                catalog.write(f"catalog {language}\n")
        with open(os.path.join(self.build, package.BUILD_SETTINGS), "w") as settings:
            settings.write('#define SETUP_NAME "setup"\n'
                           f'#define SETUP_VERSION_TEXT " {VERSION_TEXT}"\n')
        self.staging = os.path.join(self.work, "staging")
        self.out = os.path.join(self.work, "pkg")
        self.stage("1/2/0/quorvel", 0o755)
        self.stage("4/1/0/linux.c", 0o640)
        self.stage("1/2/0/Marvek", 0o700)

    def stage(self, path, mode=0o644):
        full = os.path.join(self.staging, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as stream:
            stream.write(f"content of {path}\n")
        os.chmod(full, mode)
        os.utime(full, (STAGED_TIME, STAGED_TIME))

    def make(self, *arguments, staging=None):
        environment = {**os.environ, "TMPDIR": self.work}
        environment.pop("SETUP_BUILD_DIR", None)
        return run([*arguments, staging or self.staging, self.out], env=environment)

    def mode(self, name):
        return stat.S_IMODE(os.stat(os.path.join(self.out, name)).st_mode)

    def manifest(self):
        with open(os.path.join(self.out, "manifest.json"), encoding="utf-8") as stream:
            return json.load(stream)

    def read(self, name):
        with open(os.path.join(self.out, name), "rb") as stream:
            return stream.read()

    def test_a_package_holds_payload_program_catalogs_manual_collection_and_identity(self):
        made = self.make("-b", self.build, "-t", "Varnox ISDN ü", "--version", "3.0-rc1",
                         "-k", " 6.*  2.6.*")
        self.assertEqual(0, made.status, made)
        with zipfile.ZipFile(os.path.join(self.out, "data.zip")) as archive:
            entries = archive.infolist()
            self.assertEqual(["1/2/0/Marvek", "1/2/0/quorvel", "4/1/0/linux.c"],
                             [entry.filename for entry in entries])
            self.assertEqual([0o700, 0o755, 0o640],
                             [entry.external_attr >> 16 & 0o7777 for entry in entries])
            self.assertEqual({time.localtime(STAGED_TIME)[:6]},
                             {entry.date_time for entry in entries})
            self.assertEqual(b"content of 4/1/0/linux.c\n", archive.read("4/1/0/linux.c"))
        self.assertEqual({"name": "Varnox ISDN ü", "version": "3.0-rc1",
                          "data_sha256": hashlib.sha256(self.read("data.zip")).hexdigest(),
                          "setup_version": VERSION_TEXT}, self.manifest())
        self.assertEqual("[OEM]\nAppTitle=Varnox ISDN ü\n".encode(), self.read("oeminfo.dat"))
        self.assertEqual(b"6.* 2.6.*\n", self.read("kernels"))
        for name, source, mode in [("setup", "setup", 0o755), ("de/setup.mo", "de/setup.mo", 0o644),
                                   ("en/setup.mo", "en/setup.mo", 0o644)]:
            with open(os.path.join(self.build, source), "rb") as built:
                self.assertEqual(built.read(), self.read(name), name)  # a given build: not stripped
            self.assertEqual(mode, self.mode(name), name)
        with open(os.path.join(SOURCE_DIR, "docs", "setup.8"), "rb") as manual:
            self.assertEqual(manual.read(), self.read("setup.8"))
        collections = [name for name in os.listdir(self.out) if name.startswith("varnox-isdn-")]
        self.assertEqual(1, len(collections), collections)
        self.assertRegex(collections[0], r"^varnox-isdn-[0-9.]+\.tar\.gz$")
        self.assertEqual(0o644, self.mode(collections[0]))
        self.assertRegex(made.out, re.compile(
            rf"\Apackage in {re.escape(self.out)}: 3 entries, [0-9]+\.[0-9] MB\n"
            rf"program: {own_arch()}, [0-9]+\.[0-9] MB, needs glibc [0-9.]+ or later\n\Z"))

    def test_a_later_package_keeps_nothing_of_an_earlier_one_it_does_not_make(self):
        self.assertEqual(0, self.make("-b", self.build, "-t", "Old", "-k", "6.*").status)
        os.remove(os.path.join(self.staging, "1/2/0/Marvek"))
        made = self.make("-b", self.build)
        self.assertEqual(0, made.status, made)
        for gone in ["oeminfo.dat", "kernels"]:
            self.assertFalse(os.path.exists(os.path.join(self.out, gone)), gone)
        with zipfile.ZipFile(os.path.join(self.out, "data.zip")) as archive:
            self.assertEqual(["1/2/0/quorvel", "4/1/0/linux.c"], archive.namelist())
        self.assertEqual(("pkg", None), (self.manifest()["name"], self.manifest()["version"]))

    def test_the_name_option_names_the_package_before_the_title(self):
        made = self.make("--name", "vx-isdn", "-t", "Varnox", "-b", self.build)
        self.assertEqual(0, made.status, made)
        self.assertEqual("vx-isdn", self.manifest()["name"])

    def test_refusals_say_why_and_write_no_package(self):
        os.makedirs(os.path.join(self.work, "dirs-only", "1", "2", "0"))
        os.makedirs(os.path.join(self.work, "no-program"))
        other = "i686" if own_arch() == "x86_64" else "x86_64"
        cases = [
            ("no staging", ["-b", self.build], os.path.join(self.work, "none"),
             f"make-package: no staging directory {self.work}/none\n"),
            ("no program", ["-b", f"{self.work}/no-program"], None,
             f"make-package: {self.work}/no-program/setup is missing; build the program first\n"),
            ("another processor", ["-b", self.build, "--arch", other], None,
             f"make-package: {self.build}/setup is {own_arch()}, not {other}\n"),
            ("a quote in the title", ["-b", self.build, "-t", 'a "b"'], None,
             "make-package: title must not contain backslashes, dollar signs, quotes or control "
             "characters\n"),
            ("a blank around the title", ["-b", self.build, "-t", "a "], None,
             "make-package: title must not start or end with a blank\n"),
            ("a malformed kernel series", ["-b", self.build, "-k", "6.* 5"], None,
             "make-package: kernel series '5' is not like 6.* or 2.6.* (digits and dots, then "
             ".*)\n"),
            ("nothing staged", ["-b", self.build], os.path.join(self.work, "dirs-only"),
             f"make-package: {self.work}/dirs-only holds no files\n"),
        ]
        for name, arguments, staging, message in cases:
            made = self.make(*arguments, staging=staging)
            self.assertEqual((1, "", message), (made.status, made.out, made.err), name)
            self.assertFalse(os.path.exists(os.path.join(self.out, "data.zip")), name)

    def test_bad_entries_are_listed_one_a_line_and_nothing_is_written(self):
        self.stage("1/2/0/suid", 0o4755)
        self.stage("1/8/0/tool")
        self.stage("1/2/0/two\nlines")
        made = self.make("-b", self.build)
        self.assertEqual(1, made.status, made)
        lines = made.err.splitlines()
        self.assertEqual(f"make-package: bad entries in {self.staging}:", lines[0])
        self.assertEqual(
            sorted(["    1/2/0/suid: setuid, setgid or sticky bit (the installer never sets them)",
                    "    1/8/0/tool: components '8' must be a bit set of 1, 2 and 4, not 0",
                    "    1/2/0/two",
                    "    lines: newlines and the wildcard characters * ? [ cannot be in a name"]),
            sorted(lines[1:]))
        self.assertFalse(os.path.exists(self.out))

    def test_wrong_use_prints_the_usage_and_exits_2(self):
        staging, out = self.staging, self.out
        for arguments in [[], [staging], [staging, out, "third"], ["-x", staging, out],
                          ["--", staging, out], [staging, out, "--title"]]:
            made = run(arguments)
            self.assertEqual((2, "", package.USAGE), (made.status, made.out, made.err), arguments)
        made = run(["--arch", "arm", staging, out])
        self.assertEqual((2, "make-package: --arch is x86_64 or i686, not 'arm'\n"),
                         (made.status, made.err))
        for help in ["-h", "--help"]:
            made = run(["-t", "x", help, "--bogus"])
            self.assertEqual((0, package.USAGE, ""), (made.status, made.out, made.err), help)
        self.assertFalse(os.path.exists(self.out))


if __name__ == "__main__":
    unittest.main()
