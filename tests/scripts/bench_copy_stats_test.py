"""bench-copy-stats, the table of scripts/bench-copy.sh: medians of the raw figures, the copy
stage as an install less the one-file install, the ratios, and the numbers' text between the steps.
    python3 tests/scripts/bench_copy_stats_test.py
"""

import importlib.machinery
import importlib.util
import math
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(HERE, "..", "..", "scripts", "bench-copy-stats")
loader = importlib.machinery.SourceFileLoader("bench_copy_stats", PROGRAM)
stats = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
loader.exec_module(stats)

# Raw figures, "seconds peak-kB cpu-seconds" a run, chosen so that each median is plain to see.
FIGURES = {
    "setup-one": ["1.00 10240 0.50"] * 3,
    "setup-one-1cpu": ["1.20 10240 0.60", "1.40 10240 0.60"],
    "setup-mixed": ["3.00 20480 2.50", "5.00 20480 3.50", "4.00 30720 4.50"],
    "setup-small": ["2.00 1 1.00"],
    "setup-big": ["1.50 1 0.75"],
    "setup-mixed-1cpu": ["2.30 1 1.60"],
    "unzip-mixed": ["1.50 1 1"], "bsdtar-mixed": ["1.00 1 2.00"],
    "unzip-small": ["0.50 1 1"], "bsdtar-small": ["0.25 1 0.25"],
    "unzip-big": ["1 1 1"], "bsdtar-big": ["0.00 1 0.00"],
    "unzip-mixed-1cpu": ["2.00 1 1"], "bsdtar-mixed-1cpu": ["4.00 1 4.00"],
}
TABLE = """\
payload                  setup copy      unzip     bsdtar     / bsdtar      / unzip   copy cpu bsdtar cpu
mixed                         3.00s      1.50s      1.00s         3.00         2.00      3.00s      2.00s
small                         1.00s      0.50s      0.25s         4.00         2.00      0.50s      0.25s
big                           0.50s      1.00s      0.00s          inf         0.50      0.25s      0.00s
mixed-1cpu                    1.00s      2.00s      4.00s         0.25         0.50      1.00s      4.00s
(seconds, medians of 3 rounds; setup copy = install less the median one-file install;
 cpu = processor time, user and system, of all threads)
setup peak RSS: one-file payload 10.0 MB, mixed payload 20.0 MB, difference 10.00 MB
"""


class FiguresTest(unittest.TestCase):
    def setUp(self):
        self.bench = tempfile.mkdtemp(prefix="bench-copy-stats-test.")
        self.addCleanup(shutil.rmtree, self.bench)

    def write(self, name, lines):
        with open(os.path.join(self.bench, name), "w") as results:
            results.write("".join(line + "\n" for line in lines))

    def test_median_of_odd_and_even_counts_less_a_base(self):
        cases = [
            ("the middle one, unsorted", ["3.5 1 1", "1.25 1 1", "2 1 1"], 1, "0", "2"),
            ("the mean of the middle two", ["4 1 1", "1 1 1", "2 1 1", "3 1 1"], 1, "0", "2.5"),
            ("each less the base", ["4 1 1", "1 1 1", "2 1 1", "3 1 1"], 1, "0.5", "2"),
            ("below the base", ["1 1 1"], 1, "1.25", "-0.25"),
            ("another column", ["1 900 0.3", "1 700 0.1", "1 800 0.2"], 2, "0", "800"),
            ("six significant digits", ["1 1 12.3456789"], 3, "0", "12.3457"),
            ("no runs", [], 1, "0", "0"),
        ]
        for name, lines, column, base, expected in cases:
            self.write("runs", lines)
            self.assertEqual(expected, stats.median(self.bench, "runs", column, base), name)

    def test_numbers_read_and_written_as_awk_does(self):
        for value, text in [(3.0, "3"), (-0.0, "0"), (2.5, "2.5"), (1 / 3, "0.333333"),
                            (2**31 - 1, "2147483647"), (3e9, "3e+09"), (math.inf, "inf"),
                            (math.nan, "-nan")]:
            self.assertEqual(text, stats.awk_text(value), value)
        for text, value in [("1.5", 1.5), (" 2e3x", 2000.0), ("-0.25", -0.25), ("", 0.0), ("x", 0.0)]:
            self.assertEqual(value, stats.awk_number(text), text)

    def test_table_of_the_figures(self):
        for name, lines in FIGURES.items():
            self.write(name, lines)
        shown = subprocess.run(["python3", PROGRAM, self.bench, "3"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
        self.assertEqual((0, TABLE, ""), (shown.returncode, shown.stdout, shown.stderr))

    def test_a_missing_kind_of_run_is_a_failure(self):
        for name, lines in FIGURES.items():
            if name != "bsdtar-small":
                self.write(name, lines)
        shown = subprocess.run(["python3", PROGRAM, self.bench, "3"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
        self.assertEqual(1, shown.returncode)
        self.assertIn("bsdtar-small", shown.stderr)


if __name__ == "__main__":
    unittest.main()
