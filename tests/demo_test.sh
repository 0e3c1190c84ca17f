#!/usr/bin/env bash
# scripts/demo with its two answers piped in: a run that lists the sample
# catalogue ends with status 0 and names the listing file it wrote; a run that
# fails ends with the program's own status (2 for a start page that is not a
# number), so that a caller can tell.
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

out=$(printf 'java\n\n' | "$repo/scripts/demo" 2>&1)
status=$?
[ "$status" = 0 ] || fail "a run of the sample catalogue ended with status $status: $out"
grep -qx "The listing file: $repo/build-demo/run/ebook.bat" <<<"$out" ||
  fail "the demo does not name the listing file: $out"
head -n1 "$repo/build-demo/run/ebook.bat" | grep -qx '第1页......' ||
  fail "build-demo/run/ebook.bat does not start with page 1"

out=$(printf 'java\nx\n' | "$repo/scripts/demo" 2>&1)
status=$?
[ "$status" = 2 ] || fail "a run with the start page x ended with status $status, not 2: $out"

exit $((failures > 0))
