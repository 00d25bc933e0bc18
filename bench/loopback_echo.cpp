#include "bench/loopback_echo.h"

#include <arpa/inet.h>
#include <linux/futex.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// A socket that closes itself.
class Socket {
 public:
  explicit Socket(int fd) : m_fd(fd) {
    if (fd < 0) throw std::runtime_error("loopback echo: no socket");
  }
  ~Socket() { ::close(m_fd); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int Fd() const { return m_fd; }

 private:
  int m_fd;
};

void noDelay(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Echoes everything back until the peer closes; only system calls, as a
// child of a process with threads may do.
[[noreturn]] void echo(int listener, const cpu_set_t& cpus) {
  if (!PinProcess(cpus)) _exit(1);
  const int fd = accept(listener, nullptr, nullptr);
  noDelay(fd);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0 || write(fd, buffer, static_cast<std::size_t>(n)) != n) _exit(0);
  }
}

// An echo process on 127.0.0.1 and a connection to it. When it goes, the
// connection closes, which ends the echo, and the echo is waited for.
class EchoLink {
 public:
  explicit EchoLink(const CpuList& engine) {
    const cpu_set_t cpus = CpuSet(engine);  // before fork: the child only makes system calls
    const Socket listener(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.Fd(), 1) != 0 ||
        getsockname(listener.Fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("loopback echo: cannot listen on 127.0.0.1");
    }
    m_child = fork();
    if (m_child < 0) throw std::runtime_error("loopback echo: cannot start the echo");
    if (m_child == 0) echo(listener.Fd(), cpus);
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    if (m_fd < 0 || connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (m_fd >= 0) ::close(m_fd);
      kill(m_child, SIGKILL);  // it waits in accept
      waitpid(m_child, nullptr, 0);
      throw std::runtime_error("loopback echo: cannot connect");
    }
    noDelay(m_fd);
  }
  ~EchoLink() {
    ::close(m_fd);
    waitpid(m_child, nullptr, 0);
  }
  EchoLink(const EchoLink&) = delete;
  EchoLink& operator=(const EchoLink&) = delete;
  int Fd() const { return m_fd; }

 private:
  pid_t m_child = -1;
  int m_fd = -1;
};

// Blocking until every octet is taken: what a sender with this much to say
// does in as few calls as the socket allows.
bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::vector<double> LoopbackEchoLatencies(std::size_t rate, double seconds, const CpuList& engine) {
  const std::size_t total = static_cast<std::size_t>(static_cast<double>(rate) * seconds);
  std::vector<double> latencies;
  latencies.reserve(total);
  {
    const EchoLink link(engine);
    // One round trip first, so that the echo's start is not measured.
    std::int64_t warm = 0;
    const bool echoes = send(link.Fd(), &warm, sizeof warm, MSG_NOSIGNAL) == sizeof warm &&
                        recv(link.Fd(), &warm, sizeof warm, MSG_WAITALL) == sizeof warm;
    if (!echoes) throw std::runtime_error("loopback echo: no echo");
    // Each message is its send time; the reader turns it into a latency.
    std::thread reader([&] {
      std::int64_t stamps[512];
      std::size_t have = 0;
      auto* bytes = reinterpret_cast<char*>(stamps);
      while (latencies.size() < total) {
        const ssize_t n = read(link.Fd(), bytes + have, sizeof stamps - have);
        if (n <= 0) return;
        have += static_cast<std::size_t>(n);
        const auto now = Clock::now().time_since_epoch().count();
        const std::size_t whole = have / sizeof(std::int64_t);
        for (std::size_t i = 0; i < whole; ++i) {
          latencies.push_back(static_cast<double>(now - stamps[i]) / 1000.0);
        }
        have -= whole * sizeof(std::int64_t);
        std::memmove(bytes, bytes + whole * sizeof(std::int64_t), have);
      }
    });
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < total; ++i) {
      std::this_thread::sleep_until(
          t0 + std::chrono::nanoseconds(static_cast<long long>(1e9 * i / rate)));
      const std::int64_t stamp = Clock::now().time_since_epoch().count();
      if (send(link.Fd(), &stamp, sizeof stamp, MSG_NOSIGNAL) != sizeof stamp) break;
    }
    shutdown(link.Fd(), SHUT_WR);  // the echo ends, and with it the reader
    reader.join();
  }
  return latencies;
}

double LoopbackEchoRate(std::size_t window, std::size_t size, std::size_t messages,
                        const CpuList& engine) {
  double rate = 0;
  {
    const EchoLink link(engine);
    // As many messages as the window lets go, side by side: each call
    // writes all that may go at once, as a floor must.
    const std::vector<char> burst(window * size, 'x');
    std::vector<char> buffer(65536);
    std::size_t sent = 0, received = 0, partial = 0;
    auto sendUpTo = [&](std::size_t count) {
      count = std::min(count, messages - sent);
      if (count > 0 && sendAll(link.Fd(), burst.data(), count * size)) sent += count;
    };
    const auto t0 = Clock::now();
    sendUpTo(window);
    while (received < sent) {
      const ssize_t n = read(link.Fd(), buffer.data(), buffer.size());
      if (n <= 0) break;
      partial += static_cast<std::size_t>(n);
      // Each whole echo answered lets one more go, as a window does.
      const std::size_t whole = partial / size;
      partial -= whole * size;
      received += whole;
      sendUpTo(whole);
    }
    rate = static_cast<double>(received) / std::chrono::duration<double>(Clock::now() - t0).count();
  }
  return rate;
}

std::vector<double> LoopbackEchoRoundTrips(std::size_t size, std::size_t messages,
                                           const CpuList& engine) {
  std::vector<double> micros;
  micros.reserve(messages);
  const EchoLink link(engine);
  const std::vector<char> message(size, 'x');
  std::vector<char> buffer(size);
  for (std::size_t i = 0; i < messages; ++i) {
    const auto t0 = Clock::now();
    if (!sendAll(link.Fd(), message.data(), size) ||
        recv(link.Fd(), buffer.data(), size, MSG_WAITALL) != static_cast<ssize_t>(size)) {
      throw std::runtime_error("loopback echo: no echo");
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return micros;
}

std::vector<double> ThreadWakeUps(std::size_t count) {
  // Odd: the other thread's turn; even: this one's. Each sleeps in the
  // kernel until woken (no spinning first, as std::atomic::wait may).
  std::atomic<std::uint32_t> turn{0};
  auto word = reinterpret_cast<std::uint32_t*>(&turn);
  auto waitFor = [&](std::uint32_t wanted) {
    for (std::uint32_t now = turn.load(); now != wanted; now = turn.load()) {
      syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, now, nullptr, nullptr, 0);
    }
  };
  auto hand = [&](std::uint32_t next) {
    turn.store(next);
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  };
  std::thread other([&] {
    for (std::uint32_t i = 0; i < count; ++i) {
      waitFor(2 * i + 1);
      hand(2 * i + 2);
    }
  });
  std::vector<double> micros;
  micros.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    hand(2 * i + 1);
    waitFor(2 * i + 2);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / 2);
  }
  other.join();
  return micros;
}

}  // namespace bench
