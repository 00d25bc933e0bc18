#!/usr/bin/env bash
# scripts/check-layers must fail for each kind of fault it is there to catch:
# each row plants one fault in a copy of the tree and expects the check to
# fail naming it; the untouched copy must pass.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy of the tracked tree (and files not yet added), as a repository of
# its own so that the check lists the same files.
(cd "$source_dir" && git ls-files --cached --others --exclude-standard -z) |
  (cd "$source_dir" && xargs -0 cp --parents -t "$work" 2>/dev/null || true)
git -C "$work" init -q && git -C "$work" add -A

failures=0
# expect_failure NAME EXPECTED FILE TEXT: appends TEXT to FILE, runs the
# check, expects it to fail with EXPECTED in its output, and restores FILE.
expect_failure() {
  local name=$1 expected=$2 file=$3 text=$4
  cp "$work/$file" "$work/$file.orig"
  printf '%s\n' "$text" >>"$work/$file"
  local output
  if output=$(bash "$work/scripts/check-layers" "$work" 2>&1); then
    echo "FAIL $name: the check passed"
    failures=$((failures + 1))
  elif [[ $output != *"$expected"* ]]; then
    echo "FAIL $name: expected \"$expected\" in:"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
  mv "$work/$file.orig" "$work/$file"
}

if output=$(bash "$work/scripts/check-layers" "$work" 2>&1); then
  echo "ok   the tree as it is passes"
else
  echo "FAIL the tree as it is: $output"
  failures=$((failures + 1))
fi

core=transport/smpp/pacer.cpp
expect_failure "core starts a thread" "may not include <thread>" $core '#include <thread>'
expect_failure "core takes a lock" "may not include <mutex>" $core '#include <mutex>'
expect_failure "core waits on a future" "may not include <future>" $core '#include <future>'
expect_failure "core opens a socket" "may not include <sys/socket.h>" $core '#include <sys/socket.h>'
expect_failure "core reads addresses" "may not include <netinet/in.h>" $core '#include <netinet/in.h>'
expect_failure "core writes a file" "may not include <fstream>" $core '#include <fstream>'
expect_failure "core opens SQLite" "may not include <sqlite3.h>" $core '#include <sqlite3.h>'
expect_failure "core talks to Redis" "may not include <hiredis/hiredis.h>" $core '#include <hiredis/hiredis.h>'
expect_failure "core uses asio" "may not include <asio.hpp>" transport/smpp/session.h '#include <asio.hpp>'
expect_failure "core reaches up to the driver" 'may not include "transport/io/driver.h"' $core \
  '#include "transport/io/driver.h"'
expect_failure "a store reaches the I/O layer" 'may not include "transport/io/connection.h"' \
  transport/stores/batched_journal.cpp '#include "transport/io/connection.h"'
expect_failure "the component reads PDUs" 'may not include "transport/smpp/smpp_pdu.h"' \
  component/TalvoSMSServer.cpp '#include "transport/smpp/smpp_pdu.h"'
expect_failure "the demo reads envelopes" 'may not include "component/unEnvelope.h"' \
  demo/Unit1.cpp '#include "component/unEnvelope.h"'
expect_failure "the core links OpenSSL" "target smpp may not link OpenSSL::SSL" \
  transport/smpp/CMakeLists.txt $'find_package(OpenSSL REQUIRED)\ntarget_link_libraries(smpp PRIVATE OpenSSL::SSL)'
expect_failure "the window links the core" "target demo_form may not link smpp" \
  demo/CMakeLists.txt 'target_link_libraries(demo_form PRIVATE smpp)'
expect_failure "an unknown target links" "target surprise is not in the link rules" \
  transport/smpp/CMakeLists.txt 'add_library(surprise STATIC smpp_status.cpp)
target_link_libraries(surprise PRIVATE smpp)'

exit $((failures > 0))
