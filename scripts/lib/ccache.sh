# shellcheck shell=bash
# ccache for the project's builds, sourced by the build scripts. Paths are hashed relative to the
# clone, so a fresh clone in another folder (CI's) reuses what earlier builds compiled.
CCACHE_BASEDIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export CCACHE_BASEDIR
export CCACHE_NOHASHDIR=1
ccache_options=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
