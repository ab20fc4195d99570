# Shared by scripts/run and scripts/test: configure and build one tree.
qh_jobs() {
  local n
  n=$(nproc 2>/dev/null || echo 2)
  echo "$n"
}

# qh_stage NAME COMMAND...: runs one stage and prints how long it took.
qh_stage() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  echo "== $name took $(( SECONDS - start )) s"
}

# ccache shares results between clones of the tree: paths are taken relative to it.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR=1

# qh_build DIR [cmake args...] [-- build targets...]
qh_build() {
  local dir=$1
  shift
  local args=() targets=()
  while [ $# -gt 0 ]; do
    if [ "$1" = "--" ]; then shift; targets=("$@"); break; fi
    args+=("$1"); shift
  done
  local werror=OFF
  if [ -n "${CI:-}" ]; then werror=ON; fi
  cmake -S . -B "$dir" -G Ninja -DQH_WERROR="$werror" "${args[@]}" >/dev/null
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$dir" -j "$(qh_jobs)" --target "${targets[@]}"
  else
    cmake --build "$dir" -j "$(qh_jobs)"
  fi
}
