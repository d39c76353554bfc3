/*
 * Checks which notification kinds the sound service keeps and how pause events move its paused
 * state.
 */
#include <gtest/gtest.h>

#include "slib/engineinterface.h"

namespace {

TEST(SoundEngineService, KeepsTheWorldsNotificationKindsOnly) {
  slib::EngineImplementation service;
  EXPECT_EQ(5u, service.GetInterfaceVersion());
  int a = 0, b = 0;
  for (u32 kind : {13u, 19u, 0u}) {
    EXPECT_FALSE(service.Notify(kind, &a, 1)) << kind;
    EXPECT_EQ(nullptr, service.Kept(kind));
  }
  // Each kind's value is its own number, so the later check of kind 18 would notice the second
  // report for 16 spilling over.
  for (u32 kind = 14; kind <= 18; ++kind) EXPECT_TRUE(service.Notify(kind, &a, kind));
  EXPECT_TRUE(service.Notify(16, &b, 7));
  EXPECT_EQ(2u, service.Kept(16)->count);
  EXPECT_EQ(&b, service.Kept(16)->object);
  EXPECT_EQ(7u, service.Kept(16)->value);
  EXPECT_EQ(1u, service.Kept(14)->count);
  EXPECT_EQ(18u, service.Kept(18)->value);
}

TEST(SoundEngineService, PauseEvents) {
  slib::EngineImplementation service;
  const struct {
    u32 event;
    bool paused;
  } steps[] = {{0, true}, {1, false}, {2, true}, {7, true}, {3, false}};
  // One service runs through all steps, so event 7 is judged while the pause of event 2 still
  // stands.
  for (const auto& s : steps) {
    service.NotifyPause(s.event, 0, 0);
    EXPECT_EQ(s.paused, service.IsPaused()) << s.event;
  }
  EXPECT_EQ(3u, service.LastPauseEvent());
}

}  // namespace
