// A library thread that writes to a connection its peer has closed gets
// EPIPE, and the program goes on: the signal never reaches it.

#include "transport/stores/quiet_pipe.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

TEST(QuietBrokenPipes, AWriteToAClosedPeerFailsWithEpipeInsteadOfEndingTheProgram) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  close(ends[1]);
  int error = 0;
  std::thread library([&] {
    smpp::QuietBrokenPipes();
    const char byte = 'x';
    error = write(ends[0], &byte, 1) < 0 ? errno : 0;  // as hiredis writes: no MSG_NOSIGNAL
  });
  library.join();
  close(ends[0]);
  EXPECT_EQ(error, EPIPE);
}

}  // namespace
