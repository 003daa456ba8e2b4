#!/bin/sh
# Installs what is missing, then configures and builds everything into ./build.
# QUORRAL_WERROR=ON in the environment turns warnings in our code into errors (CI does).
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# Optimised, with line tables for debug information: backtraces name every function, file and
# line, at two thirds of the compile time of full debug information (configure with
# -DCMAKE_BUILD_TYPE=Debug to step through the code with its variables).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DQUORRAL_WERROR="${QUORRAL_WERROR:-OFF}" >/dev/null
cmake --build build
