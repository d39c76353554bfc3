/*
 * Drives the start-up configuration in its two stages, using config files held in memory.
 * ReadEngineSettings copies the keys into engine, render, world and UI globals;
 * ProcessConfiguration then acts on the result, from loading the universe to making the broadphase
 * set. Load publishes the text that both stages query. Shell seams let a test replace single steps
 * with recording lambdas, and with the sound seams empty the real sound engine is used. Much of
 * this state is global, so the fixture builds it up and takes it down around each test.
 */
#include "engine/app/enginesettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_settings.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/app/config.h"
#include "engine/app/engineoptions.h"
#include "engine/app/projectrecord.h"
#include "engine/app/shellseams.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/preloader/preloader.h"
#include "engine/script/scriptconfig.h"
#include "engine/script/scriptuniverse.h"
#include "engine/script/testsupport/scriptfilewriter.h"
#include "engine/ui/wispimplementation.h"
#include "engine/world/snpbroadphaseset.h"
#include "engine/world/worldmanager.h"
#include "slib/core/settings.h"
#include "slib/core/slibengine.h"

namespace {

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = big::GetInterface();
    big::SetInterface(&files_);
    ResetEngineOptions();
    g_EngineSettings = EngineSettings();
    GetShellSeams() = ShellSeams();
    WorldManager::Get().ResetViews();
    // A field of view of 1 is the reference for the wide-screen checks: it stays 1 with vertical
    // centering on and grows with it off.
    for (u32 n = 0; n < 4; ++n) WorldManager::Get().GetView(n)->fieldOfView = 1.0f;
    SetProjectRecord(ProjectRecord::Create());
    script::SetConfigQueries({cfg::GetTrimmedString, cfg::GetKeyValue});
  }
  void TearDown() override {
    ProjectRecord::Destroy(GetProjectRecord());
    SetProjectRecord(nullptr);
    script::SetConfigQueries({nullptr, nullptr});
    GetShellSeams() = ShellSeams();
    SnpBroadphaseSet::Release();
    cfg::Free(false);
    ResetEngineOptions();
    // The fake files die with the fixture, so the earlier interface must be back in place before
    // that; cfg::Free has already run by then.
    big::SetInterface(previous_);
  }
  // Builds a config file image under key 1: a 32-byte header that is zero except for the text size
  // at offset 4, then the text. "Other = 1\n" has 10 characters, so it gives 42 bytes with 10 at
  // offset 4. A test that loads a second text calls cfg::Free first.
  void Load(const std::string& text) {
    std::vector<u8> bytes(32, 0);
    const u32 size = static_cast<u32>(text.size());
    std::memcpy(&bytes[4], &size, 4);
    bytes.insert(bytes.end(), text.begin(), text.end());
    files_.files[1] = std::move(bytes);
    cfg::Load(1);
  }

  FakeBigFiles files_;
  big::Interface* previous_ = nullptr;
};

TEST_F(Settings, AFileWithoutKeysGivesTheDefaults) {
  Load("Other = 1\n");
  RX3_TextureQuality.lodBias = 0.25f;
  RX3_RenderSettings.defaultFieldOfView = 1.0f;
  RX3_RenderSettings.screenRatio = 3;
  ReadEngineSettings();
  WorldManager& world = WorldManager::Get();
  EXPECT_EQ(4, world.fixedStepMaxSteps);
  EXPECT_EQ(0.0f, world.fixedStepTime);
  EXPECT_EQ(500000, g_EngineSettings.aiSeemsToLoopNodeNb);
  EXPECT_EQ(0u, g_EngineSettings.exportPrepass);
  EXPECT_EQ(0x40000u, g_EngineSettings.textureMemorySize);
  EXPECT_EQ(7u, RX3_TextureQuality.anisotropy);
  EXPECT_EQ(2, g_EngineSettings.wispLogVerbosity);
  EXPECT_EQ(2, WispLogVerbosity);
  EXPECT_EQ(1u, g_EngineSettings.verticalCentering);
  EXPECT_EQ(1u, RX3_RenderSettings.verticalCentering);
  EXPECT_EQ(1, RX3_RenderSettings.autoConvertDefault);
  EXPECT_EQ(0, RX3_RenderSettings.autoConvertDisable);
  EXPECT_EQ(0u, g_EngineSettings.swapKey);
  // Keys without a default leave their values.
  EXPECT_EQ(0.25f, RX3_TextureQuality.lodBias);
  EXPECT_EQ(1.0f, RX3_RenderSettings.defaultFieldOfView);
  EXPECT_EQ(3u, RX3_RenderSettings.screenRatio);
  // Vertical centering on: the views keep the narrow convention.
  EXPECT_EQ(1u, world.GetWideScreenSetting());
  EXPECT_EQ(1.0f, world.GetView(0)->fieldOfView);
}

