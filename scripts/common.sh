# Shared by scripts/run and scripts/test: configure and build one tree.
# qh_build DIR [cmake args...]
qh_jobs() {
  local n
  n=$(nproc 2>/dev/null || echo 2)
  echo "$n"
}

qh_build() {
  local dir=$1
  shift
  local werror=OFF
  if [ -n "${CI:-}" ]; then werror=ON; fi
  cmake -S . -B "$dir" -G Ninja -DQH_WERROR="$werror" "$@" >/dev/null
  cmake --build "$dir" -j "$(qh_jobs)"
}
