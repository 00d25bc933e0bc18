/*
 * Puts PackedText and a std::string through the same random steps and compares them after each,
 * then tries lengths just below, at and above the inline limit. The generator has a fixed seed, so
 * a failing round comes up again.
 */
#include "transport/smpp/packed_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Against std::string: appends of every length across the 20 characters
// kept inline, changes in place, and cleared to be used again.
TEST(PackedText, HoldsWhatStdStringHoldsAcrossTheInlineLimit) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    smpp::PackedText text;
    std::string model;
    while (model.size() < 120) {
      std::string piece(rng() % 12, 'a' + static_cast<char>(rng() % 26));
      // A zero byte is text like any other, so the length cannot come from a terminator.
      if (rng() % 4 == 0) piece.push_back('\0');
      text.Append(piece);
      model += piece;
      ASSERT_EQ(text.View(), model);
      if (!model.empty()) {
        const std::size_t at = rng() % model.size();
        text.Data()[at] = '\x01';
        model[at] = '\x01';
        ASSERT_EQ(text.View(), model);
      }
    }
    text.Clear();
    EXPECT_EQ(text.View(), "");
    text.Append("again");
    EXPECT_EQ(text.View(), "again");
  }
}

TEST(PackedText, TheInlineLimitExactly) {
  for (const std::size_t n : {19u, 20u, 21u}) {
    smpp::PackedText text;
    text.Append(std::string(n - 1, 'x'));
    // The single character is the one that reaches n, so at 21 it crosses the limit.
    text.Append('y');
    EXPECT_EQ(text.View(), std::string(n - 1, 'x') + "y") << n;
  }
}

}  // namespace
