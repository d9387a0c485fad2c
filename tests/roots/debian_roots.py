#!/usr/bin/env python3
"""Debian roots for every tier that needs one, made with mmdebstrap and cached.

Each root is kept in CACHE/NAME/: the tree in root/ (or, for a root that is finished into other
products such as a disk image, only those products) and recipe.json, everything it was made
from: suite, architecture, variant, packages, sources, customize hooks, the digests of the files
the hooks copy in, how it was finished, and this builder's version. A root whose stored recipe
differs from the wanted one, or whose products are missing, is made anew; two runs that want the
same root wait for each other on CACHE/NAME.lock. When mmdebstrap fails, its last lines go to
standard error.

The mirror is the machine's own: the Debian archive its apt sources name for its own release
(SETUP_DEBIAN_MIRROR overrides it), so a machine behind a local mirror or proxy uses that.

    debian_roots.py mirror           # the mirror roots are made from
    debian_roots.py path NAME        # where the named root's tree is (made or not)
    debian_roots.py ensure NAME      # make the named root unless cached; prints its tree
    debian_roots.py list             # the named roots and their recipes

The named roots are the ones the shell tiers ask for (kbuild, the i386 build); the Python tiers
(tests/roots/run_roots.py, tests/vm/roots.py) pass their recipes in directly.
"""

import fcntl
import glob
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

CACHE_DIR = os.environ.get("SETUP_ROOTS_CACHE", "/var/cache/varnox-setup/roots")
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SOURCE_PLACEHOLDER = "@SOURCE_DIR@"
# Raise it when a change here makes roots that differ from those made before.
BUILDER_VERSION = 2
APT_SOURCES = "/etc/apt/sources.list"
APT_SOURCE_PARTS = "/etc/apt/sources.list.d"
OS_RELEASE = "/etc/os-release"


class RootError(RuntimeError):
    pass


# -- the machine's mirror ---------------------------------------------------------------------

def _one_line_entries(text):
    """(types, uri, suites, components) of each one-line sources.list entry."""
    for line in text.splitlines():
        words = line.split("#", 1)[0].split()
        if len(words) > 1 and words[1].startswith("["):  # options: [arch=amd64 signed-by=...]
            closing = next((i for i, word in enumerate(words) if word.endswith("]")), None)
            words = [words[0]] + words[closing + 1:] if closing is not None else []
        if len(words) >= 3 and words[0] in ("deb", "deb-src"):
            yield [words[0]], words[1], [words[2]], words[3:]


def _deb822_entries(text):
    """(types, uri..., suites, components) of each deb822 stanza, one tuple per URI."""
    for stanza in text.split("\n\n"):
        fields, key = {}, None
        for line in stanza.splitlines():
            if line.startswith("#") or not line.strip():
                continue
            if line[0] in " \t" and key:
                fields[key] += " " + line.strip()
                continue
            key, _, value = line.partition(":")
            key = key.strip().lower()
            fields[key] = value.strip()
        if fields.get("enabled", "yes").lower() == "no":
            continue
        for uri in fields.get("uris", "").split():
            yield (fields.get("types", "").split(), uri, fields.get("suites", "").split(),
                   fields.get("components", "").split())


def _source_entries():
    files = [APT_SOURCES] + sorted(glob.glob(os.path.join(APT_SOURCE_PARTS, "*.list")))
    for path in files:
        try:
            with open(path, encoding="utf-8") as stream:
                yield from _one_line_entries(stream.read())
        except OSError:
            pass
    for path in sorted(glob.glob(os.path.join(APT_SOURCE_PARTS, "*.sources"))):
        try:
            with open(path, encoding="utf-8") as stream:
                yield from _deb822_entries(stream.read())
        except OSError:
            pass


def _machine_release():
    try:
        with open(OS_RELEASE, encoding="utf-8") as stream:
            for line in stream:
                key, _, value = line.strip().partition("=")
                if key == "VERSION_CODENAME":
                    return value.strip('"')
    except OSError:
        pass
    return ""


def mirror_in(entries, release):
    """The URI of the first binary entry of release's own suite with the main component."""
    for types, uri, suites, components in entries:
        if "deb" in types and release in suites and "main" in components:
            return uri.rstrip("/")
    return None


