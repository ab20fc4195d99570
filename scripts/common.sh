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
# A stage that fails ends the script (set -e); qh_exit_report then names it.
QH_STAGE_TIMES=()
QH_STAGE_NOW=
qh_stage() {
  local name=$1 start=$SECONDS cpu0 cpu
  shift
  echo "== $name"
  trap qh_exit_report EXIT
  QH_STAGE_NOW=$name
  qh_cpu_seconds
  cpu0=$QH_CPU
  "$@"
  QH_STAGE_NOW=
  qh_cpu_seconds
  cpu=$(( QH_CPU - cpu0 ))
  echo "== $name took $(( SECONDS - start )) s (processor time $cpu s; load $(cut -d' ' -f1-3 /proc/loadavg))"
  QH_STAGE_TIMES+=("$(printf '%6d s %8d s cpu  %s' $(( SECONDS - start )) "$cpu" "$name")")
}

# QH_CPU: the processor time used so far by this shell's finished children, in
# seconds (read in this shell: a subshell would count only its own children).
qh_cpu_seconds() {
  local f=${TMPDIR:-/tmp}/qh-times.$BASHPID
  times >"$f"
  QH_CPU=$(awk 'NR == 2 {
    t = 0
    for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
    printf "%d\n", t }' "$f")
  rm -f "$f"
}

# qh_stage_start NAME COMMAND...: starts a stage (a command or a function of this
# file) beside the stages that follow, at the lowest priority, so that it takes only
# the processor time they leave: a test stage that drives windows and services mostly
# waits. One at a time; qh_stage_join waits for it, then shows its output and time.
# It runs in a session of its own, not as a child of this shell, so that its
# processor time is not counted in the stages it runs beside (it reports its own),
# and it is stopped when this shell exits before joining it.
QH_BG_DIR=
qh_stage_start() {
  QH_BG_NAME=$1
  shift
  QH_BG_DIR=$(mktemp -d "${TMPDIR:-/tmp}/qh-stage.XXXXXX")
  QH_BG_START=$SECONDS
  echo "== $QH_BG_NAME: started beside the next stages, at low priority (its output follows when it ends)"
  trap qh_exit_report EXIT
  ( setsid nice -n 19 bash scripts/common.sh --background "$QH_BG_DIR" "$@" </dev/null >"$QH_BG_DIR/log" 2>&1 & )
}

qh_stage_join() {
  local waited=$SECONDS rc cpu pid
  while [ ! -f "$QH_BG_DIR/done" ]; do
    # A stage killed from outside (the kernel's out-of-memory killer, say) writes
    # no record: its end fails the run instead of a wait without end.
    pid=$(cat "$QH_BG_DIR/pid" 2>/dev/null || true)
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && [ ! -f "$QH_BG_DIR/done" ]; then
      echo "137 0" >"$QH_BG_DIR/done"
      echo "== $QH_BG_NAME ended without reporting its end (killed?)"
      break
    fi
    sleep 1
  done
  read -r rc cpu <"$QH_BG_DIR/done"
  cat "$QH_BG_DIR/log"
  rm -rf "$QH_BG_DIR"
  QH_BG_DIR=
  echo "== $QH_BG_NAME took $(( SECONDS - QH_BG_START )) s, $(( SECONDS - waited )) s of it after the stages beside it" \
       "(processor time $cpu s; load $(cut -d' ' -f1-3 /proc/loadavg))"
  QH_STAGE_TIMES+=("$(printf '%6d s %8d s cpu  %s (beside the stages above; %d s alone)' \
    $(( SECONDS - QH_BG_START )) "$cpu" "$QH_BG_NAME" $(( SECONDS - waited )))")
  if [ "$rc" -ne 0 ]; then
    echo "== FAILED: stage '$QH_BG_NAME' (exit $rc)"
    exit "$rc"
  fi
}

