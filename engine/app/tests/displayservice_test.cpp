/*
 * Tests the saved global settings, the command-line service that loads them, and the display
 * service. Settings tests build a payload of tagged records, write it through a real save task
 * into a temporary directory, load it and read the option globals. The buffer test skips the file
 * and hands the bytes straight to the parser. Display tests feed a made-up adapter profile to the
 * mode list and drive the views of the world manager. Options, adapter controls and views are
 * global state, so the tests that change them also reset them.
 */
#include "engine/app/displayservice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/app/engineoptions.h"
#include "engine/app/services/savegame.h"
#include "engine/world/worldmanager.h"
#include "platform/d3d9/d3d9control.h"

namespace fs = std::filesystem;

namespace {

// Stores the lowest byte first: 0x12345678 becomes 78 56 34 12, whatever the byte order of the
// host.
void PutWord(std::vector<u8>& bytes, size_t at, u32 value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<u8>(value >> (8 * i));
}
// A record is the four tag bytes followed by seven words, 32 bytes in all: the version sits at
// offset 4, the width at 12 and vsync at 28. The buffer must already hold at + 32 bytes, because
// nothing here grows it.
void PutRecord(std::vector<u8>& bytes, size_t at, u32 version, u32 full, u32 w, u32 h, u32 voice, u32 game, u32 vsync) {
  std::memcpy(&bytes[at], "DMC_", 4);
  const u32 words[] = {version, full, w, h, voice, game, vsync};
  for (u32 i = 0; i < 7; ++i) PutWord(bytes, at + 4 + 4 * i, words[i]);
}

// Redirects the data and home directories to a folder named after the process id, so that saves do
// not touch the user's own files and parallel test processes do not share one. The redirection
// comes before the service is set up.
class GlobalSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("globalsettings_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      // An unset variable and an empty one both yield an empty string here, so the flag records
      // which it was and lets TearDown unset rather than assign.
      saved_.push_back({name, value ? value : "", value != nullptr});
      ::setenv(name, root_.c_str(), 1);
    }
    service_.Setup("Tarrow", u"Tarrow", u"Game 1", u"Here you was", 0, false);
    savegame::SetInterface(&service_);
    ResetEngineOptions();
  }
  void TearDown() override {
    // The published pointer refers to a member of this fixture, so it must be withdrawn before the
    // fixture is destroyed.
    savegame::SetInterface(nullptr);
    for (const Saved& s : saved_) {
      if (s.had) ::setenv(s.name, s.value.c_str(), 1);
      else ::unsetenv(s.name);
    }
    fs::remove_all(root_);
    ResetEngineOptions();
  }
  // Runs the save task directly on the calling thread, so the file is ready when this returns. A
  // failed assertion leaves only this helper, not the calling test.
  void WriteSettings(const std::vector<u8>& payload) {
    savegame::SaveTask* task =
        service_.MakeSaveTask(0, "Tarrow_global", payload.data(), static_cast<u32>(payload.size()), 0);
    ASSERT_NE(nullptr, task);
    task->Execute();
    ASSERT_EQ(0u, task->GetResult());
    delete task;
  }

  struct Saved {
    const char* name;
    std::string value;
    bool had;
  };
  std::vector<Saved> saved_;
  fs::path root_;
  savegame::SaveImplementation service_;
};

TEST_F(GlobalSettings, WithoutAFileTheGameStartsFullScreenAt720p) {
  qexutils::LoadGlobalSettings();
  EXPECT_EQ(1u, FullScreenMode);
  EXPECT_EQ(1280, ScreenWidth);
  EXPECT_EQ(720, ScreenHeight);
  EXPECT_EQ(0u, VSyncMode);
  EXPECT_EQ(33u, qexutils::SavedVoiceLanguage);
  EXPECT_EQ(33u, qexutils::SavedGameLanguage);

  // Without the savegame service as well.
  ResetEngineOptions();
  savegame::SetInterface(nullptr);
  qexutils::CommandLineImplementation commandLine;  // its construction reads the settings
  EXPECT_EQ(1u, FullScreenMode);
  EXPECT_EQ(1280, ScreenWidth);
  EXPECT_EQ(0u, commandLine.Operation3());
  EXPECT_EQ(0u, commandLine.Operation4());
  EXPECT_EQ(1u, commandLine.GetInterfaceVersion());
}

TEST_F(GlobalSettings, VersionTwoRecordsApplyInFileOrder) {
  std::vector<u8> payload(300, 0);
  PutRecord(payload, 3, 2, 0, 1920, 1080, 5, 2, 1);
  PutRecord(payload, 100, 1, 1, 640, 480, 7, 7, 3);    // version 1: ignored
  // The full-screen word 7 reads back as 1: a nonzero value is reduced to a plain flag.
  PutRecord(payload, 200, 2, 7, 2560, 1440, 40, 4, 2);  // the later record wins
  WriteSettings(payload);
  qexutils::LoadGlobalSettings();
  EXPECT_EQ(1u, FullScreenMode);
  EXPECT_EQ(2560, ScreenWidth);
  EXPECT_EQ(1440, ScreenHeight);
  EXPECT_EQ(2u, VSyncMode);
  EXPECT_EQ(40u, qexutils::SavedVoiceLanguage);
  EXPECT_EQ(4u, qexutils::SavedGameLanguage);

  // The second save is shorter than the first. Full screen must now read 0, which shows that the
  // records of the earlier 300-byte payload no longer take part.
  std::vector<u8> one(64, 0);
  PutRecord(one, 0, 2, 0, 1920, 1080, 5, 2, 1);
  WriteSettings(one);
  qexutils::LoadGlobalSettings();
  EXPECT_EQ(0u, FullScreenMode);
  EXPECT_EQ(1920, ScreenWidth);
}

