// World loads whose object's modifier names another object by key: a key no file provides
// (it resolves to a stand-in that must outlive the object sweeps), the world's own key and a
// key that holds a sound bank (both of another kind than a game object: refused with a loader
// line naming the key and the object file that lists the modifier). The types' tests add their modifier's type and source and read what it resolved.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/world/tests/worldloadfixture.h"
#include "keel/core/debugoutput.h"
#include "slib/services/soundbank.h"

namespace worldreferencetest {

using namespace worldloadtest;

constexpr u32 kObject = 0x201;          // the object of world 0x101 that carries the modifier
constexpr u32 kMissing = 0x00200999;    // a reference-range key no file provides
constexpr u32 kSoundKey = 0x00200777;   // holds a sound bank
constexpr u32 kModifierKey = 0x00300180;

// The keys each reader is given, with whether they name a game object.
struct ReferenceCase {
  const char* what;
  u32 key;
  bool standIn;  // true: a stand-in game object; false: refused as another kind
};
inline const ReferenceCase kReferenceCases[] = {
    {"a key no file provides", kMissing, true},
    {"the world's key", kWorld, false},
    {"a sound bank's key", kSoundKey, false},
};

inline std::string CaseName(const ::testing::TestParamInfo<ReferenceCase>& info) {
  static const char* const kNames[] = {"MissingKey", "WorldKey", "SoundBankKey"};
  return kNames[info.index];
}

inline std::vector<std::string>* g_Lines = nullptr;
inline void CollectLine(u32, const char* text) {
  if (g_Lines) g_Lines->push_back(text);
}

// Parameterised by the case: each key gets a fresh load.
class WorldReferenceTest : public WorldLoadTest, public ::testing::WithParamInterface<ReferenceCase> {
 protected:
  void SetUp() override {
    WorldLoadTest::SetUp();
    g_Lines = &m_Lines;
    Keel::AddDebugSinkFunction(&CollectLine);
    // A sound bank's place in the tables: an object registered as the bank loader's kind.
    m_Sound = new u32[4]();
    m_Preloader.RegisterAs(kSoundKey, m_Sound, &SLib::LoadSoundBankResource);
  }
  void TearDown() override {
    WorldLoadTest::TearDown();
    Keel::RemoveDebugSinkFunction(&CollectLine);
    g_Lines = nullptr;
    delete[] m_Sound;
  }
  // Packs the fixture's worlds with object 0x201 carrying the modifier (file kModifierKey of the
  // engine type, described by modifierSource as file name -> text, more files beside it), loads
  // world 0x101, then runs the marked object sweep that follows each load. Object 0x201.
  GameObject* LoadWithModifier(u32 type, const std::map<std::string, std::string>& modifierSources) {
    std::map<std::string, std::string> sources = {
        {"0x00000100_s.wtx", "loadset\nentry 0x101 0\n"},
        {"0x00000101_w.wtx", "world\nversion 3\nobject 0x201\n"},
        {"0x00000201_f.wtx", "object\nposition 1 0 0\nmodifier " + std::to_string(kModifierKey) + " " +
                                 std::to_string(type) + "\n"},
    };
    sources.insert(modifierSources.begin(), modifierSources.end());
    m_Files.Close();
    PackWorldSources(m_Dir + "/references", sources, m_Files);
    WorldManager& m = WorldManager::Get();
    EXPECT_TRUE(m.RequestWorldLoadOne(kSet, 1, 0, 0));
    EXPECT_LT(RunUntilIdle(), 5000u);
    EXPECT_NE(LoadedWorld(kWorld), nullptr);
    m.SweepObjects(true);
    return static_cast<GameObject*>(m_Preloader.ObjectOf(kObject));
  }
  bool Refused(u32 key) const {
    char text[96];
    std::snprintf(text, sizeof(text), "Reference to $k%08X in $k%08X", key, kObject);
    return std::any_of(m_Lines.begin(), m_Lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos && line.find("is not a game object") != std::string::npos;
    });
  }

  std::vector<std::string> m_Lines;
  u32* m_Sound = nullptr;
};

}  // namespace worldreferencetest
