#pragma once

// The Lua scripts that keep an account's records in Redis, each atomic.
// Every script's first argument is the account's key prefix.
//
// Each waiting message is one field of its run's hash, run:RUN (RUN: the
// record over 64; the field: what is left, 0 to 63, which a listpack keeps
// in a byte), holding its fields packed in one string (sms, parts, at,
// owner, then a tagged item for each part's id, each part with its final
// receipt, who told it en route, who tells its outcome), so that a run of
// 64 stays a listpack; and one field of the account's ids hash (ID ->
// RECORD). A run is one member of the runs sorted set, by its oldest
// hand-over time, and count holds how many records the runs hold. A
// message whose fields pass hash-max-listpack-value (64 bytes by default:
// long ids, or many parts) makes its run a table: larger, read alike.
//
// Programs of the previous version kept each message as a hash of those
// fields, m:RECORD (i:ID for a part's id, f:ID for a final receipt,
// enroute, telling), each a member of the waiting sorted set. Their records
// are read, matched, settled, given up and taken over alike, and while one
// of those programs is alive messages are written so (and runs turned into
// hashes: kToHashes), as it reads no runs.
// Work on many messages is gathered into one command where it can be (one
// HSET, DEL or ZREM for a whole batch): Redis's cost is per command as much
// as per key, and a message costs about three and a half commands from
// hand-over to its outcome (those the scripts call included). A told
// message's record stays until the program that told it has handled it and
// settles it, before it answers the engine: one killed first leaves it for
// the receipt the engine sends again. Its ids then stay
// a minute in the ids hash as "=ASKER\nAT\nSMS" (told zset, by time
// told), so that a repeated receipt is told nothing and a request sent
// again (its answer lost with a connection) the same answer.
//
// A record that cannot be read (a key of another type, a field missing or
// not a number: written by hand, or by another program's fault) never
// fails a script, which would fail every batch it is in: it is dropped and
// listed, as its record and SMS id ('' when unreadable too), at the end of
// what the script answers, for the program to report.
//
// A receipt no message has yet (its id not written yet, or the engine's way
// with ids still to learn) is held by the program that got it for
// early_receipt_hold_ms and tried again: it is kept meanwhile as held:ASKER
// (deadline, outcome, reason, id) and a member of the held sorted set (by
// deadline), so that another program takes it over if that one dies. They
// lie with the account's own keys (on a cluster, apart from the groups its
// messages lie in), and the program lets them go once decided: one taken
// over after it was told is a repeat, and tells nothing.
//
// Programs of the version before kept a message in four keys: r:RECORD
// (sms, parts, at, owner, told, enroute), p:RECORD (the parts' ids, a line
// each), f:RECORD (parts with a final receipt), i:ID (the record of an id),
// waiting in the records sorted set. Their records are still matched,
// settled, given up and taken over, so that an account moves to this
// version without losing a receipt.

