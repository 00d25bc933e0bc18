// A trace that cannot be written (a full disk) is told once, and when it
// can be again, with how many PDUs it lacks; the connection is never told
// to stop for it.

#include "transport/observe/pdu_trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace smpp {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;

// An enquire_link: 16 octets.
const std::vector<std::uint8_t> kPdu = {0, 0, 0, 16, 0, 0, 0, 0x15, 0, 0, 0, 0, 0, 0, 0, 1};

TEST(PduTrace, AFullDiskIsToldOnce) {
  std::vector<std::string> told;
  PduTrace trace("/dev/full", 1'000'000, [&](std::string text) { told.push_back(text); });
  for (int i = 0; i < 5; ++i) trace.Write(false, "0.0", kPdu);
  ASSERT_THAT(told, SizeIs(1));
  EXPECT_THAT(told[0],
              HasSubstr("The trace /dev/full cannot be written (No space left on device)"));
  EXPECT_THAT(told[0], HasSubstr("the connection goes on"));
}

// The file may not grow (as on a full disk), then may again.
TEST(PduTrace, WhenItCanBeWrittenAgainItSaysHowManyPdusItLacks) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("talvo-trace-" + std::to_string(::getpid())))
          .string();
  std::filesystem::remove(path);
  std::vector<std::string> told;
  PduTrace trace(path, 1'000'000, [&](std::string text) { told.push_back(text); });
  trace.Write(false, "0.0", kPdu);
  const auto size = std::filesystem::file_size(path);
  // Past this a write fails with EFBIG, not the signal.
  signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit limit = before;
  limit.rlim_cur = size;
  setrlimit(RLIMIT_FSIZE, &limit);
  trace.Write(true, "0.0", kPdu);
  trace.Write(false, "0.0", kPdu);
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_THAT(told, SizeIs(1));
  trace.Write(true, "0.0", kPdu);
  ASSERT_THAT(told, SizeIs(2));
  EXPECT_EQ(told[1], "The trace " + path + " is written again; 2 PDUs were left out of it");
  trace.Write(false, "0.0", kPdu);
  EXPECT_THAT(told, SizeIs(2));
  // Whole lines only: what failed left nothing behind.
  EXPECT_EQ(std::filesystem::file_size(path), 3 * size);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace smpp
