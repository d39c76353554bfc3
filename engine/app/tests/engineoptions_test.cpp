/*
 * Feeds command-line texts to ParseEngineOptions and checks the global option variables, the
 * leftover text that becomes BigFileName, and the services set up when the parse ends. A parse
 * adds to the globals without clearing them first, so the fixture resets them around each test and
 * the switch table resets them before each row. The parse closes by calling the creator hook, if
 * one is set, and then publishing the preloader; the fixture takes both away again.
 */
#include "engine/app/engineoptions.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/base/preloader/preloader.h"
#include "engine/base/modules/classmanager.h"
#include "slib/core/slibengine.h"

namespace {

class EngineOptions : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineOptions(); }
  void TearDown() override {
    // The hooks outlive a test, so a lambda left installed here would be called by the next test's
    // parse.
    SetProjectSelector(nullptr);
    SetBigInterfaceCreator(nullptr);
    // A parse leaves the preloader published, but ParseEndCallsTheBigFileCreatorBeforeThePreloader
    // needs the slot empty when its creator runs.
    if (loa::Implementation::s_ClassRecord.singleton) com::ReleaseService(loa::Implementation::s_ClassRecord);
    ResetEngineOptions();
  }
};

// Leaves out the name, NativeScriptsFlag and FileSystemKind, which the caller's text changes; a
// switch that spills over into another option fails here.
void ExpectDefaultsExceptName() {
  EXPECT_STREQ("", ConfigDefineList);
  EXPECT_STREQ("", ConfigUndefineList);
  EXPECT_STREQ("", ConfigTargetList);
  EXPECT_EQ(0u, FullScreenMode);
  EXPECT_EQ(-1, ScreenWidth);
  EXPECT_EQ(-1, ScreenHeight);
  EXPECT_EQ(0u, VSyncMode);
  EXPECT_EQ(0u, MsaaSamples);
  EXPECT_EQ(0u, NoHardwareDevice);
  EXPECT_EQ(0u, TextureCaptureFlag);
  EXPECT_FLOAT_EQ(1.0f / 6.0f, MaxFrameTime);
  EXPECT_EQ(0.0f, ForcedFrameTime);
  EXPECT_EQ(-1, FrameLimit);
  EXPECT_EQ(0u, WorldKeyOption);
  EXPECT_EQ(1u, UniverseFlag);
  EXPECT_EQ(0u, NoSectorRender);
  EXPECT_EQ(0u, NoSectorApply);
  EXPECT_EQ(-1, RenderPath);
  EXPECT_EQ(-1, RegionCode);
  EXPECT_EQ(3u, AiLibraryBuild);
  EXPECT_EQ(0u, SkipMipLevels);
  EXPECT_EQ(1u, ShaderLogLevel);
  EXPECT_EQ(0u, SLib::GetFlags());
  EXPECT_EQ(0u, ShowTouchPadInputs);
  EXPECT_EQ(5, RagdollMaxCount);
  EXPECT_EQ(0u, ShareableSaveGame);
  EXPECT_EQ(0u, g_EngineOptionDiagnostics.memoryPools);
}

TEST_F(EngineOptions, BuiltInStringNamesTheDataAndPublishesThePreloader) {
  // Set to 1 first so that the 0 expected below can only come from the parse.
  NativeScriptsFlag = 1;
  EXPECT_EQ(8u, FileSystemKind);
  ParseEngineOptions("/linfsz Data /nocpp");
  EXPECT_STREQ("Data", BigFileName);
  EXPECT_EQ(0u, NativeScriptsFlag);
  EXPECT_EQ(5u, FileSystemKind);
  ExpectDefaultsExceptName();
  loa::Interface* preloader = loa::GetInterface();
  ASSERT_NE(nullptr, preloader);
  EXPECT_EQ(loa::Implementation::s_ClassRecord.singleton, preloader);
  EXPECT_STREQ("loa::Interface", loa::Implementation::s_ClassRecord.interfaceName);
  EXPECT_EQ(2u, preloader->GetInterfaceVersion());
  EXPECT_TRUE(preloader->Release(nullptr));
  EXPECT_EQ(nullptr, preloader->GetNotifyCallback());
}

int g_BigCreations = 0;
TEST_F(EngineOptions, ParseEndCallsTheBigFileCreatorBeforeThePreloader) {
  g_BigCreations = 0;
  // Runs inside ParseEngineOptions, so its expectations see the state halfway: no preloader yet,
  // and the kind still 8. The null text given below holds no switches but still reaches these
  // closing steps.
  SetBigInterfaceCreator([] {
    ++g_BigCreations;
    EXPECT_EQ(nullptr, loa::Implementation::s_ClassRecord.singleton);
    EXPECT_EQ(8u, FileSystemKind);
  });
  ParseEngineOptions(nullptr);
  EXPECT_EQ(1, g_BigCreations);
  EXPECT_NE(nullptr, loa::GetInterface());
}

