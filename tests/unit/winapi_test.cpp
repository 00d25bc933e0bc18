/*
 * Exercises message queues that belong to threads: a post from any thread goes to the queue of the
 * window's owner, and handlers run only when that owner pumps it. Most tests therefore post first,
 * often from a second thread, then pump and check what was handled, discarded or refused. The
 * WakeHook tests cover the callback that tells of a queue going from empty to non-empty. Tests on
 * the main thread share its queue, so they release their windows and leave nothing behind for the
 * next one. The last test is apart from the queue and covers conversion between bytes and UTF-16.
 */
#include "platform/winapi/winapi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/poll_until.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A hidden window that records what reaches it and what is discarded.
struct RecordingWindow {
  std::vector<winapi::TMessage> received;
  std::vector<winapi::TMessage> discarded;
  // Declared after the vectors, so they exist before a callback can run. Both callbacks hold this
  // object's address, so it must stay where it was built.
  winapi::HWND handle =
      winapi::AllocateHWnd([this](winapi::TMessage& m) { received.push_back(m); },
                           [this](const winapi::TMessage& m) { discarded.push_back(m); });

  // The body runs before the members are destroyed, so messages discarded by the release still
  // have a vector to go into.
  ~RecordingWindow() { winapi::DeallocateHWnd(handle); }
};

TEST(MessageQueue, ConcurrentPostersLoseNothingAndKeepTheirOrder) {
  RecordingWindow window;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        ASSERT_TRUE(winapi::PostMessage(window.handle, 0x400, t, i));
      }
    });
  }
  for (auto& p : posters) p.join();
  // The posters have been joined, so everything is queued by now and one run has to deliver all 4
  // * 5000 = 20000 messages.
  winapi::ProcessMessages();

  ASSERT_EQ(window.received.size(), std::size_t{kThreads * kPerThread});
  // WParam names the poster and LParam counts its posts. Order is checked for each poster alone:
  // 0:0, 1:0, 0:1 passes, while 0:1 ahead of 0:0 fails because next[0] is still 0.
  std::vector<int> next(kThreads, 0);
  for (const auto& m : window.received) {
    ASSERT_EQ(m.LParam, next[m.WParam]) << "poster " << m.WParam << " out of order";
    ++next[m.WParam];
  }
}

TEST(MessageQueue, DispatchesOnTheOwningThreadOnly) {
  RecordingWindow window;
  std::thread([&] {
    winapi::PostMessage(window.handle, 1, 0, 0);
    winapi::ProcessMessages();  // another thread's queue: must not take ours
  }).join();
  EXPECT_TRUE(window.received.empty());
  // The owner still finds the message, so the other thread's run neither dispatched nor dropped
  // it.
  winapi::ProcessMessages();
  EXPECT_EQ(window.received.size(), 1u);
}

TEST(MessageQueue, ReleasedWindowDropsQueuedMessagesThroughItsDiscardMethod) {
  auto window = std::make_unique<RecordingWindow>();
  winapi::PostMessage(window->handle, 7, 1, 11);
  winapi::PostMessage(window->handle, 8, 2, 22);
  const winapi::HWND stale = window->handle;
  // Released by hand rather than by the destructor, so that the vectors outlive the release and
  // can be inspected.
  winapi::DeallocateHWnd(window->handle);

  ASSERT_EQ(window->discarded.size(), 2u);
  EXPECT_EQ(window->discarded[0].LParam, 11);
  EXPECT_EQ(window->discarded[1].LParam, 22);
  EXPECT_FALSE(winapi::PostMessage(stale, 9, 0, 0)) << "posting to a released window";
  winapi::ProcessMessages();
  EXPECT_TRUE(window->received.empty());
  // The destructor will call DeallocateHWnd once more; clearing the handle keeps that call from
  // naming the window already released.
  window->handle = nullptr;
}

TEST(MessageQueue, HandlerThatPostsAgainIsServedInTheSameRun) {
  std::vector<int> seen;
  // Declared before it is assigned because the handler posts to it. The capture is by reference
  // and is read only at dispatch, when the handle is set.
  winapi::HWND window = nullptr;
  window = winapi::AllocateHWnd([&](winapi::TMessage& m) {
    seen.push_back(static_cast<int>(m.WParam));
    // 0 posts 1, 1 posts 2, 2 posts 3, and 3 posts nothing: four calls out of a single
    // ProcessMessages.
    if (m.WParam < 3) winapi::PostMessage(window, 1, m.WParam + 1, 0);
  });
  winapi::PostMessage(window, 1, 0, 0);
  winapi::ProcessMessages();
  EXPECT_THAT(seen, ElementsAre(0, 1, 2, 3));
  winapi::DeallocateHWnd(window);
}

