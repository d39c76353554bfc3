/*
 * Checks how POSIX locale names become Windows locale ids, and which environment variable supplies
 * the name. The first test feeds names directly; the second sets variables step by step, from the
 * weakest to the strongest, inside a fixture that clears them beforehand.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/win32/locale.h"

namespace {

using pwin32::LocaleIdOfName;

// An unknown region falls back to the language's default, as fr_XX gives 0x040C like plain fr.
// Letter case and a dash are accepted, and names without a listed language give 0.
TEST(LocaleId, NamesMapToLanguageAndSublanguage) {
  const struct {
    const char* name;
    pwin32::LCID id;
  } cases[] = {
      {"fr_CA.UTF-8", 0x0C0C}, {"fr_FR.UTF-8", 0x040C}, {"fr", 0x040C},        {"pt_BR.UTF-8", 0x0416},
      {"pt_PT", 0x0816},       {"es_MX.UTF-8", 0x080A}, {"es_ES.UTF-8", 0x0C0A}, {"es_US", 0x540A},
      {"es_PR", 0x500A},       {"de_DE.UTF-8", 0x0407}, {"de_AT", 0x0C07},       {"ja_JP.eucJP", 0x0411},
      {"en_US.UTF-8", 0x0409}, {"en_GB@euro", 0x0809}, {"it_IT", 0x0410},       {"nl_BE", 0x0813},
      {"ru_RU.KOI8-R", 0x0419}, {"fr_XX", 0x040C},      {"FR-ca", 0x0C0C},       {"pt_BRAZIL", 0x0416},
      {"sv_SE.UTF-8", 0},      {"C", 0},                {"C.UTF-8", 0},          {"POSIX", 0},
      {"", 0},                 {"e", 0},                {"english", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(LocaleIdOfName(c.name), c.id) << c.name;
  EXPECT_EQ(LocaleIdOfName(nullptr), 0u);
  // The low ten bits are the language and the rest the sublanguage: 0x0C0C is (3 << 10) + 0x0C.
  EXPECT_EQ(pwin32::PRIMARYLANGID(pwin32::LANGIDFROMLCID(0x0C0C)), 0x0C);
  EXPECT_EQ(pwin32::SUBLANGID(pwin32::LANGIDFROMLCID(0x0C0C)), 3);
}

// Keeps and restores the three locale variables around a test.
struct LocaleEnvironment : ::testing::Test {
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      const char* value = std::getenv(kNames[i]);
      // Remembered apart from the value, so a variable that was set but empty is not restored as
      // unset.
      had[i] = value != nullptr;
      saved[i] = value ? value : "";
      unsetenv(kNames[i]);
    }
  }
  void TearDown() override {
    for (int i = 0; i < 3; ++i) {
      if (had[i])
        setenv(kNames[i], saved[i].c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
  }
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  bool had[3] = {};
  std::string saved[3];
};

TEST_F(LocaleEnvironment, TheFirstNonEmptyVariableDecides) {
  EXPECT_EQ(pwin32::GetUserDefaultLCID(), 0u);
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(pwin32::GetUserDefaultLCID(), 0x0407u);
  setenv("LC_MESSAGES", "pt_BR.UTF-8", 1);
  EXPECT_EQ(pwin32::GetUserDefaultLCID(), 0x0416u);
  setenv("LC_ALL", "", 1);  // empty: skipped
  EXPECT_EQ(pwin32::GetUserDefaultLCID(), 0x0416u);
  // "C" is not empty, so it decides and gives 0 although the weaker variables name languages.
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(pwin32::GetUserDefaultLCID(), 0u);
}

}  // namespace
