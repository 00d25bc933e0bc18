#!/usr/bin/env bash
# scripts/check-layers must fail for each kind of fault it is there to catch,
# and pass what the layers allow: each row plants lines in a copy of the tree
# (a new file, or appended to one) and expects the check to print a line
# holding every given fragment (the file and the rule it breaks), or to pass.
# The untouched copy must pass.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy of the tracked tree (and files not yet added), as a repository of
# its own so that the check lists the same files.
mkdir "$work/tree"
(cd "$source_dir" && git ls-files --cached --others --exclude-standard -z) |
  (cd "$source_dir" && { xargs -0 cp --parents -t "$work/tree" 2>/dev/null || true; })
git -C "$work/tree" init -q && git -C "$work/tree" add -A

names=() files=() texts=() expected=()
# plant NAME FILE TEXT FRAGMENT...: a row; the single fragment "passes" means
# the check must pass.
plant() {
  names+=("$1")
  files+=("$2")
  texts+=("$3")
  local IFS=$'\x1f'
  expected+=("${*:4}")
}

core=transport/smpp/pacer.cpp
core_rule='(the protocol core does no I/O and runs no threads)'
sqlite_rule='(SQLite only in transport/stores/*.cpp)'
hiredis_rule='(hiredis only in transport/stores/*.cpp)'
asio_rule='(asio only in transport/io/*, transport/observe/*, tools/smsc-sim/*)'
openssl_rule='(OpenSSL only in transport/io/*, tools/smsc-sim/*)'
qt_rule='(Qt only in platform/vcl/controls.cpp, platform/vcl/application.cpp)'
cli_rule='(cli/ may include of ours only '
no_rule='has no layer rule'
cmake_ssl=$'find_package(OpenSSL REQUIRED)\ntarget_link_libraries(smpp PRIVATE OpenSSL::SSL)'
cmake_surprise=$'add_library(surprise STATIC smpp_status.cpp)\ntarget_link_libraries(surprise PRIVATE smpp)'

# name | file | planted | what the check must print
plant "core starts a thread" $core '#include <thread>' "$core:" "may not include <thread> $core_rule"
plant "core takes a lock" $core '#include <mutex>' "$core:" "may not include <mutex> $core_rule"
plant "core waits on a future" $core '#include <future>' "$core:" "may not include <future> $core_rule"
plant "core opens a socket" $core '#include <sys/socket.h>' "$core:" "may not include <sys/socket.h> $core_rule"
plant "core reads addresses" $core '#include <netinet/in.h>' "$core:" "may not include <netinet/in.h> $core_rule"
plant "core writes a file" $core '#include <fstream>' "$core:" "may not include <fstream> $core_rule"
plant "core opens SQLite" $core '#include <sqlite3.h>' "$core:" "may not include <sqlite3.h> $sqlite_rule"
plant "core talks to Redis" $core '#include <hiredis/hiredis.h>' "$core:" "may not include <hiredis/hiredis.h> $hiredis_rule"
plant "core uses asio" transport/smpp/session.h '#include <asio.hpp>' "transport/smpp/session.h:" "may not include <asio.hpp> $asio_rule"
plant "core reaches up to the driver" $core '#include "transport/io/driver.h"' \
  "$core:" 'may not include "transport/io/driver.h" (transport/smpp/ may include of ours only common/*, transport/smpp/*)'
plant "a store reaches the I/O layer" transport/stores/batched_journal.cpp '#include "transport/io/connection.h"' \
  "transport/stores/batched_journal.cpp:" 'may not include "transport/io/connection.h" (transport/stores/ may include'
plant "a store's header shows SQLite" transport/stores/sqlite_receipt_store.h '#include <sqlite3.h>' \
  "transport/stores/sqlite_receipt_store.h:" "may not include <sqlite3.h> $sqlite_rule"
plant "the metrics endpoint uses OpenSSL" transport/observe/metrics_server.cpp '#include <openssl/ssl.h>' \
  "transport/observe/metrics_server.cpp:" "may not include <openssl/ssl.h> $openssl_rule"
