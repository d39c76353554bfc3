// The logic tour: the logic object's graph (with its model, whose operations the graph's
// triggers call), design stock, mailbox, replication settings, group, network, the world's
// navigation types and grid, the script's photos; and the script models' engine function table
// with the sample native model library.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "app/tour/native/samplenative.h"
#include "app/tour/report.h"
#include "app/tour/sample.h"
#include "app/tour/samplemodel.h"
#include "app/tour/tour.h"
#include "app/tour/world.h"
#include "engine/app/services/navigation/navigationservice.h"
#include "engine/base/reflx/classregistrator.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/image/imagebuffer.h"
#include "engine/base/image/jpegdecoder.h"
#include "engine/base/image/photoalbum.h"
#include "engine/base/stream/scriptnamehash.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/ai/aidata.h"
#include "engine/script/ai/ainative.h"
#include "engine/script/ai/aiengine.h"
#include "engine/script/nativemodels.h"
#include "engine/script/scrmodifier.h"
#include "engine/types/dst/dstlibrary.h"
#include "engine/types/dst/dstmodifier.h"
#include "engine/types/grid/gridlibrary.h"
#include "engine/types/grid/gridmodifier.h"
#include "engine/types/grp/grplibrary.h"
#include "engine/types/grp/grpmodifier.h"
#include "engine/types/mssg/mssglibrary.h"
#include "engine/types/mssg/mssgmodifier.h"
#include "engine/types/nav/navlibrary.h"
#include "engine/types/nav/navmodifier.h"
#include "engine/types/nav/navobstacle.h"
#include "engine/types/net/netlibrary.h"
#include "engine/types/net/netmodifier.h"
#include "engine/types/rep/replibrary.h"
#include "engine/types/rep/repmodifier.h"
#include "engine/types/trellis/trellisgraph.h"
#include "engine/types/trellis/trellismodule.h"
#include "engine/types/trellis/trellisnode.h"
#include "engine/types/trellis/tremodifier.h"
#include "engine/world/itemslotregistry.h"
#include "tovar/actor.h"
#include "tovar/tovar.h"

