"""The damaged-archive drill's own parts: the damage it makes and how it judges a run.

Runs nothing in a sandbox: the judge gets records made up here, the damage a small archive.
    python3 tests/scripts/drill_archives_test.py
"""

import importlib.machinery
import importlib.util
import io
import os
import struct
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(HERE, "..", "..", "scripts", "drill-archives")
loader = importlib.machinery.SourceFileLoader("drill_archives", PROGRAM)
drill = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
loader.exec_module(drill)

INSTALL = drill.INSTALL_DIR.encode()


def small_archive():
    """Three entries as Info-ZIP writes them on Unix: a mode in the upper attribute bits."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        for name, mode, method in (("1/2/0/quorvel", 0o100755, zipfile.ZIP_DEFLATED),
                                   ("2/2/0/quorvel.mo", 0o100644, zipfile.ZIP_STORED),
                                   ("4/1/0/linux.c", 0o100644, zipfile.ZIP_DEFLATED)):
            info = zipfile.ZipInfo(name, (2024, 3, 1, 10, 20, 30))
            info.create_system = 3
            info.external_attr = mode << 16
            info.compress_type = method
            archive.writestr(info, (name + "\n") * 50)
    return out.getvalue()


def contents(data):
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        return {info.filename: (archive.read(info), info.external_attr) for info in archive.infolist()}


class DamageTest(unittest.TestCase):
    def setUp(self):
        intact = small_archive()
        self.bases = {"plain": drill.parse_layout(intact),
                      "zip64": drill.parse_layout(drill.zip64_form(intact))}

    def test_zip64_form_holds_the_same_entries_in_zip64_fields(self):
        plain, zip64 = self.bases["plain"], self.bases["zip64"]
        self.assertEqual(contents(plain.data), contents(zip64.data))
        self.assertEqual(3, len(zip64.of("central-zip64", "offset")))
        self.assertEqual(3, len(zip64.of("local-zip64", "csize")))
        self.assertEqual(1, len(zip64.of("zip64-end", "entries")))
        self.assertEqual([], plain.of("central-zip64"))

    def test_layout_names_the_field_of_a_byte(self):
        base = self.bases["plain"]
        attributes = base.of("central", "external-attributes", "4/1/0/linux.c")[0]
        self.assertEqual("central external-attributes of 4/1/0/linux.c",
                         base.where(attributes.start + 3))
        self.assertEqual(0o100644 << 16, attributes.read(base.data))
        data = base.of("data", "bytes", "1/2/0/quorvel")[0]
        self.assertEqual("data bytes of 1/2/0/quorvel", base.where(data.start))

    def test_every_kind_changes_the_archive_the_same_way_for_the_same_seed(self):
        for index in range(3 * len(drill.KINDS)):
            damage = drill.make_damage(7, index, self.bases)
            self.assertEqual(list(drill.KINDS)[index % len(drill.KINDS)], damage.kind)
            self.assertNotEqual(self.bases[damage.form].data, damage.data, damage.detail)
            self.assertEqual(damage, drill.make_damage(7, index, self.bases), damage.detail)
        seeds = {drill.make_damage(seed, 0, self.bases).data for seed in range(10)}
        self.assertGreater(len(seeds), 1)

    def test_repeated_records_keep_the_counts_consistent_and_lost_ones_do_not(self):
        for index in range(len(drill.KINDS) * 40):
            damage = drill.make_damage(3, index, self.bases)
            if damage.kind != "directory":
                continue
            end = damage.data.rfind(struct.pack("<I", drill.END_SIGNATURE))
            if damage.form == "plain":
                count = struct.unpack_from("<H", damage.data, end + 10)[0]
                records = damage.data.count(struct.pack("<I", drill.CENTRAL_SIGNATURE))
                self.assertEqual("lost" in damage.detail, count != records, damage.detail)

    def test_declared_modes_are_those_of_changed_attributes_less_the_umask(self):
        base = self.bases["plain"]
        field = base.of("central", "external-attributes", "1/2/0/quorvel")[0]
        data = bytearray(base.data)
        field.write(data, 0o104777 << 16)
        self.assertEqual({INSTALL + b"/quorvel": "755"},
                         drill.declared_modes(bytes(data), base.records))
        self.assertEqual({}, drill.declared_modes(base.data, base.records))
        self.assertEqual({}, drill.declared_modes(bytes(data[:40]), base.records))


def control_run():
    files = {INSTALL + b"/quorvel": ("f", "755", b"", "aa"),
             INSTALL + b"/build": ("d", "755", b"", ""),
             INSTALL + b"/build/linux.c": ("f", "644", b"", "bb")}
    layer = {"/root": ("d", "700", 4096, b""), drill.LOG: ("f", "644", 900, b""),
             "/usr/bin/quorvel": ("l", "777", 23, INSTALL + b"/quorvel"),
             drill.INSTALL_DIR: ("d", "755", 4096, b"")}
    return drill.Run(0, "", "", [], layer, [], files)


def run_like(control, **changes):
    fields = dict(control.__dict__)
    fields.update(changes)
    return drill.Run(**fields)


def failed_copy(reason="Mi 16 Dez 2026 07:20:32 UTC: Couldn't extract file /usr/lib/varnox/x"):
    layer = {"/root": ("d", "700", 4096, b""), drill.LOG: ("f", "644", 900, b""),
             "/usr": ("d", "755", 4096, b""), "/usr/lib": ("d", "755", 4096, b"")}
    return drill.Run(5, "", "", [reason], layer, [], {})


class JudgeTest(unittest.TestCase):
    def test_runs_are_judged_by_their_ending(self):
        control = control_run()
        quorvel = INSTALL + b"/quorvel"
        files_with = lambda path, record: {**control.files, path: record}
        without = {k: v for k, v in control.files.items() if k != quorvel}
        cases = [
            ("same as the control", run_like(control), {}, "0 as intact", None),
            ("other content", run_like(control, files=files_with(quorvel, ("f", "755", b"", "cc"))),
             {}, "violation", "quorvel differs (content)"),
            ("file missing", run_like(control, files=without), {}, "violation", "missing"),
            ("file in the working directory",
             run_like(control, files=files_with(b"./quorvel", ("f", "644", b"", "aa"))), {},
             "violation", "extra ./quorvel"),
            ("link missing", run_like(control, layer={k: v for k, v in control.layer.items()
                                                      if k != "/usr/bin/quorvel"}), {},
             "violation", "/usr/bin/quorvel differs"),
            ("mode not declared", run_like(control, files=files_with(quorvel, ("f", "700", b"", "aa"))),
             {}, "violation", "f 700"),
            ("mode declared", run_like(control, files=files_with(quorvel, ("f", "700", b"", "aa"))),
             {quorvel: "700"}, "0 mode from archive", None),
            ("setuid although 755 declared",
             run_like(control, files=files_with(quorvel, ("f", "4755", b"", "aa"))),
             {quorvel: "755"}, "violation", "f 4755"),
            ("hang", run_like(control, rc=124), {}, "violation", "hang"),
            ("killed after the limit", run_like(control, rc=137), {}, "violation", "hang"),
            ("signal", run_like(control, rc=139), {}, "violation", "signal 11"),
            ("sanitizer", run_like(control, stderr="==1==ERROR: AddressSanitizer: heap"), {},
             "violation", "AddressSanitizer"),
            ("outside the places", run_like(control, outside=["/etc/stray"]), {}, "violation",
             "/etc/stray"),
            ("failed copy, reason and roll-back", failed_copy(), {}, "5 damaged entry", None),
            ("failed copy, unreadable archive",
             failed_copy("x: Couldn't read archive /tmp/pkg/data.zip"), {}, "5 unreadable archive",
             None),
            ("failed copy without a reason", failed_copy("x: PreInstall finished"), {}, "violation",
             "without the copy's reason"),
            ("failed copy leaving a file",
             run_like(failed_copy(), layer={**failed_copy().layer,
                                            INSTALL.decode() + "/x": ("f", "644", 1, b"")}), {},
             "violation", "left behind: /usr/lib/varnox/x"),
            ("failed copy leaving the directory",
             run_like(failed_copy(), layer={**failed_copy().layer,
                                            drill.INSTALL_DIR: ("d", "755", 4096, b"")}), {},
             "violation", "left behind: /usr/lib/varnox"),
            ("failed copy leaving a file in the working directory",
             run_like(failed_copy(), files={b"./x": ("f", "644", b"", "aa")}), {}, "violation",
             "./x"),
            ("failed post-installation", run_like(control, rc=6, log=["x: Failed to build"]), {},
             "6 post-install", None),
            ("failed post-installation, no reason", run_like(control, rc=6), {}, "violation",
             "exit 6 without"),
            ("another exit code", run_like(control, rc=3), {}, "violation", "exit 3"),
        ]
        for what, run, modes, outcome, violation in cases:
            got_outcome, got_violation = drill.judge(run, control, modes)
            self.assertEqual(outcome, got_outcome, what)
            if violation is None:
                self.assertIsNone(got_violation, what)
            else:
                self.assertIn(violation, got_violation or "", what)


if __name__ == "__main__":
    unittest.main()
