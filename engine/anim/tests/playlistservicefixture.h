// The loading service over in-memory big files, with the state-tree resource loader making
// playlists, as the state kits load them.
#pragma once

#include <gtest/gtest.h>

#include "engine/anim/playlist.h"
#include "engine/base/preloader/preloader.h"
#include "engine/base/big/tests/fakebigfiles.h"

class PlaylistServiceFixture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loa::Init());
    big::SetInterface(&files);
    loa::SetInterface(&service);
    SetStateTreeFactory(PlaylistFactory());
  }
  void TearDown() override {
    SetStateTreeFactory({});
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    loa::Shutdown();
  }
  FakeBigFiles files;
  loa::Implementation service;
};
