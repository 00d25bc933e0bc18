// A scriptable SMSC on the third-party node `smpp` package, for tests.
//
// Listens on 127.0.0.1 (port 0 unless --port), prints "listening PORT", then
// one line per event: a word and key=value pairs, texts as hex of their
// UTF-8 bytes. Reads commands from standard input, one JSON object a line.
// Exits when standard input closes or after --max-seconds (default 120).
//
// Options: --user NAME --password PW (the account; default admin/tkw586)
//          --throttle N (answer the first N submit_sm with ESME_RTHROTTLED)
//          --receipts none|tlv|text (default tlv) --receipt-base hex|decimal
//          --hold (answer no submit_sm until told to)
//          --tls-key FILE --tls-cert FILE (serve SMPP over TLS, PEM)
//          --default-alphabet gsm7|latin1|ascii (what data_coding 0 means here)
//          --max-binds N (bound sessions the account may have; more refused ESME_RALYBND)
//          --receipts-elsewhere (receipts on another bound session than the message's)

'use strict';
const fs = require('fs');
const smpp = require('smpp');
const defs = require('smpp/lib/defs');

const args = process.argv.slice(2);
function option(name, fallback) {
  const i = args.indexOf('--' + name);
  return i >= 0 ? args[i + 1] : fallback;
}
const flag = (name) => args.includes('--' + name);

const account = { user: option('user', 'admin'), password: option('password', 'tkw586') };
let throttleLeft = Number(option('throttle', '0'));
const receipts = option('receipts', 'tlv');
const receiptBase = option('receipt-base', 'hex');
let hold = flag('hold');
let muteEnquire = false;
let nextId = 0x1000;
const maxBinds = Number(option('max-binds', '0'));
const receiptsElsewhere = flag('receipts-elsewhere');
let nextSession = 0;
const sessions = new Set();
const held = [];

const hex = (s) => Buffer.from(String(s), 'utf8').toString('hex');

// The package reads data_coding 0 as GSM ("ASCII" there); an SMSC may read
// it as Latin-1 or as plain ASCII (IA5) instead.
Object.defineProperty(defs.encodings, 'IA5', {
  value: {
    match: (value) => /^[\x00-\x7f]*$/.test(value),
    encode: (value) => Buffer.from(value, 'latin1'),
    decode: (value) => value.toString('ascii'),
  },
});
defs.encodings.default =
    { gsm7: 'ASCII', latin1: 'LATIN1', ascii: 'IA5' }[option('default-alphabet', 'gsm7')];
function emit(word, fields) {
  const parts = [word];
  for (const [k, v] of Object.entries(fields || {})) parts.push(k + '=' + v);
  process.stdout.write(parts.join(' ') + '\n');
}

function textOf(sm) {
  if (sm && typeof sm === 'object' && !Buffer.isBuffer(sm)) {
    return { text: sm.message, udh: sm.udh ? Buffer.concat(sm.udh).toString('hex') : '' };
  }
  return { text: Buffer.isBuffer(sm) ? sm.toString('latin1') : String(sm || ''), udh: '' };
}

// What a transmitter's messages bring about goes to a session that
// receives: the same one unless it only transmits.
function receiverFor(session) {
  if (receiptsElsewhere) {
    for (const s of sessions) if (s !== session && (s.kind === 'rx' || s.kind === 'trx')) return s;
  }
  if (session.kind !== 'tx') return session;
  for (const s of sessions) if (s.kind === 'rx' || s.kind === 'trx') return s;
  return null;
}

function deliver(session, fields) {
  session = receiverFor(session);
  if (!session) return;
  session.deliver_sm(fields, (resp) => emit('deliver_resp', { status: resp.command_status, on: session.number }));
}

function sendReceipts(session, pdu, messageId) {
  if (receipts === 'none' || !(pdu.registered_delivery & 0x01)) return;
  const shownId = receiptBase === 'decimal' ? String(parseInt(messageId, 16)) : messageId;
  const receipt = (stat, state) => {
    const fields = {
      source_addr_ton: pdu.dest_addr_ton, source_addr_npi: pdu.dest_addr_npi,
      source_addr: pdu.destination_addr, destination_addr: pdu.source_addr,
      esm_class: stat === 'ENROUTE' ? 0x20 : 0x04,
      short_message: 'id:' + shownId + ' sub:001 dlvrd:001 submit date:2612150900 ' +
          'done date:2612150901 stat:' + stat + ' err:000 text:x',
    };
    if (receipts === 'tlv') {
      fields.receipted_message_id = shownId;
      fields.message_state = state;
    }
    deliver(session, fields);
  };
  setTimeout(() => {
    if (pdu.registered_delivery & 0x10) receipt('ENROUTE', 1);
    const fail = String(pdu.destination_addr).endsWith('666');
    receipt(fail ? 'UNDELIV' : 'DELIVRD', fail ? 5 : 2);
  }, 20);
}

