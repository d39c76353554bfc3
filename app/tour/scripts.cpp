// The scripts tour: which functions of each script library and which keywords of each keyword
// family the script machine ran during the run, from the run counts the machine keeps per
// registry record (ScriptRegistry::CountRun), and how many expectations the sample scripts
// found unmet.
#include <cstring>
#include <map>
#include <string>

#include "app/tour/report.h"
#include "app/tour/tour.h"
#include "app/tour/world.h"
#include "engine/script/comchannels.h"
#include "engine/script/lib/dataset/scrdataset.h"
#include "engine/script/lib/pathgraph/pathgraph.h"
#include "engine/script/nativemodels.h"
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
    {"WOR_", 284},                      // FailedWOR (the grandchild's script)
    {"DYN_", 288},                      // FailedDYN (the dynamics object's script)
    {"ZDE_", 292},                      // FailedZDE (the second event zone's script)
    {"ACT_", 296},                      // FailedACT
    {"BB_", 300},                       // FailedBB
    {"BIG_", 304},                      // FailedBIG
    {"BRUSH_", 308},                    // FailedBRUSH
    {"COB_", 312},                      // FailedCOB
    {"DIAL_", 316},                     // FailedDIAL
    {"DST_", 320},                      // FailedDST
    {"EDITOR_", 324},                   // FailedEDITOR
    {"EVE_", 328},                      // FailedEVE
    {"GRID_", 332},                     // FailedGRID
    {"GRP_", 336},                      // FailedGRP
    {"GZ_", 340},                       // FailedGZ
    {"GetLocalizedText_", 344},         // FailedGetLocalizedText
    {"IO_", 348},                       // FailedIO
    {"MATANIM_", 352},                  // FailedMATANIM
    {"MAT_", 356},                      // FailedMAT
    {"MOTION_", 360},                   // FailedMOTION
    {"MSSG_", 364},                     // FailedMSSG
    {"NAV_", 368},                      // FailedNAV
    {"NET_", 372},                      // FailedNET
    {"OCC_", 376},                      // FailedOCC
    {"PAINT_", 380},                    // FailedPAINT
    {"PAR_", 384},                      // FailedPAR
    {"PHOTO_", 388},                    // FailedPHOTO
    {"RAY_", 392},                      // FailedRAY
    {"RDP_", 396},                      // FailedRDP
    {"REP_", 400},                      // FailedREP
    {"RX3_", 404},                      // FailedRX3
    {"SND_", 408},                      // FailedSND
    {"SNF_", 412},                      // FailedSNF
    {"SNL_", 416},                      // FailedSNL
    {"STR_", 420},                      // FailedSTR
    {"State_", 424},                    // FailedState
    {"TGA_", 428},                      // FailedTGA
    {"TRG_", 432},                      // FailedTRG
    {"TXT_", 436},                      // FailedTXT
    {"VIF_", 440},                      // FailedVIF
    {"VP_", 444},                       // FailedVP
    {"ViD_", 448},                      // FailedViD
    {"WSP_", 452},                      // FailedWSP
    {"call", 456},                      // FailedCall
    {"variable", 460},                  // FailedVariable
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

// What the script instances of the run (the universe's and the world's) hold of rules, tasks,
// path graphs and data sets, the channels' live endpoints and the native model libraries
// loaded: each figure is left by a mechanism that ran.
struct Mechanisms {
  u32 instances = 0;
  u32 ruleStates = 0;
  u32 tasks = 0;
  u32 pathGraphs = 0;
  u32 pathNodes = 0;
  u32 pathSlots = 0;
  u32 dataSets = 0;  // entries of the models' data sets
  u32 endpoints = 0;
  u32 libraries = 0;
  std::string loaded;
};

void CountInstance(ScrModifier* instance, Mechanisms& m) {
  if (!instance) return;
  ++m.instances;
  m.ruleStates += instance->ruleStateCount;
  m.tasks += instance->taskCount;
  m.pathGraphs += instance->pathGraphCount;
  m.pathSlots += instance->pathSlotCount;
  const auto* graphs = static_cast<const PathGraph*>(instance->pathGraphs);
  for (u32 i = 0; graphs && i < instance->pathGraphCount; ++i) m.pathNodes += graphs[i].nodeCount;
  m.dataSets += static_cast<u32>(SCR_DataSetIdCountGet(instance));
}

void ReportMechanismsLine(WorldManager& manager) {
  Mechanisms m;
  CountInstance(ScriptUniverse::Instance(), m);
  ForEachWorldModifier(manager, ScrModifier::kScriptType,
                       [&](Modifier* modifier) { CountInstance(ScrModifier::AsScript(modifier), m); });
  for (u32 table = 0; table < 2; ++table)
    for (u32 channel = 0; channel < ComChannels::kChannelCount; ++channel)
      for (const ComEndpoint* e = ComChannels::Channel(table, channel).active; e; e = e->next) ++m.endpoints;
  if (const NativeModelDllList* list = NativeModelDllList::Get()) {
    for (u32 i = 0; i < list->Count(); ++i) {
      const NativeModelLibrary* library = list->At(i);
      if (!library || library->state != NativeModelLibrary::kLoaded) continue;
      ++m.libraries;
      m.loaded += std::string(m.loaded.empty() ? " (" : ", ") + library->name + " with " +
                  std::to_string(library->ownerCount) + " instance(s)";
    }
  }
  if (!m.loaded.empty()) m.loaded += ")";
  ReportLine("rules, tasks, channels, path graphs, data sets, native libraries over %u script instance(s): %u rule "
             "state(s), %u task(s), %u channel endpoint(s), %u path graph(s) of %u node(s) with %u path slot(s), %u "
             "data set entr%s, %u native librar%s loaded%s",
             m.instances, m.ruleStates, m.tasks, m.endpoints, m.pathGraphs, m.pathNodes, m.pathSlots, m.dataSets,
             m.dataSets == 1 ? "y" : "ies", m.libraries, m.libraries == 1 ? "y" : "ies", m.loaded.c_str());
}

void ReportScriptsSection(WorldManager& manager) {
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
  ReportMechanismsLine(manager);
}

class ScriptsTour final : public Tour {
 public:
  void Report(WorldManager& manager) override { ReportScriptsSection(manager); }
};

}  // namespace

Tour& ScriptsTour() {
  static class ScriptsTour tour;
  return tour;
}

}  // namespace tour
