/*
 * Checks the launcher calls against the back end that skiff::SetBackend installed, so each test
 * installs its own first. An asynchronous call answers twice: the return value tells whether the
 * operation was accepted, and the overlapped record gives the outcome once a poll reports
 * completion. The fake lets a test script both timing and errors.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/launcher/skiff.h"
#include "platform/launcher/skifffake.h"

namespace {

// Polls at most 100 times without sleeping, so an operation that stays pending ends the loop
// instead of hanging the test.
SKIFF_RESULT Wait(SKIFF_OVERLAPPED* overlapped) {
  for (int i = 0; i < 100 && !SKIFF_HasOverlappedOperationCompleted(overlapped); ++i) {
  }
  return SKIFF_GetOverlappedOperationResult(overlapped);
}

TEST(SkiffNull, EveryCallIsRefusedAndCompletesAtOnce) {
  skiff::SetBackend(nullptr);
  EXPECT_NE(SKIFF_Initialize(1), SKIFF_OK);
  // The outputs start non-empty here and below, so the checks prove that a refused call resets
  // them.
  char language[8] = "xx";
  EXPECT_NE(SKIFF_GetLanguage(language, sizeof(language)), SKIFF_OK);
  EXPECT_EQ(language[0], 0);
  SKIFF_OVERLAPPED overlapped{};
  SKIFF_SAVEGAME_LIST* list = reinterpret_cast<SKIFF_SAVEGAME_LIST*>(1);
  EXPECT_NE(SKIFF_SAVE_GetSavegames(&list, &overlapped), SKIFF_OK);
  EXPECT_EQ(list, nullptr);
  EXPECT_TRUE(SKIFF_HasOverlappedOperationCompleted(&overlapped));
  EXPECT_NE(SKIFF_GetOverlappedOperationResult(&overlapped), SKIFF_OK);
  SKIFF_SAVE_HANDLE handle = 7;
  EXPECT_NE(SKIFF_SAVE_Open(1, SKIFF_SAVE_MODE_WRITE, &handle, &overlapped), SKIFF_OK);
  EXPECT_EQ(handle, 0u);
  EXPECT_TRUE(SKIFF_HasOverlappedOperationCompleted(&overlapped));
}

TEST(SkiffFake, WriteThenReadAndListASlot) {
  skiff::Fake fake;
  skiff::SetBackend(&fake);
  ASSERT_EQ(SKIFF_Initialize(1), SKIFF_OK);
  SKIFF_OVERLAPPED overlapped{};
  SKIFF_SAVE_HANDLE handle = 0;
  ASSERT_EQ(SKIFF_SAVE_Open(3, SKIFF_SAVE_MODE_WRITE, &handle, &overlapped), SKIFF_OK);
  ASSERT_EQ(Wait(&overlapped), SKIFF_OK);
  ASSERT_EQ(SKIFF_SAVE_SetName(handle, "Tarrow_data_0"), SKIFF_OK);
  ASSERT_EQ(SKIFF_SAVE_Write(handle, 5, "hello", &overlapped), SKIFF_OK);
  ASSERT_EQ(Wait(&overlapped), SKIFF_OK);
  EXPECT_EQ(SKIFF_SAVE_Close(handle), SKIFF_OK);

  SKIFF_SAVEGAME_LIST* list = nullptr;
  ASSERT_EQ(SKIFF_SAVE_GetSavegames(&list, &overlapped), SKIFF_OK);
  ASSERT_EQ(Wait(&overlapped), SKIFF_OK);
  ASSERT_EQ(list->count, 1u);
  EXPECT_EQ(list->saves[0].slotId, 3u);
  EXPECT_EQ(list->saves[0].size, 5u);
  EXPECT_STREQ(list->saves[0].name, "Tarrow_data_0");
  SKIFF_SAVE_FreeSavegames(list);

  ASSERT_EQ(SKIFF_SAVE_Open(3, SKIFF_SAVE_MODE_READ, &handle, &overlapped), SKIFF_OK);
  ASSERT_EQ(Wait(&overlapped), SKIFF_OK);
  char buffer[8] = {};
  // Asks for 8 bytes from offset 1 of the 5-byte save: 4 remain, so the read succeeds with a short
  // count. The zeroed buffer terminates the text.
  ASSERT_EQ(SKIFF_SAVE_Read(handle, 8, 1, buffer, &overlapped), SKIFF_OK);
  ASSERT_EQ(Wait(&overlapped), SKIFF_OK);
  EXPECT_EQ(overlapped.transferred, 4u);
  EXPECT_STREQ(buffer, "ello");
  EXPECT_EQ(SKIFF_SAVE_Close(handle), SKIFF_OK);
  EXPECT_EQ(fake.OpenHandleCount(), 0u);
}

TEST(SkiffFake, HeldOperationsAndScriptedFailures) {
  skiff::Fake fake;
  skiff::SetBackend(&fake);
  ASSERT_EQ(SKIFF_Initialize(1), SKIFF_OK);
  fake.SetHold(true);
  SKIFF_OVERLAPPED overlapped{};
  // Slot 2 was not written in this fake, yet the call is accepted; the missing slot shows only in
  // the result.
  ASSERT_EQ(SKIFF_SAVE_Remove(2, &overlapped), SKIFF_OK);
  EXPECT_FALSE(SKIFF_HasOverlappedOperationCompleted(&overlapped));
  EXPECT_EQ(fake.PendingCount(), 1u);
  fake.CompleteAll();
  EXPECT_TRUE(SKIFF_HasOverlappedOperationCompleted(&overlapped));
  EXPECT_EQ(SKIFF_GetOverlappedOperationResult(&overlapped), SKIFF_ERROR_NOT_FOUND);

  fake.SetHold(false);
  fake.SetCompletionPolls(2);
  // The scripted error lands in the operation's result, not in the open's return value. With 2
  // completion polls, two polls answer false and the third true.
  fake.FailNext(skiff::Fake::kOpen, SKIFF_ERROR_FAILED);
  SKIFF_SAVE_HANDLE handle = 0;
  ASSERT_EQ(SKIFF_SAVE_Open(1, SKIFF_SAVE_MODE_WRITE, &handle, &overlapped), SKIFF_OK);
  EXPECT_FALSE(SKIFF_HasOverlappedOperationCompleted(&overlapped));
  EXPECT_FALSE(SKIFF_HasOverlappedOperationCompleted(&overlapped));
  EXPECT_TRUE(SKIFF_HasOverlappedOperationCompleted(&overlapped));
  EXPECT_EQ(SKIFF_GetOverlappedOperationResult(&overlapped), SKIFF_ERROR_FAILED);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(fake.CallCount(skiff::Fake::kOpen), 1u);
}

TEST(SkiffFake, UnavailableLauncherRefusesStartUp) {
  skiff::Fake fake;
  skiff::SetBackend(&fake);
  fake.SetAvailable(false);
  EXPECT_EQ(SKIFF_Initialize(1), SKIFF_ERROR_NOT_CONNECTED);
  EXPECT_FALSE(fake.IsInitialized());
}

}  // namespace
