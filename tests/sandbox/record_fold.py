#!/usr/bin/env python3
"""The install record read and folded for the system tests, as the program folds it: per path, the
last change decides; one that expects the entry there (created, replaced, built, edited) keeps it,
any other ends it; commands name no path.

    record_fold.py summary RECORD   the header, commands, every entry the fold keeps, the end
    record_fold.py paths RECORD     "KIND PATH" of every entry the fold keeps
    record_fold.py copied RECORD    "PATH SHA256" of the plain files the run's copy wrote
"""
import json
import sys

EXPECTING = ("created", "replaced", "built", "edited")


def read(path):
    with open(path, encoding="utf-8") as record:
        return [json.loads(line) for line in record]


def changes(lines):
    return [line for line in lines if line.get("type") == "change"]


def fold(lines):
    """Path -> the change line that decides it, for the entries the record expects."""
    state = {}
    for line in changes(lines):
        if line["kind"] == "command":
            continue
        if line["action"] in EXPECTING:
            state[line["path"]] = line
        else:
            state.pop(line["path"], None)
    return state


def summary(lines):
    header = lines[0]
    yield " ".join(["header", header["type"], str(header["record_version"]), header["program"],
                    header["kernel"], header["machine"], " ".join(header["options"])])
    for line in changes(lines):
        if line["kind"] == "command":
            yield f'command {line["status"]} {line["command"]}'
    for path, line in sorted(fold(lines).items()):
        if line["kind"] == "link":
            by = " by " + line["by"] if "by" in line else ""
            yield f'link {path} -> {line["target"]}{by}'
        elif line["kind"] == "directory":
            yield f'directory {path} {line["mode"]}'
        else:
            yield f'{line["kind"]} {path} {line["sha256"]} {line["mode"]}'
    for line in lines[1:]:
        if line["type"] == "end":
            yield f'end {line["exit"]}'


def paths(lines):
    for path, line in sorted(fold(lines).items()):
        yield f'{line["kind"]} {path}'


def copied(lines):
    """The plain files as the last file line of each path has them: the payload's, not the
    record's own file nor what lies in the backup area."""
    written = {}
    for line in changes(lines):
        if line.get("kind") == "file":
            written[line["path"]] = line.get("sha256") if line["action"] in ("created", "replaced") else None
    for path, digest in sorted(written.items()):
        if digest and not path.endswith(".jsonl") and "/backup/" not in path:
            yield f"{path} {digest}"


def main(argv):
    views = {"summary": summary, "paths": paths, "copied": copied}
    if len(argv) != 3 or argv[1] not in views:
        sys.stderr.write(__doc__)
        return 2
    for text in views[argv[1]](read(argv[2])):
        print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
