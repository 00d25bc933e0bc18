// Drills of the file store going wrong under a program: writes that fail
// (a full disk, an I/O error: here the file may grow no more, by the
// program's RLIMIT_FSIZE, set from outside), its folder removed, its
// write-ahead log filling the room it has, damaged or removed. What the
// program could not keep is told, once, by the next run.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/integration/peer_process.h"
#include "tests/integration/poll_until.h"
#include "tests/integration/store_drills.h"

namespace {

using drills::drill;
using drills::heldIn;
using drills::holds;
using drills::named;
using drills::simulator;
using drills::smsId;
using drills::StoreDrill;
using peer::PeerProcess;
using ::testing::HasSubstr;

// How large a file the program may write from now on.
void limitFileSize(pid_t pid, rlim_t bytes) {
  struct rlimit limit {};
  ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, nullptr, &limit), 0);
  limit.rlim_cur = bytes;
  ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr), 0);
}

std::size_t saying(const std::vector<peer::Event>& events, const std::string& text) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.Text("data").find(text) != std::string::npos;
  return n;
}

using FileStoreFaults = StoreDrill;

// While the store cannot be written its messages still go (told, by
// design), their records kept in memory; the program is then killed. The
// next run tells each of them once as of unknown outcome. Before, it said
// nothing of them: the engine had accepted them, and their receipts would
// match nothing.
TEST_F(FileStoreFaults, WhatAFailingStoreCouldNotWriteIsToldByTheNextRun) {
  constexpr int kMessages = 20;
  const struct {
    const char* why;
    const char* told;  // what the failing program was told
  } rows[] = {{"its writes fail", "cannot be written"}, {"its folder removed", "was removed"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const bool removed = std::string(row.why) == "its folder removed";
    const auto folder = m_dir / (removed ? "removed" : "failing");
    std::filesystem::create_directories(folder);
    const std::string store =
        "registered_delivery=final;receipt_store=file:" + (folder / "receipts.db").string();
    PeerProcess sim(simulator({"--deliver-ms", "60000", "--stats"}));
    {
      PeerProcess first(drill(sim, "cue", store, kMessages));
      ASSERT_FALSE(first.WaitFor("ready").empty());
      if (removed) {
        std::filesystem::remove_all(folder);
      } else {
        // Past its first page no file of the store may grow or be written:
        // neither the log nor, in a checkpoint, the database. A marker of
        // the messages, smaller, still can.
        limitFileSize(first.Pid(), 4096);
      }
      first.Command("go");
      ASSERT_EQ(first.WaitFor("sendSuccess", kMessages).size(), std::size_t{kMessages});
      // Each message goes once its record is written, or could not be.
      ASSERT_TRUE(peer::PollUntil([&] { return saying(first.Events("unknownError"), row.told); }));
      ::kill(first.Pid(), SIGKILL);
      ASSERT_TRUE(first.WaitForEnd());
    }
    std::filesystem::create_directories(folder);
    PeerProcess next(drill(sim, "handle", store));
    const auto unknown = next.WaitFor("unknownError", kMessages + 1);
    const auto told = named(unknown, kMessages);
    for (int n = 1; n <= kMessages; ++n) {
      EXPECT_EQ(told.count(smsId(n)) ? told.at(smsId(n)) : 0, 1) << smsId(n);
    }
    EXPECT_EQ(saying(next.Events("unknownError"), " is unknown: "), std::size_t{kMessages});
    EXPECT_EQ(std::stol(sim.WaitFor("stats").back()["submits"]), kMessages)
        << "the engine accepted each";
  }
}

// The store's own write-ahead log fills the room there is (the file may
// grow no more past a limit): no batch can be written until the log is
// checkpointed into the database and cut back. Before, the store failed
// for good, whatever room there was in the database.
TEST_F(FileStoreFaults, AStoreFilledByItsOwnLogIsCheckpointedAndWrittenAgain) {
  constexpr int kMessages = 1000;
  PeerProcess sim(simulator({"--deliver-ms", "60000"}));
  PeerProcess program(drill(sim, "cue", options(), kMessages, "admin", 200));
  ASSERT_FALSE(program.WaitFor("ready").empty());
  limitFileSize(program.Pid(), 256 * 1024);
  program.Command("go");
  ASSERT_EQ(program.WaitFor("sendSuccess", kMessages).size(), std::size_t{kMessages});
  ASSERT_TRUE(holds([&] { return heldIn(m_dir / "receipts.db"); }, kMessages, kMessages));
  EXPECT_GT(saying(program.Events("unknownError"), "cannot be written"), 0u)
      << "its log did fill the room";
  EXPECT_TRUE(peer::PollUntil(
      [&] { return saying(program.Events("driverEventDetailed"), "is written again") > 0; }));
}

// The write-ahead log of a store whose program was killed is removed (with
// its index, as a tidy hand might), or 4 KB of it overwritten: SQLite
// opens the file without the writes the log held, and says nothing. The
// next run says what was lost.
TEST_F(FileStoreFaults, AWriteAheadLogDamagedOrRemovedIsTold) {
  constexpr int kMessages = 20;
  for (const bool overwritten : {false, true}) {
    SCOPED_TRACE(overwritten ? "4 KB of it overwritten" : "removed with its index");
    const auto folder = m_dir / (overwritten ? "overwritten" : "removed");
    std::filesystem::create_directories(folder);
    const auto file = folder / "receipts.db";
    const std::string store = "registered_delivery=final;receipt_store=file:" + file.string();
    PeerProcess sim(simulator({"--deliver-ms", "60000"}));
    {
      PeerProcess first(drill(sim, "handle", store, kMessages));
      ASSERT_EQ(first.WaitFor("sendSuccess", kMessages).size(), std::size_t{kMessages});
      ASSERT_TRUE(holds([&] { return heldIn(file); }, kMessages, kMessages));
      ::kill(first.Pid(), SIGKILL);
      ASSERT_TRUE(first.WaitForEnd());
    }
    const auto wal = file.string() + "-wal";
    ASSERT_GT(std::filesystem::file_size(wal), 8192u) << "the log holds what was written";
    if (overwritten) {
      std::fstream log(wal, std::ios::in | std::ios::out | std::ios::binary);
      log.seekp(static_cast<std::streamoff>(std::filesystem::file_size(wal) / 2));
      std::mt19937 random(7);
      for (int i = 0; i < 4096; ++i) log.put(static_cast<char>(random()));
    } else {
      std::filesystem::remove(wal);
      std::filesystem::remove(file.string() + "-shm");
    }
    PeerProcess next(drill(sim, "handle", store));
    const auto errors = next.WaitFor("unknownError");
    ASSERT_FALSE(errors.empty()) << "nothing said of what the log held";
    EXPECT_THAT(errors[0].Text("data"), HasSubstr("write-ahead log"));
    EXPECT_THAT(errors[0].Text("data"), HasSubstr("lost"));
  }
}

}  // namespace
