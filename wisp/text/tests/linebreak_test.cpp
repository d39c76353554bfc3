/*
 * Checks, pair by pair, whether a line may end between two characters, and that the East Asian
 * rule agrees with the general query on an opening bracket.
 */
#include <gtest/gtest.h>

#include "wisp/text/linebreak.h"

namespace Wisp {
namespace {

constexpr u16 kIdeograph = 0x4E00;

TEST(WispLineBreak, PairsAnswerByScript) {
  // Each row names its function because one pair can get different answers: 'a' before '-' gives
  // false through kClass but true through kBetween.
  enum Entry { kClass, kBetween, kAfter, kAfterSimple };
  const struct {
    Entry entry;
    u16 current, next;
    bool breaks;
  } cases[] = {
      {kClass, 'a', 'b', false},         {kBetween, 'a', 'b', false},       {kAfter, 'a', 'b', false},
      {kClass, ' ', 'b', true},          {kBetween, ' ', 'b', true},        {kAfter, ' ', 'b', true},
      {kClass, 'a', '-', false},         {kClass, '-', 'a', true},          {kBetween, 'a', '-', true},
      {kBetween, '-', 'a', true},        {kClass, kIdeograph, 0x3002, false}, {kClass, 0x3002, kIdeograph, true},
      {kClass, 0xFF08, kIdeograph, false}, {kClass, 0xFFE5, '5', false},   {kClass, '5', 0xFF05, false},
      {kClass, '5', kIdeograph, true},   {kClass, '$', '5', false},         {kClass, '5', '%', false},
      {kClass, kIdeograph, 0xFF6D, false}, {kClass, kIdeograph, 0xFF70, false},
      {kAfter, 0x0627, 0x0628, false},   {kAfter, 0x0627, 'a', true},       {kClass, 0x0627, 'a', false},
      {kAfterSimple, kIdeograph, kIdeograph, false}, {kAfter, kIdeograph, kIdeograph, true},
  };
  for (const auto& c : cases) {
    bool got = false;
    switch (c.entry) {
      case kClass: got = LineBreak::BreakClass(c.current, c.next); break;
      case kBetween: got = LineBreak::CanBreakBetween(c.current, c.next); break;
      case kAfter: got = LineBreak::CanBreakAfter(c.current, c.next, 1); break;
      // Differs from kAfter only in the last argument: two ideographs give true with 1 and false
      // with 0.
      case kAfterSimple: got = LineBreak::CanBreakAfter(c.current, c.next, 0); break;
    }
    // A failed row does not stop the loop, so one run reports every wrong pair, with its
    // characters in hex.
    EXPECT_EQ(got, c.breaks) << "entry " << c.entry << " " << std::hex << c.current << " " << c.next;
  }
  EXPECT_EQ(LineBreak::CjkRule(0xFF08, kIdeograph), LineBreak::CanBreakBetween(0xFF08, kIdeograph));
}

}  // namespace
}  // namespace Wisp
