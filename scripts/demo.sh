#!/usr/bin/env bash
# The main job: builds setup, makes the sample package and, inside the test sandbox, installs it
# interactively and removes it with the installed uninstall, showing what an operator sees.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
SB_VERBOSE=1 SETUP_BUILD_DIR=build bash tests/sandbox/run.sh scripts/demo-scenario.sh \
    demo_install_and_uninstall