function answerSubmit(session, pdu) {
  const messageId = (nextId++).toString(16).toUpperCase();
  session.send(pdu.response({ message_id: messageId }));
  emit('submit_resp', { id: messageId, on: session.number });
  sendReceipts(session, pdu, messageId);
  if (pdu.destination_addr === '10000000000') {
    // Echo: the same message comes back from the echo number.
    let sm = pdu.short_message;
    if (sm && sm.udh) {
      const ies = Buffer.concat(sm.udh);
      sm = { udh: Buffer.concat([Buffer.from([ies.length]), ies]), message: sm.message };
    }
    deliver(session, {
      source_addr_ton: 1, source_addr_npi: 1, source_addr: '10000000000',
      dest_addr_ton: pdu.source_addr_ton, dest_addr_npi: pdu.source_addr_npi,
      destination_addr: pdu.source_addr, esm_class: pdu.esm_class & 0x40,
      data_coding: pdu.data_coding, short_message: sm,
    });
  }
}

const tlsKey = option('tls-key', '');
const tlsOptions = tlsKey ?
    { key: fs.readFileSync(tlsKey), cert: fs.readFileSync(option('tls-cert', '')) } : {};
const server = smpp.createServer(tlsOptions, (session) => {
  sessions.add(session);
  session.number = nextSession++;
  session.on('close', () => { sessions.delete(session); emit('closed'); });
  session.on('error', () => {});
  const bind = (kind) => (pdu) => {
    const ok = pdu.system_id === account.user && pdu.password === account.password;
    emit('bind', { user: hex(pdu.system_id), ok: ok ? 1 : 0, kind, type: hex(pdu.system_type) });
    if (!ok) {
      session.send(pdu.response({ command_status: smpp.ESME_RINVPASWD }));
      return;
    }
    const bound = [...sessions].filter((s) => s.kind).length;
    if (maxBinds && bound >= maxBinds) {
      emit('refused', { status: smpp.ESME_RALYBND });
      session.send(pdu.response({ command_status: smpp.ESME_RALYBND }));
      return;
    }
    session.kind = kind;
    session.send(pdu.response({ system_id: 'peer' }));
  };
  session.on('bind_transceiver', bind('trx'));
  session.on('bind_transmitter', bind('tx'));
  session.on('bind_receiver', bind('rx'));
  session.on('submit_sm', (pdu) => {
    const payload = pdu.message_payload !== undefined;
    const { text, udh } = textOf(payload ? pdu.message_payload : pdu.short_message);
    const sar = pdu.sar_msg_ref_num !== undefined ?
        [pdu.sar_msg_ref_num, pdu.sar_total_segments, pdu.sar_segment_seqnum].join('/') : '';
    emit('submit', {
      dest: hex(pdu.destination_addr), dton: pdu.dest_addr_ton, dnpi: pdu.dest_addr_npi,
      src: hex(pdu.source_addr), ston: pdu.source_addr_ton, snpi: pdu.source_addr_npi,
      dc: pdu.data_coding, esm: pdu.esm_class, reg: pdu.registered_delivery, text: hex(text),
      udh, sar, payload: payload ? 1 : 0, service: hex(pdu.service_type),
      // The package reads a relative validity period as the time it ends.
      validity_s: pdu.validity_period instanceof Date ?
          Math.round((pdu.validity_period - Date.now()) / 1000) : '',
    });
    if (throttleLeft > 0) {
      throttleLeft--;
      session.send(pdu.response({ command_status: smpp.ESME_RTHROTTLED }));
      emit('throttled', { text: hex(textOf(pdu.short_message).text) });
      return;
    }
    if (hold) { held.push([session, pdu]); return; }
    answerSubmit(session, pdu);
  });
  session.on('deliver_sm_resp', () => {});
  session.on('enquire_link', (pdu) => {
    emit('enquire_link');
    if (!muteEnquire) session.send(pdu.response());
  });
  session.on('unbind', (pdu) => {
    emit('unbind');
    session.send(pdu.response());
    session.close();
  });
  session.on('generic_nack', () => emit('generic_nack'));
});

const commands = {
  deliver: (c) => { for (const s of sessions) if (s.kind !== 'tx') deliver(s, c.pdu); },
  deliver_parts: (c) => {
    // A split incoming message: c.parts texts, concatenation reference c.ref.
    for (const s of sessions) {
      if (s.kind === 'tx') continue;
      c.parts.forEach((text, i) => deliver(s, {
        source_addr_ton: 1, source_addr_npi: 1, source_addr: c.from || '4915112345678',
        destination_addr: c.to || '10000000001', esm_class: 0x40, data_coding: c.dc || 0,
        short_message: { udh: Buffer.from([5, 0, 3, c.ref, c.parts.length, i + 1]), message: text },
      }));
    }
  },
  // Every session, or those of one bind kind.
  close: (c) => { for (const s of sessions) if (!c.kind || s.kind === c.kind) s.destroy(); },
  unbind: () => { for (const s of sessions) s.unbind(); },
  mute_enquire: (c) => { muteEnquire = c.on; },
  release: () => { hold = false; while (held.length) answerSubmit(...held.shift()); },
};

server.listen(Number(option('port', '0')), '127.0.0.1', () => {
  emit('listening', { port: server.address().port });
});

let input = '';
process.stdin.on('data', (chunk) => {
  input += chunk;
  let nl;
  while ((nl = input.indexOf('\n')) >= 0) {
    const line = input.slice(0, nl).trim();
    input = input.slice(nl + 1);
    if (!line) continue;
    const c = JSON.parse(line);
    commands[c.cmd](c);
    emit('done', { cmd: c.cmd });
  }
});
process.stdin.on('end', () => process.exit(0));
setTimeout(() => process.exit(0), Number(option('max-seconds', '120')) * 1000).unref();