struct Case {
  const char* text;
  void (*check)();
};

// Switch names match without regard to case, and text that a switch does not consume is scanned
// again: /fullscreenData sets the mode and leaves Data as the name. An unknown switch is skipped
// up to the next space outside quotes, so /unknown"a b"c Data names only Data. Of two names the
// last one wins.
const Case kCases[] = {
    {"/mempools /fullscreen",
     [] {
       // Position matters: as the first switch /mempools leaves this at 0, while in the next row,
       // after /fullscreen, it gives 1.
       EXPECT_EQ(0u, g_EngineOptionDiagnostics.memoryPools);
       EXPECT_EQ(1u, FullScreenMode);
     }},
    {"/fullscreen /mempools", [] { EXPECT_EQ(1u, g_EngineOptionDiagnostics.memoryPools); }},
    {"/res1920x1080",
     [] {
       EXPECT_EQ(1920, ScreenWidth);
       EXPECT_EQ(1080, ScreenHeight);
     }},
    {"/res1920",
     [] {
       EXPECT_EQ(1920, ScreenWidth);
       EXPECT_EQ(-1, ScreenHeight);
     }},
    {"/resx1080",
     [] {
       EXPECT_EQ(-1, ScreenWidth);
       EXPECT_EQ(1080, ScreenHeight);
     }},
    {"/res640*480x", [] {
       EXPECT_EQ(640, ScreenWidth);
       EXPECT_EQ(480, ScreenHeight);
       EXPECT_STREQ("x", BigFileName);
     }},
    {"/vsynch:2", [] { EXPECT_EQ(2u, VSyncMode); }},
    {"/vsync", [] { EXPECT_EQ(1u, VSyncMode); }},
    {"/vsync:x", [] {
       // Without digits after it the colon is not consumed: the mode is the bare switch's 1, and
       // :x is read as the name.
       EXPECT_EQ(1u, VSyncMode);
       EXPECT_STREQ(":x", BigFileName);
     }},
    {"/msaa:4 /msaa", [] { EXPECT_EQ(0u, MsaaSamples); }},
    {"/msaa:4", [] { EXPECT_EQ(4u, MsaaSamples); }},
    {"/soundnoengine", [] { EXPECT_EQ(3u, SLib::GetFlags()); }},
    {"/soundstub /nosound /soundcafedsp",
     [] { EXPECT_EQ(16u | 2u | 32u, SLib::GetFlags()); }},
    {"/Region:ger", [] { EXPECT_EQ(64, RegionCode); }},
    {"/region:eu", [] { EXPECT_EQ(112, RegionCode); }},
    {"/region:XX", [] { EXPECT_EQ(-1, RegionCode); }},
    {"\"My Data\"", [] { EXPECT_STREQ("My Data", BigFileName); }},
    {"\"My Data\" Other", [] { EXPECT_STREQ("Other", BigFileName); }},
    {"\"Unclosed name", [] { EXPECT_STREQ("Unclosed name", BigFileName); }},
    {"/wogabc", [] { EXPECT_EQ(0xABCu, WorldKeyOption); }},
    {"/wog:0x1A2B", [] { EXPECT_EQ(0x1A2Bu, WorldKeyOption); }},
    {"/fullscreenData",
     [] {
       EXPECT_EQ(1u, FullScreenMode);
       EXPECT_STREQ("Data", BigFileName);
     }},
    {"/unknown\"a b\"c Data", [] { EXPECT_STREQ("Data", BigFileName); }},
    {"/forceaitarget:bogus", [] {
       // An unrecognised value keeps the default 3 and is read as the name. A recognised one
       // matches as a prefix, so optimizedX below gives 2 and leaves X.
       EXPECT_EQ(3u, AiLibraryBuild);
       EXPECT_STREQ("bogus", BigFileName);
     }},
    {"/ForceAITarget:Debug", [] {
       EXPECT_EQ(0u, AiLibraryBuild);
       EXPECT_STREQ("", BigFileName);
     }},
    {"/forceaitarget:optimizedX", [] {
       EXPECT_EQ(2u, AiLibraryBuild);
       EXPECT_STREQ("X", BigFileName);
     }},
    {"/LimitFrame=100", [] { EXPECT_EQ(100, FrameLimit); }},
    {"/limitframe = 77", [] { EXPECT_EQ(77, FrameLimit); }},
    {"/LimitFrame", [] { EXPECT_EQ(-1, FrameLimit); }},
    {"/LimitFrame=x Data", [] {
       EXPECT_EQ(-1, FrameLimit);
       EXPECT_STREQ("", BigFileName);
     }},
    {"/maxdtframes:2", [] { EXPECT_FLOAT_EQ(2 * 0.016666668f, MaxFrameTime); }},
    {"/forcedtframes:3", [] { EXPECT_FLOAT_EQ(3 * 0.016666668f, ForcedFrameTime); }},
    {"/cfg-defineA /cfg-defineB", [] { EXPECT_STREQ("A;B;", ConfigDefineList); }},
    {"/cfg-undefA", [] { EXPECT_STREQ("A;", ConfigUndefineList); }},
    {"/cfg-targetPC /cfg-targetEDITOR", [] { EXPECT_STREQ("PC+EDITOR", ConfigTargetList); }},
    {"/skipmips /shaderlog:3", [] {
       // The bare switch means 2, but the colon without digits in the next row means 0.
       EXPECT_EQ(2u, SkipMipLevels);
       EXPECT_EQ(3u, ShaderLogLevel);
     }},
    {"/skipmips:", [] { EXPECT_EQ(0u, SkipMipLevels); }},
    {"/render:Deferred", [] { EXPECT_EQ(0, RenderPath); }},
    {"/render:lightprepass", [] { EXPECT_EQ(2, RenderPath); }},
    {"/render:forwardX", [] { EXPECT_EQ(-1, RenderPath); }},
    {"/RagdollMaxCount", [] { EXPECT_EQ(0, RagdollMaxCount); }},
    {"/RagdollMaxCount:9", [] { EXPECT_EQ(9, RagdollMaxCount); }},
    {"/NOUNIVERSE /nosectorender /nosectoapply /nodirectXhardware /TextureCapture /SHAREABLESAVEGAME", [] {
       EXPECT_EQ(0u, UniverseFlag);
       EXPECT_EQ(1u, NoSectorRender);
       EXPECT_EQ(1u, NoSectorApply);
       EXPECT_EQ(1u, NoHardwareDevice);
       EXPECT_EQ(1u, TextureCaptureFlag);
       EXPECT_EQ(1u, ShareableSaveGame);
     }},
    {"/showtpinputs /nopopup", [] {
       EXPECT_EQ(1u, ShowTouchPadInputs);
       EXPECT_EQ(0u, g_EngineOptionDiagnostics.popups);
     }},
};

