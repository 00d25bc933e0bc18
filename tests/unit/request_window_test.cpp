// The session's two queues of things awaiting an answer: its requests to
// the SMSC (the window), and its answers to the SMSC that wait for the owner.

#include "transport/smpp/request_window.h"

#include <gtest/gtest.h>

#include "transport/smpp/ack_queue.h"

namespace smpp {
namespace {

using namespace std::chrono_literals;

const Clock::time_point t0 = Clock::time_point() + 100h;

// A submission in the window: message is the owner's number for it, apart from the sequence number
// given to Offer.
PendingRequest submit(std::uint64_t message, Clock::time_point deadline) {
  return {.Kind = RequestKind::Submit, .Message = message, .Deadline = deadline};
}

// Four requests are in flight but only the two submissions count against the window. The bind and
// the enquire link have the earliest deadlines, yet neither shows in NextDeadline or comes out of
// TakeOverdue.
TEST(RequestWindow, OnlySubmissionsFillTheWindowAndFailWhenOverdue) {
  RequestWindow window;
  window.Offer(1, {.Kind = RequestKind::Bind, .Deadline = t0 + 1s});
  window.Offer(2, submit(10, t0 + 5s));
  window.Offer(3, submit(11, t0 + 6s));
  window.Offer(4, {.Kind = RequestKind::EnquireLink, .Deadline = t0 + 2s});
  EXPECT_EQ(window.InFlight(), 4u);
  EXPECT_EQ(window.SubmitsInFlight(), 2u);
  EXPECT_EQ(window.NextDeadline(), t0 + 5s) << "a bind's timeout is the state machine's own";

  EXPECT_FALSE(window.TakeOverdue(t0 + 4s)) << "the bind is overdue, but not a submission";
  // A deadline equal to now is already overdue: request 2, due at 5 s, is taken at 5 s, while
  // request 3, due at 6 s, stays.
  const auto overdue = window.TakeOverdue(t0 + 5s);
  ASSERT_TRUE(overdue);
  EXPECT_EQ(overdue->first, 2u);
  EXPECT_EQ(overdue->second.Message, 10u);
  EXPECT_FALSE(window.TakeOverdue(t0 + 5s)) << "each is taken once";
  EXPECT_EQ(window.SubmitsInFlight(), 1u);
  EXPECT_EQ(window.Find(2), nullptr);
}

TEST(RequestWindow, AnAnsweredSubmissionIsNeverOverdueAndLeavesTheWindow) {
  RequestWindow window;
  window.Offer(7, submit(1, t0 + 1s));
  window.Offer(8, submit(2, t0 + 2s));
  ASSERT_NE(window.Find(7), nullptr);
  // Complete hands back the stored request and removes it, so the owner learns which message was
  // answered.
  EXPECT_EQ(window.Complete(7).Message, 1u);
  EXPECT_EQ(window.SubmitsInFlight(), 1u);
  // Both deadlines have passed by now, so only the completion of 7 keeps it from being reported.
  const auto overdue = window.TakeOverdue(t0 + 10s);
  ASSERT_TRUE(overdue);
  EXPECT_EQ(overdue->first, 8u) << "the answered one is skipped";
  EXPECT_FALSE(window.TakeOverdue(t0 + 10s));
  EXPECT_FALSE(window.NextDeadline()) << "nothing left to wait for";
}

TEST(RequestWindow, ANumberTakenAgainKeepsItsNewDeadline) {
  // Sequence numbers wrap: an old deadline must not fail the request that
  // has the number now.
  RequestWindow window;
  window.Offer(5, submit(1, t0 + 1s));
  window.Complete(5);
  window.Offer(5, submit(2, t0 + 9s));
  // The first deadline, at 1 s, has passed, but it belonged to the completed request; number 5 now
  // runs until 9 s.
  EXPECT_FALSE(window.TakeOverdue(t0 + 2s));
  EXPECT_EQ(window.SubmitsInFlight(), 1u);
  EXPECT_TRUE(window.TakeOverdue(t0 + 9s));
}

TEST(RequestWindow, ClearForgetsEverything) {
  RequestWindow window;
  window.Offer(1, submit(1, t0));
  window.Offer(2, {.Kind = RequestKind::Unbind, .Deadline = t0});
  window.Clear();
  EXPECT_EQ(window.InFlight(), 0u);
  EXPECT_EQ(window.SubmitsInFlight(), 0u);
  // The submission was due at t0, so a deadline left behind by Clear would surface here.
  EXPECT_FALSE(window.TakeOverdue(t0 + 1h));
}

// Link and Opening are the same throughout; the tests tell answers apart by Sequence and by the
// token from Await.
AwaitedAck ack(std::uint32_t sequence, Clock::time_point deadline) {
  return {.Link = 0, .Opening = 1, .Sequence = sequence, .Deadline = deadline};
}

// Await gives a token and Handled trades it for the stored answer once; a used or unknown token
// gives nothing.
TEST(AckQueue, HandledInAnyOrderEachAnswerGoesOnce) {
  AckQueue acks;
  const auto a = acks.Await(ack(10, t0 + 1s));
  const auto b = acks.Await(ack(11, t0 + 2s));
  const auto c = acks.Await(ack(12, t0 + 3s));
  EXPECT_EQ(a, 1u) << "tokens count from 1: 0 means none";
  EXPECT_EQ(acks.Handled(b)->Sequence, 11u) << "out of order";
  EXPECT_FALSE(acks.Handled(b)) << "twice";
  EXPECT_EQ(acks.NextDeadline(), t0 + 1s) << "the first still waits";
  EXPECT_EQ(acks.Handled(a)->Sequence, 10u);
  // Token b was handled while a still waited ahead of it, so its deadline of 2 s must not come up
  // once a has gone.
  EXPECT_EQ(acks.NextDeadline(), t0 + 3s) << "the handled second left with the first";
  EXPECT_EQ(acks.Handled(c)->Sequence, 12u);
  EXPECT_TRUE(acks.Empty());
  EXPECT_FALSE(acks.Handled(c + 1)) << "a token never given";
  EXPECT_FALSE(acks.Handled(0));
}

TEST(AckQueue, OverdueAnswersAreGivenUpInOrderAndTheirTokensMeanNothingAfter) {
  AckQueue acks;
  const auto a = acks.Await(ack(1, t0 + 1s));
  const auto b = acks.Await(ack(2, t0 + 2s));
  const auto c = acks.Await(ack(3, t0 + 5s));
  acks.Handled(b);
  // Both a and b are due by 2 s, but b was handled before, so only a comes back. Token c is due at
  // 5 s and stays usable.
  const auto overdue = acks.TakeOverdue(t0 + 2s);
  ASSERT_EQ(overdue.size(), 1u) << "the handled one is not given again";
  EXPECT_EQ(overdue[0].Sequence, 1u);
  EXPECT_FALSE(acks.Handled(a)) << "already answered when overdue";
  EXPECT_EQ(acks.NextDeadline(), t0 + 5s);
  EXPECT_TRUE(acks.Handled(c));
}

}  // namespace
}  // namespace smpp
