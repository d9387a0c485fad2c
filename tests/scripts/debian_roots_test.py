#!/usr/bin/env python3
"""The root builder without the network: the mirror read from apt sources, and a cache entry
reused, made anew or left alone, with a stand-in mmdebstrap first in PATH."""

import contextlib
import io
import json
import os
import shutil
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "roots"))
import debian_roots  # noqa: E402

# Makes the tree (its second positional argument) with a marker naming the sources it was given;
# fails when FAKE_MMDEBSTRAP_FAIL is set, after a few lines of output.
FAKE_MMDEBSTRAP = """#!/bin/sh
positional=
for word in "$@"; do
    case "$word" in --*) ;; *) positional="$positional
$word" ;; esac
done
target=$(printf '%s\\n' "$positional" | sed -n 3p)
if [ -n "$FAKE_MMDEBSTRAP_FAIL" ]; then
    echo "I: downloading"; echo "E: cannot reach the mirror"; exit 25
fi
mkdir -p "$target/etc"
printf '%s\\n' "$positional" | sed -n '4,$p' >"$target/etc/sources"
echo made >>"$FAKE_MMDEBSTRAP_COUNT"
"""


class MirrorTest(unittest.TestCase):
    def test_the_entry_of_the_machines_own_release_is_taken(self):
        one_line = ("# deb file:///srv/commented bookworm main\n"
                    "deb [arch=amd64 signed-by=/usr/share/keyrings/x.gpg] file:///srv/other nodistro main\n"
                    "deb file:///srv/security bookworm-security main\n"
                    "deb-src file:///srv/sources bookworm main\n"
                    "deb [ trusted=yes ] file:///srv/local/ bookworm main contrib\n")
        deb822 = ("Types: deb\nURIs: file:///srv/disabled\nSuites: bookworm\nComponents: main\n"
                  "Enabled: no\n\n"
                  "Types: deb deb-src\n# a comment\nURIs: file:///srv/mirror/\n"
                  "Suites: bookworm bookworm-updates\nComponents: main contrib\n")
        cases = [
            ("one-line, options, other suites and deb-src skipped", one_line, "",
             "file:///srv/local"),
            ("deb822, a disabled stanza skipped", "", deb822, "file:///srv/mirror"),
            ("nothing for this release", "deb file:///srv/old bullseye main\n", "", None),
            ("no main component", "deb file:///srv/x bookworm contrib\n", "", None),
        ]
        for what, text, stanzas, expected in cases:
            entries = [*debian_roots._one_line_entries(text), *debian_roots._deb822_entries(stanzas)]
            self.assertEqual(expected, debian_roots.mirror_in(entries, "bookworm"), what)

    def test_a_machine_without_a_mirror_is_told_so(self):
        with tempfile.TemporaryDirectory() as directory, _patched(
                debian_roots, APT_SOURCES=os.path.join(directory, "none"),
                APT_SOURCE_PARTS=directory), _environment(SETUP_DEBIAN_MIRROR=None):
            with self.assertRaisesRegex(debian_roots.RootError, "SETUP_DEBIAN_MIRROR"):
                debian_roots.apt_mirror()
        with _environment(SETUP_DEBIAN_MIRROR="file:///srv/chosen/"):
            self.assertEqual("file:///srv/chosen", debian_roots.apt_mirror())


class RecipeTest(unittest.TestCase):
    def test_the_source_tree_does_not_make_another_recipe(self):
        hook = "install -m 0755 %s/tests/vm/guest/vm-hook \"$1/x\"" % debian_roots.SOURCE_DIR
        made = debian_roots.recipe("r", "bookworm", hooks=[hook])
        self.assertNotIn(debian_roots.SOURCE_DIR, json.dumps(made))
        command = debian_roots._mmdebstrap_command(made, "/target", "file:///srv/m")
        self.assertIn("--customize-hook=" + hook, command)

    def test_a_copied_file_changes_the_recipe(self):
        with tempfile.NamedTemporaryFile("w", dir=debian_roots.SOURCE_DIR, suffix=".input") as f:
            f.write("one")
            f.flush()
            before = debian_roots.recipe("r", "bookworm", inputs=[f.name])
            f.write("two")
            f.flush()
            self.assertNotEqual(before, debian_roots.recipe("r", "bookworm", inputs=[f.name]))

    def test_sources_name_every_suite_and_type(self):
        made = debian_roots.recipe("r", "bookworm", suites=["bookworm-backports"],
                                   source_types=("deb", "deb-src"))
        self.assertEqual(["deb file:///srv/m bookworm main", "deb-src file:///srv/m bookworm main",
                          "deb file:///srv/m bookworm-backports main",
                          "deb-src file:///srv/m bookworm-backports main"],
                         debian_roots._sources(made, "file:///srv/m"))


class CacheTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        bin_dir = os.path.join(self.work, "bin")
        os.mkdir(bin_dir)
        fake = os.path.join(bin_dir, "mmdebstrap")
        with open(fake, "w", encoding="utf-8") as stream:
            stream.write(FAKE_MMDEBSTRAP)
        os.chmod(fake, stat.S_IRWXU)
        self.count = os.path.join(self.work, "count")
        self.stack = contextlib.ExitStack()
        self.stack.enter_context(_patched(debian_roots, CACHE_DIR=os.path.join(self.work, "c")))
        self.stack.enter_context(_environment(
            PATH=bin_dir + os.pathsep + os.environ["PATH"], SETUP_DEBIAN_MIRROR="file:///srv/m",
            FAKE_MMDEBSTRAP_COUNT=self.count, FAKE_MMDEBSTRAP_FAIL=None))

    def tearDown(self):
        self.stack.close()
        shutil.rmtree(self.work)

    def made(self):
        try:
            with open(self.count, encoding="utf-8") as stream:
                return len(stream.readlines())
        except FileNotFoundError:
            return 0

    def ensure(self, wanted, **options):
        return debian_roots.ensure_root(wanted, say=lambda text: None, **options)

    def test_a_root_is_reused_only_while_its_recipe_matches(self):
        first = debian_roots.recipe("r", "bookworm", packages=["make"])
        tree = self.ensure(first)
        with open(os.path.join(tree, "etc", "sources"), encoding="utf-8") as stream:
            self.assertEqual("deb file:///srv/m bookworm main\n", stream.read())
        self.assertEqual(tree, self.ensure(first))
        self.assertEqual(1, self.made())
        self.ensure(debian_roots.recipe("r", "bookworm", packages=["make", "gcc"]))
        self.assertEqual(2, self.made())
        # A root made by another version of the builder, or whose tree went, is made anew.
        stored = os.path.join(debian_roots.entry_dir("r"), "recipe.json")
        with open(stored, encoding="utf-8") as stream:
            old = dict(json.load(stream), builder_version=1)
        with open(stored, "w", encoding="utf-8") as stream:
            json.dump(old, stream)
        self.ensure(debian_roots.recipe("r", "bookworm", packages=["make", "gcc"]))
        shutil.rmtree(tree)
        self.ensure(debian_roots.recipe("r", "bookworm", packages=["make", "gcc"]))
        self.assertEqual(4, self.made())

    def test_a_failed_make_keeps_the_old_root_and_shows_the_last_lines(self):
        tree = self.ensure(debian_roots.recipe("r", "bookworm"))
        errors = io.StringIO()
        with _environment(FAKE_MMDEBSTRAP_FAIL="1"), contextlib.redirect_stderr(errors):
            with self.assertRaisesRegex(debian_roots.RootError, "mmdebstrap failed for root r"):
                self.ensure(debian_roots.recipe("r", "trixie"))
        self.assertIn("E: cannot reach the mirror", errors.getvalue())
        self.assertTrue(os.path.isdir(tree))
        self.assertEqual(["r", "r.lock", "r.mmdebstrap.log"], sorted(os.listdir(debian_roots.CACHE_DIR)))

    def test_a_finished_root_keeps_only_its_products(self):
        def finish(tree, staging):
            with open(os.path.join(staging, "image"), "w", encoding="utf-8") as stream:
                stream.write(str(os.listdir(tree)))

        wanted = debian_roots.recipe("vm", "bookworm", finish="an image")
        directory = debian_roots.ensure(wanted, lambda text: None, finish, ["image"])
        self.assertEqual(["image", "recipe.json"], sorted(os.listdir(directory)))
        debian_roots.ensure(wanted, lambda text: None, finish, ["image"])
        self.assertEqual(1, self.made())
        os.remove(os.path.join(directory, "image"))
        debian_roots.ensure(wanted, lambda text: None, finish, ["image"])
        self.assertEqual(2, self.made())


@contextlib.contextmanager
def _patched(module, **values):
    saved = {name: getattr(module, name) for name in values}
    for name, value in values.items():
        setattr(module, name, value)
    try:
        yield
    finally:
        for name, value in saved.items():
            setattr(module, name, value)


@contextlib.contextmanager
def _environment(**values):
    saved = {name: os.environ.get(name) for name in values}
    for name, value in values.items():
        if value is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = value
    try:
        yield
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


if __name__ == "__main__":
    unittest.main()
