"""ci-fresh's own parts: its options, the processors and environment it gives the run, how it
times the run's stages from the output, what it lets pass as mounted below the root, and how it
ends a run at its limit. Makes no root.
    python3 tests/scripts/ci_fresh_test.py
"""

import importlib.machinery
import importlib.util
import io
import os
import subprocess
import sys
import tempfile
import time
import unittest
import unittest.mock

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(HERE, "..", "..", "scripts", "ci-fresh")
loader = importlib.machinery.SourceFileLoader("ci_fresh", PROGRAM)
fresh = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
loader.exec_module(fresh)


def screen():
    return io.TextIOWrapper(io.BytesIO(), encoding="utf-8", write_through=True)


def shown(stream):
    return stream.buffer.getvalue().decode()


class ArgumentsTest(unittest.TestCase):
    def test_defaults_are_ci_machine_and_ci_limit(self):
        arguments = fresh.parse_arguments([])
        self.assertEqual(2, arguments.procs)
        self.assertEqual(90, arguments.timeout)
        self.assertIsNone(arguments.command)
        self.assertFalse(arguments.keep)

    def test_nonsense_counts_are_refused(self):
        for argv in (["--procs", "0"], ["--timeout", "0"], ["--procs", "two"]):
            with self.assertRaises(SystemExit, msg=" ".join(argv)) as raised:
                with open(os.devnull, "w") as quiet, unittest.mock.patch("sys.stderr", quiet):
                    fresh.parse_arguments(argv)
            self.assertEqual(2, raised.exception.code, " ".join(argv))


class ProcessorsTest(unittest.TestCase):
    def test_the_first_allowed_ones_in_order(self):
        self.assertEqual([2, 5], fresh.chosen_processors({9, 5, 2, 7}, 2))

    def test_more_than_allowed_is_a_failure(self):
        with self.assertRaises(fresh.Failure):
            fresh.chosen_processors({0, 1}, 3)


class CommandTest(unittest.TestCase):
    def inner(self):
        """The part of the command line that runs in the namespace, from taskset on."""
        line = fresh.run_command("/var/tmp/r", [0, 3], ["bash", ".ci/run"])
        return line[line.index("taskset"):]

    def test_run_is_chrooted_pinned_and_in_the_clone(self):
        self.assertEqual(["taskset", "-c", "0,3", "chroot", "/var/tmp/r", "/usr/bin/env", "-i",
                          "-C", "/work/main"], self.inner()[:9])
        self.assertEqual(["bash", ".ci/run"], self.inner()[-2:])

    def test_environment_is_ci_one_and_nothing_of_the_caller(self):
        os.environ["CI_FRESH_TEST_LEAK"] = "1"
        self.addCleanup(os.environ.pop, "CI_FRESH_TEST_LEAK")
        names = [word.split("=", 1)[0] for word in self.inner()[9:-2]]
        self.assertEqual(["PATH", "HOME", "LANG", "TERM", "CI"], names)
        self.assertIn("CI=true", self.inner())
        self.assertIn("HOME=/root", self.inner())

    def test_the_namespace_first_process_is_the_reaper(self):
        line = fresh.run_command("/var/tmp/r", [0], ["true"])
        self.assertEqual(fresh.REAPER, line[line.index("taskset") - 1])

    def test_reaper_passes_the_command_status_on(self):
        for script, status in (("exit 3", 3), ("kill -KILL $$", 137), ("true", 0)):
            ran = subprocess.run([sys.executable, "-c", fresh.REAPER, "sh", "-c", script])
            self.assertEqual(status, ran.returncode, script)

    def test_exit_status_of_a_signal_is_the_shells(self):
        self.assertEqual(137, fresh.exit_status(-9))
        self.assertEqual(3, fresh.exit_status(3))


