/*
 * Checks that the key-to-name call answers the caller's own pointer both with a service published
 * and with none, and that without one the name stays null.
 */
#include <gtest/gtest.h>

#include "engine/app/fileofkey.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/str/strutil.h"

namespace {

TEST(FileOfKey, ForwardsToTheService) {
  FakeBigFiles files;
  big::Interface* previous = big::GetInterface();
  big::SetInterface(&files);
  char* name = nullptr;
  EXPECT_EQ(&name, GetFileNameOfKey(0x1234, &name));
  ASSERT_NE(nullptr, name);  // the service's not-found text
  big::SetInterface(nullptr);
  char* untouched = nullptr;
  EXPECT_EQ(&untouched, GetFileNameOfKey(0x1234, &untouched));
  EXPECT_EQ(nullptr, untouched);
  // Freed by the engine's own helper, since the service assigned it as an engine-owned string.
  FreeAndClear(&name);
  big::SetInterface(previous);
}

}  // namespace
