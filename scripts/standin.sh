# The stand-in search service (tests/standin.py) for the scripts that run the
# program: the sample catalogue over HTTPS on this machine only, with a
# throwaway CA and server certificate. Sourced by scripts/demo and
# scripts/package-check, whose cleanup calls stopstandin:
#   . scripts/standin.sh
#   startstandin DIR || exit 1   # certificates in DIR/certs (the CA: DIR/certs/ca.pem);
#                                # sets standinport and standinenv
#   env "${standinenv[@]}" PROGRAM
#   stopstandin

standin=""      # the stand-in's process id while it runs
standinport=""  # the port it listens on, once started
standinenv=()   # the settings that point the program at it, as NAME=value

# Starts the stand-in and waits up to 30 s for its port; says why on
# standard error and fails when it does not start.
startstandin() {
  local dir=$1 name
  name=$(basename "$0")
  /usr/bin/python3 tests/standin.py --catalogue --certdir "$dir/certs" \
    --port-file "$dir/port" >"$dir/standin.out" 2>&1 &
  standin=$!
  for _ in $(seq 300); do
    if [ -s "$dir/port" ]; then
      standinport=$(cat "$dir/port")
      # Its host, the CA that signed its certificate, and no proxy between.
      standinenv=(SEARCHHOST="localhost:$standinport" CURL_CA_BUNDLE="$dir/certs/ca.pem"
                  NO_PROXY="localhost,127.0.0.1" no_proxy="localhost,127.0.0.1")
      return 0
    fi
    if ! kill -0 "$standin" 2>/dev/null; then
      echo "$name: the stand-in search service did not start:" >&2
      cat "$dir/standin.out" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "$name: the stand-in search service did not start within 30 s" >&2
  return 1
}

stopstandin() {
  if [ -n "$standin" ] && kill -0 "$standin" 2>/dev/null; then
    kill "$standin" 2>/dev/null || true
    wait "$standin" 2>/dev/null || true
  fi
  standin=""
}