def apt_mirror():
    """The Debian archive this machine installs from; RootError when its sources name none."""
    chosen = os.environ.get("SETUP_DEBIAN_MIRROR")
    if chosen:
        return chosen.rstrip("/")
    release = _machine_release()
    found = mirror_in(_source_entries(), release) if release else None
    if not found:
        raise RootError("no Debian mirror for release '%s' in %s or %s (set SETUP_DEBIAN_MIRROR)"
                        % (release or "?", APT_SOURCES, APT_SOURCE_PARTS))
    return found


# -- recipes ----------------------------------------------------------------------------------

def file_digest(path):
    with open(path, "rb") as stream:
        return hashlib.sha256(stream.read()).hexdigest()


def recipe(name, suite, arch="amd64", packages=(), hooks=(), suites=(), source_types=("deb",),
           skip=(), inputs=(), finish="tree"):
    """What the root NAME is made of; a change of any part makes the root anew.
    hooks: mmdebstrap customize hooks (shell commands, the tree as $1); suites: further suites in
    its apt sources (backports); source_types: deb, deb-src; skip: mmdebstrap --skip values;
    inputs: files the hooks copy in (their digests are part of the recipe); finish: what is kept
    of the tree ("tree", or a description of the products a finishing step makes of it)."""
    return {
        "name": name,
        "suite": suite,
        "arch": arch,
        "variant": "minbase",
        "packages": sorted(set(packages)),
        "suites": [suite, *suites],
        "source_types": list(source_types),
        # The same recipe from every checkout: the hooks name the source tree by a placeholder.
        "hooks": [hook.replace(SOURCE_DIR, SOURCE_PLACEHOLDER) for hook in hooks],
        "skip": list(skip),
        "inputs": {os.path.relpath(path, SOURCE_DIR): file_digest(path) for path in inputs},
        "finish": finish,
        "builder_version": BUILDER_VERSION,
    }


def _sources(wanted, mirror):
    return ["%s %s %s main" % (kind, mirror, suite)
            for suite in wanted["suites"] for kind in wanted["source_types"]]


def _mmdebstrap_command(wanted, target, mirror):
    command = ["mmdebstrap", "--mode=root", "--quiet", "--variant=" + wanted["variant"],
               "--architectures=" + wanted["arch"]]
    if wanted["packages"]:
        command.append("--include=" + ",".join(wanted["packages"]))
    command += ["--skip=" + step for step in wanted["skip"]]
    command += ["--customize-hook=" + hook.replace(SOURCE_PLACEHOLDER, SOURCE_DIR)
                for hook in wanted["hooks"]]
    return command + [wanted["suite"], target, *_sources(wanted, mirror)]


def _last_lines(path, count=40):
    with open(path, encoding="utf-8", errors="replace") as stream:
        return "".join(stream.readlines()[-count:])


def _make_tree(wanted, target, log):
    command = _mmdebstrap_command(wanted, target, apt_mirror())
    with open(log, "w", encoding="utf-8") as stream:
        stream.write(" ".join(command) + "\n")
        stream.flush()
        status = subprocess.call(command, stdin=subprocess.DEVNULL, stdout=stream, stderr=stream)
    if status != 0:
        sys.stderr.write("mmdebstrap failed (status %d) for root %s; its last lines:\n%s"
                         % (status, wanted["name"], _last_lines(log)))
        raise RootError("mmdebstrap failed for root %s (log %s)" % (wanted["name"], log))


# -- the cache --------------------------------------------------------------------------------

def entry_dir(name):
    return os.path.join(CACHE_DIR, name)


def tree_of(name):
    return os.path.join(entry_dir(name), "root")


def _stored_recipe(directory):
    try:
        with open(os.path.join(directory, "recipe.json"), encoding="utf-8") as stream:
            return json.load(stream)
    except (OSError, ValueError):
        return None


def _is_current(directory, wanted, products):
    return (_stored_recipe(directory) == wanted and
            all(os.path.exists(os.path.join(directory, product)) for product in products))


def _keep_tree(tree, staging):
    os.rename(tree, os.path.join(staging, "root"))


