/*
 * Packs message records up to 64 to a Redis hash and gives the scripts a read and change cache
 * over them that lasts one call. recordFields reads a record, setField stages its change in
 * memory, and writeRuns sends what is staged, so a script that ends without writeRuns loses its
 * changes to runs. The helpers use p, failed and fieldsOf from kCommon and fill in the leaveRun it
 * declares ahead. Handing over skips the cache: count grows by the fields HSET reports as new, so
 * a record written twice counts once, and LT never raises the time of a run already listed.
 */
#pragma once

// The Lua that keeps records in runs (redis_scripts.h says how a run holds
// them): put between kCommon and kCommonRecords before each script, and the
// scripts that write runs alone. ARGV[1] is the prefix, as there.

namespace smpp::redis_scripts {

// Record 4294967301 (2^32 + 5) gives run 67108864 and place 5, and recordAt turns them back.
// setField needs recordFields called first for a run's record, as it appends to the string kept in
// packed; a field already set, such as owner, has the whole record packed anew. Reads prefer a
// staged change, then fetched, then Redis. leaveRuns discards staged changes, or writeRuns would
// put a removed record back, and sets fetched to false so the run is not asked again. It lowers
// count by what HDEL removed, so a record leaving twice is subtracted once.
inline constexpr const char* kRuns = R"(
-- The run a record lies in and its place there: its number over 64 and
-- what is left (0 to 63, a small number as a run keeps it), worked out on
-- its digits past 15 (Lua's numbers lose a record's last digits past
-- 2^53). nil for a record that is no number.
local runCache, placeCache, placeNames = {}, {}, {}
for k = 0, 63 do placeNames[k] = tostring(k) end
local function placeOf(r)
  local run = runCache[r]
  if run then return run, placeCache[r] end
  local rest
  local n = #r < 16 and tonumber(r)
  if n then  -- exact as a number
    if n < 0 or n ~= math.floor(n) or string.find(r, '%D') then return nil end
    local q = math.floor(n / 64)
    run, rest = string.format('%.0f', q), n - q * 64
  else
    if string.find(r, '%D') or r == '' then return nil end
    local q = {}
    rest = 0
    for k = 1, #r do
      rest = rest * 10 + string.byte(r, k) - 48
      local digit = math.floor(rest / 64)
      if #q > 0 or digit > 0 then q[#q + 1] = digit end
      rest = rest % 64
    end
    run = #q > 0 and table.concat(q) or '0'
  end
  runCache[r], placeCache[r] = run, placeNames[rest]
  return run, placeNames[rest]
end
local function runOf(r)
  local run = placeOf(r)
  return run
end

-- The record at a place of a run: the run times 64, and the place.
local function recordAt(run, place)
  if #run < 14 then return string.format('%.0f', tonumber(run) * 64 + tonumber(place)) end
  local digits, carry = {}, tonumber(place) or 0
  for k = #run, 1, -1 do
    local d = (string.byte(run, k) - 48) * 64 + carry
    table.insert(digits, 1, d % 10)
    carry = math.floor(d / 10)
  end
  while carry > 0 do
    table.insert(digits, 1, carry % 10)
    carry = math.floor(carry / 10)
  end
  return table.concat(digits)
end

-- A record in a run is one string: sms, parts, at and owner, then a tagged
-- item for each part's id (i), final receipt (f), who told it en route (e)
-- and who tells its outcome (t); NUL between them, which no id holds.
local function unpackRecord(v)
  local sms, parts, at, owner, rest =
    string.match(v, '^([^%z]*)%z?([^%z]*)%z?([^%z]*)%z?([^%z]*)(.*)$')
  local fields = {sms = sms, parts = parts, at = at, owner = owner}
  for tag, item in string.gmatch(rest, '%z(.)([^%z]*)') do
    if tag == 'i' then
      fields['i:' .. item] = ''
    elseif tag == 'f' then
      fields['f:' .. item] = ''
    elseif tag == 'e' then
      fields.enroute = item
    elseif tag == 't' then
      fields.telling = item
    end
  end
  return fields
end

local function packRecord(fields)
  local items = {fields.sms or '', fields.parts or '', fields.at or '', fields.owner or ''}
  for name, value in pairs(fields) do
    local head = string.sub(name, 1, 2)
    if head == 'i:' or head == 'f:' then table.insert(items, string.sub(name, 1, 1) .. string.sub(name, 3)) end
    if name == 'enroute' then table.insert(items, 'e' .. value) end
    if name == 'telling' then table.insert(items, 't' .. value) end
  end
  return table.concat(items, '\0')
end

-- Records of runs changed by this call, packed, by run and record: each
-- run written once, as the call ends (writeRuns), and read from here
-- meanwhile. Records read ahead (fetchRecords), false when not in their
-- run, kWrong when the run's key is of another type; and the packed string
-- of each record read.
local changed, changedRuns, packed, fetched = {}, {}, {}, {}
local kWrong = {err = 'WRONGTYPE'}

-- Reads records of runs ahead, a command a run.
local function fetchRecords(records)
  local byRun, runs = {}, {}
  for _, r in ipairs(records) do
    local run, place = placeOf(r)
    if run and fetched[r] == nil then
      if not byRun[run] then
        byRun[run] = {{}, {}}
        table.insert(runs, run)
      end
      table.insert(byRun[run][1], r)
      table.insert(byRun[run][2], place)
    end
  end
  for _, run in ipairs(runs) do
    local values = redis.pcall('HMGET', p .. 'run:' .. run, unpack(byRun[run][2]))
    for k, r in ipairs(byRun[run][1]) do
      fetched[r] = failed(values) and kWrong or values[k]
    end
  end
end

-- A record's fields, and whether it lies in a run (else it is a hash of
-- its own, m:RECORD, as the previous layout kept it): {} when it is gone,
-- nil when its key is of another type.
local function recordFields(r)
  local run, place = placeOf(r)
  if run then
    local v = changed[run] and changed[run][r]
    if v == nil then v = fetched[r] end
    if v == nil then v = redis.pcall('HGET', p .. 'run:' .. run, place) end
    if failed(v) then return nil end
    if type(v) == 'string' then
      packed[r] = v
      return unpackRecord(v), true
    end
  end
  local flat = redis.pcall('HGETALL', p .. 'm:' .. r)
  if failed(flat) then return nil end
  return fieldsOf(flat), false
