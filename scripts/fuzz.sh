#!/usr/bin/env bash
# A long local run of one libFuzzer target (the clang build, see README):
#
#   scripts/fuzz.sh TARGET CORPUS [libFuzzer options...]
#
# e.g. scripts/fuzz.sh build-fuzz/store/recorded_store_fuzzer corpus/ -runs=1000000
#
# CORPUS is created when missing; with SEEDS_FROM naming the target's replay
# program (`<target>_replay` of a build with the tests) the target's seeds are
# written into it first.
#
# The store targets keep their store in /dev/shm. Run as root, the target gets
# a memory file system of its own there, with huge pages, in a mount namespace
# of its own (no other process sees it): the record files of 16 MiB are then
# eight pages each, and reserving, mapping and unmapping them on every input
# costs little. Otherwise the machine's /dev/shm is used as it is.
#
# libFuzzer's purge of the allocator each second is turned off: it hands the
# sanitizer's quarantine back to the system, and each input would then fault
# in fresh pages. Nothing the sanitizers check changes.
set -euo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: $0 TARGET CORPUS [libFuzzer options...]" >&2
  exit 2
fi
target=$(realpath "$1")
corpus=$2
shift 2

mkdir -p "$corpus"
if [[ -n "${SEEDS_FROM:-}" ]]; then
  "$SEEDS_FROM" --write-seeds "$corpus"
fi

run=("$target" -purge_allocator_interval=-1 "$@" "$corpus")
if [[ $(id -u) -eq 0 ]] && unshare -m true 2>/dev/null; then
  exec unshare -m --propagation private sh -c \
    'mount -t tmpfs -o huge=always,size=8g,mode=1777 sentry-fuzz /dev/shm && exec "$@"' sh "${run[@]}"
fi
exec "${run[@]}"