TEST_F(Settings, KeysGiveTheirValues) {
  Load("SCR_ApplyPassDT = 0.02\nSCR_ApplyPassMaxSteps = 9\nSCR_ExportPrepass = 5\n"
       "RX3_TextureMemorySize = 1000\nRX3_TextureLodBias = -0.5\nRX3_AutoConvertTextureDefault = 258\n"
       "RX3_ScreenRatio = 2\nRX3_VerticalCentering = 0\nRX3_DefaultFoVDegree = 90\nRX3_DefaultFoVRadian = 0.5\n"
       "RX3_core_AnisotropopyLevel = 3\nBIG_SwapKey = 0x1A000004\nWSP_LogVerbosityLevel = 0\n"
       "WSP_MapKeyFilename = 0x00600021\n");
  ReadEngineSettings();
  WorldManager& world = WorldManager::Get();
  EXPECT_FLOAT_EQ(0.02f, world.fixedStepTime);
  EXPECT_EQ(9, world.fixedStepMaxSteps);
  // The 5 in the file is stored as 1: this key is a flag, not a number.
  EXPECT_EQ(1u, g_EngineSettings.exportPrepass);
  EXPECT_EQ(1000u, g_EngineSettings.textureMemorySize);
  EXPECT_EQ(-0.5f, RX3_TextureQuality.lodBias);
  // 258 is 0x102, which leaves 2.
  EXPECT_EQ(2, RX3_RenderSettings.autoConvertDefault);  // the low byte
  EXPECT_EQ(2u, RX3_RenderSettings.screenRatio);
  // The degree key wins over the radian key.
  EXPECT_EQ(1.5707964f, RX3_RenderSettings.defaultFieldOfView);
  EXPECT_EQ(3u, RX3_TextureQuality.anisotropy);
  EXPECT_EQ(0x1A000004u, g_EngineSettings.swapKey);
  EXPECT_EQ(0x00600021u, g_EngineSettings.wispKeyMapKey) << "kept for the UI module data made later";
  EXPECT_EQ(0, g_EngineSettings.wispLogVerbosity);
  EXPECT_EQ(0, WispLogVerbosity) << "the UI player takes the level";
  // Put back by hand, because TearDown does not restore this global.
  WispLogVerbosity = 2;
  // Vertical centering off: the views take the wide-screen convention.
  EXPECT_EQ(0u, RX3_RenderSettings.verticalCentering);
  EXPECT_EQ(0u, world.GetWideScreenSetting());
  EXPECT_NE(0u, world.GetView(2)->viewFlags & WorldView::kFlagWideScreen);
  EXPECT_GT(world.GetView(2)->fieldOfView, 1.0f);
  world.SetWideScreen(false);
}

