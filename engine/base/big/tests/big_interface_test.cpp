/*
 * Steps the generated-key counter through its start, its 20-bit wrap and its 32-bit wrap.
 */
#include <gtest/gtest.h>

#include "engine/base/big/tests/fakebigfiles.h"

TEST(BigInterface, GeneratedKeysTakeTheRunningCountsLowBits) {
  FakeBigFiles files;
  EXPECT_EQ(files.GenerateKey(), 0xFD000000u);
  EXPECT_EQ(files.GenerateKey(), 0xFD000001u);
  EXPECT_EQ(files.GetRunningCount(), 2u);
  files.SetRunningCount(0x123FFFFFu);  // only the low 20 bits reach the key
  EXPECT_EQ(files.GenerateKey(), 0xFD0FFFFFu);
  // The count is now 0x12400000, whose low 20 bits are zero, so the keys start over.
  EXPECT_EQ(files.GenerateKey(), 0xFD000000u);
  files.SetRunningCount(0xFFFFFFFFu);
  EXPECT_EQ(files.GenerateKey(), 0xFD0FFFFFu);
  EXPECT_EQ(files.GetRunningCount(), 0u);
}