TEST(MessageQueue, HandlerMayReleaseItsOwnWindow) {
  int calls = 0;
  winapi::HWND window = nullptr;
  window = winapi::AllocateHWnd([&](winapi::TMessage&) {
    ++calls;
    // The window is released while its own handler is still running. The second message, already
    // queued, must then be dropped, which leaves calls at 1.
    winapi::DeallocateHWnd(window);
  });
  winapi::PostMessage(window, 1, 0, 0);
  winapi::PostMessage(window, 1, 0, 0);
  winapi::ProcessMessages();
  EXPECT_EQ(calls, 1);
}

TEST(MessageQueue, TasksAndMessagesShareOnePostingOrder) {
  std::vector<std::string> order;
  winapi::HWND window = winapi::AllocateHWnd(
      [&](winapi::TMessage& m) { order.push_back("msg" + std::to_string(m.WParam)); });
  // Taken here on the owner's thread: inside the lambda below, CurrentThreadQueue would name the
  // poster's queue instead.
  const winapi::ThreadQueue self = winapi::CurrentThreadQueue();
  std::thread([&] {
    winapi::PostMessage(window, 1, 1, 0);
    winapi::PostToThread(self, [&] { order.push_back("task"); });
    winapi::PostMessage(window, 1, 2, 0);
  }).join();
  winapi::ProcessMessages();
  EXPECT_THAT(order, ElementsAre("msg1", "task", "msg2"));
  winapi::DeallocateHWnd(window);
}

TEST(MessageQueue, EndedThreadRefusesPostsAndDiscardsWhatWasQueued) {
  std::vector<winapi::TMessage> discarded;
  winapi::HWND window = nullptr;
  winapi::ThreadQueue queue{};
  std::atomic<bool> posted{false};
  std::thread owner([&] {
    window = winapi::AllocateHWnd([](winapi::TMessage&) { FAIL() << "never dispatched"; },
                                  [&](const winapi::TMessage& m) { discarded.push_back(m); });
    queue = winapi::CurrentThreadQueue();
    // The owner ends without pumping, so this message can only be discarded. That happens before
    // join returns, so the vector can be read afterwards without a lock.
    winapi::PostMessage(window, 5, 0, 55);
    posted = true;
  });
  owner.join();
  ASSERT_TRUE(posted);
  ASSERT_EQ(discarded.size(), 1u);
  EXPECT_EQ(discarded[0].LParam, 55);
  // The handle and the queue value both outlive their thread, and posting through either has to
  // report false.
  EXPECT_FALSE(winapi::PostMessage(window, 5, 0, 0));
  EXPECT_FALSE(winapi::PostToThread(queue, [] {}));
  winapi::DeallocateHWnd(window);
}

// Whether a thread of this process sleeps (blocked in a wait), as the
// kernel says: the state after the name's closing parenthesis.
bool asleep(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The last parenthesis, since a thread's name may contain one itself. In "12 (a) b) S" it is at
  // index 8 and the state at 10. A file that cannot be read gives an empty line, hence false.
  const auto name = line.rfind(')');
  return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S';
}

TEST(MessageQueue, ProcessMessagesUntilWakesForAnotherThreadsPost) {
  // A plain bool will do, as the handler and the predicate both run on the owner's thread. The
  // flag below is read by the poster, so it is atomic.
  bool done = false;
  std::atomic<bool> waiting{false};
  const pid_t owner = gettid();
  winapi::HWND window = winapi::AllocateHWnd([&](winapi::TMessage&) { done = true; });
  // Posted once the owner sleeps in its wait, so that only the post can
  // wake it before the timeout.
  std::thread poster([&] {
    // The flag alone would not do: the predicate sets it while the owner is still awake. The
    // kernel's state shows that it has gone on to sleep.
    EXPECT_TRUE(peer::PollUntil([&] { return waiting && asleep(owner); }, 30s, 1ms));
    winapi::PostMessage(window, 1, 0, 0);
  });
  EXPECT_TRUE(winapi::ProcessMessagesUntil(
      [&] {
        waiting = true;
        return done;
      },
      30s));
  poster.join();
  winapi::DeallocateHWnd(window);
}