TEST_F(Settings, OptionDefinitionsApplyInOrderBeforeTheKeys) {
  // FAST is defined only later, by ReadEngineSettings, yet the expected 2 comes from the #ifdef
  // branch. The conditions therefore have to be settled after the option lists are applied, not
  // when the text is loaded.
  Load("#ifdef FAST\nSCR_ApplyPassMaxSteps = 2\n#else\nSCR_ApplyPassMaxSteps = 6\n#endif\n");
  std::strcpy(ConfigDefineList, "FAST;;SLOW;");
  std::strcpy(ConfigUndefineList, "SLOW;");
  std::strcpy(ConfigTargetList, "Final");
  // Static because the seam's lambda captures nothing, and cleared because it keeps its content if
  // the test runs again.
  static std::vector<std::string> s_Seen;
  s_Seen.clear();
  GetShellSeams().readSoundSettings = [] {
    // Records both names as the sound step sees them. "FAST-" means that the empty entry in
    // "FAST;;SLOW;" did no harm and that SLOW was defined first and undefined afterwards.
    s_Seen.push_back(std::string(cfg::IsDefined("FAST") ? "FAST" : "-") + (cfg::IsDefined("SLOW") ? "SLOW" : "-"));
  };
  ReadEngineSettings();
  EXPECT_EQ(std::vector<std::string>{"FAST-"}, s_Seen);
  EXPECT_TRUE(cfg::IsTarget("Final"));
  EXPECT_EQ(2, WorldManager::Get().fixedStepMaxSteps);

  // A later undefinition of a defined name wins; an empty target list leaves the target.
  cfg::SetTarget("Other");
  std::strcpy(ConfigDefineList, "FAST;");
  // The last entry of a list needs no closing semicolon.
  std::strcpy(ConfigUndefineList, "FAST");
  ConfigTargetList[0] = '\0';
  ReadEngineSettings();
  EXPECT_FALSE(cfg::IsDefined("FAST"));
  EXPECT_TRUE(cfg::IsTarget("Other"));
}

TEST_F(Settings, SelectProjectByNameMatchesTheNameAsAPrefixWithoutCase) {
  ProjectRecord* record = GetProjectRecord();
  ASSERT_NE(nullptr, record);
  ASSERT_EQ(2u, record->Count());
  EXPECT_STREQ("QexGame", record->NameOf(0));
  EXPECT_STREQ("Quorrel", record->NameOf(1));
  EXPECT_FALSE(record->HasCurrent());

  // The whole project name has to begin the given text, not the other way round, so "Q" and
  // "Quorre" match nothing. The result is the length of the matched name: 7 for "quorrelX", not 8.
  // A failed match returns 0 and leaves the current project alone.
  EXPECT_EQ(0u, SelectProjectByName("Q"));
  EXPECT_FALSE(record->HasCurrent());
  EXPECT_EQ(7u, SelectProjectByName("quorrelX"));
  EXPECT_TRUE(record->Is(1));
  EXPECT_EQ(7u, SelectProjectByName("QEXGAME"));
  EXPECT_TRUE(record->Is(0));
  EXPECT_EQ(0u, SelectProjectByName("Quorre"));
  EXPECT_TRUE(record->Is(0));

  ClearCurrentProject();
  EXPECT_FALSE(record->HasCurrent());
  ClearCurrentProject();
  EXPECT_EQ(-1, record->Current());
}

TEST_F(Settings, TheProjectIdRuleKeepsOrResetsTheProject) {
  ProjectRecord* record = GetProjectRecord();
  record->Set(1);
  Load("ProjectID = 3\n");
  // Only the presence of ProjectID counts: 3 is no index into the two projects, yet project 1
  // stays current. Without the key the rule goes back to project 0.
  ApplyProjectIdRule();
  EXPECT_TRUE(record->Is(1));
  cfg::Free(false);
  Load("Other = 3\n");
  ApplyProjectIdRule();
  EXPECT_TRUE(record->Is(0));
}

std::vector<std::string> g_SettingsSteps;

