#!/usr/bin/env bash
# Whole-process timings of indexing a tree and of looking a token up in the
# index, side by side with the tools people use for the same jobs today, over
# a tree that nobody here wrote.
#
#   bench/index.sh [CORPUS_DIR]
#
# CORPUS_DIR (default /usr/include) is copied without links into a temporary
# directory, which every output goes to and which is removed at the end.
# Environment: RUNS (timed runs per tool, at least 5; default 5),
# RARE_TOKEN and COMMON_TOKEN (the tokens looked up; chosen from the index
# when unset), BUILD_DIR (default build-bench in the source tree),
# TIME_BIN (default /usr/bin/time; empty to use the getrusage wrapper).
set -u
set -o pipefail

die() { echo "index.sh: $*" >&2; exit 1; }

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd) || die "can't find the source tree"
corpus_source=${1:-/usr/include}
runs=${RUNS:-5}
build_dir=${BUILD_DIR:-$source_dir/build-bench}
time_bin=${TIME_BIN-/usr/bin/time}

[[ $# -le 1 ]] || die "usage: bench/index.sh [CORPUS_DIR]"
[[ -d $corpus_source ]] || die "\`$corpus_source' is not a directory"
if ! [[ $runs =~ ^[0-9]+$ ]] || (( runs < 5 )); then die "RUNS must be a number, at least 5"; fi
unset OZPATH

# ---- clock -----------------------------------------------------------------
# Microseconds. EPOCHREALTIME costs no process; its decimal point follows the
# locale, so every non-digit is dropped (it always has six decimals).
if [[ -n ${EPOCHREALTIME-} ]]; then
  now_us() { local t=$EPOCHREALTIME; echo "${t//[^0-9]/}"; }
else
  now_us() { local t; t=$(date +%s%N); echo "${t%???}"; }
fi

# ---- build -----------------------------------------------------------------
echo "== build"
build_log=$(mktemp) || die "can't create a temporary file"
if ! { cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
         -DOZKIT_TESTS=OFF &&
       cmake --build "$build_dir" -j"$(nproc 2>/dev/null || echo 4)"; } >"$build_log" 2>&1; then
  cat "$build_log" >&2
  rm -f "$build_log"
  die "the release build failed"
fi
rm -f "$build_log"
bin=$build_dir/bin
for p in ozindex ozwhere ozfiles; do
  [[ -x $bin/$p ]] || die "no $bin/$p after the build"
done
echo "release build in $build_dir ($("$bin/ozindex" --version))"
echo "default map: $build_dir/share/oz-lang.map (copied from share/oz-lang.map)"

# ---- corpus ----------------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/ozbench.XXXXXX") || die "can't create a temporary directory"
cleanup() { cd / && rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

corpus=$work/corpus
out=$work/out
mkdir -p "$corpus" "$out/cscope" || die "can't make directories in $work"
echo
echo "== corpus"
# Links are followed so that the copy holds only files and directories;
# whatever cannot be read (dangling links, loops, sockets) is left out.
cp_errors=0
if ! cp -rL "$corpus_source/." "$corpus/" 2>"$work/cp.err"; then
  cp_errors=$(wc -l <"$work/cp.err")
fi
tree_files=$(find "$corpus" -type f | wc -l)
tree_bytes=$(find "$corpus" -type f -printf '%s\n' | awk '{s += $1} END {printf "%d", s}')
(( tree_files > 0 )) || die "the corpus copied from \`$corpus_source' holds no files"
mib() { awk -v b="$1" 'BEGIN {printf "%.1f MiB", b / 1048576}'; }
echo "copy of $corpus_source without links: $tree_files files, $tree_bytes bytes ($(mib "$tree_bytes"))"
(( cp_errors == 0 )) || echo "left out: $cp_errors entries that could not be copied"
echo "machine: $(nproc 2>/dev/null || echo '?') cores; $(uname -sr)"

cd "$corpus" || die "can't enter $corpus"

# ---- peers -----------------------------------------------------------------
have() { command -v "$1" >/dev/null 2>&1; }
missing=()
have ctags || missing+=(ctags)
have cscope || missing+=(cscope)
have rg || missing+=("rg (ripgrep)")
have grep || missing+=(grep)
echo
echo "== peers"
have ctags && echo "ctags:  $(ctags --version 2>/dev/null | head -n 1)"
have cscope && echo "cscope: $(cscope -V 2>&1 | head -n 1)"
have rg && echo "rg:     $(rg --version 2>/dev/null | head -n 1)"
have grep && echo "grep:   $(grep --version 2>/dev/null | head -n 1)"
(( ${#missing[@]} == 0 )) || echo "missing, left out: ${missing[*]}"

# ---- the commands ----------------------------------------------------------
# Each is run from the corpus's top; every output goes under $out. The
# lookups' output goes to a file, not to /dev/null, which grep would treat
# as -q and stop at the first match.
db=$out/OZ
run_ozindex() { "$bin/ozindex" -o "$db"; }
prep_ozindex() { rm -f "$db"; }
run_ctags() { ctags -R -f "$out/tags" .; }
prep_ctags() { rm -f "$out/tags"; }
# cscope reuses an existing cross-reference; each run starts without one.
run_cscope() { cscope -b -q -R -f "$out/cscope/cscope.out"; }
prep_cscope() { rm -f "$out"/cscope/*; }

# run_one NAME: runs NAME's command once (after its prep, if any, untimed)
# and leaves its time in $elapsed_us, its status in $status; its standard
# output and error go to $out/NAME.stdout and .stderr.
run_one() {
  local name=$1 cmd=$2
  if declare -F "prep_$name" >/dev/null; then "prep_$name"; fi
  local t0 t1
  t0=$(now_us)
  eval "$cmd" >"$out/$name.stdout" 2>"$out/$name.stderr"
  status=$?
  t1=$(now_us)
  elapsed_us=$(( t1 - t0 ))
}

declare -A cmd_of ok_status_of times_of label_of
# add NAME LABEL OK_STATUSES COMMAND
add() { label_of[$1]=$2; ok_status_of[$1]=$3; cmd_of[$1]=$4; times_of[$1]=; }

# A status outside the expected ones, or anything on standard error from one
# of ours, is reported where it happens.
check_run() {
  local name=$1 what=$2
  if [[ " ${ok_status_of[$name]} " != *" $status "* ]]; then
    echo "WARNING: ${label_of[$name]} ($what) exited with status $status"
    sed -n '1,5s/^/  stderr: /p' "$out/$name.stderr"
  elif [[ $name == oz* && -s $out/$name.stderr ]]; then
    echo "WARNING: ${label_of[$name]} ($what) wrote to standard error:"
    sed -n '1,5s/^/  stderr: /p' "$out/$name.stderr"
  fi
}

# run_rounds NAME...: one untimed warm-up each, then $runs rounds of
# NAME1 NAME2 ... in turn.
run_rounds() {
  local name round
  for name in "$@"; do
    run_one "$name" "${cmd_of[$name]}"
    check_run "$name" "warm-up"
    cp "$out/$name.stdout" "$out/$name.first"
  done
  for (( round = 1; round <= runs; round++ )); do
    for name in "$@"; do
      run_one "$name" "${cmd_of[$name]}"
      check_run "$name" "run $round"
      times_of[$name]+="$elapsed_us "
    done
  done
}

# stats NAME: "min median max" in microseconds.
stats() {
  tr ' ' '\n' <<<"${times_of[$1]}" | awk 'NF' | sort -n |
    awk '{v[NR] = $1}
         END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%d %d %d\n", v[1], m, v[NR]}'
}
median_of() { local s; s=$(stats "$1"); s=${s#* }; echo "${s%% *}"; }

ms() { awk -v u="$1" 'BEGIN {printf (u < 100000 ? "%.2f" : "%.1f"), u / 1000}'; }

# row NAME [OURS]: min/median/max in ms, and the ratio to OURS's median.
row() {
  local name=$1 ours=${2:-} s min med max ratio=
  s=$(stats "$name")
  read -r min med max <<<"$s"
  if [[ -n $ours ]]; then
    ratio=$(awk -v p="$med" -v o="$(median_of "$ours")" \
              'BEGIN {printf "%.1fx", (o > 0 ? p / o : 0)}')
  fi
  printf "  %-${label_width}s %10s %10s %10s %10s\n" "${label_of[$name]}" \
    "$(ms "$min")" "$(ms "$med")" "$(ms "$max")" "$ratio"
}
header() {
  local name
  label_width=20
  for name in "$@"; do
    (( ${#label_of[$name]} > label_width )) && label_width=${#label_of[$name]}
  done
  printf "  %-${label_width}s %10s %10s %10s %10s\n" "" "min ms" "median ms" "max ms" "peer/ours"
}
ratio_of() {
  awk -v p="$(median_of "$1")" -v o="$(median_of "$2")" 'BEGIN {printf "%.1f", (o > 0 ? p / o : 0)}'
}
at_least() { awk -v a="$1" -v b="$2" 'BEGIN {exit !(a >= b)}'; }

# ---- indexing --------------------------------------------------------------
echo
echo "== indexing the corpus ($runs timed runs each, interleaved, after one warm-up)"
add ozindex "ozindex -o OZ" "0" run_ozindex
index_names=(ozindex)
if have ctags; then add ctags "ctags -R -f tags" "0" run_ctags; index_names+=(ctags); fi
if have cscope; then add cscope "cscope -b -q -R" "0" run_cscope; index_names+=(cscope); fi
run_rounds "${index_names[@]}"
[[ -s $db ]] || die "ozindex wrote no database; its last error output: $(head -n 3 "$out/ozindex.stderr")"
header "${index_names[@]}"
row ozindex
for name in "${index_names[@]:1}"; do row "$name" ozindex; done

# ---- tokens ----------------------------------------------------------------
"$bin/ozwhere" -f "$db" -t '*' >"$work/all-tokens" 2>"$work/all-tokens.err"
st=$?
if (( st != 0 )) || [[ -s $work/all-tokens.err ]]; then
  echo "WARNING: ozwhere -t '*' exited with status $st"
  sed -n '1,5s/^/  stderr: /p' "$work/all-tokens.err"
fi
token_count=$(wc -l <"$work/all-tokens")
"$bin/ozfiles" -f "$db" -S newline >"$work/members" 2>"$work/members.err"
member_count=$(awk 'NF' "$work/members" | wc -l)
member_bytes=$(awk 'NF' "$work/members" | tr '\n' '\0' | xargs -0 -r stat -c %s -- 2>/dev/null |
                 awk '{s += $1} END {printf "%d", s}')

# Words as rg -w and grep -w see them, so that all three look for the same.
word_re='^[A-Za-z_][A-Za-z0-9_]*$'
if [[ -z ${RARE_TOKEN-} ]]; then
  # The middle one of the words of 8 to 20 bytes held by 1 to 10 files: not
  # the first in byte order, which tends to be an odd one.
  RARE_TOKEN=$(awk -F'\t' -v re="$word_re" \
                 '$2 >= 1 && $2 <= 10 && length($1) >= 8 && length($1) <= 20 && $1 ~ re {w[++n] = $1}
                  END {if (n) print w[int((n + 1) / 2)]}' "$work/all-tokens")
fi
if [[ -z ${COMMON_TOKEN-} ]]; then
  if awk -F'\t' '$1 == "uint32_t" {f = 1} END {exit !f}' "$work/all-tokens"; then
    COMMON_TOKEN=uint32_t
  else
    COMMON_TOKEN=$(awk -F'\t' -v re="$word_re" '$1 ~ re && $2 > best {best = $2; w = $1}
                                              END {print w}' "$work/all-tokens")
  fi
fi
[[ -n $RARE_TOKEN && -n $COMMON_TOKEN ]] || die "found no token to look up in the index"
files_holding() { awk -F'\t' -v t="$1" '$1 == t {print $2; f = 1} END {if (!f) print 0}' "$work/all-tokens"; }

# ---- lookups ---------------------------------------------------------------
echo
echo "== looking a token up ($runs timed runs each, interleaved, after one warm-up)"
echo "rare token:   $RARE_TOKEN (files holding it, says ozwhere -t: $(files_holding "$RARE_TOKEN"))"
echo "common token: $COMMON_TOKEN (files holding it, says ozwhere -t: $(files_holding "$COMMON_TOKEN"))"
# What starting any process costs here, for scale.
add baseline "true (process start)" "0" "\"\$true_bin\""
true_bin=/bin/true
[[ -x $true_bin ]] || true_bin=/usr/bin/true
lookup_names=(baseline)
for kind in rare common; do
  if [[ $kind == rare ]]; then token=$RARE_TOKEN; else token=$COMMON_TOKEN; fi
  q=$(printf '%q' "$token")
  add "oz_$kind" "ozwhere $token" "0 1" "\"\$bin/ozwhere\" -f \"\$db\" -- $q"
  lookup_names+=("oz_$kind")
  if have rg; then add "rg_$kind" "rg -lw $token" "0 1" "rg -lw -- $q ."; lookup_names+=("rg_$kind"); fi
  if have grep; then
    add "grep_$kind" "grep -rlw $token" "0 1" "LC_ALL=C grep -rlw -- $q ."
    lookup_names+=("grep_$kind")
  fi
done
run_rounds "${lookup_names[@]}"
header "${lookup_names[@]}"
row baseline
for kind in rare common; do
  row "oz_$kind"
  for peer in rg grep; do
    [[ -n ${label_of[${peer}_$kind]-} ]] && row "${peer}_$kind" "oz_$kind"
  done
done

# Files each tool reported (from the warm-up runs), with the "./" of the
# peers dropped so that the lists compare.
echo
echo "files reported:"
differ=0
awk 'NF' "$work/members" | sort >"$work/members.sorted"
for kind in rare common; do
  sed 's|^\./||' "$out/oz_$kind.first" | sort >"$work/oz_$kind.list"
  echo "  ${label_of[oz_$kind]}: $(wc -l <"$work/oz_$kind.list") files"
  for peer in rg grep; do
    [[ -n ${label_of[${peer}_$kind]-} ]] || continue
    sed 's|^\./||' "$out/${peer}_$kind.first" | sort >"$work/${peer}_$kind.list"
    n=$(wc -l <"$work/${peer}_$kind.list")
    comm -13 "$work/oz_$kind.list" "$work/${peer}_$kind.list" >"$work/only_peer"
    comm -23 "$work/oz_$kind.list" "$work/${peer}_$kind.list" >"$work/only_oz"
    only_peer=$(wc -l <"$work/only_peer")
    only_oz=$(wc -l <"$work/only_oz")
    not_members=$(comm -23 "$work/only_peer" "$work/members.sorted" | wc -l)
    printf '    %-10s %d files: %d that ozwhere does not list (%d of them not members), %d listed by ozwhere only\n' \
      "$peer:" "$n" "$only_peer" "$not_members" "$only_oz"
    (( only_peer == 0 )) || differ=1
    head -n 3 "$work/only_oz" | sed "s/^/    WARNING: ozwhere lists a file that $peer does not: /"
  done
done
if (( differ )); then
  echo "note: rg and grep match the word anywhere, comments and strings included, and in"
  echo "      every file; ozwhere knows the tokens that the scanners return, of the members"
  echo "      only (the files that the default map gives a language)."
fi

# ---- sizes -----------------------------------------------------------------
size_of() { stat -c %s -- "$1" 2>/dev/null || echo 0; }
db_bytes=$(size_of "$db")
echo
echo "== sizes"
printf '  %-34s %12s  %s\n' "tree (all files)" "$tree_bytes" "$(mib "$tree_bytes"), $tree_files files"
printf '  %-34s %12s  %s\n' "members of the database" "$member_bytes" \
  "$(mib "$member_bytes"), $member_count files, $token_count distinct tokens"
printf '  %-34s %12s  %s\n' "OZ database" "$db_bytes" \
  "$(mib "$db_bytes"), $(awk -v d="$db_bytes" -v t="$tree_bytes" 'BEGIN {printf "%.1f%%", 100 * d / t}') of the tree"
if have ctags; then
  b=$(size_of "$out/tags")
  printf '  %-34s %12s  %s\n' "ctags: tags" "$b" "$(mib "$b")"
fi
if have cscope; then
  # Named after -f: cscope.out, and for -q its .in and .po files.
  b=0
  for f in "$out"/cscope/*; do [[ -f $f ]] && b=$(( b + $(size_of "$f") )); done
  printf '  %-34s %12s  %s\n' "cscope: cscope.out + .in + .po" "$b" "$(mib "$b")"
fi

# ---- peak memory -----------------------------------------------------------
# measure COMMAND...: one run; prints "peak_KiB user_s sys_s wall_s".
peak_wrapper=
build_wrapper() {
  if [[ -z $peak_wrapper ]]; then
    peak_wrapper=none
    local cc
    for cc in "${CC:-cc}" c++ gcc clang; do
      have "$cc" || continue
      printf '%s\n' '#include <stdio.h>' '#include <sys/resource.h>' \
        '#include <sys/wait.h>' '#include <unistd.h>' \
        'int main(int argc, char **argv) {' \
        '  (void)argc; pid_t p = fork(); if (p < 0) return 1;' \
        '  if (p == 0) { execvp(argv[1], argv + 1); _exit(127); }' \
        '  int s; waitpid(p, &s, 0); struct rusage u;' \
        '  getrusage(RUSAGE_CHILDREN, &u);' \
        '  fprintf(stderr, "%ld %ld.%02ld %ld.%02ld\n", u.ru_maxrss,' \
        '          (long)u.ru_utime.tv_sec, (long)u.ru_utime.tv_usec / 10000,' \
        '          (long)u.ru_stime.tv_sec, (long)u.ru_stime.tv_usec / 10000);' \
        '  return 0; }' >"$work/peak.c"
      if "$cc" -x c -O -o "$work/peak-wrapper" "$work/peak.c" 2>/dev/null ||
         "$cc" -x c++ -O -o "$work/peak-wrapper" "$work/peak.c" 2>/dev/null; then
        peak_wrapper=$work/peak-wrapper
        break
      fi
    done
  fi
}
measure() {
  local t0 t1 line
  t0=$(now_us)
  if [[ -n $time_bin && -x $time_bin ]]; then
    "$time_bin" -f '%M %U %S' -o "$work/peak" "$@" >/dev/null 2>&1
    line=$(tail -n 1 "$work/peak")
  else
    if [[ $peak_wrapper == none ]]; then
      line="? ? ?"
    else
      line=$("$peak_wrapper" "$@" 2>&1 >/dev/null | tail -n 1)
    fi
  fi
  t1=$(now_us)
  echo "$line $(awk -v u=$(( t1 - t0 )) 'BEGIN {printf "%.2f", u / 1e6}')"
}
# mem_row LABEL COMMAND...
mem_row() {
  local label=$1 user sys wall
  shift
  read -r kib user sys wall <<<"$(measure "$@")"
  printf '  %-20s %10s KiB   cpu %6ss user + %5ss sys, %6ss wall\n' "$label" "$kib" "$user" "$sys" "$wall"
}
echo
if [[ -n $time_bin && -x $time_bin ]]; then
  echo "== peak memory (maximum resident set, $time_bin, one run each)"
else
  echo "== peak memory (maximum resident set, getrusage, one run each)"
fi
[[ -n $time_bin && -x $time_bin ]] || build_wrapper
prep_ozindex; mem_row "ozindex" "$bin/ozindex" -o "$db"
echo "$kib" | awk -v t="$member_bytes" '$1 + 0 > 0 && t > 0 {
  printf "  %-20s (the peak is %.1f%% of the members'"'"' bytes)\n", "", 100 * $1 * 1024 / t}'
if have ctags; then prep_ctags; mem_row "ctags -R" ctags -R -f "$out/tags" .; fi
if have cscope; then prep_cscope; mem_row "cscope -b -q -R" cscope -b -q -R -f "$out/cscope/cscope.out"; fi

# ---- targets ---------------------------------------------------------------
verdict() { if "$@"; then echo "holds"; else echo "does not hold"; fi; }
echo
echo "== targets"
if have rg; then
  for kind in rare common; do
    r=$(ratio_of "rg_$kind" "oz_$kind")
    echo "  ozwhere >= 10x faster than rg -lw ($kind token): ${r}x, $(verdict at_least "$r" 10)"
  done
else
  echo "  ozwhere >= 10x faster than rg -lw: not measured, rg is missing"
fi
third=$(awk -v d="$db_bytes" -v t="$tree_bytes" 'BEGIN {printf "%.3f", d / t}')
echo "  database <= a third of the tree: $third of it, $(verdict at_least 0.3333333 "$third")"
if have ctags; then
  r=$(ratio_of ctags ozindex)
  echo "  ozindex >= 10x faster than ctags -R: ${r}x, $(verdict at_least "$r" 10)"
  echo "    (a target for scanning on all cores; ozindex scans on one core today)"
else
  echo "  ozindex >= 10x faster than ctags -R: not measured, ctags is missing"
fi