plant "the driver opens SQLite" transport/io/driver.h '#include <sqlite3.h>' "transport/io/driver.h:" "may not include <sqlite3.h> $sqlite_rule"
plant "the driver talks to Redis" transport/io/driver.h '#include <hiredis/hiredis.h>' \
  "transport/io/driver.h:" "may not include <hiredis/hiredis.h> $hiredis_rule"
plant "the component opens SQLite" component/TalvoSMSServer.cpp '#include <sqlite3.h>' \
  "component/TalvoSMSServer.cpp:" "may not include <sqlite3.h> $sqlite_rule"
plant "the component names SQLite in quotes" component/TalvoSMSServer.cpp '#include "sqlite3.h"' \
  "component/TalvoSMSServer.cpp:" "may not include \"sqlite3.h\" $sqlite_rule"
plant "the component talks to Redis" component/TalvoSMSServer.cpp '#include <hiredis/hiredis.h>' \
  "component/TalvoSMSServer.cpp:" "may not include <hiredis/hiredis.h> $hiredis_rule"
plant "the component draws with Qt" component/TalvoSMSServer.cpp '#include <QWidget>' \
  "component/TalvoSMSServer.cpp:" "may not include <QWidget> $qt_rule"
plant "the component uses asio" component/TalvoSMSServer.h '#include <asio.hpp>' \
  "component/TalvoSMSServer.h:" "may not include <asio.hpp> $asio_rule"
plant "the component reads PDUs" component/TalvoSMSServer.cpp '#include "transport/smpp/smpp_pdu.h"' \
  "component/TalvoSMSServer.cpp:" 'may not include "transport/smpp/smpp_pdu.h" (component/ may include'
plant "the command line opens SQLite" cli/send_command.cpp '#include <sqlite3.h>' \
  "cli/send_command.cpp:" "may not include <sqlite3.h> $sqlite_rule"
plant "the command line talks to Redis" cli/send_command.cpp '#include <hiredis/hiredis.h>' \
  "cli/send_command.cpp:" "may not include <hiredis/hiredis.h> $hiredis_rule"
plant "the command line draws with Qt" cli/main.cpp '#include <QCoreApplication>' \
  "cli/main.cpp:" "may not include <QCoreApplication> $qt_rule"
plant "a new cli file reads the session" cli/probe_session.cpp '#include "transport/smpp/session.h"' \
  "cli/probe_session.cpp:" "may not include \"transport/smpp/session.h\" $cli_rule"
plant "a new cli file reads PDUs" cli/probe_session.cpp '#include "transport/smpp/smpp_pdu.h"' passes
plant "the command line speaks TLS through the library's link" cli/raw_link.cpp \
  '#include "transport/io/tls_link.h"' passes
plant "the command line reaches the library's asio TLS" cli/raw_link.cpp '#include "transport/io/tls.h"' \
  "cli/raw_link.cpp:" "may not include \"transport/io/tls.h\" $cli_rule"
plant "the command line uses OpenSSL itself" cli/raw_link.cpp '#include <openssl/ssl.h>' \
  "cli/raw_link.cpp:" "may not include <openssl/ssl.h> $openssl_rule"
plant "the command line uses the installed path" cli/send_command.cpp '#include <talvo/component/TalvoSMSServer.h>' \
  "cli/send_command.cpp:" "may not include <talvo/component/TalvoSMSServer.h> $cli_rule"
plant "the demo reads envelopes" demo/Unit1.cpp '#include "component/unEnvelope.h"' \
  "demo/Unit1.cpp:" 'may not include "component/unEnvelope.h" (demo/ may include'
plant "the demo draws with Qt itself" demo/Unit1.cpp '#include <QLabel>' "demo/Unit1.cpp:" "may not include <QLabel> $qt_rule"
plant "a control's header shows Qt" platform/vcl/controls.h '#include <QWidget>' \
  "platform/vcl/controls.h:" "may not include <QWidget> $qt_rule"
plant "the component model draws with Qt" platform/vcl/component.cpp '#include <QWidget>' \
  "platform/vcl/component.cpp:" "may not include <QWidget> $qt_rule"
plant "the simulator reaches the driver" tools/smsc-sim/simulator.cpp '#include "transport/io/driver.h"' \
  "tools/smsc-sim/simulator.cpp:" 'may not include "transport/io/driver.h" (tools/smsc-sim/ may include'