namespace tour {

namespace {

// The logic tour's state: what its samples took and hold until the report.
struct LogicState {
  s32 labelRaisedFrame = -1;
  // The logic object's model's operations as the graph's triggers called them: how often the
  // trigger node's condition asked whether the load was over, the load's frame when it first
  // answered yes, and the messages the link into the message node sent, with the last one's
  // parameter byte.
  u32 conditionAsks = 0;
  s32 conditionMetAfterLoadFrame = -1;
  u32 messages = 0;
  s32 messageByte = -1;
  // The sample graph's looping timer over the frames after the load: how many there were, in how
  // many of them its elapsed time changed (the graph ran), and the last elapsed time read.
  u32 framesAfterLoad = 0;
  u32 timerAdvances = 0;
  f32 lastElapsed = -1.0f;
};
LogicState g_Logic;

Modifier* LogicObjectModifier(WorldManager& manager, u32 type);

// A key for an object pointer the native library answered ("none" for null).
std::string ObjectKeyText(const void* object) {
  char text[16] = "none";
  if (object) std::snprintf(text, sizeof text, "$k%08X", static_cast<const GameObject*>(object)->key);
  return text;
}

// The sample native model library that the logic object's script model names: its entry in
// the native library list, the native object its script instance got and what the object's
// call (the script's SCR_CBDllCall) had the engine answer through the fixed entries 5 to 20.
void ReportSampleNativeLibrary(WorldManager& manager) {
  NativeModelDllList* list = NativeModelDllList::Get();
  const NativeModelLibrary* library = list ? list->Find(tour::SampleNativeModel::kLibraryName) : nullptr;
  if (!library) {
    ReportLine("native model library \"%s\" not registered", tour::SampleNativeModel::kLibraryName);
    return;
  }
  auto* script = ScrModifier::AsScript(LogicObjectModifier(manager, ScrModifier::kScriptType));
  NativeModelObject* object = script && script->nativeHook ? script->nativeHook->nativeObject : nullptr;
  const com::ClassRecord* record = object ? object->GetClassRecord() : nullptr;
  const bool ours =
      record && record->className && std::strcmp(record->className, tour::SampleNativeModel::kClassName) == 0;
  ReportLine("native model library \"%s\" (%s): %s, %u owner(s); $k%08X's script instance %s", library->name,
             library->path, library->state == NativeModelLibrary::kLoaded ? "loaded" : "not loaded",
             library->ownerCount, kLogicObject,
             ours ? "holds its object of class \"qex::SampleNative\"" : "holds no object of the library's class");
  if (!ours) return;
  const SampleNativeResults& r = static_cast<const tour::SampleNativeModel*>(object)->results;
  ReportLine("native object called %u time(s) by the script, %u through the function table: entry 5 answered %u, "
             "6 %s, 7 %s, 8 %d block(s), 9 %s, 10 %s, 11 %s, 12 %d (slot 19 %s)",
             r.calls, r.tableCalls, r.unsetWord, ObjectKeyText(r.me).c_str(), ObjectKeyText(r.owner).c_str(),
             r.blockCount, r.blockOfKey ? "a block" : "none", r.globalBlock ? "a block" : "none",
             r.nativeInstance == object ? "the object itself" : "another object", r.modelCall,
             r.modelCallInstance == object ? "handed the object" : "not handed the object");
  // Entries 14 to 18 work on the executing frame of a natively compiled model, which an
  // interpreted script's call has none of: they read 0 and write nothing.
  ReportLine("entry 13 %s the record: key $k%08X, name \"%.63s\", values %u %u %u; without a compiled model's frame "
             "entry 14 after 15 (7) read %d, 17 and 18 after 16 (2.5) %u %u; 19 saved the target %s%s, 20 %s",
             r.nameRecordReturned ? "returned" : "did not return", r.nameRecordKey, r.nameRecordText,
             r.nameRecordValues[0], r.nameRecordValues[1], r.nameRecordValues[2], r.frameInt, r.floatNotPositive,
             r.floatNotNegative, ObjectKeyText(r.savedObject).c_str(),
             r.savedReference ? " and its instance word" : " and no instance word",
             r.left ? "restored them" : "did not run");
}

// The logic object's model class "qex::SampleLogic" (its AINATIVE modifier $k003001E0 names
// it): the program's own, with the operations that the sample graph's triggers and the logic
// object's script-event keys call on the logic object. "LoadOver", the trigger node's condition,
// answers 1 once the world's load is over; "Message", the trigger of the link into the message
// node, and "Cue", a script event, take their first parameter byte and answer 1.
constexpr const char* kSampleModelClass = "qex::SampleLogic";

class SampleLogicModel final : public ai::ModelInstance {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory) {
    return memory ? new (memory) SampleLogicModel() : new (std::nothrow) SampleLogicModel();
  }
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  u32 GetClassId() const override { return ScriptNameHash(kSampleModelClass, 32); }
};
com::ClassRecord SampleLogicModel::s_ClassRecord = {kSampleModelClass, &SampleLogicModel::Create,
                                                    sizeof(SampleLogicModel), nullptr, nullptr, nullptr};
com::ClassRecordLink s_SampleLogicModelLink(SampleLogicModel::s_ClassRecord);

s32 LoadOverOperation(void*, const ai::TypedReference&) {
  ++g_Logic.conditionAsks;
  if (LoadedFrame() < 0) return 0;
  if (g_Logic.conditionMetAfterLoadFrame < 0) g_Logic.conditionMetAfterLoadFrame = LoadedFrame();
  return 1;
}

// The first parameter byte of the trigger an operation is called with; -1 for another argument
// or a trigger without parameter bytes.
s32 FirstParameterByte(const ai::TypedReference& argument) {
  const auto* trigger = argument.classId == ai::Trigger::kClassId ? static_cast<const ai::Trigger*>(argument.data)
                                                                  : nullptr;
  StreamReader* parameters = trigger ? trigger->ParameterReader() : nullptr;
  u8 byte = 0;
  return parameters && parameters->Read(&byte, 1) == 1 ? byte : -1;
}

s32 MessageOperation(void*, const ai::TypedReference& argument) {
  ++g_Logic.messages;
  g_Logic.messageByte = FirstParameterByte(argument);
  return 1;
}

SampleModelCues g_Cues;

s32 CueOperation(void*, const ai::TypedReference& argument) {
  ++g_Cues.count;
  g_Cues.byte = FirstParameterByte(argument);
  return 1;
}

// The model class's operations in the published reflection registry, where the triggers find
// them by name; once, after the engine made the registry.
void RegisterSampleLogicModel() {
  static struct Members {
    reflx::MemberList list;
    ai::OperationMember loadOver{list, "LoadOver", &LoadOverOperation};
    ai::OperationMember message{list, "Message", &MessageOperation};
    ai::OperationMember cue{list, "Cue", &CueOperation};
  } members;
  reflx::ClassRegistrator* registry = ai::PublishedClassRegistry();
  const u32 id = ScriptNameHash(kSampleModelClass, 32);
  if (!registry || registry->IsClassRegistered(id)) return;
  reflx::ClassWords words;
  words.name = kSampleModelClass;
  words.members = &members.list;
  words.size = sizeof(SampleLogicModel);
  words.alignment = alignof(SampleLogicModel);
  registry->RegisterClass(reflx::kNoClass, id, words);
}

// The table of engine functions natively compiled script models call, as the AI engine
// service built it from "AIFunctionsMapping.txt" at engine creation: its size, the fixed
// services it holds (entries 2 and 3 are left to the mapping file), and how many mapped
// names found their script function; and the item slot registry waiting items use.
void ReportNativeModelSection(WorldManager& manager) {
  ReportSection("native script models");
  com::Interface* found = com::FindService("ai::EngineInterface");
  auto* engine = found && found->GetClassRecord() == &ai::Engine::s_ClassRecord ? static_cast<ai::Engine*>(found)
                                                                                 : nullptr;
  ai::Engine::Function* table = engine ? engine->GetFunctionTable() : nullptr;
  if (!table) {
    ReportLine("no engine function table was built");
  } else {
    std::string fixed;
    for (u32 i = 0; i < ai::Engine::kFixedEntries; ++i) {
      if (!table[i] || (i > 0 && table[i - 1])) continue;
      u32 last = i;
      while (last + 1 < ai::Engine::kFixedEntries && table[last + 1]) ++last;
      char range[16];
      std::snprintf(range, sizeof(range), last > i ? "%u-%u" : "%u", i, last);
      if (!fixed.empty()) fixed += ", ";
      fixed += range;
    }
    u32 bound = 0;
    for (u32 i = ai::Engine::kFixedEntries; i < engine->TableSize(); ++i)
      if (table[i]) ++bound;
    ReportLine("engine function table: %u entries, fixed services %s, %u of %u mapped names bound", engine->TableSize(),
               fixed.c_str(), bound, engine->MappedCount());
  }
  ReportSampleNativeLibrary(manager);
  const ItemSlotRegistry* registry = ItemSlotRegistry::Get();
  if (registry)
    ReportLine("item slot registry: %u slots, first free %d", registry->items.Count(), registry->current);
  else
    ReportLine("no item slot registry");
}

// The shared label the sample logic graph raises when its timer runs out: read after every
// frame, and the frame it was first seen raised kept.
constexpr const char* kSampleLabel = "SampleDone";

void WatchSampleLabel(s32 frame) {
  TrellisModule* module = TrellisModule::Get();
  if (g_Logic.labelRaisedFrame >= 0 || !module) return;
  const auto* label = dynamic_cast<const LabelNode*>(module->FindSharedNode(kSampleLabel));
  if (label && label->record->value == 1) g_Logic.labelRaisedFrame = frame;
}

// The sample graph's looping timer (the second timer node), or null.
const TimerNode* LoopingTimer(const TrellisGraph* graph) {
  for (u32 i = 0; graph && i < graph->nodes.Count(); ++i)
    if (const auto* timer = dynamic_cast<const TimerNode*>(graph->nodes[i]); timer && timer->loop) return timer;
  return nullptr;
}

const TrellisGraph* SampleGraph(WorldManager& manager) {
  const TrellisGraph* graph = nullptr;
  ForEachWorldModifier(manager, TreModifier::kType, [&graph](Modifier* modifier) {
    const GameObject* object = modifier->OwnerObject();
    if (!graph && object && object->key == kLogicObject)
      if (auto* tre = dynamic_cast<TreModifier*>(modifier)) graph = tre->graph;
  });
  return graph;
}

// After each frame that followed the load's: whether the graph ran, as its looping timer shows.
void WatchLoopingTimer(WorldManager& manager, s32 frame) {
  const TimerNode* timer = LoopingTimer(SampleGraph(manager));
  if (!timer || frame < LoadedFrame()) return;
  if (frame > LoadedFrame()) {
    ++g_Logic.framesAfterLoad;
    if (timer->elapsed != g_Logic.lastElapsed) ++g_Logic.timerAdvances;
  }
  g_Logic.lastElapsed = timer->elapsed;
}

// Logic graphs: the logic object's graph as read and wired (its nodes by name, labels with
// their label name), what it did (its timer, the frame its label was raised), and the labels
// the module shares among graphs.
void ReportLogicSection(WorldManager& manager) {
  ReportSection("logic graphs");
  TrellisModule* module = TrellisModule::Get();
  TreModifier* tre = nullptr;
  ForEachWorldModifier(manager, TreModifier::kType, [&tre](Modifier* modifier) {
    const GameObject* object = modifier->OwnerObject();
    if (!tre && object && object->key == kLogicObject) tre = dynamic_cast<TreModifier*>(modifier);
  });
  const TrellisGraph* graph = tre ? tre->graph : nullptr;
  if (!graph || !module) {
    ReportLine("graph $k%08X not loaded", kSampleGraph);
    return;
  }
  const TimerNode* timer = nullptr;
  for (u32 i = 0; i < graph->nodes.Count() && !timer; ++i)
    timer = dynamic_cast<const TimerNode*>(graph->nodes[i]);
  const char* timerState = !timer                                  ? "no timer"
                           : timer->state == TimerNode::kRunning   ? "timer running"
                           : timer->state == TimerNode::kPaused    ? "timer paused"
                           : timer->elapsed > timer->duration      ? "timer ran out"
                                                                   : "timer stopped";
  char raised[48] = "not raised";
  if (g_Logic.labelRaisedFrame >= 0) std::snprintf(raised, sizeof(raised), "raised at frame %d", g_Logic.labelRaisedFrame);
  ReportLine("%u logic graph(s) running; $k%08X: %s, label \"%s\" %s", module->GraphCount(), kLogicObject,
             timerState, kSampleLabel, raised);
  ReportLine("trigger node's condition (%s LoadOver on $k%08X) asked %u time(s), met once the load ended in frame %d; "
             "message node's link trigger (Message) ran %u time(s), its parameter byte %d",
             kSampleModelClass, kLogicObject, g_Logic.conditionAsks, g_Logic.conditionMetAfterLoadFrame,
             g_Logic.messages, g_Logic.messageByte);
  if (const TimerNode* looping = LoopingTimer(graph))
    ReportLine("looping timer of $k%08X (every %.2f s): advanced in %u of the %u frame(s) after the one the load "
               "ended in, %s",
               kSampleGraph, static_cast<double>(looping->duration), g_Logic.timerAdvances, g_Logic.framesAfterLoad,
               looping->state == TimerNode::kRunning ? "running" : "not running");
  std::string nodes;
  for (u32 i = 0; i < graph->nodes.Count(); ++i) {
    const TrellisNode* node = graph->nodes[i];
    nodes += nodes.empty() ? "" : ", ";
    nodes += dynamic_cast<const LabelNode*>(node) ? std::string("Label \"") + node->GetName() + "\"" : node->GetName();
  }
  ReportLine("graph $k%08X (instance tag 0x%04X): %u node(s): %s; %u link(s) wired, %u dropped; %u graph(s) registered",
             kSampleGraph, tre->instanceTag, graph->nodes.Count(), nodes.c_str(), graph->linksWired,
             graph->linksDropped, module->GraphCount());
  for (u32 i = 0; i < module->SharedNodeCount(); ++i) {
    const auto* shared = dynamic_cast<const LabelNode*>(module->SharedNodeAt(i));
    if (!shared) continue;
    u32 sharing = 0;
    for (u32 n = 0; n < graph->nodes.Count(); ++n) {
      const auto* label = dynamic_cast<const LabelNode*>(graph->nodes[n]);
      if (label && label->record == shared->record) ++sharing;
    }
    ReportLine("shared label \"%s\": value %u, its record shared by %u of the graph's label node(s)", shared->GetName(),
               shared->record->value, sharing);
  }
}

// Design stocks: the logic object's stock as read from its file, its object keys resolved
// to the world's objects at the load, and what the DST_ library answers for it.
void ReportDesignStockSection(WorldManager& manager) {
  ReportSection("design stocks");
  DstModifier* dst = nullptr;
  ForEachWorldModifier(manager, DstModifier::kType, [&dst](Modifier* modifier) {
    const GameObject* object = modifier->OwnerObject();
    if (!dst && object && object->key == kLogicObject) dst = dynamic_cast<DstModifier*>(modifier);
  });
  if (!dst) {
    ReportLine("stock $k%08X not loaded", kSampleStock);
    return;
  }
  std::string ints, floats, objects, modifiers;
  char word[32];
  for (u32 i = 0; i < DstModifier::kFields; ++i) {
    std::snprintf(word, sizeof(word), "%s%d", i ? " " : "", dst->Int(i));
    ints += word;
    std::snprintf(word, sizeof(word), "%s%g", i ? " " : "", static_cast<double>(dst->Float(i)));
    floats += word;
    const GameObject* object = dst->Object(i);
    std::snprintf(word, sizeof(word), object ? "%s$k%08X" : "%snone", i ? " " : "", object ? object->key : 0u);
    objects += word;
    modifiers += i ? " " : "";
    modifiers += dst->ModifierAt(i) ? "set" : "none";
  }
  mth::Vector3 first;
  DST_GetVec1(dst, &first);
  ReportLine("stock $k%08X on $k%08X (file version %u): Int %s; Float %s; Obj %s; Mdf %s; Vec1 (%g, %g, %g)",
             kSampleStock, kLogicObject, dst->dataVersion, ints.c_str(), floats.c_str(), objects.c_str(),
             modifiers.c_str(), static_cast<double>(first.x), static_cast<double>(first.y),
             static_cast<double>(first.z));
}

// The logic object's modifier of a type, or null.
Modifier* LogicObjectModifier(WorldManager& manager, u32 type) {
  Modifier* found = nullptr;
  ForEachWorldModifier(manager, type, [&found](Modifier* modifier) {
    const GameObject* object = modifier->OwnerObject();
    if (!found && object && object->key == kLogicObject) found = modifier;
  });
  return found;
}

// Mailboxes: what the logic object's mailbox holds after the run, as the MSSG_ library reads
// it. Its script posted on its first frame: one message for the next frame, which the
// mailbox's per-frame step moved into the queue, and one through the network post for this
// station; the post for another station delivered nothing.
void ReportMailboxSection(WorldManager& manager) {
  ReportSection("mailboxes");
  auto* mssg = dynamic_cast<MssgModifier*>(LogicObjectModifier(manager, MssgModifier::kType));
  if (!mssg) {
    ReportLine("mailbox $k%08X not loaded", kSampleMailbox);
    return;
  }
  std::string senders;
  char word[32];
  const s64 count = MSSG_GetCount(mssg);
  for (s64 i = 0; i < count; ++i) {
    const GameObject* sender = MSSG_ReadSender(mssg, i);
    std::snprintf(word, sizeof(word), sender ? "%s$k%08X" : "%snone", i ? " " : "", sender ? sender->key : 0u);
    senders += word;
  }
  ReportLine("mailbox $k%08X on $k%08X: %lld queued, %u for the next frame; senders %s", kSampleMailbox, kLogicObject,
             static_cast<long long>(count), mssg->NextFrameCount(), count ? senders.c_str() : "none");
}

// Replication: the logic object's replication settings as read from its file (with the
// replication pairs its header requests), its random phase, and what the REP_ library answers
// (nothing is replicated).
void ReportReplicationSection(WorldManager& manager) {
  ReportSection("replication");
  auto* rep = dynamic_cast<RepModifier*>(LogicObjectModifier(manager, RepModifier::kType));
  if (!rep) {
    ReportLine("settings $k%08X not loaded", kSampleReplication);
    return;
  }
  // The phase is drawn at construction, over the default period of 50, before the file's
  // period is read.
  const bool phaseInRange = rep->randomPhase >= 0.0f && rep->randomPhase < 51.0f;
  ReportLine("settings $k%08X on $k%08X (file version %u): switches %d %d; settings %u %u %u; byte setting %u; "
             "period %u; replication pair bits 0x%X; random phase %s [0, 51)",
             kSampleReplication, kLogicObject, rep->dataVersion, rep->firstSwitch, rep->secondSwitch, rep->setting1,
             rep->setting2, rep->setting3, rep->byteSetting, rep->period, rep->flags & 0x3FF0000u,
             phaseInRange ? "within" : "outside");
  ReportLine("REP_IsReplicationMaster %lld, REP_IsReplicated %lld, REP_SectorGet %lld",
             static_cast<long long>(REP_IsReplicationMaster(rep)), static_cast<long long>(REP_IsReplicated(rep)),
             static_cast<long long>(REP_SectorGet(rep)));
}

// Navigation types: the world's NAV modifier (its navlinks as read and the one registered with
// the navigation service, switched off and on again through the NAV_ library) and the walker's
// mobile obstacle (its registration as a navigation actor and the last transform it sent).
void ReportNavigationTypesSection(WorldManager& manager) {
  ReportSection("navigation types");
  NavModifier* nav = nullptr;
  for (u32 w = 0; !nav && w < manager.worlds.Count(); ++w)
    if (auto* world = static_cast<World*>(manager.worlds[w]))
      nav = static_cast<NavModifier*>(world->GetModifierUncached(NavModifier::kType, 0));
  auto* service = static_cast<navigation::Implementation*>(com::FindService("navigation::Interface"));
  if (!nav) {
    ReportLine("navigation data $k%08X not loaded", kSampleNavigation);
  } else {
    const u64 id = nav->navLinks.Count() ? nav->navLinks[0].id : 0;
    u32 before = 0, off = 1, after = 0;
    const bool known = service && service->IsNavLinkEnabled(id, &before);
    NAV_enableNavlink(static_cast<s32>(id >> 32), static_cast<s32>(id), 0);
    if (service) service->IsNavLinkEnabled(id, &off);
    NAV_enableNavlink(static_cast<s32>(id >> 32), static_cast<s32>(id), 1);
    if (service) service->IsNavLinkEnabled(id, &after);
    GameObject* anchor = nav->listener.Anchor();
    ReportLine("navigation data $k%08X (file version %u): %u navlink(s) kept of the file's 2 (layers 8 and up "
               "dropped), anchor $k%08X, %u mesh(es), time slice %.3f",
               kSampleNavigation, nav->dataVersion, nav->navLinks.Count(), anchor ? anchor->key : 0u,
               nav->meshIds.Count(), static_cast<double>(nav->updateTimeSlice));
    // Where the service holds the link: the file's ends moved by the anchor's position.
    navigation::LinkGeometry geometry{};
    const bool placed = service && service->GetNavLinkGeometry(id, 0, &geometry);
    const mth::Vector3& a = geometry.positions[0];
    const mth::Vector3& b = geometry.positions[1];
    ReportLine("navlink 0x%016llX %s with the navigation service, from (%.0f, %.0f, %.0f) to (%.0f, %.0f, %.0f); "
               "NAV_enableNavlink turns it off and on: enabled %u -> %u -> %u",
               static_cast<unsigned long long>(id), known && placed ? "registered" : "not registered",
               static_cast<double>(a.x), static_cast<double>(a.y), static_cast<double>(a.z), static_cast<double>(b.x),
               static_cast<double>(b.y), static_cast<double>(b.z), before, off, after);
  }
  NavObstacleModifier* mob = nullptr;
  ForEachWorldModifier(manager, NavObstacleModifier::kType, [&mob](Modifier* m) {
    if (!mob) mob = static_cast<NavObstacleModifier*>(m);
  });
  if (!mob || !mob->Object()) {
    ReportLine("mobile obstacle $k%08X not loaded", kSampleObstacle);
    return;
  }
  Tovar::ActorManager* actors = Tovar::GetActorManager();
  const bool actor = actors && actors->IsActorRegistered(mob->obstacleId);
  ReportLine("mobile obstacle $k%08X on $k%08X: id 0x%04X %s as a navigation actor, %s; box (%.2f, %.2f, %.2f) to "
             "(%.2f, %.2f, %.2f); last transform sent at (%.2f, %.2f, %.2f)",
             kSampleObstacle, mob->Object()->key, mob->obstacleId, actor ? "registered" : "not registered",
             mob->active ? "active" : "inactive", static_cast<double>(mob->boxMin.x),
             static_cast<double>(mob->boxMin.y), static_cast<double>(mob->boxMin.z),
             static_cast<double>(mob->boxMax.x), static_cast<double>(mob->boxMax.y),
             static_cast<double>(mob->boxMax.z), static_cast<double>(mob->lastSample.m[3][0]),
             static_cast<double>(mob->lastSample.m[3][1]), static_cast<double>(mob->lastSample.m[3][2]));
}

// Groups: the logic object's group as the GRP_ library answers it after the run: its members
// (loaded with the group, not listed by the world) where its script's GRP_OwnerPosSet carried
// them with the owner, and the owner OBJ_GRPOwnerGet finds for each.
void ReportGroupSection(WorldManager& manager) {
  ReportSection("groups");
  auto* group = dynamic_cast<GrpTypeModifier*>(LogicObjectModifier(manager, GrpTypeModifier::kType));
  if (!group) {
    ReportLine("group $k%08X not loaded", kSampleGroup);
    return;
  }
  mth::Vector3 owner{};
  GRP_OwnerPosGet(group, &owner);
  std::string members;
  char text[96];
  const s64 count = GRP_ObjGetCount(group);
  for (s64 i = 0; i < count; ++i) {
    GameObject* member = GRP_ObjGetByRank(group, i);
    if (!member) continue;
    const GameObject* found = OBJ_GRPOwnerGet(member);
    const mth::Vector3 p = member->GetWorldTransform()->position;
    std::snprintf(text, sizeof(text), "%s$k%08X at (%g, %g, %g) owned by $k%08X", members.empty() ? "" : ", ",
                  member->key, static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z),
                  found ? found->key : 0u);
    members += text;
  }
  ReportLine("group $k%08X on $k%08X at (%g, %g, %g): %lld member(s): %s", kSampleGroup, kLogicObject,
             static_cast<double>(owner.x), static_cast<double>(owner.y), static_cast<double>(owner.z),
             static_cast<long long>(count), members.empty() ? "none" : members.c_str());
}

