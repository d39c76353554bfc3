/*
 * Exercises the API's free functions with the null back end and with the fake, and the callback
 * registry that both share. The back end and the registry are process-wide, so what one test
 * leaves installed or registered is seen by the next. Notifications travel from the fake's queue
 * through SteamAPI_RunCallbacks and DispatchCallback into a recorder.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/steam/steam_api.h"
#include "platform/steam/steamfake.h"

namespace {

// Records the overlay byte of every notification it gets.
struct OverlayRecorder final : CCallbackBase {
  void Run(void*, bool, SteamAPICall_t) override {}
  void Run(void* data) override { seen.push_back(static_cast<GameOverlayActivated_t*>(data)->active); }
  int GetCallbackSizeBytes() override { return sizeof(GameOverlayActivated_t); }
  std::vector<std::uint8_t> seen;
};

TEST(SteamNull, StartUpFailsAndNothingIsAvailable) {
  steam::SetBackend(nullptr);
  EXPECT_FALSE(SteamAPI_Init());
  EXPECT_FALSE(SteamAPI_IsSteamRunning());
  EXPECT_EQ(SteamUserStats(), nullptr);
  // Pumping and shutting down after a failed start must be harmless.
  SteamAPI_RunCallbacks();
  SteamAPI_Shutdown();
}

TEST(SteamCallbacks, RegistrationSetsTheFlagAndDispatchReachesOnlyThatId) {
  OverlayRecorder overlay, other;
  SteamAPI_RegisterCallback(&overlay, GameOverlayActivated_t::k_iCallback);
  SteamAPI_RegisterCallback(&other, 332);
  // The registered flag is already set, so only the id is stored again; a second entry would make
  // the count 3 and record the byte twice.
  SteamAPI_RegisterCallback(&overlay, GameOverlayActivated_t::k_iCallback);  // not listed twice
  EXPECT_EQ(overlay.callbackFlags & CCallbackBase::k_ECallbackFlagsRegistered, 1);
  EXPECT_EQ(overlay.callbackId, 331);
  EXPECT_EQ(steam::RegisteredCallbackCount(), 2u);

  GameOverlayActivated_t record{1};
  steam::DispatchCallback(331, &record);
  EXPECT_EQ(overlay.seen, std::vector<std::uint8_t>{1});
  EXPECT_TRUE(other.seen.empty());

  // The registry holds plain pointers to these local recorders, so they must be taken out before
  // the test returns.
  SteamAPI_UnregisterCallback(&overlay);
  SteamAPI_UnregisterCallback(&other);
  EXPECT_EQ(overlay.callbackFlags & CCallbackBase::k_ECallbackFlagsRegistered, 0);
  steam::DispatchCallback(331, &record);
  EXPECT_EQ(overlay.seen.size(), 1u);
  EXPECT_EQ(steam::RegisteredCallbackCount(), 0u);
}

TEST(SteamFake, OverlayNotificationsWaitForTheNextPumpOfAStartedClient) {
  steam::Fake fake;
  steam::SetBackend(&fake);
  OverlayRecorder overlay;
  SteamAPI_RegisterCallback(&overlay, GameOverlayActivated_t::k_iCallback);
  // This notification is never delivered: the pump before the start leaves it queued and Init then
  // drops it, so the recorder ends with 1, 0 and not 1, 1, 0.
  fake.PushOverlay(true);
  SteamAPI_RunCallbacks();  // not started: nothing runs
  EXPECT_TRUE(overlay.seen.empty());
  ASSERT_TRUE(SteamAPI_Init());
  fake.PushOverlay(true);
  fake.PushOverlay(false);
  EXPECT_TRUE(overlay.seen.empty());
  SteamAPI_RunCallbacks();
  EXPECT_EQ(overlay.seen, (std::vector<std::uint8_t>{1, 0}));
  SteamAPI_UnregisterCallback(&overlay);
  SteamAPI_Shutdown();
  EXPECT_FALSE(fake.IsInitialized());
  steam::SetBackend(nullptr);
}

TEST(SteamFake, AchievementsAndScriptedAnswers) {
  steam::Fake fake;
  steam::SetBackend(&fake);
  EXPECT_EQ(SteamUserStats(), nullptr);
  fake.SetAvailable(false);
  EXPECT_FALSE(SteamAPI_Init());
  fake.SetAvailable(true);
  ASSERT_TRUE(SteamAPI_Init());
  EXPECT_TRUE(SteamAPI_IsSteamRunning());
  // The running answer is independent of the session, which stays open for the statistics calls
  // below.
  fake.SetRunning(false);
  EXPECT_FALSE(SteamAPI_IsSteamRunning());

  ISteamUserStats* stats = SteamUserStats();
  ASSERT_NE(stats, nullptr);
  // Starts true so that the false read next proves the call wrote it.
  bool achieved = true;
  EXPECT_TRUE(stats->GetAchievement("AWARD_03", &achieved));
  EXPECT_FALSE(achieved);
  EXPECT_TRUE(stats->SetAchievement("AWARD_03"));
  EXPECT_TRUE(stats->StoreStats());
  EXPECT_TRUE(stats->GetAchievement("AWARD_03", &achieved));
  EXPECT_TRUE(achieved);
  EXPECT_TRUE(fake.IsAchieved("AWARD_03"));
  EXPECT_FALSE(fake.IsAchieved("AWARD_04"));
  // IsAchieved reads the map directly and is not counted, so only the two interface reads appear.
  EXPECT_EQ(fake.CallCount(steam::Fake::kGetAchievement), 2u);
  EXPECT_EQ(fake.CallCount(steam::Fake::kSetAchievement), 1u);
  SteamAPI_Shutdown();
  EXPECT_EQ(SteamUserStats(), nullptr);
}  // the fake uninstalls itself

}  // namespace