TEST_F(Settings, ProcessConfigurationRunsItsStepsInOrder) {
  Load("SCR_Universe = 0x0B000010\nAI_LibrariesList = A;B\n");
  // The settings are filled in directly, since this test does not call ReadEngineSettings.
  g_EngineSettings.textureMemorySize = 0x1234;
  g_EngineSettings.swapKey = 0x77;
  g_SettingsSteps.clear();
  // Starting from 0 lets the recorded steps show when the budget is set: the sound step still sees
  // 0, the swap step sees the new value.
  RX3_TextureManager::SetMemoryBudget(0, 0);
  ShellSeams& seams = GetShellSeams();
  seams.releaseScriptGlobals = [] { g_SettingsSteps.push_back("globals"); };
  seams.loadUniverse = [](u32 key) {
    g_SettingsSteps.push_back("universe " + std::to_string(key));
    // This failure is what has to reach the caller as an invalid configuration; the later steps
    // run all the same.
    return false;
  };
  seams.resetScriptModels = [] { g_SettingsSteps.push_back("models"); };
  seams.recreateAiUniverse = [] { g_SettingsSteps.push_back("ai"); };
  seams.applySoundSettings = [] {
    g_SettingsSteps.push_back(std::string("sound budget ") + std::to_string(RX3_TextureManager::GetMemoryBudget()));
  };
  seams.loadSwapTable = [](u32 key) {
    g_SettingsSteps.push_back("swap " + std::to_string(key) + " budget " + std::to_string(RX3_TextureManager::GetMemoryBudget()) +
                      (SnpBroadphaseSet::Get() ? " set" : " no set"));
  };
  bool valid = true;
  ProcessConfiguration(&valid);
  EXPECT_FALSE(valid);
  // The recorder prints decimals: 184549392 is 0x0B000010, 119 is 0x77 and 4660 is 0x1234. "no
  // set" shows that the broadphase set is made only after the swap table step.
  EXPECT_EQ((std::vector<std::string>{"globals", "universe 184549392", "models", "ai", "sound budget 0",
                                      "swap 119 budget 4660 no set"}),
            g_SettingsSteps);
  ASSERT_NE(nullptr, SnpBroadphaseSet::Get());
  EXPECT_EQ(1u, SnpBroadphaseSet::Get()->Count());
  EXPECT_EQ(1024u, SnpBroadphaseSet::Get()->CapacityOf(0));
}

TEST_F(Settings, WithoutSeamsTheSoundEngineReadsAndAppliesItsSettings) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  // SDL's dummy audio driver, chosen just above, lets the engine start on a machine without sound
  // hardware. The variable must be set before the engine is created.
  SLib::Engine* sound = SLib::CreateEngine(6);
  ASSERT_NE(nullptr, sound);
  ASSERT_EQ(1u, sound->IsStarted());
  Load("Other = 1\n");
  ReadEngineSettings();
  EXPECT_TRUE(SLib::IsSettingsReady());
  EXPECT_EQ(0u, sound->RegisteredUpdates());
  // A caller that does not need the validity may pass null.
  ProcessConfiguration(nullptr);
  EXPECT_EQ(1u, sound->RegisteredUpdates()) << "configuration step 5 synchronised the settings";
  SLib::DestroyEngine();
  EXPECT_FALSE(SLib::IsSettingsReady());
}

TEST_F(Settings, TheBroadphaseSetIsSizedFromTheFileAndTheUniverseIsValidWhenItsFileOpens) {
  Load("SNP_SizeColmapZDM = 300\n");
  bool valid = true;
  ProcessConfiguration(&valid);
  EXPECT_FALSE(valid);  // no "SCR_Universe"
  EXPECT_EQ(300u, SnpBroadphaseSet::Get()->CapacityOf(0));
  cfg::Free(false);
  Load("SCR_Universe = 0x0B000010\n");
  ASSERT_TRUE(loa::Init());
  // The service lives on the stack, so it has to be unpublished below before the test returns.
  loa::Implementation service;
  loa::SetInterface(&service);
  ProcessConfiguration(&valid);
  EXPECT_FALSE(valid);  // the universe's file does not open
  // Forty zero bytes are enough for the file to open but not to yield a script model, which
  // separates this failure from the one before.
  files_.files[0x0B000010] = std::vector<u8>(40, 0);
  ProcessConfiguration(&valid);
  EXPECT_FALSE(valid);  // it holds no script model
  files_.files[0x0B000010] = ScriptFileWriter::WriteModel({});
  ProcessConfiguration(&valid);
  // The flag was false on entry, so a successful run writes true and does not merely leave it
  // untouched.
  EXPECT_TRUE(valid);
  // Back from 300 to the default 1024: the set follows the file now loaded and does not keep its
  // earlier size.
  EXPECT_EQ(1024u, SnpBroadphaseSet::Get()->CapacityOf(0));
  // The universe is released while the loading service is still published; only then are the
  // service and its module taken down.
  ScriptUniverse::Release();
  loa::SetInterface(nullptr);
  loa::Shutdown();
}

}  // namespace