namespace smpp::redis_scripts {

// Put before each script.
inline constexpr const char* kCommon = R"(
local p = ARGV[1]

-- A command with a fixed head and many arguments, a thousand at a time
-- (Lua's unpack has a limit). Pairs stay whole: a thousand is even.
local function batched(head, args)
  for i = 1, #args, 1000 do
    local call = {unpack(head)}
    for k = i, math.min(i + 999, #args) do call[#call + 1] = args[k] end
    redis.call(unpack(call))
  end
end

-- HGETALL's flat list as a table.
local function fieldsOf(flat)
  local fields = {}
  for k = 1, #flat, 2 do fields[flat[k]] = flat[k + 1] end
  return fields
end

-- Whether what redis.pcall answered is an error (a key of another type).
local function failed(reply)
  return type(reply) == 'table' and reply.err ~= nil
end

-- Records found unreadable in this call: record, SMS id, ...
local unreadable, unreadableSeen = {}, {}
local leaveRun
local function dropUnreadable(r, sms)
  redis.call('DEL', p .. 'm:' .. r)
  redis.call('ZREM', p .. 'waiting', r)
  leaveRun(r)
  if not unreadableSeen[r] then
    unreadableSeen[r] = true
    table.insert(unreadable, r)
    table.insert(unreadable, type(sms) == 'string' and sms or '')
  end
end

)";

// After kCommon and kRuns (redis_run_scripts.h), before each script: what
// reads and drops records of either layout.
inline constexpr const char* kCommonRecords = R"(
-- Whether what a record holds can be told: an SMS id, and its parts and
-- hand-over time as numbers.
local function readable(fields)
  return fields.sms and tonumber(fields.parts) and tonumber(fields.at)
end

-- The parts' ids of a message's fields.
local function idsOf(fields)
  local ids = {}
  for name in pairs(fields) do
    if string.sub(name, 1, 2) == 'i:' then table.insert(ids, string.sub(name, 3)) end
  end
  return ids
end

-- The keys of an earlier version's record: its hash, its ids, the parts
-- with a final receipt, and the index of each id.
local function earlierKeys(r)
  local keys = {p .. 'r:' .. r, p .. 'p:' .. r, p .. 'f:' .. r}
  local ids = redis.pcall('GET', p .. 'p:' .. r)
  if type(ids) == 'string' then
    for id in string.gmatch(ids, '([^\n]+)') do table.insert(keys, p .. 'i:' .. id) end
  end
  return keys
end

-- Records go: their hashes, their ids (those that still name them), their
-- places among the waiting. An earlier version's records go as it let them.
-- Those told leave their ids marked told, as the receipt script would.
-- Returns the SMS id of each record of this version not told, by record.
local function dropRecords(records)
  local keys, owner, names, sms, earlier, toldMarks, hashed, inRuns = {}, {}, {}, {}, {}, {}, {}, {}
  fetchRecords(records)
  for _, r in ipairs(records) do
    local fields, inRun = recordFields(r)
    if not fields then
      dropUnreadable(r)
    elseif next(fields) == nil then
      table.insert(earlier, r)
    else
      if not readable(fields) then
        dropUnreadable(r, fields.sms)
      elseif fields.telling then
        toldMarks[r] = '=' .. fields.telling .. '\n' .. fields.at .. '\n' .. fields.sms
      else
        sms[r] = fields.sms
      end
      if inRun then
        table.insert(inRuns, r)
      else
        table.insert(keys, p .. 'm:' .. r)
        table.insert(hashed, r)
      end
      for _, id in ipairs(idsOf(fields)) do
        owner[id] = r
        table.insert(names, id)
      end
    end
  end
  if #keys > 0 then batched({'DEL'}, keys) end
  leaveRuns(inRuns)
  for i = 1, #names, 1000 do
    local chunk = {unpack(names, i, math.min(i + 999, #names))}
    local now = redis.call('HMGET', p .. 'ids', unpack(chunk))
    local gone, marks, since = {}, {}, {}
    local at = redis.call('TIME')[1] * 1000
    for k, id in ipairs(chunk) do
      local mark = toldMarks[owner[id]]
      if now[k] == owner[id] and mark then
        -- Told: a repeat of its receipt tells nothing for a minute.
        table.insert(marks, id)
        table.insert(marks, mark)
        table.insert(since, at)
        table.insert(since, id)
      elseif now[k] == owner[id] then
        table.insert(gone, id)
      end
    end
    if #gone > 0 then redis.call('HDEL', p .. 'ids', unpack(gone)) end
    if #marks > 0 then
      redis.call('HSET', p .. 'ids', unpack(marks))
      redis.call('ZADD', p .. 'told', unpack(since))
    end
  end
  if #hashed > 0 then batched({'ZREM', p .. 'waiting'}, hashed) end
  for _, r in ipairs(earlier) do
    if redis.call('EXISTS', p .. 'r:' .. r) == 1 then
      redis.call('DEL', unpack(earlierKeys(r)))
      redis.call('ZREM', p .. 'records', r)
    end
  end
  return sms
end
)";

// Settles records: they go, whatever they hold (their messages were told,
// or given up). ARGV: prefix, then the records.
inline constexpr const char* kSettle = R"(
local records = {}
for i = 2, #ARGV do table.insert(records, ARGV[i]) end
dropRecords(records)
return {}
)";

// The engine's ids of messages' parts: each in its message's hash and in
// the ids hash. ARGV: prefix, then record and id in pairs. A message gone
// meanwhile (given up, or taken by another program) gets no ids, which
// would make a hash of ids alone that nothing ever removes. Returns the
// records found unreadable.
inline constexpr const char* kAccept = R"(
local index, records = {}, {}
for i = 2, #ARGV, 2 do table.insert(records, ARGV[i]) end
fetchRecords(records)
for i = 2, #ARGV, 2 do
  local r, id = ARGV[i], ARGV[i + 1]
  local run = placeOf(r)
  local v = run and fetched[r]
  if type(v) == 'string' and v ~= '' then
    -- In its run: the id's item put at its end, unless there already.
    local item = '\0i' .. id
    local at = string.find(v .. '\0', item .. '\0', 1, true)
    if not at then
      v = v .. item
      fetched[r] = v
      if not changed[run] then
        changed[run] = {}
        table.insert(changedRuns, run)
      end
      changed[run][r] = v
    end
    table.insert(index, id)
    table.insert(index, r)
  else
    local fields, inRun = recordFields(r)
    if not fields then
      dropUnreadable(r)
    elseif next(fields) ~= nil then
      setField(r, inRun, fields, 'i:' .. id, '')
      table.insert(index, id)
      table.insert(index, r)
    end
  end
end
writeRuns()
if #index > 0 then batched({'HSET', p .. 'ids'}, index) end
return unreadable
)";

// Receipts, each decided once among all programs. ARGV: prefix, now (ms),
// which readings of the receipts' ids were sent (G the id as given, O those
// in the other base, L both: the program is still learning which its
// engine writes), the programs found gone that told a message and never
// settled it (a comma after each), then for each receipt its outcome (E
// en route, D delivered, F failed), who asks (program and serial), whether a match in
// the other base alone may teach that way (1: its id as given could be no
// answer of the engine; 0: it could be another program's message), how
// many readings of its id follow, and those, the id as given first.
// Returns, for each receipt, 0 when no message has the id, or which one
// cannot be told (two messages fit; or, while learning, only the other base
// explains it and that may not teach), "TPROGRAM" when program PROGRAM
// told its message and has not settled it yet, 1 when there is nothing to tell (a
// repeat, a part of a message whose other parts are to come, or told by
// another), else {sms, at} ({sms, at, record} for a final outcome told
// now); then the readings that count after the call
// (L, G or O), and last the records found unreadable. The receipt of such a
// record matches nothing. While learning, a match only one reading explains
// teaches which counts from the next receipt on, as the tracker learns. One
// call decides a whole batch: what the told messages change is written
// together at the end, and what this call decided is kept in tables
// meanwhile, so that a later receipt of the batch sees it.
inline constexpr const char* kResolve = R"(
local now, sent = ARGV[2], ARGV[3]
local gone = {}
for program in string.gmatch(ARGV[4], '(%d+),') do gone[program] = true end
local way = sent
local told, enroute, finals = {}, {}, {}

-- A message of the earlier version, as it decided.
local function decideEarlier(outcome, asker, names)
  local r, used
  for _, id in ipairs(names) do
    r = redis.call('GET', p .. 'i:' .. id)
    if r then used = id break end
  end
  if not r then return 0 end
  local rec = p .. 'r:' .. r
  local f = redis.pcall('HMGET', rec, 'sms', 'at', 'told', 'parts', 'enroute')
  if failed(f) then
    redis.call('DEL', rec)
    redis.call('ZREM', p .. 'records', r)
    return 0
  end
  local sms, at, wasTold, parts = f[1], f[2], f[3], tonumber(f[4]) or 1
  if not sms then return 1 end
  if wasTold then
    if wasTold == asker then return {sms, at} end
    return 1
  end
  if outcome == 'E' then
    if f[5] == asker or (not f[5] and redis.call('HSETNX', rec, 'enroute', asker) == 1) then
      return {sms, at}
    end
    return 1
  end
  if outcome == 'D' and parts > 1 then
    redis.call('SADD', p .. 'f:' .. r, used)
    redis.call('PEXPIRE', p .. 'f:' .. r, redis.call('PTTL', rec))
    if redis.call('SCARD', p .. 'f:' .. r) < parts then return 1 end
  end
  redis.call('HSET', rec, 'told', asker)
  redis.call('ZREM', p .. 'records', r)
  local keys = earlierKeys(r)
  redis.call('DEL', keys[2], keys[3])
  redis.call('EXPIRE', keys[1], 60)
  for k = 4, #keys do redis.call('EXPIRE', keys[k], 60) end
  return {sms, at}
end

-- The receipt for the part used of record r; and whether r was there.
local function tell(outcome, asker, r, used)
  local fields, inRun = recordFields(r)
  if fields and next(fields) == nil then return 1, false end  -- told, or given up
  if not fields or not readable(fields) then
    dropUnreadable(r, fields and fields.sms)
    -- Its ids no longer name it, so that the receipt, tried again, is
    -- told as matching nothing.
    local names = {used}
    for _, id in ipairs(fields and idsOf(fields) or {}) do table.insert(names, id) end
    local now = redis.call('HMGET', p .. 'ids', unpack(names))
    for k, id in ipairs(names) do
      if now[k] == r then redis.call('HDEL', p .. 'ids', id) end
    end
    return 0, false
  end
  local sms, at, parts = fields.sms, fields.at, tonumber(fields.parts)
  if outcome == 'E' then
    local who = enroute[r] or fields.enroute
    if who then
      if who == asker then return {sms, at}, true end
      return 1, true
    end
    setField(r, inRun, fields, 'enroute', asker)
    enroute[r] = asker
    return {sms, at}, true
  end
  -- Only a message of several parts waits for the final receipt of each.
  if outcome == 'D' and parts > 1 then
    local seen = finals[r] or {}
    finals[r] = seen
    if not fields['f:' .. used] and not seen[used] then
      seen[used] = true
      setField(r, inRun, fields, 'f:' .. used, '')
    end
    local count = 0
    for name in pairs(fields) do
      if string.sub(name, 1, 2) == 'f:' then count = count + 1 end
    end
    for id in pairs(seen) do
      if not fields['f:' .. id] then count = count + 1 end
    end
    if count < parts then return 1, true end
  end
  -- Told, and settled once the program that tells it has handled it,
  -- before the answer to the engine: till then it stays, marked with who
  -- tells it. The engine sends the receipt again when that program died
  -- first (or lost the link it came on): told again, by whoever gets it,
  -- once its teller is found gone; while its teller lives it waits, as that
  -- one settles it once handled, and it is then a repeat.
  if fields.telling then
    if fields.telling == asker then return {sms, at, r}, true end
    local teller = string.match(fields.telling, '^(%d+):')
    if teller and not gone[teller] then return 'T' .. teller, true end
  end
  told[r] = true
  setField(r, inRun, fields, 'telling', asker)
  return {sms, at, r}, true
end

local function decide(outcome, asker, teaches, first, last)
  -- The readings that count now.
  local names, asGiven = {}, {}
  for i = first, last do
    local given = i == first and sent ~= 'O'
    if (given and way ~= 'O') or (not given and way ~= 'G') then
      table.insert(names, ARGV[i])
      asGiven[#names] = given
    end
  end
  if #names == 0 then return 0 end
  local found = redis.call('HMGET', p .. 'ids', unpack(names))
  -- A request sent again (its answer lost with a connection) gets the
  -- same answer.
  -- A repeat is one by the readings that count: while learning, by the id
  -- as given alone, as the other readings name other messages' ids (and a
  -- receipt before its own id is written would be taken for a repeat).
  local marked = false
  for k = 1, #names do
    local r = found[k]
    local repeats = asGiven[k] or way == 'O'
    if r and string.sub(r, 1, 1) == '=' then
      local who, at, sms = string.match(r, '^=([^\n]*)\n([^\n]*)\n(.*)$')
      if who == asker then return {sms, at} end
      marked = marked or repeats
    elseif r and told[r] then
      marked = marked or repeats
    end
  end
  -- The messages still waiting that the id as given, and the other
  -- readings, name; and whether the other readings name two.
  local given, other, twoOthers
  for k = 1, #names do
    local r = found[k]
    if r and string.sub(r, 1, 1) ~= '=' and not told[r] then
      if asGiven[k] then
        given = k
      elseif way == 'L' and (recordFields(r) or {}).telling then
        -- Told, its settlement to come: while learning, as its mark would
        -- be once settled (a reading that names it explains nothing).
      elseif not other then
        other = k
      elseif r ~= found[other] then
        twoOthers = true
      end
    end
  end
  -- Two messages fit: not guessed. Not known yet either, so that it is
  -- tried again once the way is learnt, and told unmatched if it is not.
  -- Unless the id has hex letters: neither it nor the answer it names as
  -- given is decimal, so the engine writes both in hex (a counter's first
  -- ids, A to F beside 10 to 15, would teach nothing otherwise).
  if twoOthers then return 0 end
  if given and other and found[given] ~= found[other] then
    if not string.find(names[given], '%X') and string.find(names[given], '%a') then
      other = nil
    else
      return 0
    end
  end
  if given then
    local out, there = tell(outcome, asker, found[given], names[given])
    if there and way == 'L' and not other then way = 'G' end
    return out
  end
  -- A repeat of a told message's receipt is never another message's.
  if marked then return 1 end
  if other then
    if way == 'L' and teaches ~= '1' then return 0 end
    local out, there = tell(outcome, asker, found[other], names[other])
    if there and way == 'L' then way = 'O' end
    return out
  end
  return decideEarlier(outcome, asker, names)
end

local out = {}
local i = 5
while i <= #ARGV do
  local readings = tonumber(ARGV[i + 3])
  table.insert(out, decide(ARGV[i], ARGV[i + 1], ARGV[i + 2], i + 4, i + 3 + readings))
  i = i + 4 + readings
end
writeRuns()
table.insert(out, way)
table.insert(out, unreadable)
return out
)";

// Gives up on messages past the age receipts may take, and on the oldest
// beyond the capacity: their records go, and whoever runs it tells of them
// (once: the script is atomic). Told messages' ids go once their minute is
// over. ARGV: prefix, the oldest time kept (ms), the capacity, the time
// before which told ids go (ms). Returns {{reason, sms, reason, sms, ...},
// the records found unreadable}.
inline constexpr const char* kExpire = R"(
local oldest, capacity, toldBefore = ARGV[2], tonumber(ARGV[3]), ARGV[4]
local out = {}
local function giveUp(records, reason)
  local sms = dropRecords(records)
  for _, r in ipairs(records) do
    if sms[r] then
      table.insert(out, reason)
      table.insert(out, sms[r])
    end
  end
end
-- Of runs, the records handed over at or before `before` (any, when nil),
-- at most `most` of the oldest; each run's time is then its oldest left.
local function giveUpOfRuns(runs, before, most, reason)
  for _, run in ipairs(runs) do
    if most <= 0 then break end
    local key = p .. 'run:' .. run
    local flat = redis.pcall('HGETALL', key)
    if failed(flat) then flat = {} redis.call('DEL', key) end
    local list = {}
    for k = 1, #flat, 2 do
      table.insert(list, {recordAt(run, flat[k]), tonumber(unpackRecord(flat[k + 1]).at) or -1})
    end
    table.sort(list, function(a, b) return a[2] < b[2] end)
    local chosen, first = {}, nil
    for _, e in ipairs(list) do
      if #chosen < most and (not before or e[2] <= before) then
        table.insert(chosen, e[1])
      elseif not first then
        first = e[2]
      end
    end
    most = most - #chosen
    giveUp(chosen, reason)
    if first then
      redis.call('ZADD', p .. 'runs', first, run)
    else
      redis.call('ZREM', p .. 'runs', run)
    end
  end
end
giveUp(redis.call('ZRANGEBYSCORE', p .. 'waiting', '-inf', oldest, 'LIMIT', 0, 1000), 'age')
giveUpOfRuns(redis.call('ZRANGEBYSCORE', p .. 'runs', '-inf', oldest, 'LIMIT', 0, 100),
             tonumber(oldest), 1000, 'age')
-- The count of records in runs is kept as they come and go.
local function excess()
  return redis.call('ZCARD', p .. 'waiting') + (tonumber(redis.call('GET', p .. 'count')) or 0)
         - capacity
end
if excess() > 0 then
  giveUp(redis.call('ZRANGE', p .. 'waiting', 0, math.min(excess(), 1000) - 1), 'room')
end
if excess() > 0 then
  giveUpOfRuns(redis.call('ZRANGE', p .. 'runs', 0, 99), nil, math.min(excess(), 1000), 'room')
end

-- An earlier version's records, as it gave them up.
local function dropEarlier(r, reason)
  local rec = p .. 'r:' .. r
  local f = redis.pcall('HMGET', rec, 'sms', 'told')
  if not failed(f) and f[1] and not f[2] then
    table.insert(out, reason)
    table.insert(out, f[1])
  end
  redis.call('DEL', unpack(earlierKeys(r)))
  redis.call('ZREM', p .. 'records', r)
end
for _, r in ipairs(redis.call('ZRANGEBYSCORE', p .. 'records', '-inf', oldest, 'LIMIT', 0, 1000)) do
  dropEarlier(r, 'age')
end

-- Ids told before the minute: only those still marked told go (an engine
-- may have given the id to a new message since).
for round = 1, 200 do
  local stale = redis.call('ZRANGEBYSCORE', p .. 'told', '-inf', toldBefore, 'LIMIT', 0, 1000)
  if #stale == 0 then break end
  local values = redis.call('HMGET', p .. 'ids', unpack(stale))
  local gone = {}
  for k, id in ipairs(stale) do
    if values[k] and string.sub(values[k], 1, 1) == '=' then table.insert(gone, id) end
  end
  if #gone > 0 then redis.call('HDEL', p .. 'ids', unpack(gone)) end
  redis.call('ZREM', p .. 'told', unpack(stale))
  if #stale < 1000 then break end
end
return {out, unreadable}
)";

// Takes a held receipt over from a program no longer alive, as the taker's
// own; one taker wins. ARGV: prefix, the old asker, the new. Returns its
// fields (deadline, outcome, reason, id), or none.
inline constexpr const char* kClaimHeld = R"(
local old, new = p .. 'held:' .. ARGV[2], p .. 'held:' .. ARGV[3]
local flat = redis.pcall('HGETALL', old)
redis.call('ZREM', p .. 'held', ARGV[2])
if failed(flat) or #flat == 0 then
  redis.call('DEL', old)
  return {}
end
redis.call('DEL', old)
redis.call('HSET', new, unpack(flat))
redis.call('ZADD', p .. 'held', tonumber(fieldsOf(flat).deadline) or 0, ARGV[3])
return flat
)";

// Takes a record over from a program no longer alive; one taker wins.
// ARGV: prefix, the record's key (either version's), the old owner, the new.
inline constexpr const char* kClaim = R"(
if redis.call('HGET', ARGV[2], 'owner') ~= ARGV[3] then return 0 end
redis.call('HSET', ARGV[2], 'owner', ARGV[4])
return 1
)";

}  // namespace smpp::redis_scripts