TEST(MessageQueue, ProcessMessagesUntilGivesUpAtTheTimeout) {
  EXPECT_FALSE(winapi::ProcessMessagesUntil([] { return false; }, 10ms));
  const auto deadline = std::chrono::steady_clock::now() + 5ms;
  EXPECT_FALSE(winapi::ProcessMessagesUntil([] { return false; }, deadline));
  // Giving up early would be wrong too: the wait must last until the deadline.
  EXPECT_GE(std::chrono::steady_clock::now(), deadline);
}

TEST(MessageQueue, ADeadlineAlreadyPastStillHandlesWhatWaits) {
  int handled = 0;
  winapi::PostToThread(winapi::CurrentThreadQueue(), [&] { ++handled; });
  const auto past = std::chrono::steady_clock::now() - 1s;
  // False because the predicate never holds, yet the waiting task is run before giving up.
  EXPECT_FALSE(winapi::ProcessMessagesUntil([] { return false; }, past));
  EXPECT_EQ(handled, 1);
}

TEST(MessageQueue, RunMessageLoopEndsOnQuit) {
  int count = 0;
  winapi::HWND window = winapi::AllocateHWnd([&](winapi::TMessage& m) {
    ++count;
    if (m.WParam == 1) winapi::QuitMessageLoop();
  });
  winapi::PostMessage(window, 1, 0, 0);
  winapi::PostMessage(window, 1, 1, 0);
  winapi::RunMessageLoop();
  EXPECT_EQ(count, 2);
  winapi::DeallocateHWnd(window);
}

class WakeHook : public ::testing::Test {
 protected:
  // The hooks capture the fixture's counter, so the hook is cleared before the fixture goes.
  // Pumping then empties the queue, as a hook installed over waiting messages is called at once.
  void TearDown() override {
    winapi::SetWakeHook({});
    winapi::ProcessMessages();
  }
  std::atomic<int> wakes{0};
};

TEST_F(WakeHook, CalledOnlyWhenTheQueueGoesFromEmptyToNonEmpty) {
  RecordingWindow window;
  winapi::SetWakeHook([&] { ++wakes; });
  EXPECT_EQ(wakes, 0) << "nothing waiting at installation";
  winapi::PostMessage(window.handle, 1, 0, 0);
  winapi::PostMessage(window.handle, 1, 0, 0);
  // The second post found the queue non-empty and added no call. Once pumped empty, the next post
  // counts again.
  EXPECT_EQ(wakes, 1);
  winapi::ProcessMessages();
  winapi::PostMessage(window.handle, 1, 0, 0);
  EXPECT_EQ(wakes, 2);
}

TEST_F(WakeHook, CalledAtOnceWhenMessagesAreAlreadyWaiting) {
  RecordingWindow window;
  winapi::PostMessage(window.handle, 1, 0, 0);
  // These messages have already made the queue non-empty, so no later post would announce them;
  // installation has to.
  winapi::SetWakeHook([&] { ++wakes; });
  EXPECT_EQ(wakes, 1);
}

TEST_F(WakeHook, ClearedHookIsNotCalledAgain) {
  RecordingWindow window;
  winapi::SetWakeHook([&] { ++wakes; });
  winapi::SetWakeHook({});
  std::thread([&] { winapi::PostMessage(window.handle, 1, 0, 0); }).join();
  EXPECT_EQ(wakes, 0);
}

TEST_F(WakeHook, OtherThreadsPostsCallItFromThePostingThread) {
  RecordingWindow window;
  // Written on the posting thread and read only after the join, so it needs no lock.
  std::thread::id caller;
  winapi::SetWakeHook([&] {
    caller = std::this_thread::get_id();
    ++wakes;
  });
  std::thread::id poster;
  std::thread t([&] {
    poster = std::this_thread::get_id();
    winapi::PostMessage(window.handle, 1, 0, 0);
  });
  t.join();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(caller, poster);
}

TEST(AnsiCodePage, WidensEveryByteAndNarrowsWhatFits) {
  const std::string all = [] {
    std::string s;
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
    return s;
  }();
  const std::u16string wide = winapi::WidenAnsi(all);
  ASSERT_EQ(wide.size(), 256u);
  // Each byte becomes the code unit of the same value, 0x80 to 0x9F included, and byte 0 does not
  // end the text.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(wide[b], static_cast<char16_t>(b));
  EXPECT_EQ(winapi::NarrowAnsi(wide), all);
  // U+1F600 takes two UTF-16 units and each becomes a question mark, hence two at the end.
  EXPECT_EQ(winapi::NarrowAnsi(u"a\u20ACb\U0001F600"), "a?b??") << "units above U+00FF";
}

}  // namespace
