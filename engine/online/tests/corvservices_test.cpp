/*
 * Drives CorvServicesImplementation through Start, queued requests and Pump, first with no
 * launcher backend and then against skiff::Fake. The fake feeds events in and records the awards
 * and telemetry that come out, so each test checks both the client's queue and what reached the
 * launcher.
 */
#include <gtest/gtest.h>

#include "engine/online/corvservices.h"
#include "platform/launcher/skifffake.h"

namespace {

using qexutils::CorvServicesImplementation;

// The backend pointer is global and the fake belongs to the fixture, so TearDown clears the
// pointer before the fake is destroyed.
struct WithFake : ::testing::Test {
  void SetUp() override { skiff::SetBackend(&fake); }
  void TearDown() override { skiff::SetBackend(nullptr); }
  skiff::Fake fake;
};

TEST(CorvServicesNull, TheLauncherQueryIsFalseAndRequestsStayQueued) {
  skiff::SetBackend(nullptr);
  CorvServicesImplementation client;
  client.Start(5);
  EXPECT_EQ(client.GetLanguage(), 5u);
  EXPECT_FALSE(client.IsLauncherRunning());
  EXPECT_EQ(client.GetInterfaceVersion(), 1u);
  EXPECT_STREQ(client.GetClassRecord()->className, "qexutils::CorvServicesImplementation");
  client.EarnAward(4);
  client.Pump();
  EXPECT_EQ(client.QueuedCount(), 1u);
  EXPECT_EQ(qexutils::LauncherLanguage(), qexutils::kLauncherLanguageNone);
}

TEST_F(WithFake, RequestsWaitForTheConnectionThenGoInOrder) {
  CorvServicesImplementation client;
  client.Start(0);
  ASSERT_TRUE(client.IsLauncherRunning());
  client.EarnAward(3);
  client.QueueAwardTelemetry(3, 1);
  // Three requests leave two queued: the repeated award is merged, while telemetry for the same
  // award counts separately.
  client.EarnAward(3);  // already waiting
  client.Pump();
  EXPECT_TRUE(fake.Awards().empty());
  EXPECT_EQ(client.QueuedCount(), 2u);

  fake.PushEvent(SKIFF_EVENT_CONNECTED);
  // Both events are queued before one Pump, which must take the connection and send the waiting
  // requests in the same call.
  fake.PushEvent(SKIFF_EVENT_OVERLAY_SHOWN);
  client.Pump();
  EXPECT_TRUE(client.IsOverlayShown());
  EXPECT_EQ(fake.Awards(), std::vector<std::uint32_t>{3});
  ASSERT_EQ(fake.TelemetryEvents().size(), 1u);
  EXPECT_EQ(fake.TelemetryEvents()[0].name, "AWARD_03");
  EXPECT_EQ(fake.TelemetryEvents()[0].value, 1u);
  EXPECT_EQ(client.QueuedCount(), 0u);
  fake.PushEvent(SKIFF_EVENT_OVERLAY_HIDDEN);
  client.Pump();
  EXPECT_FALSE(client.IsOverlayShown());
}

TEST_F(WithFake, TheQueueIsBoundedAndARefusedRequestIsRetriedThenDropped) {
  CorvServicesImplementation client;
  client.Start(0);
  for (u32 i = 0; i < CorvServicesImplementation::kQueueCapacity + 5; ++i) client.QueueAwardTelemetry(i, 0);
  EXPECT_EQ(client.QueuedCount(), CorvServicesImplementation::kQueueCapacity);
  EXPECT_EQ(client.DroppedCount(), 5u);

  CorvServicesImplementation second;
  // A fresh client is used because the first one's queue is already full.
  second.Start(0);
  fake.PushEvent(SKIFF_EVENT_CONNECTED);
  // Each Pump tries the refused head once, so award 1 uses up its attempts over three frames and
  // award 2 goes out in the third.
  for (u32 i = 0; i < CorvServicesImplementation::kSendAttempts; ++i) fake.FailNext(skiff::Fake::kAwardEarn, SKIFF_ERROR_FAILED);
  second.EarnAward(1);
  second.EarnAward(2);
  second.Pump();
  EXPECT_EQ(second.QueuedCount(), 2u);  // the refused head waits for the next frame
  second.Pump();
  second.Pump();  // third refusal: dropped, the next one goes
  EXPECT_EQ(fake.Awards(), std::vector<std::uint32_t>{2});
}

TEST_F(WithFake, LauncherLanguageNames) {
  CorvServicesImplementation client;
  client.Start(0);
  // Case and separator do not matter ("DE-at" gives 5, "pt_br" gives 11), but Portuguese needs its
  // region: "pt-PT" gives 33, like the unlisted "pl".
  const struct {
    const char* name;
    u32 code;
  } cases[] = {{"en", 0},  {"fr", 2},    {"it", 3},    {"es", 4},     {"de", 5},     {"nl", 6},  {"ja", 7},
               {"pt-BR", 11}, {"ru", 26}, {"DE-at", 5}, {"pt_br", 11}, {"pt-PT", 33}, {"pl", 33}, {"", 33}};
  for (const auto& c : cases) {
    fake.SetLanguage(c.name);
    EXPECT_EQ(qexutils::LauncherLanguage(), c.code) << c.name;
  }
  EXPECT_EQ(qexutils::LanguageOfLauncherName(nullptr), 33u);
}

}  // namespace
