#!/usr/bin/env bash
# Times the test command as CI runs it on a two-core machine: a fresh clone of
# this repository's HEAD, every build and test pinned to two cores (nproc then
# says 2, so the builds and ctest run with -j2), no compiler cache. Prints the
# time of each stage (packages, each build, each test step) and the total.
#
#   bash scripts/ci-time.sh [CORES]      CORES: taskset's list, default 0,1
#
# The full log stays in the clone's folder, named at the end.
set -euo pipefail
cores=${1:-0,1}
repo=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d /tmp/ci-time.XXXXXX)
git clone --quiet --no-hardlinks "$repo" "$work/sentry"
cd "$work/sentry"
echo "clone of $(git rev-parse --short HEAD) in $work/sentry, on cores $cores ($(taskset -c "$cores" nproc) of them)"

status=0
CCACHE_DISABLE=1 CI=true taskset -c "$cores" bash scripts/test.sh </dev/null >"$work/test.log" 2>&1 || status=$?

sed -n 's/^stage: \(.*\) \([0-9]*\) s$/\1|\2/p' "$work/test.log" |
  awk -F'|' '{ printf "  %-26s %5d s  (%d min %02d s)\n", $1, $2, $2 / 60, $2 % 60 }'
grep -E 'tests passed|tests failed' "$work/test.log" || true
echo "exit status $status; log: $work/test.log"
exit $status
