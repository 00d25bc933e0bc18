// What a run of the file store could not keep, told by the next run, once:
// changes it could not write (a full disk, an I/O error) or wrote to a file
// since removed, kept meanwhile in a marker in the temp folder (on another
// disk, as often as not, and written while the store's is full); and the
// writes the file lost after they were made (its write-ahead log damaged or
// removed, which SQLite takes in silence), found by a count of each slot's
// writes kept in the file and beside it.

#include "transport/stores/sqlite_receipt_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "common/unknown_outcome.h"

namespace smpp {
namespace {

std::string hexOf(std::string_view text) {
  std::string out;
  char byte[3];
  for (const unsigned char c : text) {
    std::snprintf(byte, sizeof byte, "%02X", c);
    out += byte;
  }
  return out;
}

// Whatever the marker holds (it is a file anyone may have written): what
// is no hex digit reads as 0.
std::string fromHex(const std::string& hex) {
  auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0;
  };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  }
  return out;
}

bool writeAll(int descriptor, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(descriptor, text.data() + at, text.size() - at);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

std::filesystem::path markerFolder() {
  std::error_code failed;
  const auto folder = std::filesystem::temp_directory_path(failed);
  return failed ? std::filesystem::path("/tmp") : folder;
}

}  // namespace

// Each slot's count of committed writes, 8 bytes at 8 times its number.
void SqliteReceiptStore::openCounts() {
  m_counts = ::open((m_path + "-talvo").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

// A slot no program holds whose count beside the file is above the file's
// own lost its last writes: the log that held them is gone or damaged.
void SqliteReceiptStore::checkCounts() {
  Statement read = prepare("SELECT batches FROM written WHERE slot = ?1");
  auto inFile = [&](std::int64_t slot) -> std::int64_t {
    sqlite3_reset(read.get());
    sqlite3_bind_int64(read.get(), 1, slot);
    return sqlite3_step(read.get()) == SQLITE_ROW ? sqlite3_column_int64(read.get(), 0) : 0;
  };
  m_written = inFile(m_slot);
  if (m_counts < 0) return;
  std::int64_t beside = 0;
  for (std::int64_t slot = 1; ::pread(m_counts, &beside, sizeof beside, slot * 8) == sizeof beside;
       ++slot) {
    if (beside <= 0 || !gone(slot, true)) continue;
    const std::int64_t kept = slot == m_slot ? m_written : inFile(slot);
    if (kept < beside) {
      m_report(true, "The receipt store " + m_path + " lost the last " +
                         std::to_string(beside - kept) + " of " + std::to_string(beside) +
                         " writes an earlier program made to it: its write-ahead log " + m_path +
                         "-wal was damaged or removed after they were made. What they recorded "
                         "is lost: those messages' receipts match nothing, and their outcomes "
                         "are not told");
    }
    ::pwrite(m_counts, &kept, sizeof kept, slot * 8);
  }
}

void SqliteReceiptStore::counted() {
  ++m_written;
  if (m_counts >= 0) ::pwrite(m_counts, &m_written, sizeof m_written, m_slot * 8);
}

std::string SqliteReceiptStore::markerPrefix() const {
  std::error_code failed;
  const std::string where = std::filesystem::absolute(m_path, failed).string();
  char hash[24];
  std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(where + "\n" + m_account));
  return (markerFolder() / ("talvo-unwritten-" + std::string(hash) + "-")).string();
}

// The changes not yet in the marker: hand-overs ("h RECORD SMS-ID-IN-HEX")
// and settlements ("s RECORD"); ids accepted do not matter, as a message
// without its record is told as of unknown outcome either way.
void SqliteReceiptStore::markUnwritten(const std::vector<Change>& changes) {
  if (m_marker < 0) {
    const std::string name = markerPrefix() + std::to_string(m_slot);
    m_marker = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (m_marker < 0 ||
        !writeAll(m_marker, "talvo unwritten\n" + m_path + "\n" + hexOf(m_account) + "\n")) {
      if (!std::exchange(m_markerFailedTold, true)) {
        m_report(true, "Nor can what the receipt store " + m_path +
                           " could not keep be written to " + name +
                           ": should the program stop before the store can be written, the next "
                           "run will not know of those messages");
      }
      if (m_marker >= 0) ::close(m_marker);
      m_marker = -1;
      return;
    }
  }
  std::string lines;
  for (std::size_t i = m_marked; i < changes.size(); ++i) {
    const Change& c = changes[i];
    if (c.What == Change::Kind::Handed) {
      lines += "h " + std::to_string(c.Record) + " " + hexOf(c.Text) + "\n";
    } else if (c.What == Change::Kind::Settled) {
      lines += "s " + std::to_string(c.Record) + "\n";
    }
  }
  writeAll(m_marker, lines);
  m_marked = changes.size();
}

void SqliteReceiptStore::dropMarker() {
  m_marked = 0;
  if (m_marker < 0) return;
  ::close(m_marker);
  m_marker = -1;
  ::unlink((markerPrefix() + std::to_string(m_slot)).c_str());
}

// The file is gone from its path: what it holds of ours goes with this
// program, so it is all in the marker, and what is written later too.
void SqliteReceiptStore::markRemoved() {
  std::vector<Change> ours;
  Statement read = prepare("SELECT record, sms_id FROM awaited WHERE account = ?1 AND owner = ?2");
  sqlite3_bind_text(read.get(), 1, m_account.data(), static_cast<int>(m_account.size()),
                    SQLITE_STATIC);
  sqlite3_bind_int64(read.get(), 2, m_slot);
  while (sqlite3_step(read.get()) == SQLITE_ROW) {
    const auto* sms = sqlite3_column_text(read.get(), 1);
    ours.push_back({Change::Kind::Handed, 0,
                    static_cast<std::uint64_t>(sqlite3_column_int64(read.get(), 0)), 0,
                    sms ? reinterpret_cast<const char*>(sms) : ""});
  }
  const std::size_t marked = m_marked;
  m_marked = 0;
  markUnwritten(ours);
  m_marked = marked;
}

// Markers of slots no program holds: each taken by one program (renamed),
// told, and removed. The temp folder changes under us as others use it:
// nothing found in it may keep the store from opening.
void SqliteReceiptStore::tellUnwritten(bool atStart) {
  const std::string prefix = markerPrefix();
  const std::string name = std::filesystem::path(prefix).filename().string();
  std::vector<std::pair<std::int64_t, std::filesystem::path>> markers;
  std::error_code failed;
  for (std::filesystem::directory_iterator it(markerFolder(), failed), end; !failed && it != end;
       it.increment(failed)) {
    const std::string file = it->path().filename().string();
    if (file.rfind(name, 0) != 0) continue;
    const std::string slot = file.substr(name.size());
    if (slot.empty() || slot.size() > 9 ||
        slot.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    markers.emplace_back(std::stoll(slot), it->path());
  }
  for (const auto& [slot, marker] : markers) {
    if (!gone(slot, atStart)) continue;
    const std::string taken = marker.string() + ".taken-" + std::to_string(::getpid());
    if (::rename(marker.c_str(), taken.c_str()) != 0) continue;  // another has it
    tellMarker(taken);
    ::unlink(taken.c_str());
  }
}

// Hand-overs not settled whose records the file lacks are told as of
// unknown outcome; settled records the file still has go, as they were
// told.
void SqliteReceiptStore::tellMarker(const std::string& marker) {
  std::ifstream in(marker);
  std::string head, path, account;
  if (!std::getline(in, head) || head != "talvo unwritten" || !std::getline(in, path) ||
      !std::getline(in, account) || fromHex(account) != m_account) {
    return;
  }
  std::map<std::uint64_t, std::string> handed;
  std::set<std::uint64_t> settled;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind, sms;
    std::uint64_t record = 0;
    if (!(words >> kind >> record)) continue;
    if (kind == "h" && words >> sms) handed[record] = fromHex(sms);
    if (kind == "s") settled.insert(record);
  }
  Statement drop = prepare("DELETE FROM awaited WHERE account = ?1 AND record = ?2");
  Statement has = prepare("SELECT 1 FROM awaited WHERE account = ?1 AND record = ?2");
  std::vector<std::string> lost;
  for (const auto& [record, sms] : handed) {
    sqlite3_stmt* s = settled.contains(record) ? drop.get() : has.get();
    sqlite3_reset(s);
    sqlite3_bind_text(s, 1, m_account.data(), static_cast<int>(m_account.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(record));
    if (sqlite3_step(s) != SQLITE_ROW && s == has.get()) lost.push_back(sms);
  }
  for (const std::uint64_t record : settled) {
    if (handed.contains(record)) continue;
    sqlite3_reset(drop.get());
    sqlite3_bind_text(drop.get(), 1, m_account.data(), static_cast<int>(m_account.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(drop.get(), 2, static_cast<sqlite3_int64>(record));
    sqlite3_step(drop.get());
  }
  if (lost.empty()) return;
  m_report(true, "An earlier program could not write " + std::to_string(lost.size()) +
                     " messages' records to the receipt store " + path +
                     " (it was full, failing or removed) before it stopped; a marker in " +
                     markerFolder().string() + " kept them");
  for (const std::string& sms : lost) {
    m_report(true, talvo::UnknownOutcomeText(
                       sms, "its record could not be written to the receipt store " + path +
                                " before the program stopped, so its receipt cannot be matched; "
                                "it may have been delivered"));
  }
}

}  // namespace smpp
