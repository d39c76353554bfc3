// The scripts tour: which functions of each script library and which keywords of each keyword
// family the script machine ran during the run, from the run counts the machine keeps per
// registry record (ScriptRegistry::CountRun), and how many expectations the sample scripts
// found unmet.
#include <cstring>
#include <map>
#include <string>

#include "app/tour/report.h"
#include "app/tour/tour.h"
#include "engine/script/scriptkeywords.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptuniverse.h"
#include "engine/script/scrmodifier.h"

namespace tour {

namespace {

// A library's functions share the prefix of their names up to the first '_' ("OBJ_", "SCR_").
std::string LibraryOf(const char* name) {
  const std::string text = name;
  const size_t end = text.find('_');
  return end == std::string::npos ? text : text.substr(0, end + 1);
}

struct Reached {
  u32 total = 0;
  u32 run = 0;
};

// The keyword families in the order of the report, each with the word its line starts with.
struct KeywordGroup {
  const char* name;
  ScriptKeyword::Family (*family)();
};
constexpr KeywordGroup kKeywordGroups[] = {
    {"control", &ScriptKeyword::ControlFamily},         {"operator", &ScriptKeyword::OperatorFamily},
    {"call", &ScriptKeyword::CallFamily},               {"variable", &ScriptKeyword::VariableFamily},
    {"dynamic array and pointer", &ScriptKeyword::DynArrayFamily},
};

// Where the sample scripts count the expectations they found unmet, per library prefix or
// keyword family: an integer global of the universe script (its Checks track).
struct Expectations {
  const char* name;
  u32 offset;
};
constexpr Expectations kExpectations[] = {
    {"TIME_", 8},                       // FailedTIME
    {"operator", 12},                   // FailedOperators
    {"dynamic array and pointer", 40},  // FailedDynArrays
    {"control", 44},                    // FailedControl
    {"MTH_", 68},                       // FailedMTH
    {"COLOR_", 168},                    // FailedCOLOR
    {"SCR_", 172},                      // FailedSCR
    {"SF_", 232},                       // FailedSF
    {"KVLConfig_", 236},                // FailedKVLConfig
    {"DBG_", 240},                      // FailedDBG
    {"CAM_", 244},                      // FailedCAM
    {"OBJ_", 248},                      // FailedOBJ (the grandchild's script)
    {"LST_", 252},                      // FailedLST (the grandchild's script)
    {"SKL_", 256},                      // FailedSKL (the grandchild's script)
    {"GBV_", 260},                      // FailedGBV (the grandchild's script)
    {"LIG_", 264},                      // FailedLIG (the grandchild's script)
    {"TBL_", 268},                      // FailedTBL (the grandchild's script)
    {"MDF_", 272},                      // FailedMDF (the grandchild's script)
    {"VIS_", 276},                      // FailedVIS (the grandchild's script)
    {"PPF_", 280},                      // FailedPPF (the grandchild's script)
};

u32 FailedExpectations(const char* name) {
  const ScrModifier* universe = ScriptUniverse::Instance();
  for (const Expectations& e : kExpectations) {
    if (std::strcmp(e.name, name) != 0) continue;
    if (!universe || !universe->globalCurrent || universe->GlobalSize() < e.offset + 4) return 0;
    u32 failed;
    std::memcpy(&failed, universe->globalCurrent + e.offset, 4);
    return failed;
  }
  return 0;
}

// The group of a keyword number: the first family with a row of it, or -1.
int GroupOf(u32 number) {
  for (size_t g = 0; g < sizeof kKeywordGroups / sizeof kKeywordGroups[0]; ++g) {
    const ScriptKeyword::Family family = kKeywordGroups[g].family();
    for (u32 i = 0; i < family.count; ++i)
      if (family.rows[i].number == number) return static_cast<int>(g);
  }
  return -1;
}

void ReportScriptsSection() {
  ReportSection("scripts");
  if (!ScriptRegistry::IsCreated()) {
    ReportLine("script registry not created");
    return;
  }
  std::map<std::string, Reached> libraries;
  // Each keyword number counts (ultras and ultramdf have two).
  Reached keywords[sizeof kKeywordGroups / sizeof kKeywordGroups[0]];
  for (u32 i = 0; i < ScriptRegistry::Count(); ++i) {
    const ScriptFunctionRecord* record = ScriptRegistry::At(i);
    if (!record->name) continue;
    if (record->kind == kScriptKindFunction) {
      Reached& library = libraries[LibraryOf(record->name)];
      ++library.total;
      if (record->runs) ++library.run;
    } else if (record->kind == kScriptKindKeyword) {
      const int group = GroupOf(ScriptRegistry::EntryOf(record->id));
      if (group < 0) continue;
      ++keywords[group].total;
      if (record->runs) ++keywords[group].run;
    }
  }
  for (const auto& [name, reached] : libraries)
    ReportLine("%s: %u of %u natives run, %u expectations failed", name.c_str(), reached.run, reached.total,
               FailedExpectations(name.c_str()));
  for (size_t g = 0; g < sizeof kKeywordGroups / sizeof kKeywordGroups[0]; ++g)
    ReportLine("%s keywords: %u of %u run, %u expectations failed", kKeywordGroups[g].name, keywords[g].run,
               keywords[g].total, FailedExpectations(kKeywordGroups[g].name));
}

class ScriptsTour final : public Tour {
 public:
  void Report(WorldManager&) override { ReportScriptsSection(); }
};

}  // namespace

Tour& ScriptsTour() {
  static class ScriptsTour tour;
  return tour;
}

}  // namespace tour
