#!/usr/bin/env bash
# scripts/fetch-source against local file: repositories laid out as Debian's:
# a security suite that lists revisions whose files are not served (as a
# mirror may), a binary package of the same name "installed" (a dpkg status
# file of the test's own, through APT_CONFIG), and a newer upstream version in
# another suite that must never be taken. Each case checks the revision taken,
# the source unpacked, and the warning of what an older revision lacks.
set -euo pipefail
fetch=$(cd "$(dirname "$0")/.." && pwd)/scripts/fetch-source
t=$(mktemp -d "${TMPDIR:-/tmp}/fetch-source-test.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$t"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The changelog of every revision, newest first, as the installed package has it.
entry() {  # VERSION SUITE CHANGE
  printf 'demo (%s) %s; urgency=medium\n\n  * %s\n\n' "$1" "$2" "$3"
  printf ' -- A Maintainer <a@example.invalid>  Mon, 05 Oct 2026 10:00:00 +0000\n\n'
}
{
  entry 2.0-1 unstable "New upstream release, fixing CVE-2099-0009"
  entry 1.0-beta-1 experimental "Upstream's beta, whose version holds a hyphen"
  entry 1.0-1+deb12u4 bookworm "Fix a leak in the decoder"
  entry 1.0-1+deb12u3 bookworm "Fix a crash in the decoder (CVE-2099-0003)"
  entry 1.0-1+deb12u2 bookworm-security "GHSA-abcd-2345-wxyz: fix a large stack allocation (CVE-2099-0002)"
  entry 1.0-1+deb12u1 bookworm-security "Fix CVE-2099-0001: out-of-bounds write"
  entry 1.0-1 unstable "Initial release"
} >"$t/changelog.full"

# A source package demo of each revision; debian/VERSION holds its revision.
make_source() {  # VERSION
  local version=$1 upstream=${1%-*} dir
  dir=$t/make/demo-$upstream
  rm -rf "$dir"
  mkdir -p "$dir/debian/source"
  [ -f "$t/make/demo_$upstream.orig.tar.gz" ] ||
    tar -C "$t/make" -czf "$t/make/demo_$upstream.orig.tar.gz" --files-from=/dev/null
  echo "$version" >"$dir/debian/VERSION"
  echo "3.0 (quilt)" >"$dir/debian/source/format"
  cat >"$dir/debian/control" <<EOF
Source: demo
Maintainer: A Maintainer <a@example.invalid>

Package: demo
Architecture: all
Description: demo
EOF
  awk -v v="($version)" '/^[^ ]/ { on = on || ($2 == v) } on' "$t/changelog.full" >"$dir/debian/changelog"
  (cd "$t/make" && dpkg-source -q -b "demo-$upstream" >/dev/null 2>&1)
}
# A repository ROOT with the suite SUITE listing the given revisions.
make_suite() {  # ROOT SUITE VERSION...
  local root=$1 suite=$2 version
  shift 2
  mkdir -p "$root/pool/$suite" "$root/dists/$suite/main/source"
  for version in "$@"; do
    [ -f "$t/make/demo_$version.dsc" ] || make_source "$version"
    cp "$t/make/demo_$version.dsc" "$t/make/demo_$version.debian.tar."* "$root/pool/$suite/"
    cp "$t/make/demo_${version%-*}.orig.tar.gz" "$root/pool/$suite/"
  done
  (cd "$root" && dpkg-scansources "pool/$suite" 2>/dev/null) >"$root/dists/$suite/main/source/Sources"
  local index=$root/dists/$suite/main/source/Sources
  {
    printf 'Suite: %s\nCodename: %s\nComponents: main\nArchitectures: source\nDate: %s\nSHA256:\n' \
      "$suite" "$suite" "$(date -Ru)"
    printf ' %s %s main/source/Sources\n' "$(sha256sum <"$index" | cut -c1-64)" "$(stat -c %s "$index")"
  } >"$root/dists/$suite/Release"
}
archive=$t/archive security=$t/security
make_suite "$archive" stable 1.0-1
make_suite "$archive" updates 1.0-1+deb12u2
make_suite "$archive" proposed 1.0-1+deb12u3
make_suite "$archive" testing 2.0-1
make_suite "$archive" point 1.0-1+deb12u1
make_suite "$archive" later 1.0-1+deb12u4
make_suite "$archive" beta 1.0-beta-1
make_suite "$security" security 1.0-1+deb12u1 1.0-1+deb12u2
# A suite whose index has no main component: apt reads it without complaint,
# and it yields no source index.
mkdir -p "$archive/dists/nomain"
printf 'Suite: nomain\nCodename: nomain\nComponents: contrib\nArchitectures: source\nDate: %s\nSHA256:\n' \
  "$(date -Ru)" >"$archive/dists/nomain/Release"
# Listed, but the mirror does not serve their files.
rm "$security"/pool/security/*.dsc "$security"/pool/security/*.debian.tar.*

# The binary package demo, built from demo 1.0-1+deb12u2, is installed: apt
# must not take the name to mean it.
cat >"$t/status" <<EOF
Package: demo
Status: install ok installed
Priority: optional
Section: misc
Installed-Size: 1
Maintainer: A Maintainer <a@example.invalid>
Architecture: all
Version: 1.0-1+deb12u2
Description: demo
EOF
echo "Dir::State::status \"$t/status\";" >"$t/apt.conf"
awk '/^[^ ]/ { on = on || ($2 == "(1.0-1+deb12u2)") } on' "$t/changelog.full" | gzip -9n >"$t/changelog.gz"

# Case: repositories, the revision expected, the lines the warning must hold
# ("" for no warning), the lines it must not hold. The revision asked for is
# $want, by default the one installed; $says, a line standard error must hold.
run_case() {  # NAME EXPECTED WARNS MUSTNOT REPOSITORY...
  local name=$1 expected=$2 warns=$3 mustnot=$4 work taken
  shift 4
  work=$t/work-$name
  mkdir -p "$work"
  if ! taken=$(APT_CONFIG=$t/apt.conf "$fetch" --unsigned --changelog "$t/changelog.gz" "$work" \
    "demo=${want:-1.0-1+deb12u2}" "$@" 2>"$work/stderr"); then
    cat "$work/stderr" "$work/log" >&2
    fail "$name: fetch-source failed"
    return
  fi
  [ "$taken" = "$expected" ] || fail "$name: took $taken, not $expected"
  [ "$(cat "$work/src/demo/debian/VERSION" 2>/dev/null)" = "$expected" ] ||
    fail "$name: the unpacked source is not $expected"
  [ -z "${says:-}" ] || grep -qF -- "$says" "$work/stderr" || fail "$name: standard error does not say: $says"
  if [ -z "$warns" ]; then
    [ ! -e "$work/lacking-demo" ] || fail "$name: a warning, though nothing is lacking"
    ! grep -q WARNING "$work/stderr" || fail "$name: a warning on standard error"
    return
  fi
  local line
  while IFS= read -r line; do
    grep -qF -- "$line" "$work/lacking-demo" || fail "$name: the warning does not say: $line"
    grep -qF -- "$line" "$work/stderr" || fail "$name: standard error does not say: $line"
  done <<<"$warns"
  while IFS= read -r line; do
    [ -z "$line" ] || ! grep -qF -- "$line" "$work/lacking-demo" || fail "$name: the warning says: $line"
  done <<<"$mustnot"
}

# The wanted revision's files are missing from the security suite but served
# by the updates suite.
run_case same-revision-elsewhere 1.0-1+deb12u2 "" "" \
  "file:$security:security" "file:$archive:stable" "file:$archive:updates" "file:$archive:testing"
# Not served anywhere; two newer revisions of the same upstream version are:
# the closer one.
run_case newer-revision 1.0-1+deb12u3 "" "" \
  "file:$security:security" "file:$archive:stable" "file:$archive:later" "file:$archive:proposed" \
  "file:$archive:testing"
# Only the first revision is served (and another upstream version, a
# repository that does not answer, and a suite without sources): that
# revision, and what it lacks.
says="no source index from file:$archive nomain; passed over" run_case older-revision 1.0-1 \
  "demo 1.0-1 instead of 1.0-1+deb12u2, which the Linux build links:
the archive does not serve the sources of 1.0-1+deb12u2 or of a newer revision of 1.0.
It lacks these fixes (CVE-2099-0001 CVE-2099-0002 GHSA-abcd-2345-wxyz):
  demo (1.0-1+deb12u2) bookworm-security; urgency=medium
    * GHSA-abcd-2345-wxyz: fix a large stack allocation (CVE-2099-0002)
  demo (1.0-1+deb12u1) bookworm-security; urgency=medium
    * Fix CVE-2099-0001: out-of-bounds write" \
  "Initial release
A Maintainer" \
  "file:$security:security" "file:$archive:stable" "file:$archive:testing" "file:$t/none:stable" \
  "file:$archive:nomain"

# Two older revisions served: the newer of them, which lacks less.
run_case newest-older-revision 1.0-1+deb12u1 \
  "demo 1.0-1+deb12u1 instead of 1.0-1+deb12u2, which the Linux build links:
It lacks these fixes (CVE-2099-0002 GHSA-abcd-2345-wxyz):" \
  "CVE-2099-0001" \
  "file:$security:security" "file:$archive:stable" "file:$archive:point"
# An upstream version that holds a hyphen itself: the revision is what follows
# the last one.
want=1.0-beta-1 run_case hyphen-in-upstream 1.0-beta-1 "" "" \
  "file:$archive:stable" "file:$archive:beta" "file:$archive:testing"

if ((failures)); then
  echo "fetch-source: $failures failures" >&2
  exit 1
fi
echo "fetch-source: all cases passed"