TEST_F(EngineOptions, SwitchTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Rows such as /region:XX expect the default, which the row before has just overwritten.
    ResetEngineOptions();
    ParseEngineOptions(c.text);
    c.check();
  }
}

TEST_F(EngineOptions, ProjectIdResumesAfterTheSelectedName) {
  // The selector returns how many characters it used. Here 7 covers Quorrel, so the scan resumes
  // at Data; 0 means no match, and the whole word is read as the name.
  SetProjectSelector([](const char* text) -> u32 { return std::string(text).rfind("Quorrel", 0) == 0 ? 7 : 0; });
  ParseEngineOptions("/projectid:QuorrelData");
  EXPECT_STREQ("Data", BigFileName);
  ParseEngineOptions("/projectid:Nothing");
  EXPECT_STREQ("Nothing", BigFileName);
  // A selector that claims more than the text holds stops at the end.
  SetProjectSelector([](const char*) -> u32 { return 1000; });
  ParseEngineOptions("/projectid:ab");
  // No reset runs between these parses, so the name of the previous one is still there: ab was
  // swallowed and did not replace it.
  EXPECT_STREQ("Nothing", BigFileName);
}

TEST_F(EngineOptions, OverlongValuesAreCut) {
  const std::string name(600, 'n');
  ParseEngineOptions(name.c_str());
  EXPECT_EQ(std::string(255, 'n'), BigFileName);

  std::string defines;
  for (int i = 0; i < 200; ++i) defines += "/cfg-defineABCD ";
  ParseEngineOptions(defines.c_str());
  // Each switch adds the five characters ABCD; so 200 of them would need 1000, and the list stops
  // at 511.
  EXPECT_EQ(511u, std::string(ConfigDefineList).size());
  ParseEngineOptions(("/cfg-target" + std::string(1000, 't')).c_str());
  EXPECT_EQ(std::string(511, 't'), ConfigTargetList);

  // A run of digits longer than the scratch: cut, saturated, the scan goes on after it.
  ParseEngineOptions(("/msaa:" + std::string(3000, '9') + " /fullscreen").c_str());
  EXPECT_EQ(0x7FFFFFFFu, MsaaSamples);
  EXPECT_EQ(1u, FullScreenMode);
}

}  // namespace
