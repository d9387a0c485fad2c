#!/usr/bin/env bash
# The main job: builds the self-contained setup, makes the sample package and, inside the test
# sandbox, installs it interactively and removes it with the installed uninstall, showing what
# an operator sees.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# The program a package ships: self-contained (see scripts/make-package); the first build on a
# machine also builds the static libraries it links.
bash scripts/build-portable
SB_VERBOSE=1 SETUP_BUILD_DIR=build-portable bash tests/sandbox/run.sh scripts/demo-scenario.sh \
    demo_install_and_uninstall
