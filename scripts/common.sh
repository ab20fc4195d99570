# Shared by scripts/run and scripts/test: configure and build one tree.
# The job count: every core, or QH_JOBS when set (a machine shared with other work).
qh_jobs() {
  local n
  n=${QH_JOBS:-$(nproc 2>/dev/null || echo 2)}
  echo "$n"
}

# qh_stage NAME COMMAND...: runs one stage and prints how long it took; the
# times are kept for qh_stage_summary.
# With each time goes the processor time the stage's processes used (user and
# system, whole seconds), which depends far less on what else the machine runs.
QH_STAGE_TIMES=()
qh_stage() {
  local name=$1 start=$SECONDS cpu0 cpu
  shift
  echo "== $name"
  qh_cpu_seconds
  cpu0=$QH_CPU
  "$@"
  qh_cpu_seconds
  cpu=$(( QH_CPU - cpu0 ))
  echo "== $name took $(( SECONDS - start )) s (processor time $cpu s; load $(cut -d' ' -f1-3 /proc/loadavg))"
  QH_STAGE_TIMES+=("$(printf '%6d s %8d s cpu  %s' $(( SECONDS - start )) "$cpu" "$name")")
}

# QH_CPU: the processor time used so far by this shell's finished children, in
# seconds (read in this shell: a subshell would count only its own children).
qh_cpu_seconds() {
  local f=${TMPDIR:-/tmp}/qh-times.$$
  times >"$f"
  QH_CPU=$(awk 'NR == 2 {
    t = 0
    for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
    printf "%d\n", t }' "$f")
  rm -f "$f"
}

qh_stage_summary() {
  echo "== stage times (on $(qh_jobs) cores; load now: $(cut -d' ' -f1-3 /proc/loadavg))"
  printf '%s\n' "${QH_STAGE_TIMES[@]}"
}

# The compiler cache's counters: "hits misses size_kib files".
qh_ccache_counts() {
  command -v ccache >/dev/null || return 0
  ccache --print-stats 2>/dev/null | awk '
    $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hit += $2 }
    $1 == "cache_miss" { miss = $2 }
    $1 == "cache_size_kibibyte" { kib = $2 }
    $1 == "files_in_cache" { files = $2 }
    END { print hit + 0, miss + 0, kib + 0, files + 0 }'
}

# qh_ccache_report BEFORE: what a build took from the compiler cache, so that a
# slow build says whether the cache was cold.
qh_ccache_report() {
  local before=$1 after
  after=$(qh_ccache_counts)
  [ -n "$before" ] && [ -n "$after" ] || return 0
  read -r h0 m0 k0 f0 <<<"$before"
  read -r h1 m1 _ _ <<<"$after"
  echo "== compiler cache: $(( h1 - h0 )) hits, $(( m1 - m0 )) misses" \
       "(it held $(( k0 / 1024 )) MiB in $f0 files before)"
}

# ccache shares results between clones of the tree: paths are taken relative to it.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR=1

# qh_compiler_env COMMAND...: runs a build with glibc's malloc asking for
# transparent huge pages (where the kernel gives them on request). A compiler
# faults in gigabytes of fresh heap per translation unit in the sanitizer trees:
# with huge pages it takes a fifth fewer faults and about 5 % less processor
# time. The output is the same.
qh_compiler_env() {
  GLIBC_TUNABLES=${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1 "$@"
}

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
  # A narrowed test set (QH_TEST_LABELS) holds only for the call that asks for it.
  cmake -S . -B "$dir" -G Ninja -DQH_WERROR="$werror" -DQH_TEST_LABELS= "${args[@]}" >/dev/null
  local before
  before=$(qh_ccache_counts)
  if [ ${#targets[@]} -gt 0 ]; then
    qh_compiler_env cmake --build "$dir" -j "$(qh_jobs)" --target "${targets[@]}"
  else
    qh_compiler_env cmake --build "$dir" -j "$(qh_jobs)"
  fi
  qh_ccache_report "$before"
}
