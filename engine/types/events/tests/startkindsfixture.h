// Track sets of the start-like kinds loaded as the program loads them: the pack tool writes each
// set under its key, the loading service reads it (and every set, clip or record its keys ask
// for) in one flush, the start-like and passive kinds registered; objects come from the world fixture.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/anim/eventtrackplayer.h"
#include "engine/anim/eventtrackset.h"
#include "engine/base/preloader/preloader.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/types/events/passivekinds.h"
#include "engine/types/events/startkinds.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "tools/pack/eventtrackwriter.h"

// A loading service that notes the keys asked for, with their loaders.
class StartKindsService : public loa::Implementation {
 public:
  s32 Request(u32 key, u32* output, loa::Loader loader, u32 user, u32 flag) override {
    requested.push_back(key);
    loaders.push_back(loader);
    return loa::Implementation::Request(key, output, loader, user, flag);
  }
  std::vector<u32> requested;
  std::vector<loa::Loader> loaders;
};

template <class Base = WorldObjectsFixture>
class StartKindsFixtureOf : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    ASSERT_TRUE(loa::Init());
    big::SetInterface(&files);
    loa::SetInterface(&service);
    RegisterPassiveEventKinds();
    RegisterStartEventKinds();
  }
  void TearDown() override {
    for (EventTrackPlayer* p : players) delete p;
    players.clear();
    for (EventTrackSet* s : sets) s->Release();
    sets.clear();
    for (u32 kind : {1u, 5u, 11u, 13u, 16u, 17u, 19u, 21u, 23u}) EventTrackKinds::Register(kind, nullptr);
    EventTrackPlayer::s_KeyReplacers[0] = nullptr;
    EventTrackPlayer::s_ReleaseClipPlayer = nullptr;
    EventTrackPlayer::s_ResetClipPlayer = nullptr;
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    loa::Shutdown();
    Base::TearDown();
  }
  // Writes the set's file under key (no load).
  bool Write(u32 key, const std::string& source) {
    std::vector<pack::PackFile> out;
    std::string error;
    if (!pack::CompileEventTrackSetSource(source, "set.wtx", key, out, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    files.files[key] = out[0].data;
    return true;
  }
  // The set of key loaded through the service with what it asks for, resolved; the test holds
  // one use until TearDown. Null when refused.
  EventTrackSet* Load(u32 key) {
    u32 slot = 0;
    service.Request(key, &slot, &LoadEventTrackSet, 0, 1);
    service.Flush();
    auto* set = static_cast<EventTrackSet*>(Keel::FromRef32(slot));
    if (!set) return nullptr;
    sets.push_back(set);
    set->ResolveOnce();
    return set;
  }
  EventTrackSet* Load(u32 key, const std::string& source) { return Write(key, source) ? Load(key) : nullptr; }
  // A player of the set for owner (and its target list), deleted at TearDown.
  EventTrackPlayer* Play(EventTrackSet* set, GameObject* owner, EveEffectList* targets = nullptr) {
    auto* player = new EventTrackPlayer;
    players.push_back(player);
    EXPECT_TRUE(player->Bind(owner, set, 0, targets));
    return player;
  }

  FakeBigFiles files;
  StartKindsService service;
  std::vector<EventTrackSet*> sets;
  std::vector<EventTrackPlayer*> players;
};
using StartKindsFixture = StartKindsFixtureOf<>;
