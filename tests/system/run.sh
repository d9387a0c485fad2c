#!/usr/bin/env bash
# The system tests' runner lives with the sandbox; this keeps the familiar command line working.
#   tests/system/run.sh tests/system/test_flow.sh [test_name...]
exec bash "$(dirname "${BASH_SOURCE[0]}")/../sandbox/run.sh" "$@"