TEST(GlobalSettingsBuffer, RecordsAreLookedForOnlyWhereAWholeRecordFits) {
  ResetEngineOptions();
  std::vector<u8> buffer(qexutils::kGlobalSettingsBufferSize, 0);
  PutRecord(buffer, 0, 2, 0, 1600, 900, 1, 2, 0);
  // A tag 20 bytes before the end: the record would reach past the buffer.
  std::memcpy(&buffer[buffer.size() - 20], "DMC_", 4);
  // Only 16 bytes follow the tag, while a record needs 28 after it. The words written here are a
  // valid version, full screen on and a width of 640, so applying them would show in both
  // expectations below.
  PutWord(buffer, buffer.size() - 16, 2);
  PutWord(buffer, buffer.size() - 12, 1);
  PutWord(buffer, buffer.size() - 8, 640);
  qexutils::ApplyGlobalSettings(buffer.data(), static_cast<u32>(buffer.size()));
  EXPECT_EQ(1600, ScreenWidth);
  EXPECT_EQ(0u, FullScreenMode);
  ResetEngineOptions();
}

TEST(DisplayService, ModeListKeepsOneEntryPerSizeOfTheWantedModes) {
  using namespace pd3d9;
  control::AdapterProfile profile = control::MakeAdapterProfile(control::BuiltInAdapter::Plain);
  // Of these four, mode 2 differs from the kept one in refresh rate, 59 against 60, and mode 3 in
  // pixel format. Mode 1 repeats the size of mode 0.
  profile.modes = {{1280, 720, 60, D3DFMT_X8R8G8B8},
                   {1280, 720, 60, D3DFMT_A8R8G8B8},
                   {1920, 1080, 59, D3DFMT_X8R8G8B8},
                   {1920, 1080, 60, D3DFMT_R5G6B5}};
  control::SetAdapterProfile(profile);
  qexutils::DisplayImplementation display;
  Array<qexutils::DisplayModeEntry> list;
  display.ListDisplayModes(&list);
  ASSERT_EQ(1u, list.Count());
  EXPECT_EQ(0u, list[0].modeIndex);
  EXPECT_EQ(1280u, list[0].width);
  EXPECT_EQ(720u, list[0].height);

  // Too small, kept, kept, the same size as the last kept, kept again after another size,
  // too low; the list grows as it goes.
  profile.modes = {{1024, 768, 60, D3DFMT_X8R8G8B8}, {1920, 1080, 60, D3DFMT_X8R8G8B8},
                   {1600, 900, 60, D3DFMT_X8R8G8B8}, {1600, 900, 60, D3DFMT_X8R8G8B8},
                   {1920, 1080, 60, D3DFMT_X8R8G8B8}, {1280, 700, 60, D3DFMT_X8R8G8B8}};
  control::SetAdapterProfile(profile);
  list.Clear();
  display.ListDisplayModes(&list);
  ASSERT_EQ(3u, list.Count());
  EXPECT_EQ(1u, list[0].modeIndex);
  EXPECT_EQ(2u, list[1].modeIndex);
  EXPECT_EQ(4u, list[2].modeIndex);
  EXPECT_EQ(1920u, display.GetLargestModeWidth());
  EXPECT_EQ(1080u, display.GetLargestModeHeight());
  control::ResetControls();
}

TEST(DisplayService, ViewOperationsReachTheFourViewsOnly) {
  WorldManager& world = WorldManager::Get();
  world.ResetViews();
  qexutils::DisplayImplementation display;
  EXPECT_EQ(2u, display.GetInterfaceVersion());
  // The views are numbered 0 to 3, so index 4 is the first one out of range, and the three calls
  // must leave the masks and enabled words at their reset values.
  display.SetRenderMaskLow(4, 0xF0000000, 0xFFFFFFFF);
  display.SetRenderMaskHigh(4, 0, 0xFFFFFFFF);
  display.SetViewEnabled(4, 0);
  for (u32 n = 0; n < 4; ++n) {
    EXPECT_EQ(0x0000FFFFu, world.GetView(n)->renderMaskLow);
    EXPECT_EQ(0xFFFF0000u, world.GetView(n)->renderMaskHigh);
    EXPECT_EQ(1u, world.GetView(n)->enabled);
  }
  // The third argument names the bits to clear and the second the bits to set: 0x0000FFFF without
  // 0xF0 is 0x0000FF0F, and adding 0x30 gives 0x0000FF3F.
  display.SetRenderMaskLow(1, 0x30, 0xF0);
  EXPECT_EQ(0x0000FF3Fu, world.GetView(1)->renderMaskLow);
  // The set bits are not limited by the clear mask: bit 0 lies outside 0xFFFF0000 and still
  // arrives.
  display.SetRenderMaskHigh(3, 0x1, 0xFFFF0000);
  EXPECT_EQ(0x1u, world.GetView(3)->renderMaskHigh);
  display.SetViewEnabled(2, 0);
  EXPECT_EQ(0u, world.GetView(2)->enabled);
  display.SetViewEnabled(2, 9);
  EXPECT_EQ(1u, world.GetView(2)->enabled);
  EXPECT_EQ(0.5f, display.GetHalf());
  EXPECT_EQ(2.0f, display.GetTwo());
  EXPECT_EQ(1.0f, display.GetOne());
  EXPECT_EQ(nullptr, display.GetMainWindow());
  world.ResetViews();
}

}  // namespace