class StageClockTest(unittest.TestCase):
    def test_each_stage_runs_from_its_marker_to_the_next(self):
        clock = fresh.StageClock(100)
        for now, line in ((100.2, "Reading package lists..."), (101, "== ci: deps"),
                          (160, "== tests/system/test_flow.sh: test_a"), (161, "== ci: tests"),
                          (400, "100% tests passed")):
            clock.line(line, now)
        self.assertEqual([("start", 1), ("deps", 60), ("tests", 339)], clock.finish(500))

    def test_a_run_that_opens_with_a_marker_has_no_start(self):
        clock = fresh.StageClock(0)
        clock.line("== ci: build", 0.5)
        clock.line("[1/2] compiling", 3)
        self.assertEqual([("build", 9.5)], clock.finish(10))

    def test_without_markers_the_whole_run_is_one_stage(self):
        clock = fresh.StageClock(0)
        clock.line("  == ci: indented is no marker", 5)
        clock.line("== ci:", 6)
        self.assertEqual([("start", 50)], clock.finish(50))


class OutputTest(unittest.TestCase):
    def output(self, quiet):
        log = tempfile.TemporaryFile()
        self.addCleanup(log.close)
        stream = screen()
        output = fresh.Output(log, quiet, stream)
        output.start_run()
        return output, stream, log

    def test_lines_split_across_chunks_are_whole_in_the_tail_and_timed(self):
        output, stream, log = self.output(quiet=False)
        for chunk in (b"one\r\n== c", b"i: bu", b"ild\npartial"):
            output.feed(chunk)
        output.close()
        self.assertEqual(["one", "== ci: build", "partial"], list(output.tail))
        self.assertEqual(["start", "build"], [name for name, _ in output.clock.finish(time.monotonic())])
        log.seek(0)
        self.assertEqual(b"one\r\n== ci: build\npartial", log.read())
        self.assertEqual("one\r\n== ci: build\npartial", shown(stream))

    def test_quiet_shows_only_markers_and_own_lines(self):
        output, stream, _ = self.output(quiet=True)
        output.say("root: /r")
        output.feed(b"noise\n== ci: tests\nmore noise\n")
        self.assertEqual("ci-fresh: root: /r\n== ci: tests\n", shown(stream))

    def test_tail_keeps_the_last_lines_only(self):
        output, _, _ = self.output(quiet=True)
        output.feed(b"".join(b"line %d\n" % n for n in range(100)))
        self.assertEqual(fresh.TAIL_LINES, len(output.tail))
        self.assertEqual("line 99", output.tail[-1])


class MountsBelowTest(unittest.TestCase):
    def test_only_the_root_and_below(self):
        table = "\n".join(["/", "/var/tmp/r", "/var/tmp/r/dev", "/var/tmp/rx", "/var/tmp/r2/proc",
                           "/var/tmp/r/a\\x20b"])
        self.assertEqual(["/var/tmp/r", "/var/tmp/r/dev", "/var/tmp/r/a b"],
                         fresh.mounts_below("/var/tmp/r", table))


class PumpTest(unittest.TestCase):
    def output(self):
        log = tempfile.TemporaryFile()
        self.addCleanup(log.close)
        return fresh.Output(log, True, screen())

    def test_both_streams_are_fed_and_the_status_returned(self):
        output = self.output()
        status = fresh.pump(["sh", "-c", "echo out; echo err >&2; exit 3"], output, 600)
        self.assertEqual(3, status)
        self.assertEqual(["err", "out"], sorted(output.tail))

    def test_a_run_past_its_limit_is_killed_with_its_children(self):
        output = self.output()
        status = fresh.pump(["sh", "-c", "sleep 1000 & echo $!; wait"], output, 1)
        self.assertIsNone(status)
        child = int(output.tail[0])
        deadline = time.monotonic() + 30
        while alive(child) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(alive(child), "the run's child survived")


def alive(pid):
    """Whether pid runs (a zombie waiting for its parent does not)."""
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


if __name__ == "__main__":
    unittest.main()
