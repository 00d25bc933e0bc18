// The same workload as our end-to-end benchmark, driven by the third-party
// node `smpp` client against the same simulator: N submit_sm with at most
// WINDOW unanswered, each asking for a receipt; counts answers and receipts.
//
// usage: node peer_bench.js PORT N WINDOW
// Prints "listening port=PORT", then "result accepted=.. delivered=..
// accepted_s=.. delivered_s=.. cpu_us=.. p50_us=.. p99_us=..": seconds from
// the first submission, the process's CPU from then on, and submit->accepted
// of all but the first few (the compiler warming up).

'use strict';
const path = require('path');
const smpp = require(path.join(__dirname, '..', 'tests', 'peers', 'node_modules', 'smpp'));

const [port, total, window] = process.argv.slice(2).map(Number);
process.stdout.write('listening port=' + port + '\n');

const session = smpp.connect({ url: 'smpp://127.0.0.1:' + port });
// Small PDUs go out at once, as ours do; Nagle's delay would make the peer
// look slower than it is.
session.socket.setNoDelay(true);
let sent = 0, accepted = 0, delivered = 0, inFlight = 0, start = 0, acceptedAt = 0;
let cpuAtStart = null;
const warm = Math.min(200, Math.floor(total / 10));
const micros = [];
const seconds = () => Number(process.hrtime.bigint() - start) / 1e9;

function percentile(sorted, share) {
  if (sorted.length === 0) return 0;
  return sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
}

function finish() {
  const cpu = process.cpuUsage(cpuAtStart);
  const sorted = micros.slice().sort((a, b) => a - b);
  process.stdout.write('result accepted=' + accepted + ' delivered=' + delivered +
                       ' accepted_s=' + acceptedAt.toFixed(6) + ' delivered_s=' +
                       seconds().toFixed(6) + ' cpu_us=' + (cpu.user + cpu.system) +
                       ' p50_us=' + percentile(sorted, 0.5).toFixed(1) +
                       ' p99_us=' + percentile(sorted, 0.99).toFixed(1) + '\n');
  process.exit(0);
}

function pump() {
  while (sent < total && inFlight < window) {
    const n = sent++;
    inFlight++;
    const at = process.hrtime.bigint();
    session.submit_sm({
      source_addr: '10000000001', destination_addr: '4917012345678',
      dest_addr_ton: 1, dest_addr_npi: 1, registered_delivery: 1,
      short_message: 'Your code is 482913',
    }, (resp) => {
      inFlight--;
      if (n >= warm) micros.push(Number(process.hrtime.bigint() - at) / 1000);
      if (resp.command_status === 0 && ++accepted === total) acceptedAt = seconds();
      pump();
    });
  }
}

session.on('deliver_sm', (pdu) => {
  session.send(pdu.response());
  if ((pdu.esm_class & 0x04) && ++delivered === total) finish();
});
session.on('error', (e) => { process.stderr.write(String(e) + '\n'); process.exit(1); });
session.bind_transceiver({ system_id: 'admin', password: 'tkw586' }, (pdu) => {
  if (pdu.command_status !== 0) { process.stderr.write('bind refused\n'); process.exit(1); }
  start = process.hrtime.bigint();
  cpuAtStart = process.cpuUsage();
  pump();
});
setTimeout(() => { process.stderr.write('peer bench timed out\n'); finish(); }, 600000).unref();
