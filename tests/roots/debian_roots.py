"""Real Debian userlands for tests: minbase roots made with mmdebstrap from Debian's registry.

Each root is kept under /var/cache/varnox-setup/roots/NAME with the recipe it was made from
(recipe.json); a root whose recipe still matches is reused, any other is made anew. Making one
takes a few minutes (downloads included), reusing it nothing. Two runs that need the same root at
once wait for each other on a lock beside it.
"""

import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile

CACHE_DIR = os.environ.get("SETUP_ROOTS_CACHE", "/var/cache/varnox-setup/roots")


def recipe(name, suite, arch, packages, hooks=(), hook_dirs=()):
    """What the root NAME is made from; a change of any part makes the root anew. hooks are
    mmdebstrap customize hooks (shell commands, the root as $1), hook_dirs its hook directories."""
    return {
        "name": name,
        "suite": suite,
        "arch": arch,
        "variant": "minbase",
        "packages": sorted(packages),
        "hooks": list(hooks),
        "hook_dirs": list(hook_dirs),
        "recipe_version": 1,
    }


def _read_recipe(path):
    try:
        with open(path, encoding="utf-8") as stream:
            return json.load(stream)
    except (OSError, ValueError):
        return None


def _mmdebstrap(wanted, target, log):
    command = [
        "mmdebstrap",
        "--mode=root",
        "--variant=" + wanted["variant"],
        "--architectures=" + wanted["arch"],
    ]
    if wanted["packages"]:
        command.append("--include=" + ",".join(wanted["packages"]))
    for hook_dir in wanted["hook_dirs"]:
        command.append("--hook-dir=" + hook_dir)
    for hook in wanted["hooks"]:
        command.append("--customize-hook=" + hook)
    command += [wanted["suite"], target]
    with open(log, "w", encoding="utf-8") as stream:
        stream.write(" ".join(command) + "\n")
        stream.flush()
        return subprocess.call(command, stdin=subprocess.DEVNULL, stdout=stream, stderr=stream)


def ensure_root(wanted, say=print):
    """The directory of the root made from recipe `wanted`, made first when missing or stale."""
    os.makedirs(CACHE_DIR, exist_ok=True)
    name = wanted["name"]
    root = os.path.join(CACHE_DIR, name)
    stamp = os.path.join(CACHE_DIR, name + ".recipe.json")
    with open(os.path.join(CACHE_DIR, name + ".lock"), "w", encoding="utf-8") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.isdir(root) and _read_recipe(stamp) == wanted:
            say("root %s: cached in %s" % (name, root))
            return root
        say("root %s: making it with mmdebstrap (a few minutes)" % name)
        work = tempfile.mkdtemp(prefix="." + name + ".", dir=CACHE_DIR)
        target = os.path.join(work, "root")
        log = os.path.join(work, "mmdebstrap.log")
        if _mmdebstrap(wanted, target, log) != 0:
            sys.stderr.write(open(log, encoding="utf-8", errors="replace").read()[-4000:])
            raise RuntimeError("mmdebstrap failed for %s (log %s)" % (name, log))
        if os.path.exists(stamp):
            os.remove(stamp)
        if os.path.isdir(root):
            shutil.rmtree(root)
        os.rename(target, root)
        with open(stamp, "w", encoding="utf-8") as stream:
            json.dump(wanted, stream, indent=1)
        shutil.rmtree(work)
        say("root %s: made in %s" % (name, root))
        return root