// Networks: the logic object's network as the NET_ library answers it after the run: the route
// from node 0 to node 3 (the shortcut with capacity bit 0x2), the same with links of that bit
// excluded through NET_ShortSetParams (one-shot), the lengths NET_ShortGetDist gives, the
// node nearest a point, the node whose object's box holds node 1's position (through the
// partition that the script's MDF_Reinit built), and the first usable link's target of node 0.
void ReportNetworkSection(WorldManager& manager) {
  ReportSection("networks");
  auto* net = dynamic_cast<NetworkModifier*>(LogicObjectModifier(manager, NetworkModifier::kType));
  if (!net) {
    ReportLine("network $k%08X not loaded", kSampleNetwork);
    return;
  }
  auto route = [net](bool excludeShortcut) {
    if (excludeShortcut) NET_ShortSetParams(net, NetSearchParams::kLinkExclude, 0x2);
    s32 nodes[8] = {};
    const s64 count = NET_ShortPath(net, nodes, 8, 0, 3);
    std::string text;
    for (s64 i = 0; i < count; ++i) text += (i ? ", " : "") + std::to_string(nodes[i]);
    char length[32];
    std::snprintf(length, sizeof(length), " (length %g)", static_cast<double>(NET_ShortGetDist(net)));
    return (count ? text : std::string("none")) + length;
  };
  const std::string direct = route(false);
  const std::string around = route(true);
  const mth::Vector3 probe = {20, 0, 0};
  mth::Vector3 at{};
  NET_NodeGetPos(net, 1, &at);
  GameObject* owner = net->OwnerObject();
  std::string xs;
  for (s64 i = 0; i < NET_GetNodeCount(net); ++i) {
    mth::Vector3 p{};
    NET_NodeGetPos(net, i, &p);
    char text[24];
    std::snprintf(text, sizeof(text), "%s%g", i ? ", " : "", static_cast<double>(p.x));
    xs += text;
  }
  ReportLine("network $k%08X on $k%08X: %lld node(s) at x = %s, %u cell(s), merge id %lld, custom bits 0x%llX",
             kSampleNetwork, owner ? owner->key : 0u, static_cast<long long>(NET_GetNodeCount(net)), xs.c_str(),
             net->CellCount(), static_cast<long long>(NET_MergeIDGet(net)),
             static_cast<unsigned long long>(NET_CustomBitsGet(net)));
  ReportLine("route 0 to 3: %s; without links of bit 0x2: %s", direct.c_str(), around.c_str());
  ReportLine("nearest (20, 0, 0): node %lld; box at node 1's position (%g, %g, %g): node %lld; next of node 0: %lld",
             static_cast<long long>(NET_NearestNodeOfPos(net, &probe)), static_cast<double>(at.x),
             static_cast<double>(at.y), static_cast<double>(at.z), static_cast<long long>(NET_NodeByBoxPos(net, &at)),
             static_cast<long long>(NET_NextRank(net, 0, 0)));
}

