#!/usr/bin/env python3
"""Validates run reports against the report schema (JSON Schema draft 2020-12).

    validate_report.py SCHEMA REPORT...

Prints one line per problem and exits 1 when a report is not valid JSON or breaks the schema.
"""
import json
import sys

import jsonschema


def problems(validator, path):
    try:
        with open(path, encoding="utf-8") as stream:
            report = json.load(stream)
    except (OSError, ValueError) as error:
        return [f"{path}: {error}"]
    return [f"{path}: {'/'.join(map(str, error.absolute_path)) or '(top)'}: {error.message}"
            for error in validator.iter_errors(report)]


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as stream:
        schema = json.load(stream)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    found = [line for path in argv[2:] for line in problems(validator, path)]
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