def ensure(wanted, say=print, finish=None, products=("root",)):
    """The cache directory of the root made from recipe `wanted`, made first when missing or
    stale. finish(tree, staging) turns the new tree into the products in staging (default: keep
    the tree as root/); only complete products ever replace the cached ones."""
    name = wanted["name"]
    directory = entry_dir(name)
    os.makedirs(CACHE_DIR, exist_ok=True)
    with open(directory + ".lock", "w", encoding="utf-8") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if _is_current(directory, wanted, products):
            say("root %s: cached in %s" % (name, directory))
            return directory
        say("root %s: making it with mmdebstrap (%s %s, a few minutes)"
            % (name, wanted["suite"], wanted["arch"]))
        work = tempfile.mkdtemp(prefix="." + name + ".", dir=CACHE_DIR)
        try:
            tree = os.path.join(work, "tree")
            _make_tree(wanted, tree, directory + ".mmdebstrap.log")
            staging = os.path.join(work, "staging")
            os.mkdir(staging)
            (finish or _keep_tree)(tree, staging)
            with open(os.path.join(staging, "recipe.json"), "w", encoding="utf-8") as stream:
                json.dump(wanted, stream, indent=1)
            if os.path.isdir(directory):
                os.rename(directory, os.path.join(work, "old"))
            os.rename(staging, directory)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        say("root %s: made in %s" % (name, directory))
        return directory


def ensure_root(wanted, say=print):
    """The tree of the root made from recipe `wanted` (made first when missing or stale)."""
    return os.path.join(ensure(wanted, say), "root")


# -- the roots the tiers share ----------------------------------------------------------------

LOCALES = ["de_DE", "en_US", "en_GB", "fr_FR"]


def locale_hooks(names):
    return ['chroot "$1" localedef -i %s -f UTF-8 %s.UTF-8' % (name, name) for name in names]


def userland(suite, arch="amd64"):
    """A plain Debian userland: what the self-contained program's tests (tests/roots) run in and,
    for amd64, what the real kbuild of the sample driver runs in (its kernel headers, compiler
    and make); both tiers only ever use it through an overlay, so one root serves them."""
    # GTK 2 for the GTK check, locales for de_DE, make and gcc for the stand-in kernel build;
    # mount and util-linux (unshare, findmnt, setpriv) for the sandbox.
    packages = ["libgtk2.0-0", "locales", "make", "gcc", "mount", "util-linux"]
    if arch == "amd64":
        packages += ["linux-headers-amd64", "kmod"]
    if suite == "bullseye":
        # Debian 11's installer merged /usr too (usrmerge converts the root as it is installed);
        # the sandbox overlays /usr, not /lib.
        packages.append("usrmerge")
    return recipe("userland-%s-%s" % (suite, arch), suite, arch, packages,
                  locale_hooks(["de_DE"]))


def i386_build():
    """The Debian 12 i386 root the 32-bit build and its whole suite run in (scripts/i386-root):
    every package scripts/install-deps.sh lists for i386, the test locales, and source package
    lists for the static libraries built in it."""
    listed = subprocess.run(["bash", os.path.join(SOURCE_DIR, "scripts", "install-deps.sh"),
                             "--list", "i386"], stdout=subprocess.PIPE, text=True, check=True)
    return recipe("i386-build-bookworm", "bookworm", "i386", listed.stdout.split(),
                  locale_hooks(LOCALES), source_types=("deb", "deb-src"),
                  skip=["cleanup/apt/lists"])


NAMED = {
    **{"userland-%s-amd64" % suite: (lambda suite=suite: userland(suite))
       for suite in ("bullseye", "bookworm", "trixie")},
    "i386-build-bookworm": i386_build,
}


def _named(name):
    if name not in NAMED:
        raise RootError("no root named %s (known: %s)" % (name, " ".join(sorted(NAMED))))
    return NAMED[name]()


def main(arguments):
    def say(text):
        print(text, file=sys.stderr, flush=True)

    try:
        if arguments == ["mirror"]:
            print(apt_mirror())
        elif arguments == ["list"]:
            for name in sorted(NAMED):
                print(name, json.dumps(_named(name)))
        elif len(arguments) == 2 and arguments[0] == "path":
            print(tree_of(_named(arguments[1])["name"]))
        elif len(arguments) == 2 and arguments[0] == "ensure":
            print(ensure_root(_named(arguments[1]), say))
        else:
            print(__doc__.split("\n\n")[-2], file=sys.stderr)
            return 2
    except RootError as error:
        print("debian_roots: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
