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

# configure_dev_tree <folder>: the tree that scripts/test, scripts/demo and
# scripts/windows-test share, with the development overrides; the same flags
# everywhere, or each would rebuild it for the others.
configure_dev_tree() {
  configure_tree "$1" "${dev_tree_flags[@]}" -DLUMENRIFT_DEV_OVERRIDES=ON
}

# first_build_note <folder>: what to add to the line that announces a build.
first_build_note() {
  [[ -f "$1/.ninja_log" ]] || echo " (the first build takes a few minutes)"
}

# build_targets <folder> <what, for the person> [targets...]: all targets
# when none is named.
build_targets() {
  local folder=$1 what=$2
  shift 2
  echo "Building $what in $folder$(first_build_note "$folder")"
  local targets=()
  [[ $# -eq 0 ]] || targets=(--target "$@")
  cmake --build "$folder" -j "$(nproc)" "${targets[@]}"
}
