# Sourced by the scripts that build. Says what is being built before a long
# build and lets ninja show its progress; the compiler cache (ccache, which
# scripts/setup installs) is switched on by the CMake project itself.

# configure_tree <folder> <cmake arguments...>: quietly, unless it fails.
configure_tree() {
  local folder=$1 output
  shift
  output=$(cmake -S "$(dirname "${BASH_SOURCE[0]}")/.." -B "$folder" -G Ninja "$@" 2>&1) && return 0
  printf '%s\n' "$output" >&2
  return 1
}

# The development tree's flags (scripts/test, scripts/demo, the package):
# optimised as shipped, with line tables for backtraces; full debug
# information would cost a third more compile time. A tree of your own with
# -g serves a debugger.
dev_tree_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

# build_targets <folder> <what, for the person> [targets...]: all targets
# when none is named.
build_targets() {
  local folder=$1 what=$2 note=""
  shift 2
  [[ -f "$folder/.ninja_log" ]] || note=" (the first build takes a few minutes)"
  echo "Building $what in $folder$note"
  local targets=()
  [[ $# -eq 0 ]] || targets=(--target "$@")
  cmake --build "$folder" -j "$(nproc)" "${targets[@]}"
}
