// A client on the third-party node `smpp` package, for checking the
// simulator's PDUs with code we did not write.
//
// usage: node smpp_client.js PORT USER PASSWORD RECIPIENT TEXT
// Binds, submits TEXT to RECIPIENT with a receipt requested, and prints one
// line per event: bind, submit_resp, receipt, incoming, then exits.

'use strict';
const smpp = require('smpp');

const [port, user, password, recipient, text] = process.argv.slice(2);
const hex = (s) => Buffer.from(String(s), 'utf8').toString('hex');
const emit = (line) => process.stdout.write(line + '\n');
emit('listening port=' + port);

const session = smpp.connect({ url: 'smpp://127.0.0.1:' + port });
let pendingEvents = 2;  // a receipt, and for the echo number an incoming message
const done = () => { if (--pendingEvents <= 0) session.close(() => process.exit(0)); };
session.on('error', (e) => { emit('error message=' + hex(e.message)); process.exit(1); });
session.on('deliver_sm', (pdu) => {
  session.send(pdu.response());
  const sm = pdu.short_message || {};
  if (pdu.esm_class & 0x04) {
    emit('receipt id=' + (pdu.receipted_message_id || '') + ' state=' + pdu.message_state +
         ' text=' + hex(sm.message || ''));
  } else if (pdu.esm_class & 0x20) {
    emit('enroute id=' + (pdu.receipted_message_id || ''));
    return;
  } else {
    emit('incoming from=' + hex(pdu.source_addr) + ' dc=' + pdu.data_coding +
         ' text=' + hex(sm.message || ''));
  }
  done();
});
session.bind_transceiver({ system_id: user, password }, (pdu) => {
  emit('bind status=' + pdu.command_status);
  if (pdu.command_status !== 0) { session.close(() => process.exit(0)); return; }
  if (recipient !== '10000000000') pendingEvents = 1;
  session.submit_sm({
    destination_addr: recipient, dest_addr_ton: 1, dest_addr_npi: 1,
    short_message: text, registered_delivery: 1,
  }, (resp) => emit('submit_resp status=' + resp.command_status + ' id=' + resp.message_id));
});
setTimeout(() => { emit('timeout'); process.exit(1); }, 20000).unref();
