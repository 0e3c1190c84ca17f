#!/bin/sh
# installer-hosts.sh COMMAND [ARG...]
#
# Runs COMMAND with the /etc/hosts that Debian's installer writes
# (installer-hosts here: localhost is 127.0.0.1 and ::1, and a lookup gives
# ::1 first) bound over the machine's own, in a mount namespace of its own:
# the machine's own view stays as it is. Where unshare cannot make the
# namespace (it needs root), says why and exits with status 77, which CTest
# counts as skipped.
hosts=$(cd "$(dirname "$0")" && pwd)/installer-hosts
if ! why=$(unshare -m true 2>&1); then
  echo "installer-hosts.sh: not run: unshare -m cannot make a mount namespace here (${why})"
  exit 77
fi
exec unshare -m sh -c 'mount --bind "$0" /etc/hosts && exec "$@"' "$hosts" "$@"