// Grids: the sample grid as the world loader places it among the sample world's world-level
// modifiers, found by position with GRID_GetBestGrid: its window as the world's re-initialisation
// unpacked it, the route the cell search finds round its wall under the default capacity filters
// (goal first, for the logic object), then the GRID_ marks, samples and position checks.
std::string GridVector(const mth::Vector3& v) {
  char text[64];
  std::snprintf(text, sizeof(text), "(%g, %g, %g)", static_cast<double>(v.x), static_cast<double>(v.y),
                static_cast<double>(v.z));
  return text;
}

void ReportGridSection(WorldManager& manager) {
  ReportSection("grids");
  const mth::Vector3 start = {1.5f, -8.5f, 0.0f};
  GridModifier* grid = GRID_GetBestGrid(&start);
  if (!grid) {
    ReportLine("grid $k%08X not placed: no grid at (1.5, -8.5, 0)", kSampleGrid);
    return;
  }
  const auto* world = static_cast<const World*>(grid->owner);
  GridModifier::EnsureDefaultFilters();
  u32 walls = 0;
  for (u8 v : grid->cells) walls += v && GridModifier::IsBlocked(v);
  ReportLine("grid $k%08X of world $k%08X at (1.5, -8.5, 0): %u x %u block(s) of %u x %u cell(s), cell size %g, "
             "window %u x %u, %u wall cell(s)",
             kSampleGrid, world ? world->key : 0u, grid->gridBlocksX, grid->gridBlocksY, grid->blockCellsX,
             grid->blockCellsY, static_cast<double>(grid->cellSize), grid->windowBlocksX, grid->windowBlocksY, walls);
  const mth::Vector3 goal = {8.5f, -8.5f, 0.0f};
  mth::Vector3 points[32];
  const s64 count = GRID_ShortWay(FindWorldObject(manager, kLogicObject), points, &start, &goal, 1, 0, 100.0f, 100,
                                  32, 0.0f, 1);
  std::string text;
  for (s64 i = 0; i < count; ++i) {
    char point[32];
    std::snprintf(point, sizeof(point), "%s(%g, %g)", i ? " " : "", static_cast<double>(points[i].x),
                  static_cast<double>(points[i].y));
    text += point;
  }
  ReportLine("route (1.5, -8.5) to (8.5, -8.5): %lld point(s): %s", static_cast<long long>(count),
             count ? text.c_str() : "none");
  // A static cell written by a script ignores later marks; the samples read the wall's column.
  const mth::Vector3 marked = {2.5f, -7.5f, 0.0f};
  GRID_CapaSet(&marked, 0x85);
  GRID_CapaAdd(&marked, 0x01);
  const mth::Vector3 beside = {4.5f, -7.5f, 0.0f};
  const mth::Vector3 none = {0.0f, 0.0f, 0.0f};
  s32 values[9] = {};
  const s64 sampled = GRID_GetCapaGroup(grid, 1.2f, &beside, &none, values, 9);
  std::string samples;
  for (s64 i = 0; i < sampled; ++i) samples += (i ? " " : "") + std::to_string(values[i]);
  const mth::Vector3 tagged = {7.5f, -7.5f, 0.0f};
  GRID_Tag(grid, &tagged, 2, 0x21);
  u32 marks = 0;
  for (u8 v : grid->cells) marks += v == 0x21;
  ReportLine("(2.5, -7.5) after GRID_CapaSet 0x85 and GRID_CapaAdd 0x01 reads 0x%02llX; samples round (4.5, -7.5), "
             "radius 1.2: %s; GRID_Tag kind 2 at (7.5, -7.5) marks %u cell(s)",
             static_cast<unsigned long long>(GRID_CapaGet(&marked)), sampled ? samples.c_str() : "none", marks);
  // A body of radius 0.4 beside the wall is pushed out of it; one on the wall has no place.
  const mth::Vector3 near = {5.2f, -8.5f, 0.0f};
  const mth::Vector3 on = {4.5f, -8.5f, 0.0f};
  mth::Vector3 pushed{}, stuck{};
  GRID_ValidatePosition(grid, 0.4f, 0, &near, &pushed);
  GRID_ValidatePosition(grid, 0.4f, 0, &on, &stuck);
  ReportLine("radius 0.4 at (5.2, -8.5) -> %s; at (4.5, -8.5) -> %s", GridVector(pushed).c_str(),
             GridVector(stuck).c_str());
}