# The EXIT trap of a script that runs stages: a failed run says which stage
# failed, and a stage still running beside it is stopped, saying so, with the
# end of its output.
qh_exit_report() {
  local rc=$?
  if [ "$rc" -ne 0 ] && [ -n "$QH_STAGE_NOW" ]; then
    echo "== FAILED: stage '$QH_STAGE_NOW' (exit $rc)"
  fi
  [ -n "$QH_BG_DIR" ] && [ -d "$QH_BG_DIR" ] || return 0
  local pid
  pid=$(cat "$QH_BG_DIR/pid" 2>/dev/null || true)
  if [ ! -f "$QH_BG_DIR/done" ]; then
    echo "== stopping '$QH_BG_NAME', which ran beside it; the end of its output:"
    tail -n 15 "$QH_BG_DIR/log" 2>/dev/null | sed 's/^/   /'
  fi
  [ -z "$pid" ] || kill -- "-$pid" 2>/dev/null || true
  rm -rf "$QH_BG_DIR"
}

qh_stage_summary() {
  echo "== stage times (on $(qh_jobs) cores; load now: $(cut -d' ' -f1-3 /proc/loadavg))"
  printf '%s\n' "${QH_STAGE_TIMES[@]}"
}

# qh_ctest DIR [ctest args...]: runs the tree's tests once. Only the tests that
# drive real windows on a private X display (label real-windows: a deadline of
# theirs can pass on a loaded machine for reasons not the product's) run once
# more when they fail; any other failure fails at once, and a real-window test
# that fails twice fails too.
qh_ctest() {
  local dir=$1 failed windows others
  shift
  if ctest --test-dir "$dir" "$@"; then return 0; fi
  failed=$(cut -d: -f2- "$dir/Testing/Temporary/LastTestsFailed.log" 2>/dev/null | sort || true)
  [ -n "$failed" ] || return 1
  windows=$(ctest --test-dir "$dir" -N -L real-windows | sed -n 's/^ *Test *#[0-9]*: //p' | sort)
  others=$(comm -23 <(echo "$failed") <(echo "$windows"))
  if [ -n "$others" ]; then
    echo "== failed (not run again: they drive no real window):"
    echo "$others" | sed 's/^/   /'
    return 1
  fi
  echo "== the real-window tests that failed run once more:"
  echo "$failed" | sed 's/^/   /'
  ctest --test-dir "$dir" "$@" --rerun-failed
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
  # Each step returns its failure itself: a stage started beside others runs with
  # its status tested (qh_stage_start), where `set -e` does not stop at a failure.
  cmake -S . -B "$dir" -G Ninja -DQH_WERROR="$werror" -DQH_TEST_LABELS= "${args[@]}" >/dev/null || return
  local before
  before=$(qh_ccache_counts)
  if [ ${#targets[@]} -gt 0 ]; then
    qh_compiler_env cmake --build "$dir" -j "$(qh_jobs)" --target "${targets[@]}" || return
  else
    qh_compiler_env cmake --build "$dir" -j "$(qh_jobs)" || return
  fi
  qh_ccache_report "$before"
}

# The body of a stage started by qh_stage_start: runs the command, then records its
# exit code and processor time for qh_stage_join.
if [ "${BASH_SOURCE[0]}" = "$0" ] && [ "${1:-}" = --background ]; then
  set -uo pipefail
  bg_dir=$2
  shift 2
  echo $$ >"$bg_dir/pid"
  # A session of its own is a scheduling group of its own where the kernel groups
  # sessions (autogroup): the group's priority is the one that counts against the
  # stages beside it.
  echo 19 >/proc/self/autogroup 2>/dev/null || true
  qh_cpu_seconds
  bg_cpu0=$QH_CPU
  bg_rc=0
  ( set -e; "$@" ) || bg_rc=$?
  qh_cpu_seconds
  echo "$bg_rc $(( QH_CPU - bg_cpu0 ))" >"$bg_dir/done.new"
  mv "$bg_dir/done.new" "$bg_dir/done"
  exit 0
fi