plant "the simulator shares the stream type" tools/smsc-sim/simulator.cpp \
  $'#include "transport/io/link_stream.h"\n#include "transport/io/tls.h"' passes
plant "an example reaches into the tree" examples/console-send/main.cpp '#include "component/TalvoSMSServer.h"' \
  "examples/console-send/main.cpp:" "may not include \"component/TalvoSMSServer.h\" (examples/console-send/ may include of ours only <talvo/**>)"
plant "a test includes what it likes" tests/unit/anything_test.cpp \
  $'#include <asio.hpp>\n#include <sqlite3.h>\n#include <QWidget>\n#include "transport/io/driver.h"' passes
plant "a new transport folder uses asio" transport/extra/x.cpp '#include <asio.hpp>' \
  "transport/extra/x.cpp:" "may not include <asio.hpp> $asio_rule"
plant "a new transport folder starts a thread" transport/extra/x.cpp '#include <thread>' \
  "transport/extra/ $no_rule (transport/extra/x.cpp)"
plant "a new transport folder reaches the driver" transport/extra/x.cpp '#include "transport/io/driver.h"' \
  "transport/extra/ $no_rule (transport/extra/x.cpp)"
plant "a subfolder of the driver's" transport/io/detail/buffers.h '#include "transport/io/driver.h"' \
  "transport/io/detail/ $no_rule (transport/io/detail/buffers.h)"
plant "an unknown top-level folder" gadgets/gadget.cpp 'int gadget = 0;' "gadgets/ $no_rule (gadgets/gadget.cpp)"
plant "a source at the top of the tree" stray.cpp 'int stray = 0;' "the top of the tree $no_rule (stray.cpp)"
plant "the core links OpenSSL" transport/smpp/CMakeLists.txt "$cmake_ssl" "target smpp may not link OpenSSL::SSL"
plant "the window links the core" demo/CMakeLists.txt 'target_link_libraries(demo_form PRIVATE smpp)' \
  "target demo_form may not link smpp"
plant "an unknown target links" transport/smpp/CMakeLists.txt "$cmake_surprise" "target surprise is not in the link rules"

# run ROW: plants the row in a copy of its own and runs the check there
# (the check configures CMake, so the rows run side by side).
run() {
  local row=$work/$1 file=${files[$1]}
  cp -a "$work/tree" "$row"
  mkdir -p "$(dirname "$row/$file")"
  printf '%s\n' "${texts[$1]}" >>"$row/$file"
  local rc=0
  bash "$row/scripts/check-layers" "$row" >"$row.out" 2>&1 || rc=$?
  echo $rc >"$row.rc"
  rm -rf "$row"
}

failures=0
clean=0
bash "$work/tree/scripts/check-layers" "$work/tree" >"$work/clean.out" 2>&1 || clean=$?

jobs=$(nproc 2>/dev/null || echo 4)
running=0
for i in "${!names[@]}"; do
  run "$i" &
  if ((++running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
done
wait

if ((clean == 0)); then
  echo "ok   the tree as it is passes"
else
  echo "FAIL the tree as it is:"
  cat "$work/clean.out"
  failures=$((failures + 1))
fi

for i in "${!names[@]}"; do
  name=${names[i]}
  rc=$(cat "$work/$i.rc")
  IFS=$'\x1f' read -r -a fragments <<<"${expected[i]}"
  if [[ ${fragments[*]} == passes ]]; then
    if ((rc == 0)); then
      echo "ok   $name (passes)"
    else
      echo "FAIL $name: the check failed:"
      cat "$work/$i.out"
      failures=$((failures + 1))
    fi
    continue
  fi
  if ((rc == 0)); then
    echo "FAIL $name: the check passed"
    failures=$((failures + 1))
    continue
  fi
  found=
  while IFS= read -r line; do
    found=1
    for fragment in "${fragments[@]}"; do
      [[ $line == *"$fragment"* ]] || found=
    done
    [[ -n $found ]] && break
  done <"$work/$i.out"
  if [[ -n $found ]]; then
    echo "ok   $name"
  else
    echo "FAIL $name: expected one line holding$(printf ' "%s"' "${fragments[@]}") in:"
    cat "$work/$i.out"
    failures=$((failures + 1))
  fi
done

exit $((failures > 0))