// Photos: the script album's photos and the one the sample script took last, as stored
// (its sides raised to 32) and as its JPEG bytes decode.
void ReportPhotoSection() {
  ReportSection("photos");
  PhotoAlbum* album = PhotoScriptAlbum;
  u32 photos = 0;
  for (PhotoRecord* r = PhotoAlbum::FirstRecord(album); r; r = PhotoAlbum::NextRecord(album, r)) ++photos;
  const PhotoRecord* last = album ? PhotoAlbum::FindPhoto(album, album->lastPhoto) : nullptr;
  if (!last) {
    ReportLine("%u photo(s) in the album, none taken last", photos);
    return;
  }
  ImageBuffer image;
  const bool decoded = JpegImage::Decode(last->Data(), last->DataLength(), image, 1);
  ReportLine("%u photo(s) in the album; photo %d taken last: %u x %u stored, %u byte(s) of JPEG decoding to %u x %u",
             photos, last->id, last->width, last->height, last->DataLength(), decoded ? image.width : 0u,
             decoded ? image.height : 0u);
  ImageBuffer::Free(image);
}

class LogicTour final : public Tour {
 public:
  void StartFrame(s32 frame) override {
    WatchSampleLabel(frame);
    // The model class's operations before the world (and its graph's triggers) load.
    if (frame == 1) RegisterSampleLogicModel();
  }
  void Frame(WorldManager& manager, s32 frame) override { WatchLoopingTimer(manager, frame); }
  void Report(WorldManager& manager) override {
    ReportLogicSection(manager);
    ReportDesignStockSection(manager);
    ReportMailboxSection(manager);
    ReportReplicationSection(manager);
    ReportGroupSection(manager);
    ReportNetworkSection(manager);
    ReportNavigationTypesSection(manager);
    ReportGridSection(manager);
    ReportPhotoSection();
  }
};

// The script models' engine function table, reported last.
class ScriptModelTour final : public Tour {
 public:
  void Report(WorldManager& manager) override { ReportNativeModelSection(manager); }
};

}  // namespace

const SampleModelCues& SampleModelCuesReceived() { return g_Cues; }

Tour& LogicTour() {
  static class LogicTour tour;
  return tour;
}

Tour& ScriptModelTour() {
  static class ScriptModelTour tour;
  return tour;
}

}  // namespace tour
