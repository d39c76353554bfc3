// The scripts tour: which functions of each script library and which keywords of each keyword
// family the script machine ran during the run, from the run counts the machine keeps per
// registry record (ScriptRegistry::CountRun), and how many expectations the sample scripts
// found unmet.
#include <cstdio>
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
#include "engine/script/scriptflags.h"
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

// The line as the world report finds it (the run's end, where the library lines are taken,
// has re-initialised the world that holds most of these).
std::string MechanismsLine(WorldManager& manager) {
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
  char line[512];
  std::snprintf(line, sizeof(line),
                "rules, tasks, channels, path graphs, data sets, native libraries over %u script instance(s): %u rule "
                "state(s), %u task(s), %u channel endpoint(s), %u path graph(s) of %u node(s) with %u path slot(s), "
                "%u data set entr%s, %u native librar%s loaded%s",
                m.instances, m.ruleStates, m.tasks, m.endpoints, m.pathGraphs, m.pathNodes, m.pathSlots, m.dataSets,
                m.dataSets == 1 ? "y" : "ies", m.libraries, m.libraries == 1 ? "y" : "ies", m.loaded.c_str());
  return line;
}

// The run's end. Once every other section is reported (the objects section last, after the
// world was read anew) and the reloaded world's scripts ran their checks again, script flag
// kRunEndFlag tells the zone player's script that nothing it changes is reported any more: it
// stops every sound (SND_StopAll), checks that the sound it played stopped, and asks for the
// worlds' re-initialisation (WOR_Reinit). That runs at the end of the frame: every object goes
// back through its reinit and the loaded worlds let go of them, and the script flags are
// cleared, kRunEndFlag with them, which tells the tour it happened.
constexpr u32 kRunEndFlag = 9990;
// Frames after the objects section before the flag is set (the reloaded world's checks run on
// their first frames), and frames the run's end then waits for the re-initialisation at most.
constexpr s32 kSettleFrames = 5;
constexpr s32 kRunEndFrames = 10;

// The objects in the loaded worlds.
u32 ObjectsInWorlds(WorldManager& manager, u32* worlds) {
  u32 objects = 0;
  *worlds = 0;
  for (u32 w = 0; w < manager.worlds.Count(); ++w) {
    auto* world = static_cast<World*>(manager.worlds[w]);
    if (!world) continue;
    ++*worlds;
    for (u32 i = 0; i < world->ObjectCount(); ++i)
      if (world->ObjectAt(i)) ++objects;
  }
  return objects;
}

struct RunEnd {
  s32 settleFrame = -1;
  bool asked = false;
  bool reinitialised = false;
  s32 frame = 0;
  u32 objectsBefore = 0, worldsBefore = 0;
  std::string mechanisms;  // the world report's
  // The unmet expectations counted by the world report, and by the time the flag was set: the
  // checks that the reloaded world's scripts run again find the devices and sounds the run has
  // changed since its start, and do not count.
  std::map<std::string, u32> failedAtReport, failedBeforeEnd;
} g_RunEnd;

void KeepFailures(std::map<std::string, u32>& kept) {
  for (const Expectations& e : kExpectations) kept[e.name] = FailedExpectations(e.name);
}

// The unmet expectations of the run: the world report's and those of the run's end.
u32 RunFailures(const char* name) {
  const u32 now = FailedExpectations(name);
  if (!g_RunEnd.asked) return now;
  return g_RunEnd.failedAtReport[name] + (now - g_RunEnd.failedBeforeEnd[name]);
}

void ReportRunEndLine(WorldManager& manager) {
  if (!g_RunEnd.asked) return;
  if (!g_RunEnd.reinitialised) {
    ReportLine("run's end: no re-initialisation within %d frames of script flag %u", kRunEndFrames, kRunEndFlag);
    return;
  }
  u32 worlds = 0;
  const u32 objects = ObjectsInWorlds(manager, &worlds);
  ReportLine("run's end: the zone player's script stopped every sound and asked for the re-initialisation, run at "
             "the frame's end: script flag %u cleared, %u object(s) in %u world(s) before, %u in %u after",
             kRunEndFlag, g_RunEnd.objectsBefore, g_RunEnd.worldsBefore, objects, worlds);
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
               RunFailures(name.c_str()));
  for (size_t g = 0; g < sizeof kKeywordGroups / sizeof kKeywordGroups[0]; ++g)
    ReportLine("%s keywords: %u of %u run, %u expectations failed", kKeywordGroups[g].name, keywords[g].run,
               keywords[g].total, RunFailures(kKeywordGroups[g].name));
  ReportLine("%s", g_RunEnd.mechanisms.c_str());
  ReportRunEndLine(manager);
}

// The section is the last one, taken at the run's end: the library functions called there
// count with the others.
class ScriptsTour final : public Tour {
 public:
  void Report(WorldManager& manager) override {
    g_RunEnd.mechanisms = MechanismsLine(manager);
    KeepFailures(g_RunEnd.failedAtReport);
  }
  bool ReportAtRest(s32 frame, bool lastFrame) override {
    WorldManager& manager = WorldManager::Get();
    if (!EarlierToursReportedAtRest(this) && !lastFrame) return false;
    if (!g_RunEnd.asked && !lastFrame && WorldRequested()) {
      if (g_RunEnd.settleFrame < 0) g_RunEnd.settleFrame = frame;
      if (frame - g_RunEnd.settleFrame < kSettleFrames) return false;
      g_RunEnd.asked = true;
      g_RunEnd.frame = frame;
      g_RunEnd.objectsBefore = ObjectsInWorlds(manager, &g_RunEnd.worldsBefore);
      KeepFailures(g_RunEnd.failedBeforeEnd);
      ScriptFlags::Bits().SetBit(kRunEndFlag);
      return false;
    }
    if (g_RunEnd.asked) {
      g_RunEnd.reinitialised = !ScriptFlags::Bits().TestBit(kRunEndFlag);
      if (!g_RunEnd.reinitialised && !lastFrame && frame - g_RunEnd.frame < kRunEndFrames) return false;
    }
    ReportScriptsSection(manager);
    return true;
  }
};

}  // namespace

Tour& ScriptsTour() {
  static class ScriptsTour tour;
  return tour;
}

}  // namespace tour
