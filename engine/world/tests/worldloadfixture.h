// A fixture of world loads: small worlds written by the pack tool into a data folder, read
// on the real loading thread while the test plays the main thread's frames (the engine
// mutex given up around a pretend render wait, then the chain's step).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "engine/base/preloader/preloader.h"
#include "engine/base/big/interface.h"
#include "engine/filesys/implementationlinfsz.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/loadingthread.h"
#include "engine/world/world.h"
#include "engine/world/worldfiles.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldseams.h"
#include "engine/world/tests/worlddatafolder.h"
#include "tools/pack/packwriter.h"

namespace worldloadtest {

namespace fs = std::filesystem;

inline bool g_BootShown = true;
inline bool BootShown() { return g_BootShown; }

// A clock that moves a millisecond each time it is read.
inline f64 g_LoadClockNow = 0.0;
inline f64 LoadStepClock() { return g_LoadClockNow += 0.001; }

constexpr u32 kSet = 0x100;       // load set: world 0x101
constexpr u32 kWorld = 0x101;
constexpr u32 kBigSet = 0x130;    // load set: world 0x131 with 12 objects
constexpr u32 kCacheSet = 0x110;  // world 0x111
constexpr u32 kOtherSet = 0x120;  // world 0x121

class WorldLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qexload.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_Dir = pattern;
    WorldManager& m = WorldManager::Get();
    ASSERT_TRUE(m.CreatePools());
    EngineTypeTable::Build();
    ASSERT_TRUE(loa::Init());
    loa::SetInterface(&m_Preloader);
    world::GetSeams() = {};
    m.loadState = 0;
    m.loadStep = nullptr;
    m.alternativeLoadStep = nullptr;
    WorldManager::InstallLoadSteps();
    g_BootShown = true;
    m.bootImageShown = &BootShown;
    Pack();
  }
  void TearDown() override {
    WorldManager& m = WorldManager::Get();
    m.UnloadAll();
    LoadingThread::Stop();
    m.loadStateLog = nullptr;
    m.bootImageShown = nullptr;
    m.frameClock = nullptr;
    m.loadStep = nullptr;
    m.alternativeLoadStep = nullptr;
    for (Array<u32>* keys : {&m.cacheKeys, &m.keepKeys, &m.loadList, &m.requestKeys, &m.previousRequestKeys})
      keys->Free();
    m.loadPriorities.Free();
    m.nextLoadIndex = 0;
    m.firstPriorityCount = 0;
    m.cancelRequested = 0;
    m.loadingEvent.Reset();  // the start value other tests see
    loa::SetInterface(nullptr);
    loa::Shutdown();
    big::SetInterface(nullptr);
    m_Files.Close();
    EngineTypeTable::Destroy();
    for (World*& w : m.sectorTable) w = nullptr;
    std::error_code ec;
    fs::remove_all(m_Dir, ec);
  }

  void Pack() {
    std::map<std::string, std::string> sources = {
        {"0x00000100_s.wtx", "loadset\nentry 0x101 0\noffset 0x101 10 0 0\n"},
        {"0x00000101_w.wtx", "world\nversion 3\nobject 0x201\nobject 0x202\n"},
        {"0x00000201_f.wtx", "object\nposition 1 0 0\n"},
        {"0x00000202_c.wtx", "object\nposition 2 3 0\nfather 0x201\n"},
        {"0x00000110_s.wtx", "loadset\nentry 0x111 0\n"},
        {"0x00000111_w.wtx", "world\nobject 0x211\n"},
        {"0x00000211_o.wtx", "object\n"},
        {"0x00000120_s.wtx", "loadset\nentry 0x121 0\n"},
        {"0x00000121_w.wtx", "world\nobject 0x221\n"},
        {"0x00000221_o.wtx", "object\n"},
        {"0x00000130_s.wtx", "loadset\nentry 0x131 0\n"},
        // World 0x101 now and group 0x110 streamed in later (priority 1; bit 0x4 keeps it
        // out of the request's own reads).
        {"0x00000140_s.wtx", "loadset\nentry 0x101 0\nentry 0x110 6\n"},
    };
    std::string big = "world\n";
    for (u32 i = 0; i < 12; ++i) {
      char name[32];
      std::snprintf(name, sizeof(name), "0x%08X_o.wtx", 0x300 + i);
      sources[name] = "object\nposition " + std::to_string(i) + " 0 0\n";
      big += "object " + std::to_string(0x300 + i) + "\n";
    }
    sources["0x00000131_w.wtx"] = big;
    PackWorldSources(m_Dir, sources, m_Files);
  }

  // One frame as the engine frame runs it while a load may be going on.
  void Frame() {
    WorldManager& m = WorldManager::Get();
    const bool loading = m.GetLoadState() != 0;
    if (loading) m.UnlockEngine();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (loading && !m.TryLockEngine()) m.LockEngine();
    m.RunStep();
  }
  // Frames until no load runs; the number run (a hang guard stops at 5000).
  u32 RunUntilIdle() {
    u32 frames = 0;
    while (WorldManager::Get().GetLoadState() != 0 && frames < 5000) {
      Frame();
      ++frames;
    }
    return frames;
  }
  World* LoadedWorld(u32 key) {
    WorldManager& m = WorldManager::Get();
    for (u32 i = 0; i < m.worlds.Count(); ++i)
      if (auto* w = static_cast<World*>(m.worlds[i]); w && w->key == key) return w;
    return nullptr;
  }

  std::string m_Dir;
  big::ImplementationLinFSZ m_Files;
  loa::Implementation m_Preloader;
};

}  // namespace worldloadtest
