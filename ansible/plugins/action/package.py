# -*- coding: utf-8 -*-
# The controller's half of varnox.isdn.package: packs and digests the package given as
# `package`, asks the host to run from the package of that digest, and sends the archive only
# when the host answers that it has not staged it. A rollout so costs one module run on a host
# that has the package staged, and one transfer and one more run on a host that has not.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import fcntl
import hashlib
import os
import subprocess

from ansible import constants as C
from ansible.errors import AnsibleActionFail
from ansible.module_utils.common.text.converters import to_native
from ansible.plugins.action import ActionBase
from ansible_collections.varnox.isdn.plugins.module_utils.staging import file_sha256

MODULE = "varnox.isdn.package"
ARCHIVE_NAME = "package.tar"
# Sorted names and numeric owners; not compressed, since what a transfer costs is its round
# trips, not its bytes, and gzip took longer than all of them.
PACK_COMMAND = ["tar", "--sort=name", "--owner=0", "--group=0", "--numeric-owner", "-cf"]


def content_sha256(directory):
    """The package's identity: a digest of its names, kinds, modes and contents (not its times),
    the same on every controller that has the same files."""
    digest = hashlib.sha256()
    for root, dirs, files in os.walk(directory):
        dirs.sort()
        for name in sorted(files) + dirs:
            path = os.path.join(root, name)
            info = os.lstat(path)
            if os.path.islink(path):
                content = "link:" + os.readlink(path)
            elif os.path.isfile(path):
                content = file_sha256(path)
            else:
                content = "directory"
            line = "%s\0%o\0%s\n" % (os.path.relpath(path, directory), info.st_mode, content)
            digest.update(line.encode("utf-8", "surrogateescape"))
    return digest.hexdigest()


def directory_fingerprint(directory):
    """A digest of the directory's names, sizes, modes and times: the key of its packed archive."""
    digest = hashlib.sha256(os.path.abspath(directory).encode())
    for root, dirs, files in os.walk(directory):
        dirs.sort()
        for name in sorted(files) + dirs:
            path = os.path.join(root, name)
            info = os.lstat(path)
            digest.update(("%s %d %o %d\n" % (os.path.relpath(path, directory), info.st_size,
                                              info.st_mode, info.st_mtime_ns)).encode())
    return digest.hexdigest()[:32]


class LocalPackage(object):
    """The package on the controller: a directory or a tar archive of one. A directory is
    digested once per playbook run and packed only when a host needs it; the forks of all hosts
    share the run's local temporary directory, which Ansible removes when the run ends."""

    def __init__(self, package):
        if not package or not os.path.exists(package):
            raise AnsibleActionFail("the package %r is not on the controller" % (package or ""))
        self.path = package
        self.base = None
        if os.path.isdir(package):
            self.base = os.path.join(C.DEFAULT_LOCAL_TMP,
                                     "varnox-package-" + directory_fingerprint(package))
            self.sha256 = self.once(".sha256", lambda: content_sha256(package))
        else:
            self.sha256 = file_sha256(package)

    def once(self, suffix, make):
        """The text make() returns, made by the first fork that asks and kept beside base."""
        with open(self.base + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not os.path.exists(self.base + suffix):
                with open(self.base + suffix + ".partial", "w") as stream:
                    stream.write(make())
                os.rename(self.base + suffix + ".partial", self.base + suffix)
            with open(self.base + suffix) as stream:
                return stream.read().strip()

    def archive(self):
        """(archive, its SHA-256): the tar archive itself, or the directory packed."""
        if self.base is None:
            return self.path, self.sha256
        archive = self.base + ".tar"
        return archive, self.once(".tar.sha256", lambda: self.pack(archive))

    def pack(self, archive):
        process = subprocess.run(PACK_COMMAND + [archive, "-C", self.path, "."],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
        if process.returncode != 0:
            raise AnsibleActionFail("cannot pack the package directory %s: %s"
                                    % (self.path, to_native(process.stdout).strip()))
        return file_sha256(archive)


class ActionModule(ActionBase):
    TRANSFERS_FILES = False  # only when the host has not staged the package; made then

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        args = dict(self._task.args)
        package = args.pop("package", None)
        try:
            if args.get("state", "present") != "present" or args.get("package_dir"):
                result.update(self._execute_module(MODULE, module_args=args, task_vars=task_vars))
                return result
            local = LocalPackage(package)
            args["package_sha256"] = local.sha256
            answer = self._execute_module(MODULE, module_args=args, task_vars=task_vars)
            if answer.pop("need_archive", False):
                answer = self._send_and_run(local, args, task_vars)
            result.update(answer)
        except AnsibleActionFail as error:
            result.update(failed=True, msg=to_native(error))
        finally:
            self._remove_tmp_path(self._connection._shell.tmpdir)
        return result

    def _send_and_run(self, local, args, task_vars):
        """The archive into the task's temporary directory on the host, then the module again."""
        archive, args["archive_sha256"] = local.archive()
        tmpdir = self._connection._shell.tmpdir or self._make_tmp_path()
        remote = self._connection._shell.join_path(tmpdir, ARCHIVE_NAME)
        self._transfer_file(archive, remote)
        self._fixup_perms2((tmpdir, remote))
        args = dict(args, archive=remote)
        answer = self._execute_module(MODULE, module_args=args, task_vars=task_vars)
        if answer.pop("need_archive", False):
            answer.update(failed=True, msg="the host did not stage the archive sent to %s" % remote)
        return answer