end

-- One field of a record set, where the record lies.
-- A field new to a record of a run is an item put at its end.
local tags = {enroute = 'e', telling = 't'}
local function setField(r, inRun, fields, name, value)
  local before = fields[name]
  fields[name] = value
  if inRun then
    local run, head, v = runOf(r), string.sub(name, 1, 2), nil
    if before == nil and (head == 'i:' or head == 'f:') then
      v = packed[r] .. '\0' .. string.sub(name, 1, 1) .. string.sub(name, 3)
    elseif before == nil and tags[name] then
      v = packed[r] .. '\0' .. tags[name] .. value
    else
      v = packRecord(fields)
    end
    packed[r] = v
    if not changed[run] then
      changed[run] = {}
      table.insert(changedRuns, run)
    end
    changed[run][r] = v
  else
    redis.call('HSET', p .. 'm:' .. r, name, value)
  end
end

local function writeRuns()
  for _, run in ipairs(changedRuns) do
    local args = {'HSET', p .. 'run:' .. run}
    for r, v in pairs(changed[run]) do
      local _, place = placeOf(r)
      table.insert(args, place)
      table.insert(args, v)
    end
    if #args > 2 then redis.call(unpack(args)) end
  end
  changed, changedRuns = {}, {}
end

-- Records out of their runs, a command a run: the count of records in
-- runs, and each run out of the runs once empty.
local function leaveRuns(records)
  local byRun, runs = {}, {}
  for _, r in ipairs(records) do
    local run, place = placeOf(r)
    if run then
      if not byRun[run] then
        byRun[run] = {}
        table.insert(runs, run)
      end
      table.insert(byRun[run], place)
      if changed[run] then changed[run][r] = nil end
      fetched[r] = false
    end
  end
  local gone = 0
  for _, run in ipairs(runs) do
    local key = p .. 'run:' .. run
    local n = redis.pcall('HDEL', key, unpack(byRun[run]))
    if type(n) == 'number' and n > 0 then
      gone = gone + n
      if redis.call('EXISTS', key) == 0 then redis.call('ZREM', p .. 'runs', run) end
    end
  end
  if gone > 0 then redis.call('DECRBY', p .. 'count', gone) end
end
leaveRun = function(r) leaveRuns({r}) end
)";

// Takes a record of a run over, as kClaim does. ARGV: prefix, the record,
// the old owner, the new.
inline constexpr const char* kClaimInRun = R"(
local fields, inRun = recordFields(ARGV[2])
if not inRun or fields.owner ~= ARGV[3] or fields.telling then return 0 end
setField(ARGV[2], true, fields, 'owner', ARGV[4])
writeRuns()
return 1
)";

// Records of runs as the previous layout keeps them, while a program of
// that layout is alive: a hash each, and a member each of the waiting
// sorted set. ARGV: prefix. A hundred runs a call; returns how many went.
inline constexpr const char* kToHashes = R"(
local runs = redis.call('ZRANGE', p .. 'runs', 0, 99)
for _, run in ipairs(runs) do
  local key = p .. 'run:' .. run
  local flat = redis.pcall('HGETALL', key)
  if not failed(flat) then
    for k = 1, #flat, 2 do
      local r, fields = recordAt(run, flat[k]), unpackRecord(flat[k + 1])
      local args = {'HSET', p .. 'm:' .. r}
      for name, value in pairs(fields) do
        table.insert(args, name)
        table.insert(args, value)
      end
      redis.call(unpack(args))
      redis.call('ZADD', p .. 'waiting', tonumber(fields.at) or 0, r)
    end
    redis.call('DECRBY', p .. 'count', #flat / 2)
  end
  redis.call('DEL', key)
  redis.call('ZREM', p .. 'runs', run)
end
return #runs
)";

// Hands messages over: each a record in its run, its run among the
// runs by its oldest hand-over time, and the count of records in runs.
// ARGV: prefix, then record, hand-over time and the packed record in threes.
inline constexpr const char* kHandOver = R"(
local added, oldest = 0, {}
for i = 2, #ARGV, 3 do
  local r, at = ARGV[i], ARGV[i + 1]
  local run, place = placeOf(r)
  added = added + redis.call('HSET', p .. 'run:' .. run, place, ARGV[i + 2])
  if not oldest[run] or tonumber(at) < tonumber(oldest[run]) then oldest[run] = at end
end
for run, at in pairs(oldest) do redis.call('ZADD', p .. 'runs', 'LT', at, run) end
if added > 0 then redis.call('INCRBY', p .. 'count', added) end
return {}
)";

}  // namespace smpp::redis_scripts
