// Test support for the script file loaders: a created VM, the real loading service over an
// in-memory big-file service (key -> bytes), and helpers that load a key and flush.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/base/preloader/preloader.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/script/scriptloader.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/worldmanager.h"

namespace scripttest {

class ScriptFilesTest : public ScriptVmTest {
 protected:
  void SetUp() override {
    ScriptVmTest::SetUp();
    EngineTypeTable::Build();
    ASSERT_TRUE(loa::Init());
    loa::SetInterface(&service);
    big::SetInterface(&files);
  }
  void TearDown() override {
    big::SetInterface(nullptr);
    loa::SetInterface(nullptr);
    loa::Shutdown();
    EngineTypeTable::Destroy();
    ScriptVmTest::TearDown();
  }

  void Put(u32 key, const std::vector<u8>& bytes) { files.files[key] = bytes; }

  // Requests the key with the loader and flushes; the loaded record or null.
  template <class T>
  T* Load(u32 key, loa::Loader loader, u32 userValue = 0) {
    u32 out = 0;
    service.Request(key, &out, loader, userValue, 0);
    service.Flush();
    return static_cast<T*>(Keel::FromRef32(out));
  }
  ScriptModel* LoadModel(u32 key) { return Load<ScriptModel>(key, &ScriptLoader::LoadModel); }
  ScriptTrack* LoadTrack(u32 key) { return Load<ScriptTrack>(key, &ScriptLoader::LoadTrack); }

  bool ErrorMentions(u32 key) const {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", key);
    for (const std::string& e : Errors())
      if (e.find(text) != std::string::npos) return true;
    return false;
  }

  loa::Implementation service;
  FakeBigFiles files;
};

}  // namespace scripttest
