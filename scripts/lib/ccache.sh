# shellcheck shell=bash
# ccache for the project's builds, sourced by the build scripts. Paths are hashed relative to the
# clone, so a fresh clone in another folder (CI's) reuses what earlier builds compiled.
CCACHE_BASEDIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export CCACHE_BASEDIR
export CCACHE_NOHASHDIR=1
ccache_options=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

# configure_preset PRESET FOLDER [CMAKE_ARGS...]: configures FOLDER with PRESET of
# CMakePresets.json and ccache, quietly. The stages' folders are configured only through it, so a
# folder that scripts/lib/build_ahead.sh configured ahead is the one its stage would configure.
configure_preset() {
  local preset="$1" folder="$2"
  shift 2
  cmake -S "$CCACHE_BASEDIR" --preset "$preset" -B "$folder" "${ccache_options[@]}" "$@" >/dev/null
}
