# -*- coding: utf-8 -*-
# The packages the rollout stages on a host: one directory per package archive below the staging
# directory, named after the first 16 hex digits of the archive's SHA-256 and complete once its
# marker holds the whole digest. Staging, the run of setup from a staged package and the clean-up
# hold the staging directory's lock, so that two rollouts at once take turns instead of removing
# what the other one just staged. Only the names below are ever removed there.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import errno
import fcntl
import hashlib
import os
import re
import shutil
import time

LOCK_NAME = ".lock"
MARKER_NAME = ".staged"
PARTIAL_SUFFIX = ".partial"
DIGEST_LENGTH = 16
STAGED_NAME = re.compile(r"^[0-9a-f]{%d}$" % DIGEST_LENGTH)
PARTIAL_NAME = re.compile(r"^\.[0-9a-f]{%d}%s$" % (DIGEST_LENGTH, re.escape(PARTIAL_SUFFIX)))
LOCK_POLL_SECONDS = 0.1
CHUNK = 1024 * 1024


class StagingError(Exception):
    """Staging failed; the text says why, in words for the operator."""


def package_dir(stage_dir, digest):
    return os.path.join(stage_dir, digest[:DIGEST_LENGTH])


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for chunk in iter(lambda: stream.read(CHUNK), b""):
            digest.update(chunk)
    return digest.hexdigest()


def is_staged(directory, digest, program):
    """The directory holds the whole package of that digest, program included."""
    try:
        with open(os.path.join(directory, MARKER_NAME)) as stream:
            marked = stream.read().strip()
    except OSError:
        return False
    return marked == digest and os.path.isfile(os.path.join(directory, program))


def staged_entries(stage_dir):
    """The staging directory's entries the rollout made: packages and unfinished unpackings."""
    try:
        names = os.listdir(stage_dir)
    except OSError:
        return []
    return sorted(os.path.join(stage_dir, name) for name in names
                  if STAGED_NAME.match(name) or PARTIAL_NAME.match(name))


def remove_entries(paths):
    for path in paths:
        try:
            shutil.rmtree(path)
        except OSError as error:
            raise StagingError("cannot remove the staged package %s: %s" % (path, error.strerror))


def make_stage_dir(stage_dir):
    """The staging directory, root's alone, made when missing."""
    try:
        os.makedirs(stage_dir, 0o700)
    except OSError as error:
        if error.errno != errno.EEXIST or not os.path.isdir(stage_dir):
            raise StagingError("cannot make the staging directory %s: %s" % (stage_dir, error.strerror))


def unpack(run_command, archive, archive_digest, digest, target):
    """Unpacks archive (whose SHA-256 must be archive_digest) into target, the package of that
    digest, through a partial directory beside it, which becomes target only once whole. Called
    with the lock held."""
    found = file_sha256(archive)
    if found != archive_digest:
        raise StagingError("the archive that reached the host is not the one sent: its SHA-256 "
                           "is %s, not %s" % (found, archive_digest))
    partial = os.path.join(os.path.dirname(target), "." + os.path.basename(target) + PARTIAL_SUFFIX)
    for leftover in (partial, target):
        if os.path.lexists(leftover):
            shutil.rmtree(leftover)
    os.mkdir(partial, 0o700)
    rc, out, err = run_command(["tar", "-xf", archive, "-C", partial])
    if rc != 0:
        shutil.rmtree(partial, ignore_errors=True)
        raise StagingError("tar could not unpack the package into %s (exit code %s): %s"
                           % (partial, rc, (err or out).strip()))
    with open(os.path.join(partial, MARKER_NAME), "w") as stream:
        stream.write(digest + "\n")
    os.rename(partial, target)


class StageLock(object):
    """The exclusive lock on STAGE_DIR/.lock, waited for up to timeout seconds. An absent that
    removes the staging directory removes the lock file while holding it; whoever waited then
    holds a lock on a file no longer there and takes the lock anew."""

    def __init__(self, stage_dir, timeout):
        self.path = os.path.join(stage_dir, LOCK_NAME)
        self.timeout = timeout
        self.fd = None

    def holder(self):
        try:
            with open(self.path) as stream:
                return stream.read().strip() or "unknown"
        except OSError:
            return "unknown"

    def acquire(self):
        deadline = time.monotonic() + self.timeout
        while True:
            fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except (IOError, OSError) as error:
                os.close(fd)
                if error.errno not in (errno.EAGAIN, errno.EACCES):
                    raise
                if time.monotonic() >= deadline:
                    raise StagingError("another rollout (process %s) has held the staging lock %s "
                                       "for more than %s s" % (self.holder(), self.path, self.timeout))
                time.sleep(LOCK_POLL_SECONDS)
                continue
            if self.still_there(fd):
                os.ftruncate(fd, 0)
                os.write(fd, ("%d\n" % os.getpid()).encode())
                self.fd = fd
                return
            os.close(fd)

    def still_there(self, fd):
        try:
            return os.stat(self.path).st_ino == os.fstat(fd).st_ino
        except OSError:
            return False

    def remove(self):
        """Removes the lock file while holding it (the last step of taking the staging away)."""
        os.unlink(self.path)

    def release(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def __enter__(self):
        self.acquire()
        return self

    def __exit__(self, *exc):
        self.release()
        return False
