/*
 * Checks the module file name call, with its cutting to small buffers, and the failing answers of
 * the version calls for a program that has no version block.
 */
#include "platform/win32/winver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Win32Version, TheProgramNameIsItsFullPathCutToTheBuffer) {
  char name[512];
  const pwin32::DWORD length = pwin32::GetModuleFileNameA(nullptr, name, sizeof(name));
  ASSERT_GT(length, 0u);
  EXPECT_EQ(std::strlen(name), length);
  EXPECT_EQ('/', name[0]);
  char small[4];
  // Four bytes hold three characters and the terminator, so the answer is the 3 copied, not the
  // full length.
  EXPECT_EQ(3u, pwin32::GetModuleFileNameA(nullptr, small, sizeof(small)));
  EXPECT_EQ(std::string(name, 3), small);
  EXPECT_EQ(0u, pwin32::GetModuleFileNameA(nullptr, small, 0));
  int other = 0;
  EXPECT_EQ(0u, pwin32::GetModuleFileNameA(&other, name, sizeof(name))) << "only the program is served";
}

TEST(Win32Version, AProgramWithoutVersionResourceHasNoBlock) {
  char name[512];
  ASSERT_GT(pwin32::GetModuleFileNameA(nullptr, name, sizeof(name)), 0u);
  // The start values (7 here, 5 and a non-null root below) show that the failing calls do reset
  // their outputs.
  pwin32::DWORD handle = 7;
  EXPECT_EQ(0u, pwin32::GetFileVersionInfoSizeA(name, &handle));
  EXPECT_EQ(0u, handle);
  EXPECT_EQ(pwin32::ERROR_RESOURCE_TYPE_NOT_FOUND, pwin32::GetLastError());
  char block[64] = {};
  EXPECT_EQ(pwin32::FALSE, pwin32::GetFileVersionInfoA(name, 0, sizeof(block), block));
  void* root = block;
  unsigned length = 5;
  EXPECT_EQ(pwin32::FALSE, pwin32::VerQueryValueA(block, "\\", &root, &length));
  EXPECT_EQ(nullptr, root);
  EXPECT_EQ(0u, length);
}

}  // namespace
