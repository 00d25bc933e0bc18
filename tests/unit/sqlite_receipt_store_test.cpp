// The receipt stores on their own. SQLite: what one run writes, the next
// reads, per account, whatever order the changes came in. Redis: what a
// program takes over.

#include "transport/stores/sqlite_receipt_store.h"

#include <hiredis/hiredis.h>
#include <sqlite3.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "tests/integration/redis_server.h"
#include "transport/stores/receipt_store.h"
#include "transport/stores/redis_receipt_store.h"

namespace {

using smpp::SqliteReceiptStore;
using smpp::StoredMessage;

// Polls for up to 10 s until ready() holds: what a store's thread does is
// seen when it has done it.
template <class Ready>
void waitUntil(Ready ready) {
  for (int i = 0; i < 500 && !ready(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Another client of the test's Redis, as a person or another program.
class RedisClient {
 public:
  using Reply = std::unique_ptr<redisReply, void (*)(void*)>;
  explicit RedisClient(int port) : m_context(redisConnect("127.0.0.1", port), &redisFree) {
    if (!m_context || m_context->err) throw std::runtime_error("cannot reach the test's Redis");
  }
  // command: words split at blanks (none of them holds one).
  Reply Ask(const std::string& command) {
    return Reply(static_cast<redisReply*>(redisCommand(m_context.get(), command.c_str())),
                 &freeReplyObject);
  }
  redisContext* Context() { return m_context.get(); }

 private:
  std::unique_ptr<redisContext, void (*)(redisContext*)> m_context;
};

// What a shared store tells its program, kept for the test to read.
struct StoreEvents {
  std::mutex Mutex;
  std::vector<std::string> Errors;              // guarded by Mutex
  std::vector<StoredMessage> Taken;             // guarded by Mutex
  std::vector<smpp::ResolvedReceipt> Resolved;  // guarded by Mutex

  // A store of the account smsc:2775/alice on the test's Redis, telling
  // this.
  std::unique_ptr<smpp::RedisReceiptStore> Open(int port, std::chrono::seconds maxAge) {
    return std::make_unique<smpp::RedisReceiptStore>(
        smpp::RedisLocation{"127.0.0.1", port, 0}, "", "smsc:2775/alice", maxAge, 1000,
        std::chrono::milliseconds(100),
        [this](bool error, std::string text) {
          const std::lock_guard lock(Mutex);
          if (error) Errors.push_back(std::move(text));
        },
        [this](smpp::ResolvedReceipt r) {
          const std::lock_guard lock(Mutex);
          Resolved.push_back(std::move(r));
        },
        [this](std::vector<StoredMessage> orphans) {
          const std::lock_guard lock(Mutex);
          for (auto& m : orphans) Taken.push_back(std::move(m));
        });
  }
  std::size_t TakenCount() {
    const std::lock_guard lock(Mutex);
    return Taken.size();
  }
};

// Ages that give nothing up during a test.
constexpr std::chrono::seconds kCentury = std::chrono::hours(24 * 365 * 100);

class ReceiptStoreTest : public ::testing::Test {
 protected:
  ReceiptStoreTest()
      : m_dir(std::filesystem::temp_directory_path() /
              ("talvo-store-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::create_directories(m_dir);
  }
  ~ReceiptStoreTest() override { std::filesystem::remove_all(m_dir); }
  std::string path() const { return (m_dir / "receipts.db").string(); }
  SqliteReceiptStore::Report collect() {
    return [this](bool error, std::string text) {
      const std::lock_guard lock(m_errorsMutex);
      if (error) errors.push_back(std::move(text));
    };
  }

  std::filesystem::path m_dir;
  // What the store's thread reported, copied under its lock.
  std::vector<std::string> reported() {
    const std::lock_guard lock(m_errorsMutex);
    return errors;
  }

  std::mutex m_errorsMutex;
  std::vector<std::string> errors;  // guarded by m_errorsMutex once a store runs
};

// The database holds numbers and SMS ids: its owner's alone. Programs
// share it, whatever path names it (a symbolic link, here): a program never
// takes a live one's messages for an earlier run's, which it would report
// as of unknown outcome; it takes those of a program gone, once.
TEST_F(ReceiptStoreTest, ProgramsShareTheFileAndTakeOverOnlyWhatProgramsGoneLeft) {
  std::mutex mutex;
  std::vector<StoredMessage> orphans;  // guarded by mutex
  auto first = std::make_unique<SqliteReceiptStore>(path(), "smsc:2775/alice", collect());
  const auto perms = std::filesystem::status(path()).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::uint64_t firsts = first->Handed("first's", 1);
  first->Flush();
  const auto link = m_dir / "another-name.db";
  std::filesystem::create_symlink(path(), link);
  SqliteReceiptStore second(link.string(), "smsc:2775/alice", collect(),
                            [&](std::vector<StoredMessage> taken) {
                              const std::lock_guard lock(mutex);
                              for (auto& m : taken) orphans.push_back(std::move(m));
                            });
  EXPECT_TRUE(second.TakeEarlier().empty()) << "the first is alive";
  const std::uint64_t seconds = second.Handed("second's", 1);
  second.Flush();
  EXPECT_NE(seconds, firsts) << "numbered apart";
  {
    SqliteReceiptStore third(path(), "smsc:2775/alice", collect());
    EXPECT_TRUE(third.TakeEarlier().empty()) << "both are alive";
  }
  first.reset();  // gone, its message unanswered
  waitUntil([&] {
    const std::lock_guard lock(mutex);
    return !orphans.empty();
  });
  {
    const std::lock_guard lock(mutex);
    ASSERT_EQ(orphans.size(), 1u);
    EXPECT_EQ(orphans[0].SmsId, "first's");
    EXPECT_EQ(orphans[0].Record, firsts);
  }
  SqliteReceiptStore fourth(path(), "smsc:2775/alice", collect());
  EXPECT_TRUE(fourth.TakeEarlier().empty()) << "the second took the first's, and is alive";
  EXPECT_TRUE(reported().empty());
}

// Its file removed while in use (the folder cleaned up, say): told once,
// not written on in silence.
// The state folder a file store names, missing, is made as XDG asks: its
// owner's alone (0700), whatever the umask; a folder that exists is left
// as it is.
TEST_F(ReceiptStoreTest, TheFoldersItMakesAreItsOwnersAlone) {
  namespace fs = std::filesystem;
  fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const fs::path state = m_dir / "state" / "talvo";
  smpp::ReceiptStoreSettings settings;
  settings.Path = (state / "receipts.db").string();
  const mode_t umask = ::umask(022);
  auto store = smpp::OpenReceiptStore(settings, {}, "smsc:2775/alice", {});
  ::umask(umask);
  ASSERT_TRUE(store);
  store.reset();
  for (const fs::path& made : {m_dir / "state", state}) {
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
  }
  EXPECT_EQ(fs::status(m_dir).permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec)
      << "one that was there is left alone";
}

TEST_F(ReceiptStoreTest, AFileRemovedWhileInUseIsTold) {
  SqliteReceiptStore store(path(), "smsc:2775/alice", collect());
  std::filesystem::remove(path());
  store.Handed("a", 1);
  for (int i = 0; i < 300 && reported().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto told = reported();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_THAT(told[0], ::testing::HasSubstr("was removed while in use"));
}

// A marker of what a program gone could not write lies in the temp folder,
// where anything may have written it: whatever it holds, the store opens,
// and what it can read of it is told. One not of hex digits threw out of
// the store's opening.
TEST_F(ReceiptStoreTest, AMarkerOfAnyContentNeverKeepsTheStoreFromOpening) {
  const std::string account = "smsc:2775/alice";
  auto hexOf = [](const std::string& text) {
    std::string out;
    char byte[3];
    for (const unsigned char c : text) {
      std::snprintf(byte, sizeof byte, "%02X", c);
      out += byte;
    }
    return out;
  };
  const struct {
    const char* why;
    std::string account, handed;  // as the marker writes them
    const char* told;             // what is told of it, if anything
  } rows[] = {
      {"its account not in hex", "zz-not-hex", "h 7 " + hexOf("lost"), nullptr},
      {"an SMS id not in hex", hexOf(account), "h 7 ZZ41", "unknown"},
      {"as a program writes it", hexOf(account), "h 7 " + hexOf("lost"), "SMS ID lost"},
  };
  const auto folder = m_dir / "tmp";
  std::filesystem::create_directories(folder);
  const char* before = std::getenv("TMPDIR");
  const std::string kept = before ? before : "";
  ::setenv("TMPDIR", folder.c_str(), 1);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    {
      SqliteReceiptStore made(path(), account, collect());  // the file, and its slots
    }
    // As markerPrefix names it: the file's path and the account, hashed.
    char hash[24];
    std::snprintf(
        hash, sizeof hash, "%016zx",
        std::hash<std::string>{}(std::filesystem::absolute(path()).string() + "\n" + account));
    const auto marker = folder / ("talvo-unwritten-" + std::string(hash) + "-5");
    {
      std::ofstream out(marker);
      out << "talvo unwritten\n" << path() << "\n" << row.account << "\n" << row.handed << "\n";
    }
    errors.clear();
    std::optional<SqliteReceiptStore> store;
    EXPECT_NO_THROW(store.emplace(path(), account, collect()));
    EXPECT_FALSE(std::filesystem::exists(marker)) << "taken, and removed";
    const auto told = reported();
    if (row.told) {
      EXPECT_THAT(told, ::testing::Contains(::testing::HasSubstr(row.told)));
    } else {
      EXPECT_TRUE(told.empty()) << told.front();
    }
  }
  if (before) {
    ::setenv("TMPDIR", kept.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

// The writer checkpoints nothing itself (a checkpoint in its commit held
// that write up for milliseconds): a thread of the store's own does, so
// that the log stays about as long as SQLite's own checkpoints kept it,
// however many writes go, and what was written is all there.
TEST_F(ReceiptStoreTest, TheLogIsCheckpointedBesideTheWriterAndStaysBounded) {
  constexpr int kWrites = 1500;
  std::uintmax_t longest = 0;
  {
    SqliteReceiptStore store(path(), "smsc:2775/alice", collect());
    std::uint64_t kept = 0;
    for (int n = 0; n < kWrites; ++n) {
      const std::uint64_t record = store.Handed(std::string(200, 'a') + std::to_string(n), 1);
      store.Accepted(record, std::to_string(n));
      if (n % 2 == 0) {
        store.Settled(record);
      } else {
        kept = record;
      }
      store.Flush();  // a commit each
      std::error_code missing;
      const auto size = std::filesystem::file_size(path() + "-wal", missing);
      if (!missing) longest = std::max(longest, size);
    }
    EXPECT_NE(kept, 0u);
  }
  // About 10 KB a commit: 15 MB unchecked; 4 MB, and what comes during a
  // checkpoint, checked.
  EXPECT_LT(longest, std::uintmax_t{8} << 20) << "the log grew with the writes: " << longest;
  SqliteReceiptStore again(path(), "smsc:2775/alice", collect());
  EXPECT_EQ(again.TakeEarlier().size(), std::size_t{kWrites / 2});
  EXPECT_TRUE(reported().empty());
}

TEST_F(ReceiptStoreTest, WhatIsNotSettledIsReadBackForItsAccountOnly) {
  std::uint64_t kept = 0;
  {
    SqliteReceiptStore a(path(), "smsc:2775/alice", collect());
    const auto settled = a.Handed("one", 1);
    kept = a.Handed("two", 2);
    a.Accepted(settled, "X1");
    a.Accepted(kept, "Y2");
    a.Accepted(kept, "Y1");
    a.Settled(settled);
    a.Handed("three", 1);  // never answered
    a.Flush();
    EXPECT_TRUE(a.TakeEarlier().empty());
  }
  SqliteReceiptStore again(path(), "smsc:2775/alice", collect());
  const std::vector<StoredMessage> earlier = again.TakeEarlier();
  ASSERT_EQ(earlier.size(), 2u);
  EXPECT_EQ(earlier[0].Record, kept);
  EXPECT_EQ(earlier[0].SmsId, "two");
  EXPECT_EQ(earlier[0].Parts, 2u);
  EXPECT_THAT(earlier[0].PartIds, ::testing::ElementsAre("Y2", "Y1")) << "in answer order";
  EXPECT_LE(std::chrono::system_clock::now() - earlier[0].HandedOver, std::chrono::minutes(1));
  EXPECT_EQ(earlier[1].SmsId, "three");
  EXPECT_TRUE(earlier[1].PartIds.empty());
  EXPECT_GT(again.Handed("four", 1), earlier[1].Record) << "records are never reused";
  EXPECT_TRUE(errors.empty());
}

TEST_F(ReceiptStoreTest, AccountsNeverSeeEachOthersRecords) {
  { SqliteReceiptStore(path(), "smsc:2775/alice", collect()).Handed("a", 1); }
  SqliteReceiptStore bob(path(), "smsc:2775/bob", collect());
  EXPECT_TRUE(bob.TakeEarlier().empty());
}

// A program gone, its slot taken at once by a program of another account:
// the gone one's records are still taken over by its own account's program,
// not mistaken for the newcomer's, alive.
TEST_F(ReceiptStoreTest, ASlotTakenByAnotherAccountDoesNotHideTheGoneOnesRecords) {
  std::mutex mutex;
  std::vector<StoredMessage> orphans;  // guarded by mutex
  SqliteReceiptStore watcher(path(), "smsc:2775/alice", collect(),
                             [&](std::vector<StoredMessage> taken) {
                               const std::lock_guard lock(mutex);
                               for (auto& m : taken) orphans.push_back(std::move(m));
                             });
  {
    SqliteReceiptStore gone(path(), "smsc:2775/alice", collect());
    gone.Handed("gone's", 1);
    gone.Flush();
  }
  SqliteReceiptStore newcomer(path(), "smsc:2775/bob", collect());  // the gone one's slot
  EXPECT_TRUE(newcomer.TakeEarlier().empty()) << "alice's records are not bob's";
  waitUntil([&] {
    const std::lock_guard lock(mutex);
    return !orphans.empty();
  });
  const std::lock_guard lock(mutex);
  ASSERT_EQ(orphans.size(), 1u);
  EXPECT_EQ(orphans[0].SmsId, "gone's");
}

// Two programs opening a file that does not exist yet, at the same moment:
// both use it (turning it to WAL answered one of them "database is locked").
TEST_F(ReceiptStoreTest, TwoProgramsOpeningANewFileAtOnceBothUseIt) {
  for (int round = 0; round < 20; ++round) {
    const std::string file = (m_dir / ("new-" + std::to_string(round) + ".db")).string();
    std::vector<std::string> failures;
    std::mutex mutex;
    auto open = [&] {
      try {
        SqliteReceiptStore store(file, "smsc:2775/alice", collect());
      } catch (const std::exception& e) {
        const std::lock_guard lock(mutex);
        failures.push_back(e.what());
      }
    };
    std::thread first(open), second(open);
    first.join();
    second.join();
    EXPECT_THAT(failures, ::testing::IsEmpty()) << "round " << round;
  }
}

// A file written by a version that knew no slots: its records are taken
// over by the first program that opens it.
TEST_F(ReceiptStoreTest, AFileOfAnEarlierVersionIsTakenOver) {
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    sqlite3_exec(db,
                 "CREATE TABLE awaited (account TEXT NOT NULL, record INTEGER NOT NULL,"
                 " sms_id TEXT NOT NULL, parts INTEGER NOT NULL, part_ids TEXT NOT NULL,"
                 " handed_over INTEGER NOT NULL, PRIMARY KEY (account, record)) WITHOUT ROWID;"
                 "INSERT INTO awaited VALUES ('smsc:2775/alice', 7, 'old', 1, 'A1' || char(10),"
                 " 1700000000000)",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  SqliteReceiptStore store(path(), "smsc:2775/alice", collect());
  const auto earlier = store.TakeEarlier();
  ASSERT_EQ(earlier.size(), 1u);
  EXPECT_EQ(earlier[0].SmsId, "old");
  EXPECT_THAT(earlier[0].PartIds, ::testing::ElementsAre("A1"));
  EXPECT_TRUE(reported().empty());
}

TEST_F(ReceiptStoreTest, NotADatabaseIsRefusedWithTheReason) {
  std::ofstream(path()) << std::string(4096, 'x');
  try {
    SqliteReceiptStore store(path(), "smsc:2775/alice", collect());
    ADD_FAILURE() << "opened";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("not a database"));
  }
}

// Where every program, of whatever version, locks its slot: one byte of the
// database file each, from here on. Programs sharing a file must agree on
// it, so the test names it rather than asking the store.
constexpr off_t kSlotBase = 0x7000'0000;

// Slots first..last of a file held, as by that many programs alive.
class HeldSlots {
 public:
  HeldSlots(const std::string& path, std::int64_t first, std::int64_t last)
      : m_descriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (m_descriptor < 0) throw std::runtime_error("cannot open " + path);
    struct flock held {};
    held.l_type = F_WRLCK;
    held.l_whence = SEEK_SET;
    held.l_start = kSlotBase + static_cast<off_t>(first);
    held.l_len = static_cast<off_t>(last - first + 1);
    if (::fcntl(m_descriptor, F_OFD_SETLK, &held) != 0) {
      ::close(m_descriptor);
      throw std::runtime_error("cannot lock " + path);
    }
  }
  ~HeldSlots() { ::close(m_descriptor); }
  HeldSlots(const HeldSlots&) = delete;
  HeldSlots& operator=(const HeldSlots&) = delete;

 private:
  int m_descriptor;
};

std::size_t openDescriptors() {
  const std::filesystem::directory_iterator all("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(all), end(all)));
}

// Each step of opening can fail: the reason is told with the file's name,
// and nothing it opened stays open (a descriptor kept would keep its slot
// held, as if the program were alive, for as long as this one runs).
TEST_F(ReceiptStoreTest, AFileThatCannotBeUsedIsToldAndLeavesNothingOpen) {
  const struct {
    const char* what;
    std::string file;
    bool everySlotHeld;
    bool garbage;
    std::vector<std::string> told;
  } rows[] = {
      {"its folder does not exist",
       (m_dir / "missing" / "receipts.db").string(),
       false,
       false,
       {"cannot open " + (m_dir / "missing" / "receipts.db").string(),
        "No such file or directory"}},
      {"a folder", m_dir.string(), false, false, {"cannot open " + m_dir.string(), "directory"}},
      {"every slot held by a program alive",
       (m_dir / "full.db").string(),
       true,
       false,
       {(m_dir / "full.db").string() + " is in use by 1024 programs already"}},
      {"not a database", (m_dir / "garbage.db").string(), false, true, {"not a database"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::optional<HeldSlots> held;
    if (row.everySlotHeld) held.emplace(row.file, 1, 1024);
    if (row.garbage) std::ofstream(row.file) << std::string(4096, 'x');
    const std::size_t before = openDescriptors();
    try {
      SqliteReceiptStore store(row.file, "smsc:2775/alice", collect());
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      for (const std::string& words : row.told) EXPECT_THAT(e.what(), ::testing::HasSubstr(words));
    }
    EXPECT_EQ(openDescriptors(), before);
  }
}

// As many programs as there are slots share a file; one more is refused,
// never given a slot another holds. Each numbers its records in its slot's
// own range, so that no two programs write the same record.
TEST_F(ReceiptStoreTest, TheLastSlotIsUsedAndNoneBeyondIt) {
  const HeldSlots others(path(), 1, 1023);
  SqliteReceiptStore last(path(), "smsc:2775/alice", collect());
  EXPECT_EQ(last.Handed("last's", 1) >> 40, 1024u) << "numbered in slot 1024's range";
  last.Flush();
  try {
    SqliteReceiptStore oneMore(path(), "smsc:2775/alice", collect());
    ADD_FAILURE() << "opened with every slot held";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("in use by 1024 programs already"));
  }
  EXPECT_TRUE(reported().empty());
}

// A program started again in its slot numbers on after what its earlier
// run left, within its slot's range: past the records of a program alive
// in a higher slot it would hand out that program's next numbers, and the
// two would write over each other's records.
TEST_F(ReceiptStoreTest, AProgramStartedAgainNumbersOnInItsOwnRange) {
  auto restarted = std::make_unique<SqliteReceiptStore>(path(), "smsc:2775/alice", collect());
  SqliteReceiptStore alive(path(), "smsc:2775/alice", collect());  // the next slot
  const std::uint64_t before = restarted->Handed("before", 1);
  for (int i = 0; i < 3; ++i) alive.Handed("alive's", 1);
  restarted->Flush();
  alive.Flush();
  restarted.reset();
  restarted = std::make_unique<SqliteReceiptStore>(path(), "smsc:2775/alice", collect());
  ASSERT_EQ(restarted->TakeEarlier().size(), 1u) << "its own earlier run's, not the live one's";
  const std::uint64_t again = restarted->Handed("again", 1);
  EXPECT_GT(again, before) << "records are never reused";
  EXPECT_NE(again, alive.Handed("alive's next", 1));
  EXPECT_TRUE(reported().empty());
}

// A program whose mark of life has run out, because a long write held its
// store's thread up, is still alive: it never takes its own messages over,
// which would report them failed while it is sending them.
TEST(SharedReceiptStore, AProgramNeverTakesItsOwnMessagesOver) {
  peer::RedisServer redis;
  std::mutex mutex;
  std::vector<StoredMessage> taken;  // guarded by mutex
  smpp::RedisReceiptStore store(
      {"127.0.0.1", redis.Port(), 0}, "", "smsc:2775/alice", std::chrono::hours(1), 1000,
      std::chrono::milliseconds(100), [](bool, std::string) {}, [](smpp::ResolvedReceipt) {},
      [&](std::vector<StoredMessage> orphans) {
        const std::lock_guard lock(mutex);
        for (auto& m : orphans) taken.push_back(std::move(m));
      });
  store.Handed("msg-001", 1);
  store.Flush();
  // Its mark taken away as soon as it is renewed, over a whole pass of
  // looking for programs gone (every 3 s).
  std::unique_ptr<redisContext, void (*)(redisContext*)> other(
      redisConnect("127.0.0.1", redis.Port()), &redisFree);
  ASSERT_TRUE(other && !other->err);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(4500);
  while (std::chrono::steady_clock::now() < until) {
    freeReplyObject(redisCommand(other.get(), "DEL %s", "talvo:{smsc:2775/alice}:alive:1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::lock_guard lock(mutex);
  EXPECT_TRUE(taken.empty()) << taken.size() << " of its own messages taken over";
}

// A record that cannot be read (planted by hand, or left by a faulty
// program) is reported and dropped when a program takes it over, instead of
// ending that program (and every other of the account after it).
TEST(SharedReceiptStore, AnUnreadableRecordIsReportedAndDroppedNotFatal) {
  peer::RedisServer redis;
  RedisClient other(redis.Port());
  // Programs 7 and 8 are gone (no mark of life): their records are taken over.
  const std::string prefix = "talvo:{smsc:2775/alice}:";
  const struct {
    const char* why;
    const char* record;
    const char* sms;
    const char* parts;
    const char* at;
    const char* owner;
  } rows[] = {
      // Records are the program's number times 2^32 plus a count.
      {"a hand-over time that is no number", "30064771073", "bad-at", "1", "yesterday", "7"},
      {"a count of parts that is no number", "30064771074", "bad-parts", "many", "1700000000000",
       "7"},
      {"a readable one", "34359738369", "good", "1", "1700000000000", "8"},
  };
  for (const auto& row : rows) {
    other.Ask("HSET " + prefix + "r:" + row.record + " sms " + row.sms + " parts " + row.parts +
              " at " + row.at + " owner " + row.owner);
    other.Ask("ZADD " + prefix + "records 1 " + row.record);
  }
  StoreEvents events;
  {
    // Taken over on the store's thread, at the latest as it closes.
    const auto store = events.Open(redis.Port(), kCentury);
    EXPECT_TRUE(store->TakeEarlier().empty()) << "the connection does not wait for them";
  }
  const std::lock_guard lock(events.Mutex);
  ASSERT_EQ(events.Taken.size(), 1u);
  EXPECT_EQ(events.Taken[0].SmsId, "good");
  ASSERT_EQ(events.Errors.size(), 2u);
  EXPECT_THAT(events.Errors[0], ::testing::HasSubstr("(SMS ID bad-at) cannot be read"));
  EXPECT_THAT(events.Errors[1], ::testing::HasSubstr("(SMS ID bad-parts) cannot be read"));
  EXPECT_EQ(other.Ask("ZCARD " + prefix + "records")->integer, 1)
      << "the unreadable ones are gone, the good one is ours now";
}

// Redis's own words reach the user: an error reply's text was dropped,
// leaving "cannot be used ()".
TEST(SharedReceiptStore, RedisErrorRepliesAreToldInItsWords) {
  peer::RedisServer redis;
  try {
    smpp::RedisReceiptStore store(
        {"127.0.0.1", redis.Port(), 99}, "", "smsc:2775/alice", std::chrono::hours(1), 1000,
        std::chrono::milliseconds(100), [](bool, std::string) {}, [](smpp::ResolvedReceipt) {},
        [](std::vector<StoredMessage>) {});
    ADD_FAILURE() << "database 99 opened";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("DB index is out of range"));
  }
}

}  // namespace

// Receipts decided in Redis: a message is told once, a message of several
// parts when each part has its final receipt (a part's receipt again does
// not count twice), a failure at once, en route once. What a told message
// keeps runs out within a minute; a message settled leaves nothing.
TEST(SharedReceiptStore, EachMessageIsToldOnceAndWhatItLeavesRunsOut) {
  using smpp::DeliveryOutcome;
  constexpr auto D = DeliveryOutcome::Delivered;
  constexpr auto F = DeliveryOutcome::Failed;
  constexpr auto E = DeliveryOutcome::EnRoute;
  const struct {
    const char* what;
    std::size_t parts;
    std::vector<std::pair<int, DeliveryOutcome>> receipts;      // part, outcome
    std::vector<std::pair<std::size_t, DeliveryOutcome>> told;  // receipt, outcome
  } rows[] = {
      {"one part", 1, {{0, D}, {0, D}}, {{0, D}}},
      {"three parts", 3, {{0, D}, {0, D}, {2, D}, {1, D}, {1, D}}, {{3, D}}},
      {"a part failed", 3, {{0, D}, {1, F}, {2, D}}, {{1, F}}},
      {"en route first", 1, {{0, E}, {0, E}, {0, D}}, {{0, E}, {2, D}}},
  };
  peer::RedisServer redis;
  StoreEvents events;
  const auto opened = events.Open(redis.Port(), std::chrono::hours(1));
  smpp::RedisReceiptStore& store = *opened;
  int nextId = 1000;
  std::uint64_t token = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::uint64_t record = store.Handed(row.what, row.parts);
    std::vector<std::string> ids;
    for (std::size_t p = 0; p < row.parts; ++p) {
      ids.push_back(std::to_string(++nextId));
      store.Accepted(record, ids.back());
    }
    store.Flush();
    const std::uint64_t first = token + 1;
    for (const auto& [part, outcome] : row.receipts) {
      store.Resolve(ids[static_cast<std::size_t>(part)], outcome, "", ++token);
      store.Flush();
      // Settled once handled, as the session settles what it told.
      waitUntil([&] {
        const std::lock_guard lock(events.Mutex);
        return events.Resolved.size() == token;
      });
      std::uint64_t told = 0;
      {
        const std::lock_guard lock(events.Mutex);
        if (events.Resolved.back().Report) told = events.Resolved.back().Report->Record;
      }
      if (told) store.Settled(told);
      store.Flush();
    }
    std::vector<std::pair<std::size_t, DeliveryOutcome>> told;
    {
      const std::lock_guard lock(events.Mutex);
      for (const auto& r : events.Resolved) {
        ASSERT_TRUE(r.UnknownId.empty()) << r.UnknownId;
        if (r.Token >= first && r.Report) {
          EXPECT_EQ(r.Report->SmsId, row.what);
          told.emplace_back(r.Token - first, r.Report->Outcome);
        }
      }
    }
    EXPECT_EQ(told, row.told);
  }
  // One more, settled without a receipt (refused, say).
  const std::uint64_t settled = store.Handed("settled", 1);
  store.Accepted(settled, "2000");
  store.Flush();
  store.Settled(settled);
  store.Flush();
  // A part answered after its message went (given up, or taken by another
  // program) leaves nothing behind: no hash of its id alone, no index.
  store.Accepted(settled, "2001");
  store.Flush();
  RedisClient other(redis.Port());
  auto ask = [&](const std::string& command) { return other.Ask(command); };
  const std::string prefix = "talvo:{smsc:2775/alice}:";
  // Told, or settled: the message's hash is gone at once. A told message's
  // ids stay marked a minute (a receipt repeated gets nothing, a request
  // sent again its answer); the settled one's went with it.
  EXPECT_EQ(ask("KEYS " + prefix + "run:*")->elements, 0u);
  EXPECT_EQ(ask("ZCARD " + prefix + "runs")->integer, 0);
  const auto count = ask("GET " + prefix + "count");
  EXPECT_EQ(count->type == REDIS_REPLY_STRING ? std::string(count->str, count->len) : "", "0")
      << "the records counted as they went";
  EXPECT_EQ(ask("HLEN " + prefix + "ids")->integer, 1 + 3 + 3 + 1);
  EXPECT_EQ(ask("ZCARD " + prefix + "told")->integer, 1 + 3 + 3 + 1);
  EXPECT_EQ(ask("ZCARD " + prefix + "waiting")->integer, 0);
  // A minute later (their times moved back), the next pass lets them go.
  const auto toldIds = ask("ZRANGE " + prefix + "told 0 -1");
  for (std::size_t i = 0; i < toldIds->elements; ++i) {
    ask("ZADD " + prefix + "told 1 " + toldIds->element[i]->str);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ask("HLEN " + prefix + "ids")->integer != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(ask("HLEN " + prefix + "ids")->integer, 0);
  EXPECT_EQ(ask("ZCARD " + prefix + "told")->integer, 0);
}

// A told message's record stays until its teller has handled it. Another
// program's receipt for it (the engine sending it again: the teller lost
// the link it came on) waits meanwhile: told nothing once the teller
// settles it, told by that program once the teller is gone unsettled (the
// teller died before it had handled it). Told at once, as before, the
// receipt sent again matched nothing and the message went untold.
TEST(SharedReceiptStore, AReceiptSentAgainWaitsForItsTellerAndIsToldOnce) {
  using smpp::DeliveryOutcome;
  peer::RedisServer redis;
  StoreEvents tellerEvents, otherEvents;
  auto teller = tellerEvents.Open(redis.Port(), kCentury);
  const auto other = otherEvents.Open(redis.Port(), kCentury);
  const std::uint64_t settled = teller->Handed("settled", 1), died = teller->Handed("died", 1);
  teller->Accepted(settled, "7001");
  teller->Accepted(died, "7002");
  teller->Flush();
  auto told = [](StoreEvents& events, std::uint64_t token) -> std::optional<smpp::ResolvedReceipt> {
    std::optional<smpp::ResolvedReceipt> found;
    waitUntil([&] {
      const std::lock_guard lock(events.Mutex);
      for (const auto& r : events.Resolved) {
        if (r.Token == token) found = r;
      }
      return found.has_value();
    });
    return found;
  };
  teller->Resolve("7001", DeliveryOutcome::Delivered, "", 1);
  teller->Resolve("7002", DeliveryOutcome::Delivered, "", 2);
  const auto first = told(tellerEvents, 1), second = told(tellerEvents, 2);
  ASSERT_TRUE(first && first->Report && second && second->Report);
  EXPECT_NE(first->Report->Record, 0u) << "settled by the session once handled";

  // Its teller alive: the other program waits, and is told nothing once the
  // teller has settled it.
  other->Resolve("7001", DeliveryOutcome::Delivered, "", 11);
  other->Flush();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the other's hold
  {
    const std::lock_guard lock(otherEvents.Mutex);
    EXPECT_TRUE(otherEvents.Resolved.empty()) << "decided while its teller may still handle it";
  }
  teller->Settled(first->Report->Record);
  teller->Flush();
  const auto repeat = told(otherEvents, 11);
  ASSERT_TRUE(repeat);
  EXPECT_FALSE(repeat->Report) << "told twice";
  EXPECT_TRUE(repeat->UnknownId.empty()) << "a repeat, not a receipt of nobody's";

  // Its teller gone before it had handled it: the other program tells it.
  other->Resolve("7002", DeliveryOutcome::Delivered, "", 12);
  other->Flush();
  teller.reset();
  const auto retold = told(otherEvents, 12);
  ASSERT_TRUE(retold && retold->Report) << "the receipt sent again was lost";
  EXPECT_EQ(retold->Report->SmsId, "died");
  other->Settled(retold->Report->Record);
  other->Flush();
  RedisClient client(redis.Port());
  EXPECT_EQ(client.Ask("KEYS talvo:{smsc:2775/alice}:run:*")->elements, 0u) << "none left waiting";
}

// An account moves to this version without losing a receipt: what programs
// of the earlier version wrote (four keys a message) is matched, taken over
// and settled; and a program of that version still running is named, since
// it cannot match what this one writes.
TEST(SharedReceiptStore, WhatAnEarlierVersionWroteIsStillMatchedAndTakenOver) {
  peer::RedisServer redis;
  RedisClient other(redis.Port());
  auto ask = [&](const std::string& command) { return other.Ask(command); };
  const std::string p = "talvo:{smsc:2775/alice}:";
  // Program 7 is alive (marked as that version marked itself), program 8
  // is gone. Records are the program's number times 2^32 plus a count.
  ask("SET " + p + "alive:7 1 PX 60000");
  const struct {
    std::string record, sms, parts, owner;
    std::vector<std::string> ids;
  } earlier[] = {
      {"30064771073", "of-a-live-one", "1", "7", {"A1"}},
      {"34359738369", "of-a-gone-one", "1", "8", {"B1"}},
      {"34359738370", "unanswered", "2", "8", {"C1"}},
  };
  for (const auto& m : earlier) {
    ask("HSET " + p + "r:" + m.record + " sms " + m.sms + " parts " + m.parts +
        " at 1700000000000 owner " + m.owner);
    std::string ids;
    for (const auto& id : m.ids) {
      ids += id + "\n";
      ask("SET " + p + "i:" + id + " " + m.record);
    }
    freeReplyObject(redisCommand(other.Context(), "SET %s %b", (p + "p:" + m.record).c_str(),
                                 ids.data(), ids.size()));
    ask("ZADD " + p + "records 1700000000000 " + m.record);
  }
  StoreEvents events;
  const auto store = events.Open(redis.Port(), kCentury);
  waitUntil([&] { return events.TakenCount() >= 2; });
  {
    const std::lock_guard lock(events.Mutex);
    auto& taken = events.Taken;
    ASSERT_EQ(taken.size(), 2u) << "the gone program's, not the live one's";
    std::sort(taken.begin(), taken.end(),
              [](const auto& a, const auto& b) { return a.Record < b.Record; });
    EXPECT_EQ(taken[0].SmsId, "of-a-gone-one");
    EXPECT_EQ(taken[0].PartIds, std::vector<std::string>{"B1"});
    EXPECT_EQ(taken[1].PartIds, std::vector<std::string>{"C1"}) << "one of two parts answered";
    ASSERT_EQ(events.Errors.size(), 1u);
    EXPECT_THAT(events.Errors[0], ::testing::HasSubstr("A program of an earlier version"));
  }
  // Receipts for both complete ones are told, each once; the unanswered
  // one is settled as the session does once it told its outcome unknown.
  store->Resolve("A1", smpp::DeliveryOutcome::Delivered, "", 1);
  store->Resolve("b1", smpp::DeliveryOutcome::Delivered, "", 2);
  store->Resolve("A1", smpp::DeliveryOutcome::Delivered, "", 3);
  store->Settled(std::stoull(earlier[2].record));
  store->Flush();
  {
    const std::lock_guard lock(events.Mutex);
    const auto& decided = events.Resolved;
    ASSERT_EQ(decided.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
      ASSERT_TRUE(decided[i].Report) << i;
      EXPECT_EQ(decided[i].Report->SmsId, earlier[i].sms);
    }
    EXPECT_FALSE(decided[2].Report) << "told once";
  }
  EXPECT_EQ(ask("ZCARD " + p + "records")->integer, 0);
  EXPECT_EQ(ask("EXISTS " + p + "r:" + earlier[2].record + " " + p + "p:" + earlier[2].record +
                " " + p + "i:C1")
                ->integer,
            0)
      << "the settled one left nothing";
}
