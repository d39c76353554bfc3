// The game executable: the process entry hands over to the shell's WinMain, which runs
// the single-instance rule, the start-up sequence, the main loop and the shutdown. The
// options are built into the program (QEX_STARTUP_OPTIONS); the command line is never read.
#include <cstdio>
#include <cstring>

#include "engine/app/appshell.h"
#include "engine/app/engineoptions.h"
#include "engine/base/app/firststaticinitialiser.h"
#include "engine/base/app/singleinstance.h"
#include "engine/base/big/interface.h"
#include "engine/base/com/classmanager.h"
#include "engine/filesys/implementationlinfsz.h"
#include "engine/grd/shaders/grd_shadercompile.h"
#include "keel/core/debugoutput.h"
#include "keel/core/initializer.h"
#include "keel/core/time.h"
#include "keel/memory/ref32.h"
#ifdef QEX_TEST_ENGINE_FAILS
#include "engine/app/shellseams.h"
#endif
#if defined(QEX_SAMPLE_LOAD_SET) || defined(QEX_REPORT_WORLD)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/effects/rx3_effects.h"
#include "contrib/rx3/sources/lighting/rx3_shadowmappool.h"
#include "contrib/rx3/sources/materials/rx3_stringdisplay.h"
#include "contrib/rx3/sources/postprocess/rx3_postprocesschain.h"
#include "contrib/rx3/sources/particles/rx3_particlesystem.h"
#include "contrib/rx3/sources/particles/rx3_spritebatchregistry.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_particlevisual.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_wisprenderhost.h"
#include "contrib/rx3/sources/rendering2d/rx3_pointerlist.h"
#include "contrib/rx3/sources/rx3_projectors.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visibility/rx3_visibilityscene.h"
#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "engine/anim/actmodifier.h"
#include "engine/anim/animodifier.h"
#include "engine/anim/evemodifier.h"
#include "engine/anim/lookatmodifier.h"
#include "engine/anim/playlist.h"
#include "engine/anim/skeletondata.h"
#include "engine/anim/skllibrary.h"
#include "engine/anim/sklmodifier.h"
#include "engine/anim/statekit.h"
#include "engine/anim/statelibrary.h"
#include "engine/anim/statemodifier.h"
#include "engine/anim/tree/animsampler.h"
#include "engine/anim/tbllibrary.h"
#include "engine/anim/tblmodifier.h"
#include "engine/app/services/bootsequence.h"
#include "engine/app/services/navigation/navigationservice.h"
#include "engine/app/services/navigation/pathquery.h"
#include "engine/base/image/imagebuffer.h"
#include "engine/base/image/jpegdecoder.h"
#include "engine/base/image/photoalbum.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/transform.h"
#include "engine/base/timer/timer.h"
#include "engine/types/events/attachkind.h"
#include "engine/types/events/parameterkinds.h"
#include "engine/types/events/passivekinds.h"
#include "engine/types/events/transformkinds.h"
#include "engine/types/dst/dstlibrary.h"
#include "engine/types/dst/dstmodifier.h"
#include "engine/types/events/animationkind.h"
#include "engine/types/events/dialoguelistenerhub.h"
#include "engine/types/events/nestedsetkind.h"
#include "engine/types/events/scriptsnippetkind.h"
#include "engine/types/grp/grplibrary.h"
#include "engine/types/grp/grpmodifier.h"
#include "engine/types/mssg/mssglibrary.h"
#include "engine/types/mssg/mssgmodifier.h"
#include "engine/types/grid/gridlibrary.h"
#include "engine/types/grid/gridmodifier.h"
#include "engine/types/net/netlibrary.h"
#include "engine/types/net/netmodifier.h"
#include "engine/types/nav/navlibrary.h"
#include "engine/types/nav/navmodifier.h"
#include "engine/types/nav/navobstacle.h"
#include "engine/types/rep/replibrary.h"
#include "engine/types/rep/repmodifier.h"
#include "engine/types/events/soundkind.h"
#include "engine/types/gbv/gbvlibrary.h"
#include "engine/types/gbv/gbvmodifier.h"
#include "engine/types/graphic/cammodifier.h"
#include "engine/types/graphic/ligmodifier.h"
#include "engine/types/graphic/vpmodifier.h"
#include "engine/types/physics/body.h"
#include "engine/types/physics/cast.h"
#include "engine/types/physics/constraint.h"
#include "engine/types/physics/dyn/dynmodifier.h"
#include "engine/types/physics/gmat/gmatlibrary.h"
#include "engine/types/physics/meshhandle.h"
#include "engine/types/physics/phy/phymodifier.h"
#include "engine/types/physics/zde/zdemodifier.h"
#include "engine/types/sound/snfmodifier.h"
#include "engine/types/sound/snfocclusion.h"
#include "engine/types/sound/sndlibrary.h"
#include "engine/types/sound/snkplayer.h"
#include "engine/types/sound/snlmodifier.h"
#include "engine/types/sound/soundbank.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/types/physics/shape.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/types/vif/vifmodifier.h"
#include "engine/types/vis/vismodifier.h"
#include "engine/types/renderparamblender.h"
#include "engine/script/aiengine.h"
#include "engine/script/lib/instance/scrinstance.h"
#include "engine/script/scriptmodel.h"
#include "engine/script/trackrunner.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/gameobject.h"
#include "engine/world/itemslotregistry.h"
#include "engine/world/scriptlibs/scriptlibray.h"
#include "engine/world/loadingthread.h"
#include "engine/world/world.h"
#include "engine/world/worldfilecursor.h"
#include "engine/world/worldmanager.h"
#include "engine/base/stream/datastream.h"
#include "engine/app/services/navigation/navigationeditor.h"
#include "engine/base/stream/streamreader.h"
#include "motion/cloth/clothbody.h"
#include "motion/cloth/clothobject.h"
#include "motion/cloth/collisionkernels.h"
#include "motion/cloth/cpusolver.h"
#include "motion/cloth/gpu/clothgpu.h"
#include "motion/cloth/gpu/clothgpudata.h"
#include "motion/cloth/gpu/clothgpuhost.h"
#include "motion/cloth/gpu/clothgpuprogram.h"
#include "motion/cloth/gridcloth.h"
#include "motion/interface/bodycalls.h"
#include "motion/interface/castcalls.h"
#include "motion/interface/handlecalls.h"
#include "motion/interface/jointcalls.h"
#include "motion/interface/shapecalls.h"
#include "motion/interface/trianglemeshcalls.h"
#include "motion/interface/worldcalls.h"
#include "motion/joints/joints.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/root.h"
#include "motion/shapes/convexhull.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/trianglemesh.h"
#include "motion/world/bodygroup.h"
#include "motion/world/contactpair.h"
#include "motion/world/narrowphase.h"
#include "motion/world/staticbody.h"
#include "motion/world/world.h"
#include "engine/ui/languages.h"
#include "engine/ui/text/dialogsdk.h"
#include "engine/ui/text/textlist.h"
#include "engine/ui/uiintegration.h"
#include "engine/ui/wispmoduledata.h"
#include "engine/ui/wispplatform.h"
#include "engine/grd/grd_buffers.h"
#include "engine/ui/wsplibrary.h"
#include "engine/ui/wspmodifier.h"
#include "engine/ui/wispscripthost.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/grd/grd_vertexdecl.h"
#include "platform/d3d9/d3d9control.h"
#include "platform/xaudio2/xaudio2control.h"
#include "engine/types/sound/soundprefetch.h"
#include "engine/types/trellis/trellisgraph.h"
#include "engine/types/trellis/trellismodule.h"
#include "engine/types/trellis/trellisnode.h"
#include "engine/types/trellis/tremodifier.h"
#include "slib/core/datacache.h"
#include "tovar/actor.h"
#include "tovar/debug/textwriter.h"
#include "tovar/dynamic/navmeshdynamichandler.h"
#include "tovar/geometry/vectormath.h"
#include "tovar/links/globalnavlinksmanager.h"
#include "tovar/memory/keelmeminterface.h"
#include "tovar/navmeshmanager.h"
#include "tovar/partition/organizer.h"
#include "tovar/pathfinder.h"
#include "wisp/api/elementhandle.h"
#include "wisp/api/hostfiles.h"
#include "wisp/api/hostresource.h"
#include "wisp/api/hostwrapper.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/api/system.h"
#include "wisp/api/valuehandle.h"
#include "wisp/classes/hostbridge.h"
#include "wisp/classes/intervaltimers.h"
#include "wisp/classes/xmltokenizer.h"
#include "wisp/port/hostapi.h"
#include "wisp/port/hostglyphruns.h"
#include "wisp/port/hostgradient.h"
#include "wisp/port/hostrender.h"
#include "wisp/port/moviehost.h"
#include "wisp/core/coreplayer.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptfunction.h"
#include "wisp/display/shapecontour.h"
#include "wisp/display/drawinglist.h"
#include "wisp/display/hittest.h"
#include "wisp/display/bitmap.h"
#include "wisp/display/treemeshes.h"
#include "engine/base/file/fileutil.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/paths.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/runtime/textnumbers.h"
#include "wisp/script/listplayer.h"
#include "wisp/script/player.h"
#include "wisp/text/textchangehooks.h"
#include "wisp/text/fieldtextrenderer.h"
#include "wisp/text/textimage.h"
#include "engine/ui/wispimplementation.h"
#include "tovar/tovar.h"
#include "slib/objects/clustersound.h"
#include "slib/objects/containersound.h"
#include "slib/objects/limits.h"
#include "slib/objects/soundvariables.h"
#include "slib/core/settings.h"
#include "slib/core/slibengine.h"
#include "slib/data/containerdata.h"
#include "slib/data/sounddata.h"
#include "slib/objects/soundobject.h"
#include "slib/core/outputdevices.h"
#include "slib/mix/auxbus.h"
#include "slib/mix/mixsound.h"
#include "slib/objects/xaudio2voice.h"
#include "engine/base/loa/interface.h"
#include "slib/data/groupauxsend.h"
#include "slib/data/insertrecords.h"
#include "slib/data/sounddescriptor.h"
#include "slib/objects/blanksound.h"
#include "slib/inserts/inserts.h"
#include "slib/objects/soundinstance.h"
#include "slib/propagation/propagation.h"
#include "slib/services/ai.h"
#include "slib/services/engineinterface.h"
#include "slib/services/soundbank.h"
#include "slib/data/effectparams.h"
#include "slib/data/mixdata.h"
#include "slib/data/mixrecords.h"
#endif

#ifndef QEX_STARTUP_OPTIONS
#define QEX_STARTUP_OPTIONS "/linfsz Data /nocpp"
#endif

namespace {

// The option parser's end publishes the big-file service of the linear compressed packs.
void PublishBigFiles() {
  com::Interface* files = com::PublishService(big::ImplementationLinFSZ::s_ClassRecord, "big::Interface");
  big::SetInterface(static_cast<big::Interface*>(files));
}

// The shader compilations since the last such line, in one line that replaces the console's
// progress line.
void ReportShaderCompilations() {
  double seconds = 0.0;
  if (const u32 count = GRD_TakeShaderProgress(&seconds))
    std::printf("qex: shaders compiled: %u in %.1f s\n", count, seconds);
}

#if defined(QEX_SAMPLE_LOAD_SET) || defined(QEX_REPORT_WORLD)
// The world run: the load set named by the build is requested after the first frame as a
// script's WOR_LoadGroup would (asynchronously); frames run until no load is running and a
// few more, then the run is reported and the program closes. A build that loads its world
// at start-up (the "wog" option) only reports.
constexpr s32 kFramesAfterLoad = 5;
constexpr u32 kReportedChild = 0x00200003;  // the sample world's grandchild
constexpr u32 kDamagedObject = 0x00200008;  // the sample world's file of another type
constexpr u32 kSampleGraph = 0x00300140;    // the sample logic graph, of the logic object
constexpr u32 kLogicObject = 0x00200090;    // the sample world's object that runs it
constexpr u32 kSampleStock = 0x00300150;    // and its design stock
constexpr u32 kSampleMailbox = 0x00300151;  // its mailbox
constexpr u32 kSampleReplication = 0x00300152;  // its replication settings
constexpr u32 kSampleNavigation = 0x00A00006;   // the world's navigation data (world-level)
constexpr u32 kSampleObstacle = 0x003001C0;     // the walker's mobile obstacle
constexpr u32 kSampleGroup = 0x00300170;        // its group
constexpr u32 kSampleNetwork = 0x00300190;      // its network
constexpr u32 kSampleGrid = 0x003001A0;         // the sample world's grid
constexpr u32 kRopeFather = 0x00200001;     // the sample world's father, which a rope hangs from
constexpr u32 kLastRopeNode = 0x00200010;   // the last of its three rope nodes
s32 g_RequestFrame = -1;
s32 g_LoadedFrame = -1;
int g_ExitCode = 0;
bool g_WorldReported = false;  // all but the physics section
bool g_Reported = false;       // the whole report

// ---- the report's layout ----
//
// The report is a short summary, then the details one section per subsystem, each a
// function that prints its title (ReportSection) and its lines (ReportLine). A figure that
// is zero is left out of the details. Figures "per frame" are means over the frames after
// the load (the loading frames draw little and would only blur them). A new subsystem adds
// one section function and calls it from ReportRun.

// While set, report lines are kept here instead of printed (a section's figures taken at
// one frame and printed at a later one).
std::vector<std::string>* g_ReportCapture = nullptr;

// A section whose title and lines were kept to be printed after the summary, which judges
// the run by them.
struct KeptSection {
  std::string title;
  std::vector<std::string> lines;
};
// While set, sections go here: a title starts a kept section whose lines the capture takes.
std::deque<KeptSection>* g_SectionCapture = nullptr;

void ReportSection(const char* title) {
  if (g_SectionCapture) {
    g_SectionCapture->push_back({title, {}});
    g_ReportCapture = &g_SectionCapture->back().lines;
    return;
  }
  // The console's status line (the shader count) makes way: this output does not pass it.
  Keel::EndConsoleStatus();
  std::printf("qex: %s\n", title);
}

void ReportLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ReportLine(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (g_ReportCapture) {
    g_ReportCapture->emplace_back(text);
  } else {
    Keel::EndConsoleStatus();
    std::printf("qex:   %s\n", text);
  }
}

// Appends ", <count> <what>" (or the first item without the comma) to a list being built,
// leaving a zero count out.
void AppendCount(std::string& list, double count, const char* what, const char* format = "%.0f") {
  if (count <= 0.0) return;
  char number[32];
  std::snprintf(number, sizeof(number), format, count);
  if (!list.empty()) list += ", ";
  list += number;
  list += ' ';
  list += what;
}

// The object of the key, once the world holds it.
GameObject* FindWorldObject(WorldManager& manager, u32 key) {
  for (u32 w = 0; w < manager.worlds.Count(); ++w) {
    auto* world = static_cast<World*>(manager.worlds[w]);
    if (!world) continue;
    for (u32 i = 0; i < world->ObjectCount(); ++i) {
      GameObject* object = world->ObjectAt(i);
      if (object && (object->statusFlags & GameObject::kStInWorld) && object->key == key) return object;
    }
  }
  return nullptr;
}

// Calls visit(modifier) for each modifier of the type on the objects of the worlds.
template <class Visit>
void ForEachWorldModifier(WorldManager& manager, u32 type, Visit visit) {
  for (u32 w = 0; w < manager.worlds.Count(); ++w) {
    auto* world = static_cast<World*>(manager.worlds[w]);
    for (u32 i = 0; world && i < world->ObjectCount(); ++i) {
      GameObject* object = world->ObjectAt(i);
      for (u32 m = 0; object && m < object->modifierCount; ++m)
        if (object->modifiers[m] && object->modifiers[m]->IsType(type)) visit(object->modifiers[m]);
    }
  }
}

// The grandchild's script turns it about its own Z axis every frame: its heading (the
// angle of its X axis in the world's horizontal plane) is taken after the load and at the
// end, with the frame.
struct Heading {
  bool taken = false;
  u32 key = 0;
  f32 angle = 0.0f;
  s32 frame = 0;
};
Heading g_HeadingAfterLoad;

Heading TakeHeading(WorldManager& manager, s32 frame) {
  Heading heading;
  GameObject* object = FindWorldObject(manager, kReportedChild);
  if (!object) return heading;
  const mth::Vector3 x = object->GetWorldTransform()->rotation.GetRow(0);
  heading = {true, object->key, std::atan2(x.y, x.x), frame};
  return heading;
}

void ReportHeading(const Heading& heading, const char* when) {
  if (heading.taken) ReportLine("heading of $k%08X %s: %.4f at frame %d", heading.key, when, heading.angle, heading.frame);
}

// The sample's waves, written by the pack tool from their wave sources (ADPCM and Vorbis),
// requested as sound data of kind 10 through the loading service in the frame the load ends.
// Both are held in memory, so each is decoded whole as it loads. The program holds them as a
// sound bank would and gives them back after the report. Each plays once through a voice of
// its own from the load on; the voices are kept when they stop, since the report reads them and
// the release after it gives them back, however slow the run was.
constexpr u32 kSampleWaves[] = {0x00500001, 0x00500002};
u32 g_SampleWaveRefs[std::size(kSampleWaves)] = {};
SLib::SoundObject* g_SampleVoices[std::size(kSampleWaves)] = {};

// A blank of the engine's default blank data, 0.05 s long, started with the sample waves: it
// keeps time without a voice and has ended by the report.
constexpr f32 kSampleBlankSeconds = 0.05f;
SLib::SoundObject* g_SampleBlank = nullptr;

void LoadSampleWaves() {
  loa::Interface* loading = loa::GetInterface();
  if (!loading || !SLib::GetEngine()) return;
  if (auto* blank = static_cast<SLib::BlankData*>(SLib::GetBlankData())) {
    blank->duration = kSampleBlankSeconds;
    g_SampleBlank = SLib::GetEngine()->CreateInstance(blank, SLib::EngineBase::kCreateKeepWhenStopped, 128, nullptr,
                                                      nullptr, nullptr);
  }
  for (size_t i = 0; i < std::size(kSampleWaves); ++i)
    SLib::RequestSoundResource(&kSampleWaves[i], &g_SampleWaveRefs[i], 10);
  loading->Flush();
  SLib::EngineBase* engine = SLib::GetEngine();
  for (size_t i = 0; i < std::size(kSampleWaves); ++i)
    if (auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_SampleWaveRefs[i])))
      g_SampleVoices[i] = engine->CreateInstance(data, SLib::EngineBase::kCreateKeepWhenStopped, 128, nullptr,
                                                 nullptr, nullptr);
}

void ReleaseSampleWaves() {
  if (g_SampleBlank)
    if (SLib::EngineBase* engine = SLib::GetEngine()) engine->ReleaseInstance(g_SampleBlank);
  g_SampleBlank = nullptr;
  for (SLib::SoundObject*& voice : g_SampleVoices) {
    if (voice)
      if (SLib::EngineBase* engine = SLib::GetEngine()) engine->ReleaseInstance(voice);
    voice = nullptr;
  }
  for (u32& reference : g_SampleWaveRefs) {
    auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(reference));
    reference = 0;
    if (data)
      if (SLib::EngineBase* engine = SLib::GetEngine()) engine->ReleaseResource(data);
  }
}

// The sample's switch container list, loaded as sound data after the world like the waves
// (its children are theirs), and two owners' values of its variable in the engine's sound
// variables: owner A's surface is set to 2, owner B keeps the default. A container sound of the
// list plays for owner A and follows the variable: set to 0 and back to 2, it changes its child
// each time (the children it played are kept for the report).
constexpr u32 kSampleSwitchList = 0x005100A1;
u32 g_SampleSwitchListRef = 0;
const int g_VariableOwners[2] = {};
SLib::ContainerSound* g_SampleSwitch = nullptr;
std::string g_SampleSwitchChildren;

void NoteSwitchChild() {
  const SLib::SoundObject* child = g_SampleSwitch ? g_SampleSwitch->Slot(0) : nullptr;
  char entry[24];
  std::snprintf(entry, sizeof(entry), "%s$k%08X", g_SampleSwitchChildren.empty() ? "" : " -> ",
                child && child->data ? child->data->key : 0u);
  g_SampleSwitchChildren += entry;
}

void LoadSampleSwitchList() {
  SLib::EngineBase* engine = SLib::GetEngine();
  loa::Interface* loading = loa::GetInterface();
  if (!engine || !loading) return;
  SLib::RequestSoundResource(&kSampleSwitchList, &g_SampleSwitchListRef, 7);
  loading->Flush();
  SLib::SoundVariables* variables = engine->GetSoundVariables();
  if (!variables) return;
  variables->SetValue(&g_VariableOwners[0], 1, 2);
  auto* list = static_cast<SLib::SoundData*>(Keel::FromRef32(g_SampleSwitchListRef));
  if (!list) return;
  g_SampleSwitch = dynamic_cast<SLib::ContainerSound*>(engine->CreateInstance(
      list, SLib::EngineBase::kCreateKeepWhenStopped, 128, nullptr, nullptr, const_cast<int*>(&g_VariableOwners[0])));
  if (!g_SampleSwitch) return;
  NoteSwitchChild();
  variables->SetValue(&g_VariableOwners[0], 1, 0);
  NoteSwitchChild();
  variables->SetValue(&g_VariableOwners[0], 1, 2);
  NoteSwitchChild();
}

void ReportSoundVariables(const SLib::EngineBase& engine) {
  const SLib::SoundVariables* variables = engine.GetSoundVariables();
  const auto* file = static_cast<const SLib::SoundVariablesData*>(variables ? variables->Data() : nullptr);
  if (!file) return;
  ReportLine("sound variables $k%08X: %u variable(s), %u binding(s); variable 1 reads %u for owner A, %u for owner B",
             file->key, file->count, variables->BindingCount(), variables->GetValue(&g_VariableOwners[0], 1),
             variables->GetValue(&g_VariableOwners[1], 1));
  const auto* list = static_cast<const SLib::ContainerData*>(Keel::FromRef32(g_SampleSwitchListRef));
  if (!list) {
    ReportLine("switch list $k%08X: not loaded", kSampleSwitchList);
    return;
  }
  std::string children;
  // A list of another play mode has no switch values: the report says so rather than read them.
  if (!list->switchValues) children = "no switch values";
  for (u32 i = 0; list->switchValues && i < list->childCount; ++i) {
    const SLib::SoundData* child = list->Child(i);
    char entry[48];
    std::snprintf(entry, sizeof(entry), "%s%u -> %s", i ? ", " : "", list->switchValues[i],
                  child ? "" : "empty");
    children += entry;
    if (child) {
      std::snprintf(entry, sizeof(entry), "$k%08X", child->key);
      children += entry;
    }
  }
  ReportLine("switch list $k%08X: mode %u by variable %u%s, %u child(ren): %s", list->key, list->playMode,
             list->GetSwitchId(), list->followFlag ? " (followed)" : "", list->childCount, children.c_str());
}

// The sample's cluster definition played as a cluster sound (the configuration switches
// clustering on): three emitters of variant 0 close together, registered through the sound
// service by the sound's handle, seen from micro 0, form one cluster whose row climbs to the
// level that plays one voice at the centre.
constexpr u32 kSampleCluster = 0x005100B0;
u32 g_SampleClusterRef = 0;
SLib::ClusterSound* g_SampleClusterSound = nullptr;
u32 g_SampleClusterEmitters = 0;

void LoadSampleCluster() {
  SLib::EngineBase* engine = SLib::GetEngine();
  loa::Interface* loading = loa::GetInterface();
  slib::ai* service = slib::ai::Get();
  if (!engine || !loading || !service) return;
  SLib::RequestSoundResource(&kSampleCluster, &g_SampleClusterRef, 11);
  loading->Flush();
  auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_SampleClusterRef));
  if (!data) return;
  g_SampleClusterSound = dynamic_cast<SLib::ClusterSound*>(
      engine->CreateInstance(data, SLib::EngineBase::kCreateKeepWhenStopped, 128, nullptr, nullptr, nullptr));
  const u32 handle = g_SampleClusterSound ? SLib::AssignHandle(g_SampleClusterSound) : 0;
  service->ClusteringSetReferenceMicro(0);
  const mth::Vector3 torches[] = {{-2.0f, 20.0f, 0.0f}, {-1.5f, 20.0f, 0.0f}, {-1.0f, 20.5f, 0.0f}};
  for (const mth::Vector3& torch : torches)
    if (service->ClusteringRegisterElement(handle, &torch, 0) < 0x80000000u) ++g_SampleClusterEmitters;
}

void ReleaseSampleCluster() {
  if (g_SampleClusterSound)
    if (SLib::EngineBase* engine = SLib::GetEngine()) engine->ReleaseInstance(g_SampleClusterSound);
  g_SampleClusterSound = nullptr;
  g_SampleClusterEmitters = 0;
  auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_SampleClusterRef));
  g_SampleClusterRef = 0;
  if (data)
    if (SLib::EngineBase* engine = SLib::GetEngine()) engine->ReleaseResource(data);
}

void ReleaseSampleSwitchList() {
  if (g_SampleSwitch)
    if (SLib::EngineBase* engine = SLib::GetEngine()) engine->ReleaseInstance(g_SampleSwitch);
  g_SampleSwitch = nullptr;
  g_SampleSwitchChildren.clear();
  auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_SampleSwitchListRef));
  g_SampleSwitchListRef = 0;
  if (data)
    if (SLib::EngineBase* engine = SLib::GetEngine()) engine->ReleaseResource(data);
}

const char* WaveFormatName(u32 tag) {
  switch (tag) {
    case 1: return "PCM";
    case 0x5050: return "ADPCM";
    case 0x3157: return "Vorbis";
    default: return "unknown format";
  }
}

// Each sample wave: its format, what the decoder produced and each channel's peak.
void ReportSampleWaves() {
  for (size_t i = 0; i < std::size(kSampleWaves); ++i) {
    const auto* data = static_cast<const SLib::WaveFileData*>(Keel::FromRef32(g_SampleWaveRefs[i]));
    const SLib::WaveData* wave = data ? data->data : nullptr;
    if (!wave) {
      ReportLine("wave $k%08X not loaded", kSampleWaves[i]);
      continue;
    }
    std::string peaks;
    if (wave->loadState == SLib::WaveData::kLoaded && wave->buffer && wave->channels <= 8) {
      s32 peak[8] = {};
      const auto* samples = reinterpret_cast<const s16*>(wave->buffer);
      for (u32 j = 0; j < data->loadedSize / 2; ++j)
        peak[j % wave->channels] = std::max<s32>(peak[j % wave->channels], std::abs(static_cast<s32>(samples[j])));
      for (u32 c = 0; c < wave->channels; ++c) peaks += (c ? ", " : "") + std::to_string(peak[c]);
    }
    ReportLine("wave $k%08X: %s, %u channel(s) at %u Hz, %u sample(s), %s: %u byte(s) decoded, channel peaks %s",
               kSampleWaves[i], WaveFormatName(wave->formatTag), wave->channels, wave->sampleRate,
               wave->mu32_SampleCount, wave->loadState == SLib::WaveData::kLoaded ? "held in memory" : "not decoded",
               data->loadedSize, peaks.empty() ? "none" : peaks.c_str());
    if (SLib::SoundObject* voice = g_SampleVoices[i]) {
      const auto* xaudio2Voice = dynamic_cast<const SLib::XAudio2Voice*>(voice);
      ReportLine("wave $k%08X playing through a %s: %d sample(s) played, activity %u, sending to %u aux bus(es) and "
                 "the main output",
                 kSampleWaves[i], dynamic_cast<SLib::StreamVoice*>(voice) ? "stream voice" : "memory voice",
                 voice->GetPlayedSamples(true), voice->GetActivity(), xaudio2Voice ? xaudio2Voice->auxSendCount : 0);
      // The levels its last frame sent: channel 0 on the front pair, and the frequency ratio.
      if (xaudio2Voice && xaudio2Voice->format.Format.nChannels)
        ReportLine("wave $k%08X levels sent: channel 0 at %d and %d mB on the front pair, aux sends at %d mB, ratio %.3f",
                   kSampleWaves[i], xaudio2Voice->matrixLevels[0],
                   xaudio2Voice->matrixLevels[xaudio2Voice->format.Format.nChannels], xaudio2Voice->auxSendLevels[0],
                   static_cast<double>(xaudio2Voice->lastFrequencyRatio));
    }
    else
      ReportLine("wave $k%08X has no voice", kSampleWaves[i]);
  }
}

// The sample sound descriptor: requested through the sound engine's loading callback just
// before the world load, so that the new world's work resolves it (with its parent) as it
// resolves every sound data object loaded by then. Given back after the report.
constexpr u32 kSampleSound = 0x00510002;
u32 g_SampleSound = 0;  // the descriptor's reference, written by the loading service

// The sample sounds of the play modes that choose their files themselves (2 to 6 and 9), loaded
// and played as the sample sound is: each plays its two sample waves its own way.
constexpr u32 kModeSounds[] = {0x00510003, 0x00510004, 0x00510005, 0x00510006, 0x00510007, 0x00510008};
u32 g_ModeSounds[std::size(kModeSounds)] = {};
SLib::SoundInstance* g_ModeInstances[std::size(kModeSounds)] = {};

// The sample sound bank, loaded with the descriptor: its one item is the descriptor.
constexpr u32 kSampleBank = 0x00510009;
u32 g_SampleBank = 0;  // the bank's reference

#ifdef QEX_SAMPLE_LOAD_SET
void RequestSampleSound() {
  loa::Interface* loading = loa::GetInterface();
  if (!loading || !SLib::GetEngine()) return;
  SLib::RequestSoundResource(&kSampleSound, &g_SampleSound, 3);
  for (size_t i = 0; i < std::size(kModeSounds); ++i) SLib::RequestSoundResource(&kModeSounds[i], &g_ModeSounds[i], 3);
  loading->Request(kSampleBank, &g_SampleBank, &SLib::LoadSoundBankResource, 0, 1);
  loading->Flush();
}
#endif

// The bank's item 0, the sample descriptor, plays through a sound instance from the load on,
// started by the sound service (slib::ai::PlaySound) and named by its handle: its random mode
// draws its one file, which plays through the instance's child voice. Kept when stopped for
// the report, released before the bank and the descriptor are given back.
SLib::SoundInstance* g_SampleInstance = nullptr;
u32 g_SampleHandle = 0;

void PlaySampleSound() {
  slib::ai* sound = slib::ai::Get();
  if (SLib::SoundData* item = nullptr; sound) {
    sound->GetBankItem(&item, static_cast<SLib::SoundBankResource*>(Keel::FromRef32(g_SampleBank)), 0);
    if (item && item->kind == 3) {
      sound->PlaySound(&g_SampleHandle, item, 0, nullptr, nullptr, nullptr);
      g_SampleInstance = dynamic_cast<SLib::SoundInstance*>(SLib::InstanceFromHandle(g_SampleHandle));
      // Micro 0 at the origin looking along +y; the sound ahead of it and a little to its
      // right, where its distance attenuation and directional pan place it.
      const mth::Vector3 origin = {0.0f, 0.0f, 0.0f}, horizon = {1.0f, 0.0f, 0.0f}, sight = {0.0f, 1.0f, 0.0f};
      sound->MicroPosSet(0, &origin);
      sound->MicroHorizonSet(0, &horizon, nullptr);
      sound->MicroSightSet(0, &sight, nullptr);
      if (g_SampleInstance) g_SampleInstance->SetPosition({10.0f, 30.0f, 0.0f});
    }
  }
  SLib::EngineBase* engine = SLib::GetEngine();
  if (!engine) return;
  for (size_t i = 0; i < std::size(kModeSounds); ++i) {
    auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_ModeSounds[i]));
    if (!data || data->kind != 3) continue;
    g_ModeInstances[i] = dynamic_cast<SLib::SoundInstance*>(
        engine->CreateInstance(data, SLib::EngineBase::kCreateKeepWhenStopped, 128, nullptr, nullptr, nullptr));
  }
}

// A sound heard around corners ($k005100C0): requested with the sample sound and played after
// the load behind the sample crate, seen from the propagation reference on the crate's other
// side, with propagation switched on through the sound service (its settings come from
// SND_PropagationConfigFile). The report gives the manager's emitter for it.
constexpr u32 kPropagationSound = 0x005100C0;
u32 g_PropagationSound = 0;  // the descriptor's reference
u32 g_PropagationHandle = 0;
constexpr mth::Vector3 kPropagationEars = {95.0f, 0.0f, 0.0f};
constexpr mth::Vector3 kPropagationEmitter = {105.0f, 0.0f, 0.0f};

#ifdef QEX_SAMPLE_LOAD_SET
void RequestPropagationSound() {
  if (SLib::GetEngine()) SLib::RequestSoundResource(&kPropagationSound, &g_PropagationSound, 3);
}
#endif

void PlayPropagationSound() {
  slib::ai* sound = slib::ai::Get();
  auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_PropagationSound));
  if (!sound || !data || data->kind != 3) return;
  sound->PropagationEnable(1);
  sound->PropagationSetReferencePosition(&kPropagationEars);
  sound->PlaySound(&g_PropagationHandle, data, 0, nullptr, nullptr, nullptr);
  sound->InstancePosSet(g_PropagationHandle, &kPropagationEmitter);
}

void ReportPropagation(SLib::Engine& sound) {
  SLib::PropagationManager* manager = sound.GetPropagation();
  SLib::SoundObject* instance = SLib::InstanceFromHandle(g_PropagationHandle);
  const SLib::PropagationEmitter* emitter = manager && instance ? manager->Emitter(instance) : nullptr;
  if (!emitter) {
    ReportLine("sound propagation: no emitter for $k%08X", kPropagationSound);
    return;
  }
  const SLib::PropagationSettings& settings = manager->Settings();
  ReportLine("sound propagation settings: ear height %.2f, update interval %.2f s, maximum distance %.0f, occluded "
             "cut-off cap %u Hz",
             static_cast<double>(settings.F(1)), static_cast<double>(settings.F(2)), static_cast<double>(settings.F(3)),
             settings.U(31));
  static const char* const kKinds[] = {"path 0", "path 1", "both paths blended", "direct", "no path"};
  const mth::Vector3& v = emitter->virtualPosition;
  ReportLine("sound propagation of $k%08X at (%.2f, %.2f, %.2f) from (%.2f, %.2f, %.2f): line of sight %s, %s: target "
             "cut-off %u Hz; after %u cast(s) cut-off %u Hz, heard from (%.2f, %.2f, %.2f)",
             kPropagationSound, static_cast<double>(emitter->position.x), static_cast<double>(emitter->position.y),
             static_cast<double>(emitter->position.z), static_cast<double>(kPropagationEars.x),
             static_cast<double>(kPropagationEars.y), static_cast<double>(kPropagationEars.z),
             emitter->blocked ? "blocked" : "clear", emitter->kind <= 4 ? kKinds[emitter->kind] : "none",
             emitter->targetCutoff, manager->CastsStartedTotal(), emitter->cutoff, static_cast<double>(v.x),
             static_cast<double>(v.y), static_cast<double>(v.z));
}

void ReleasePropagationSound() {
  SLib::Engine* sound = SLib::GetEngine();
  if (!sound) return;
  if (auto* instance = dynamic_cast<SLib::SoundInstance*>(SLib::InstanceFromHandle(g_PropagationHandle)))
    sound->ReleaseInstance(instance);
  g_PropagationHandle = 0;
  sound->ReleaseResource(static_cast<SLib::SoundData*>(Keel::FromRef32(g_PropagationSound)));
  g_PropagationSound = 0;
  if (slib::ai* service = slib::ai::Get()) service->PropagationEnable(0);
}

// ---- the sample music's pause, the sources sound and the occluded sound ----
//
// Three sounds requested with the sample sound and played from the load on through the sound
// service. The sample music ($k005100F2) is paused and resumed through pause level 0 of the sound
// engine interface: in the frame the load ends the level starts to fade out along the curve
// SND_FadeOutCurve[Pauselevel0] names, at whose end every sound pauses (reason 4); the pause is
// held for a frame, then the level fades back in along SND_FadeInCurve[Pauselevel0], done before
// the report (two frames out, one paused, one in). Every frame after the load notes the level's
// attenuation and fade time while it fades. The sources sound ($k005100F0) stands for two fixed
// places and the grandchild; the occluded sound ($k005100F1) stands over floor area 0 of the
// sound room's area, whose channel 0 hears from area 1.
constexpr u32 kSampleMusic = 0x005100F2;
constexpr u32 kSourcesSound = 0x005100F0;
constexpr u32 kOccludedSound = 0x005100F1;
constexpr mth::Vector3 kSourcePositions[] = {{10.0f, 0.0f, 0.0f}, {0.0f, 20.0f, 0.0f}};
constexpr mth::Vector3 kOccludedPosition = {-30.0f, 27.0f, 1.0f};
u32 g_PlacedSounds[3] = {};  // the descriptors' references: music, sources, occluded
u32 g_PlacedHandles[3] = {};
constexpr u32 kPlacedKeys[3] = {kSampleMusic, kSourcesSound, kOccludedSound};

// One frame of a pause-level fade: the level's attenuation and the time into its curve.
struct FadeStep {
  s32 level;
  f32 time;
};
enum class MusicPause { kNotStarted, kFadingOut, kPaused, kFadingIn, kDone };
MusicPause g_MusicPause = MusicPause::kNotStarted;
std::vector<FadeStep> g_FadeOutSteps;
std::vector<FadeStep> g_FadeInSteps;
u32 g_PausedFrames = 0;
u32 g_PausedReasons = 0;     // the music's pause reasons while it was paused
s32 g_PausedPlayed[2] = {};  // its samples played when the pause was seen and a frame later

SLib::SoundInstance* PlacedInstance(u32 index) {
  return dynamic_cast<SLib::SoundInstance*>(SLib::InstanceFromHandle(g_PlacedHandles[index]));
}

#ifdef QEX_SAMPLE_LOAD_SET
void RequestPlacedSounds() {
  if (!SLib::GetEngine()) return;
  for (u32 i = 0; i < std::size(kPlacedKeys); ++i) SLib::RequestSoundResource(&kPlacedKeys[i], &g_PlacedSounds[i], 3);
}
#endif

void PlayPlacedSounds(WorldManager& manager) {
  slib::ai* sound = slib::ai::Get();
  if (!sound) return;
  for (u32 i = 0; i < std::size(kPlacedKeys); ++i)
    if (auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_PlacedSounds[i])); data && data->kind == 3)
      sound->PlaySound(&g_PlacedHandles[i], data, 0, nullptr, nullptr, nullptr);
  for (const mth::Vector3& position : kSourcePositions) sound->InstanceAddSourceVec(g_PlacedHandles[1], &position);
  if (GameObject* grandchild = FindWorldObject(manager, kReportedChild))
    sound->InstanceAddSource(g_PlacedHandles[1], grandchild);
  sound->InstancePosSet(g_PlacedHandles[2], &kOccludedPosition);
  if (PlacedInstance(0))
    if (slib::EngineInterface* engine = slib::EngineInterface::Get()) {
      engine->Notify(slib::EngineInterface::kFadeOutLevel0, nullptr, 0);
      g_MusicPause = MusicPause::kFadingOut;
    }
}

// After every frame from the load on: the fade's progress, and the next step once a fade has
// ended (the pause seen; the pause held one frame).
void StepMusicPause() {
  SLib::Engine* engine = SLib::GetEngine();
  SLib::SoundInstance* music = PlacedInstance(0);
  slib::EngineInterface* notify = slib::EngineInterface::Get();
  if (!engine || !music || !notify) return;
  const u32 state = engine->GetStateWord();
  const FadeStep step = {engine->GetPauseAttenuation(0), engine->GetFadeTimer(0)};
  switch (g_MusicPause) {
    case MusicPause::kFadingOut:
      g_FadeOutSteps.push_back(step);
      if (state & SLib::EngineBase::kFadeOutFlag) break;
      g_MusicPause = MusicPause::kPaused;
      g_PausedReasons = music->pauseMask;
      g_PausedPlayed[0] = music->GetPlayedSamples(true);
      break;
    case MusicPause::kPaused:
      ++g_PausedFrames;
      g_PausedPlayed[1] = music->GetPlayedSamples(true);
      notify->Notify(slib::EngineInterface::kFadeInLevel0, nullptr, 0);
      g_MusicPause = MusicPause::kFadingIn;
      break;
    case MusicPause::kFadingIn:
      g_FadeInSteps.push_back(step);
      if (!(state & SLib::EngineBase::kFadeInFlag)) g_MusicPause = MusicPause::kDone;
      break;
    default:
      break;
  }
}

std::string FadeStepsText(const std::vector<FadeStep>& steps) {
  std::string text;
  char one[48];
  for (const FadeStep& step : steps) {
    std::snprintf(one, sizeof(one), "%s%d mB at %.4f s", text.empty() ? "" : ", ", step.level,
                  static_cast<double>(step.time));
    text += one;
  }
  return text.empty() ? "none" : text;
}

// The music's pause: the fade-out's levels frame by frame, the pause (its reasons, and its
// samples played, which stay while it is paused), the fade-in's levels, and where it stands now.
void ReportMusicPause() {
  SLib::SoundInstance* music = PlacedInstance(0);
  if (!music) {
    ReportLine("sample music $k%08X not started", kSampleMusic);
    return;
  }
  static const char* const kPhases[] = {"not started", "fading out", "paused", "fading in", "done"};
  ReportLine("sample music $k%08X through pause level 0 (%s): faded out over %zu frame(s): %s; paused %u frame(s) "
             "by reasons 0x%X, %d then %d sample(s) played; faded in over %zu frame(s): %s; now state %d, "
             "reasons 0x%X, %d sample(s) played",
             kSampleMusic, kPhases[static_cast<int>(g_MusicPause)], g_FadeOutSteps.size(),
             FadeStepsText(g_FadeOutSteps).c_str(), g_PausedFrames, g_PausedReasons, g_PausedPlayed[0],
             g_PausedPlayed[1], g_FadeInSteps.size(), FadeStepsText(g_FadeInSteps).c_str(), music->state,
             music->pauseMask, music->GetPlayedSamples(true));
}

// The sources sound: its places (the grandchild's as it stands now) and where its sources
// insert put it in the last frame, for micro 0.
void ReportSourcesSound() {
  SLib::SoundInstance* instance = PlacedInstance(1);
  const SLib::SourcesInsert* sources = instance ? instance->Sources() : nullptr;
  if (!sources) {
    ReportLine("sources sound $k%08X not started or without its sources insert", kSourcesSound);
    return;
  }
  std::string places;
  char one[96];
  for (u32 i = 0; i < sources->positions.Count(); ++i) {
    const mth::Vector3& p = sources->positions[i];
    std::snprintf(one, sizeof(one), "%s(%.2f, %.2f, %.2f)", places.empty() ? "" : ", ", static_cast<double>(p.x),
                  static_cast<double>(p.y), static_cast<double>(p.z));
    places += one;
  }
  for (u32 i = 0; i < sources->objects.Count(); ++i) {
    GameObject* object = sources->objects[i];
    const mth::Vector3& p = object->GetWorldTransform()->position;
    std::snprintf(one, sizeof(one), "%s$k%08X at (%.2f, %.2f, %.2f)", places.empty() ? "" : ", ", object->key,
                  static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z));
    places += one;
  }
  mth::Vector3 at;
  instance->GetWorldPosition(at);
  ReportLine("sources sound $k%08X: insert 0 of kind %u with %u position(s) and %u object(s): %s; placed at "
             "(%.2f, %.2f, %.2f) for micro 0, volume offset %d mB",
             kSourcesSound, sources->kind, sources->positions.Count(), sources->objects.Count(), places.c_str(),
             static_cast<double>(at.x), static_cast<double>(at.y), static_cast<double>(at.z), instance->volumeOffset);
}

// The occluded sound: the floor area the occlusion service found under it, the area the room's
// channel hears from, the service's answer and the low-pass its filter insert kept last frame.
void ReportOccludedSound() {
  SLib::SoundInstance* instance = PlacedInstance(2);
  const SnfOcclusion* occlusion = SnfOcclusion::Get();
  const SnfOcclusion::CacheEntry* entry = occlusion && instance ? occlusion->Cached(instance) : nullptr;
  if (!entry) {
    ReportLine("occluded sound $k%08X: no occlusion result", kOccludedSound);
    return;
  }
  auto* area = static_cast<SnfModifier*>(Keel::FromRef32(entry->area));
  const GameObject* owner = area ? area->OwnerObject() : nullptr;
  const SnfChannel* channel = area ? &area->channels[entry->channel & 1] : nullptr;
  ReportLine("occluded sound $k%08X at (%.2f, %.2f, %.2f): over floor area %d of the sound area on $k%08X, whose "
             "channel %d is in mode %d, area %d: occlusion at %u Hz, low-pass %d Hz in its last frame",
             kOccludedSound, static_cast<double>(kOccludedPosition.x), static_cast<double>(kOccludedPosition.y),
             static_cast<double>(kOccludedPosition.z), entry->floorArea, owner ? owner->key : 0u, entry->channel,
             channel ? channel->mode : -1, channel ? channel->areaId : -1, occlusion->GetFrequency(),
             instance->lowPassCutoff);
}

void ReportPlacedSounds() {
  ReportMusicPause();
  ReportSourcesSound();
  ReportOccludedSound();
}

void ReleasePlacedSounds() {
  SLib::Engine* sound = SLib::GetEngine();
  if (!sound) return;
  for (u32 i = 0; i < std::size(kPlacedKeys); ++i) {
    if (SLib::SoundInstance* instance = PlacedInstance(i)) sound->ReleaseInstance(instance);
    g_PlacedHandles[i] = 0;
    sound->ReleaseResource(static_cast<SLib::SoundData*>(Keel::FromRef32(g_PlacedSounds[i])));
    g_PlacedSounds[i] = 0;
  }
}

const char* ChildKindName(SLib::SoundObject* child) {
  if (!child) return "no child";
  if (dynamic_cast<SLib::StreamVoice*>(child)) return "stream voice";
  if (dynamic_cast<SLib::MemoryVoice*>(child)) return "memory voice";
  if (dynamic_cast<SLib::BlankSound*>(child)) return "blank sound";
  if (dynamic_cast<SLib::EmulatedSound*>(child)) return "emulated sound";
  return "sound object";
}

// The switch container of the sample list: the children it played as its variable changed, and
// what it plays now.
void ReportSampleSwitch() {
  if (!g_SampleSwitch) return;
  SLib::SoundObject* child = g_SampleSwitch->Slot(0);
  ReportLine("switch container $k%08X for owner A: children %s as variable 1 went 2, 0, 2; state %d, a %s of $k%08X",
             g_SampleSwitch->data ? g_SampleSwitch->data->key : 0u, g_SampleSwitchChildren.c_str(),
             g_SampleSwitch->state, ChildKindName(child), child && child->data ? child->data->key : 0u);
}

// The sample cluster sound: its emitters, clusters and the voice its row plays.
void ReportSampleCluster() {
  const SLib::ClusterSound* sound = g_SampleClusterSound;
  if (!sound) return;
  const SLib::SoundCluster* cluster = nullptr;
  for (u32 slot = 0; slot < sound->Maximum() && !cluster; ++slot) cluster = sound->Cluster(slot);
  const SLib::SoundCluster::RowState* row = cluster ? cluster->Row(0) : nullptr;
  u32 ownVoices = 0;
  for (u32 i = 0; i < sound->Maximum(); ++i) ownVoices += sound->Emitter(i)->voice ? 1 : 0;
  SLib::SoundObject* voice = row ? row->voice : nullptr;
  const f32 none[3] = {};
  const f32* centre = cluster ? cluster->centre : none;
  ReportLine("cluster sound $k%08X: %u emitter(s) registered in %u cluster(s), row 0 at level %u, a %s of $k%08X at "
             "the centre (%.2f, %.2f, %.2f), %u own voice(s)",
             sound->data->key, g_SampleClusterEmitters, sound->ClusterCount(), row ? row->level : 0u,
             ChildKindName(voice), voice && voice->data ? voice->data->key : 0u, static_cast<double>(centre[0]),
             static_cast<double>(centre[1]), static_cast<double>(centre[2]), ownVoices);
}

void ReleaseSampleSound() {
  SLib::Engine* sound = SLib::GetEngine();
  auto release = [sound](SLib::SoundInstance*& instance, u32& reference) {
    if (instance && sound) sound->ReleaseInstance(instance);
    instance = nullptr;
    if (sound) sound->ReleaseResource(static_cast<SLib::SoundData*>(Keel::FromRef32(reference)));
    reference = 0;
  };
  if (g_SampleInstance && sound) sound->ReleaseInstance(g_SampleInstance);
  g_SampleInstance = nullptr;
  g_SampleHandle = 0;
  if (sound) sound->ReleaseResourceList(static_cast<SLib::SoundBankResource*>(Keel::FromRef32(g_SampleBank)));
  g_SampleBank = 0;
  SLib::SoundInstance* none = nullptr;
  release(none, g_SampleSound);
  for (size_t i = 0; i < std::size(kModeSounds); ++i) release(g_ModeInstances[i], g_ModeSounds[i]);
}

// The sample descriptor as resolved: its own fields and those it took from its parent, its
// inserts and aux sends, and its wave file.
void ReportSampleSound() {
  auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_SampleSound));
  if (!data || data->kind != 3) {
    ReportLine("sound descriptor $k%08X not loaded", kSampleSound);
    return;
  }
  const auto* sound = static_cast<const SLib::SoundDescriptor*>(data);
  const SLib::SoundDescriptor* parent = sound->Parent();
  ReportLine("sound descriptor $k%08X%s, parent $k%08X: play mode %u, volume %d mB, priority %d, playing "
             "limitation %u of %u",
             data->key, (data->flags & SLib::SoundData::kResolved) ? " resolved" : " unresolved",
             parent ? parent->key : 0u, sound->me_PlayMode, sound->mi_Volume, static_cast<int>(sound->ms_Priority),
             sound->me_PlayingLimitation, sound->mu_PlayingMaxCount);
  // Each file entry: its wave and the bytes loaded, or the blank it plays without one.
  for (u32 i = 0; i < sound->mu_FileCount && sound->ma_FileDesc; ++i) {
    if (const auto* file = static_cast<const SLib::WaveFileData*>(sound->File(i)))
      ReportLine("sound descriptor $k%08X file %u: wave $k%08X, %u byte(s) loaded", data->key, i, sound->FileKey(i),
                 file->loadedSize);
    else
      ReportLine("sound descriptor $k%08X file %u: wave $k%08X not loaded, a %.2f s blank", data->key, i,
                 sound->FileKey(i), static_cast<double>(sound->ma_FileDesc[i].f_BlankDuration));
  }
  std::string kinds;
  for (u32 i = 0; i < sound->InsertCount(); ++i)
    kinds += (i ? ", " : "") + std::to_string(sound->inserts[i]->kind);
  std::string sends;
  for (u32 slot = 0; slot < SLib::SoundDescriptor::kAuxSlots; ++slot)
    if (const SLib::GroupAuxSend* send = sound->auxSends[slot])
      sends += (sends.empty() ? "" : ", ") + std::string("slot ") + std::to_string(slot) + " at " +
               std::to_string(send->level) + " mB";
  ReportLine("sound descriptor $k%08X: %u insert(s) (kinds %s), aux sends: %s", data->key, sound->InsertCount(),
             kinds.empty() ? "none" : kinds.c_str(), sends.empty() ? "none" : sends.c_str());
  // The instance started at the load: the file it drew and the child that plays it.
  if (SLib::SoundInstance* instance = g_SampleInstance)
    ReportLine("sound instance of $k%08X: state %d, file %d playing through a %s: %d sample(s) played, base volume "
               "%d mB, priority %u, activity %u",
               data->key, instance->state, instance->currentFile, ChildKindName(instance->child),
               instance->GetPlayedSamples(true), instance->baseVolume, static_cast<unsigned>(instance->priority),
               instance->GetActivity());
  else
    ReportLine("sound instance of $k%08X not started", data->key);
  // Its insert objects and what they made of its last frame: the levels, pitch and filter they
  // added up, where the distance attenuation and the pan put it for micro 0 (output 0; the pan
  // of its first channel), and the parameter link's state and output.
  if (SLib::SoundInstance* instance = g_SampleInstance) {
    std::string made;
    const SLib::ParameterLinkInsert* link = nullptr;
    for (const SLib::Insert* insert : instance->inserts) {
      if (!insert) break;
      made += (made.empty() ? "" : ", ") + std::to_string(insert->kind);
      if (!link) link = dynamic_cast<const SLib::ParameterLinkInsert*>(insert);
    }
    ReportLine("sound instance of $k%08X inserts made: kinds %s; last frame: volume offset %d mB, pitch factor %.3f, "
               "low-pass %d Hz, output 0 at %d mB, pan %.2f, %.2f",
               data->key, made.empty() ? "none" : made.c_str(), instance->volumeOffset,
               static_cast<double>(instance->pitchFactor), instance->lowPassCutoff, instance->microOutputs[0].level,
               static_cast<double>(instance->Pan(0, 0)), static_cast<double>(instance->Depth(0, 0)));
    if (link)
      ReportLine("sound instance of $k%08X parameter link of kind %u: state %d, input %.3f, output %.2f dB", data->key,
                 link->kind, link->state, static_cast<double>(link->input), static_cast<double>(link->output));
  }
  // What the mix lets through: the level its voice's last frame sent to the front pair (scene
  // mix group, micro 0, volume and pan), and where that puts the wave's peak against full scale.
  if (g_SampleInstance) {
    const auto* voice = dynamic_cast<const SLib::XAudio2Voice*>(g_SampleInstance->child);
    const SLib::WaveData* wave = voice ? g_SampleInstance->GetWaveData() : nullptr;
    if (voice && wave && voice->format.Format.nChannels) {
      const s32 level = voice->matrixLevels[0];
      s32 peak = 0;
      const bool decoded = wave->loadState == SLib::WaveData::kLoaded && wave->buffer;
      const auto* samples = decoded ? reinterpret_cast<const s16*>(wave->buffer) : nullptr;
      for (u32 j = 0; samples && j < wave->mu32_SampleCount * wave->channels; ++j)
        peak = std::max<s32>(peak, std::abs(static_cast<s32>(samples[j])));
      if (level > -10000 && peak > 0)
        ReportLine("sound instance of $k%08X heard at %d mB on the front pair: peak at %.1f dBFS", data->key, level,
                   20.0 * std::log10(static_cast<double>(peak) / 32768.0) + level / 100.0);
      else
        ReportLine("sound instance of $k%08X silent in the mix", data->key);
    }
  }
  // The bank it was played from, and what the sound service answers for its handle.
  if (const auto* bank = static_cast<const SLib::SoundBankResource*>(Keel::FromRef32(g_SampleBank))) {
    const SLib::SoundData* item = bank->Item(0);
    ReportLine("sound bank $k%08X: %u item(s), item 0 $k%08X", kSampleBank, bank->itemCount, item ? item->key : 0u);
  } else {
    ReportLine("sound bank $k%08X not loaded", kSampleBank);
  }
  if (slib::ai* sound = slib::ai::Get(); sound && g_SampleHandle)
    ReportLine("sound service: item 0 played by slib::ai::PlaySound, handle 0x%08X: state code %u, %.3f s played, "
               "priority %d",
               g_SampleHandle, sound->InstanceState(g_SampleHandle),
               static_cast<double>(sound->InstanceSeekTimeGet(g_SampleHandle, 1)),
               g_SampleInstance ? static_cast<int>(g_SampleInstance->priority) : -1);
  else
    ReportLine("sound service: nothing played through slib::ai");
}

// Each play-mode sample sound: its instance's state, the children it made, the file playing
// (for the stitched modes the one their markers find at the played samples; with a child per
// file, the first child's) and the child playing it, the samples played, and for the stitched
// modes the lists of its voice.
void ReportModeSounds() {
  for (size_t i = 0; i < std::size(kModeSounds); ++i) {
    const auto* sound = static_cast<const SLib::SoundDescriptor*>(Keel::FromRef32(g_ModeSounds[i]));
    SLib::SoundInstance* instance = g_ModeInstances[i];
    if (!sound || sound->kind != 3 || !instance) {
      ReportLine("sound descriptor $k%08X not loaded or not started", kModeSounds[i]);
      continue;
    }
    u32 children = 0;
    SLib::SoundObject* first = nullptr;
    s32 file = instance->currentFile;
    for (u32 slot = 0; slot < (instance->children ? instance->childCount : 1); ++slot) {
      SLib::SoundObject* child = instance->children ? instance->children[slot] : instance->child;
      if (child && !first) {
        first = child;
        if (sound->me_PlayMode == 4) file = static_cast<s32>(slot);
      }
      children += child ? 1 : 0;
    }
    std::string lists;
    if (const auto* voice = dynamic_cast<const SLib::VoiceSound*>(first); voice && voice->segmented) {
      file = instance->stitchedFile == 0xFFFF ? -1 : instance->stitchedFile;
      lists = ", segment lists of " + std::to_string(voice->segmentCounts[0]) + " and " +
              std::to_string(voice->segmentCounts[1]) + " entries";
    }
    ReportLine("play mode %u, $k%08X: state %d, %u child(ren), file %d playing through a %s: %d sample(s) played%s",
               sound->me_PlayMode, sound->key, instance->state, children, file, ChildKindName(first),
               instance->GetPlayedSamples(true), lists.c_str());
  }
}

// The scene mix and the micro configuration the sample configuration names (SND_SceneMix,
// SND_MicroConfig): read through the sound engine's loading callback at start-up, with the
// sample descriptor, and given back after the report. The engine's mix state holds its own use
// of them and mixes by them; the report shows what the readers took from them.
u32 g_SampleMixKeys[2] = {};   // the scene mix's and the micro configuration's keys
u32 g_SampleMixes[2] = {};     // their references, written by the loading service

// The mix the program plays beside the scene mix from start-up on, through the sound service:
// its variable 0 drives its level automation past the curve's end (held there), its variable 1
// its control 7 halfway along (the level of its echo on aux bus 2), which the service switches
// on; its group's compressor set goes to the fifth aux bus.
constexpr u32 kPlayedMix = 0x00520020;
constexpr u32 kPlayedMixControl = 7;
u32 g_PlayedMix = 0;        // its reference
u32 g_PlayedMixHandle = 0;  // the service's handle of its sound object

#ifdef QEX_SAMPLE_LOAD_SET
void PlayMix() {
  auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_PlayedMix));
  slib::ai* service = slib::ai::Get();
  if (!data || data->kind != 5 || !service) return;
  data->Resolve();
  service->PlaySound(&g_PlayedMixHandle, data, 0, nullptr, nullptr, nullptr);
  service->InstanceParamSet(g_PlayedMixHandle, slib::ai::kFirstVariable + 0, 2.0f);
  service->InstanceParamSet(g_PlayedMixHandle, slib::ai::kFirstVariable + 1, 0.5f);
  service->InstanceInsertActivate(g_PlayedMixHandle, kPlayedMixControl, 1);
}

void RequestSampleMixes() {
  loa::Interface* loading = loa::GetInterface();
  if (!loading || !SLib::GetEngine()) return;
  g_SampleMixKeys[0] = SLib::GetSettings().sceneMix;
  g_SampleMixKeys[1] = SLib::GetSettings().microConfig;
  for (u32 i = 0; i < 2; ++i)
    if (g_SampleMixKeys[i] != SLib::kInvalidKey) SLib::RequestSoundResource(&g_SampleMixKeys[i], &g_SampleMixes[i], 5 + i);
  SLib::RequestSoundResource(&kPlayedMix, &g_PlayedMix, 5);
  loading->Flush();
  PlayMix();
}
#endif

void ReleaseSampleMixes() {
  if (SLib::Engine* sound = SLib::GetEngine()) {
    sound->ReleaseInstance(SLib::InstanceFromHandle(g_PlayedMixHandle));
    sound->ReleaseResource(static_cast<SLib::SoundData*>(Keel::FromRef32(g_PlayedMix)));
  }
  g_PlayedMixHandle = g_PlayedMix = 0;
  for (u32& reference : g_SampleMixes) {
    if (SLib::Engine* sound = SLib::GetEngine())
      sound->ReleaseResource(static_cast<SLib::SoundData*>(Keel::FromRef32(reference)));
    reference = 0;
  }
}

const char* EffectTypeName(s32 type) {
  switch (type) {
    case 0: return "echo";
    case 1: return "reverb";
    case 2: return "EQ";
    case 3: return "no effect";
    case 6:
    case 8: return "flanger";
    case 7: return "distortion";
    case 13: return "compressor";
    default: return "unknown effect";
  }
}

std::string GroupModifierText(const SLib::GroupModifier& modifier) {
  switch (modifier.kind) {
    case 0: return "pan range";
    case 1: return "low-pass " + std::to_string(static_cast<const SLib::LowPassModifier&>(modifier).cutoff) + " Hz";
    case 2: {
      char text[64];
      std::snprintf(text, sizeof(text), "distance scaling (roll-off x%.2f)",
                    static_cast<double>(static_cast<const SLib::DistanceScalingModifier&>(modifier).rolloffScale));
      return text;
    }
    default: return "effect";
  }
}

// The scene mix: its own fields, each group it defines and the effects of its aux buses; the
// micro configuration: each micro and its inserts.
void ReportSampleMixes() {
  constexpr u16 kStoredFlags = 0x3F9C;  // the flag bits a record stores
  auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_SampleMixes[0]));
  if (g_SampleMixKeys[0] == SLib::kInvalidKey) {
    ReportLine("no scene mix configured");
  } else if (!data || data->kind != 5) {
    ReportLine("scene mix $k%08X not loaded", g_SampleMixKeys[0]);
  } else {
    const auto* mix = static_cast<const SLib::MixData*>(data);
    ReportLine("scene mix $k%08X: priority %u, fades in %.2f s and out %.2f s, distances %.1f to %.1f, stored flags "
               "0x%04X, %s",
               data->key, mix->mu_Priority, static_cast<double>(mix->mf_InTime), static_cast<double>(mix->mf_OutTime),
               static_cast<double>(mix->mf_Near), static_cast<double>(mix->mf_Far), data->flags & kStoredFlags,
               mix->ducking ? "ducking" : "no ducking");
    for (u32 i = 0; i < mix->groupCount; ++i) {
      const SLib::GroupDef* group = mix->Group(i);
      if (!group) continue;
      std::string modifiers, sends;
      for (u32 m = 0; m < group->mi_InsertCount; ++m)
        if (group->modifiers[m]) modifiers += (modifiers.empty() ? "" : ", ") + GroupModifierText(*group->modifiers[m]);
      for (u32 slot = 0; slot < SLib::GroupDef::kAuxSlots; ++slot)
        if (const SLib::GroupAuxSend* send = group->auxSends[slot])
          sends += (sends.empty() ? "" : ", ") + std::string("slot ") + std::to_string(slot) + " at " +
                   std::to_string(send->level) + " mB";
      ReportLine("scene mix $k%08X group %u: id 0x%X, output 0x%X, %d mB, state %u, modifiers: %s; aux sends: %s",
                 data->key, i, group->mu_GroupId, group->mu_OutputId, group->mi_GroupLevel, group->state,
                 modifiers.empty() ? "none" : modifiers.c_str(), sends.empty() ? "none" : sends.c_str());
    }
    std::string buses;
    for (u32 bus = 0; bus < SLib::MixData::kAuxBuses; ++bus)
      if (const SLib::EffectParams* effect = mix->auxEffects[bus])
        buses += (buses.empty() ? "" : ", ") + std::to_string(bus) + " " + EffectTypeName(effect->type) + " at " +
                 std::to_string(effect->GetLevel()) + " mB with " + std::to_string(effect->controlCount) + " control(s)";
    ReportLine("scene mix $k%08X aux buses: %s", data->key, buses.empty() ? "none" : buses.c_str());
  }
  data = static_cast<SLib::SoundData*>(Keel::FromRef32(g_SampleMixes[1]));
  if (g_SampleMixKeys[1] == SLib::kInvalidKey) {
    ReportLine("no micro configuration configured");
    return;
  }
  if (!data || data->kind != 6) {
    ReportLine("micro configuration $k%08X not loaded", g_SampleMixKeys[1]);
    return;
  }
  const auto* config = static_cast<const SLib::MicroConfigData*>(data);
  ReportLine("micro configuration $k%08X: %u micro(s), priority %u, stored flags 0x%04X", data->key,
             config->microCount, config->priority, data->flags & kStoredFlags);
  for (u32 i = 0; i < config->microCount; ++i) {
    const SLib::MicroDef& micro = config->micros[i];
    std::string inserts;
    for (u32 n = 0; n < micro.insertCount; ++n)
      inserts += std::string(inserts.empty() ? "" : ", ") + (micro.inserts[n]->kind == 1 ? "directivity" : "pan remap");
    ReportLine("micro configuration $k%08X micro %u: target micro %u, %d mB, flags 0x%X, output %d, inserts: %s", data->key,
               i, micro.targetMicro, micro.m_microLevel, micro.m_microFlags, micro.i32_PhysicalOutput,
               inserts.empty() ? "none" : inserts.c_str());
  }
}

// The played mix: its weight (the level its automation leaves it), its level automation and
// its control (state and value, dB) and the level the control gave its echo set; the fifth aux bus on the main output, with the compressor's
// threshold the mixes gave it.
void ReportPlayedMix(SLib::Engine& sound) {
  static const char* const kAutomationStates[] = {"following", "holding", "ramping"};
  static const char* const kControlStates[] = {"idle", "running", "ramping", "finished", "disabled"};
  auto* mix = dynamic_cast<SLib::MixSound*>(SLib::InstanceFromHandle(g_PlayedMixHandle));
  const SLib::MixSound::AuxRecord* record = mix ? &mix->auxRecords[SLib::MixSound::RecordOf(2)] : nullptr;
  const SLib::EffectParams* echo = mix ? mix->AuxSet(2) : nullptr;
  if (!mix || !mix->automation || !record->controlCount || !echo) {
    ReportLine("played mix $k%08X not playing with its automation and control", kPlayedMix);
  } else {
    const SLib::LevelAutomation& automation = *mix->automation;
    const SLib::ParameterControl& control = record->controls[0];
    ReportLine("played mix $k%08X: state %d, weight %.2f, level automation %s at %.2f dB, control %u %s at %.2f dB, "
               "aux bus 2 %s set at %d mB",
               kPlayedMix, mix->state, static_cast<double>(mix->weight), kAutomationStates[automation.state % 3],
               static_cast<double>(automation.value),
               control.Key(), kControlStates[control.state % 5], static_cast<double>(control.value),
               EffectTypeName(echo->type), echo->GetLevel());
  }
  if (const SLib::AuxBus* fifth = sound.GetAuxBus(SLib::EngineBase::kFifthAuxBus); fifth && fifth->voice)
    ReportLine("fifth aux bus: %s at %d mB on the main output, threshold %.1f dB; %u parameter block(s) sent",
               fifth->effectKind == 7 ? "compressor" : "no compressor", fifth->volume,
               static_cast<double>(fifth->compressorBlock.values[0]), fifth->blocksSent);
  else
    ReportLine("no fifth aux bus");
}

// The sound device the engine opened, the frames its mixer has mixed into it so far, and
// settings it took from the configuration; the sample descriptor.
// The voices the device plays (its performance data), the frames mixed and the stand-in
// meter's peak; a peak of zero (nothing audible reached the device) is "silent".
void ReportVoicesPlaying(SLib::Engine& sound) {
  pxaudio2::XAUDIO2_PERFORMANCE_DATA performance = {};
  if (pxaudio2::IXAudio2* device = sound.GetXAudio2()) device->GetPerformanceData(&performance);
  const float peak = pxaudio2::control::MixPeak();
  char peakText[32] = "silent";
  if (peak > 0.0f) std::snprintf(peakText, sizeof(peakText), "%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
  ReportLine("sound voices playing %u, mixed %llu frames, peak %s", performance.ActiveSourceVoiceCount,
             static_cast<unsigned long long>(pxaudio2::control::MixedFrames()), peakText);
}

// The bank items the scripts played through the SND_ library (the character's sound bank), and
// the voices of the sound banks' own instances: the line above counts every voice of the device,
// this one only those that the SNKs' sounds play through (the script's streamed loop and the
// looping chime the character's second bank starts by itself: two).
void ReportScriptSounds() {
  if (!SndScriptPlayCount()) return;
  slib::ai* service = slib::ai::Get();
  auto* instance = dynamic_cast<SLib::SoundInstance*>(SLib::InstanceFromHandle(SndLastScriptHandle()));
  const auto* voice = instance ? dynamic_cast<const SLib::XAudio2Voice*>(instance->child) : nullptr;
  const SLib::WaveData* wave = voice ? instance->GetWaveData() : nullptr;
  SLib::Engine* engine = SLib::GetEngine();
  SLib::SoundObject* last = SnkPlayer::LastStarted();
  auto* played = engine && engine->IsValidObject(last) ? dynamic_cast<SLib::SoundInstance*>(last) : nullptr;
  const auto* playedVoice = played ? dynamic_cast<const SLib::XAudio2Voice*>(played->child) : nullptr;
  const SLib::WaveData* playedWave = playedVoice && playedVoice->voice ? played->GetWaveData() : nullptr;
  const u32 count = (voice && voice->voice && wave ? 1 : 0) + (playedWave ? 1 : 0);
  char voices[256];
  std::snprintf(voices, sizeof(voices), "voices playing %u", count);
  if (voice && voice->voice && wave)
    std::snprintf(voices, sizeof(voices), "voices playing %u, a %s of wave $k%08X (%s%s), %d sample(s) played", count,
                  ChildKindName(instance->child), wave->key,
                  (wave->Flags() & SLib::WaveData::kStreamed) ? "streamed" : "in memory",
                  instance->child->loop ? ", looping" : "", instance->GetPlayedSamples(true));
  ReportLine("SND_ script plays: %u, the last as instance 0x%08X (state %u): %s", SndScriptPlayCount(),
             SndLastScriptHandle(), service ? service->InstanceState(SndLastScriptHandle()) : 0, voices);
  if (!SnkPlayer::StartedCount()) return;
  char own[160] = "no voice";
  if (playedWave)
    std::snprintf(own, sizeof(own), "a %s of wave $k%08X (%s%s)", ChildKindName(played->child), playedWave->key,
                  (playedWave->Flags() & SLib::WaveData::kStreamed) ? "streamed" : "in memory",
                  played->child->loop ? ", looping" : "");
  ReportLine("sound-bank players: %u sound(s) started by themselves, the last %s: %s", SnkPlayer::StartedCount(),
             played ? (played->state == SLib::SoundObject::kStatePlaying ? "playing" : "not playing") : "gone", own);
}

// The zone player: its sound bank's automatic player waits for micro 0 to be inside its
// object's event zone (play kind 1, asked through the zone queries engine creation installs)
// and starts its looping chime once it is.
constexpr u32 kZonePlayerObject = 0x00200038;

void ReportZonePlayer() {
  GameObject* object = FindWorldObject(WorldManager::Get(), kZonePlayerObject);
  SnkModifier* snk = object ? SnkModifier::AsBank(object->GetModifier(SnkModifier::kType, 0)) : nullptr;
  const SnkPlayerData* player = snk ? snk->m_player : nullptr;
  if (!player || player->PlayKind() != SnkPlayerData::kKindZone) return;
  mth::Vector3 listener;
  const bool inside = player->playAnchor.GetPosition(listener) &&
                      GetSnkZoneQueries().containsPoint(object, player->playZoneOrGroup, listener);
  ReportLine("sound-bank zone player: %s its event zone, %u sound(s) started, %u playing",
             inside ? "listener inside" : "listener outside", player->playCount, player->playingCount);
}

// The linker object's sound linker, which its script started on segment 1 and moved to segment
// 2 through the SNL_ library: the segment it plays, its state, what SNL_StatusGet answers and the
// voice of the segment's instance.
constexpr u32 kLinkerObject = 0x00200040;

void ReportSampleLinker() {
  GameObject* object = FindWorldObject(WorldManager::Get(), kLinkerObject);
  SnlModifier* linker = object ? SnlModifier::AsLinker(object->GetModifierUncached(SnlModifier::kType, 0)) : nullptr;
  const SnlData* data = linker ? linker->Data() : nullptr;
  if (!data) return;
  const snd::LinkerService* service = snd::GetLinkerService();
  const u32 status = service ? service->status(linker) : 0;
  auto* instance = dynamic_cast<SLib::SoundInstance*>(linker->current.a);
  const auto* voice = instance ? dynamic_cast<const SLib::XAudio2Voice*>(instance->child) : nullptr;
  const SLib::WaveData* wave = voice && voice->voice ? instance->GetWaveData() : nullptr;
  char own[160] = "no voice";
  if (wave)
    std::snprintf(own, sizeof(own), "a %s of wave $k%08X (%s%s)", ChildKindName(instance->child), wave->key,
                  (wave->Flags() & SLib::WaveData::kStreamed) ? "streamed" : "in memory",
                  instance->child->loop ? ", looping" : "");
  if (linker->currentEntry >= 0 && static_cast<u32>(linker->currentEntry) < data->entryCount)
    ReportLine("sound linker of $k%08X with data $k%08X: segment %u of %u playing (state %u), status %u: %s",
               kLinkerObject, data->key, data->entries[linker->currentEntry]->id, data->entryCount, linker->state,
               status, own);
  else
    ReportLine("sound linker of $k%08X with data $k%08X: no segment of %u playing (state %u), status %u", kLinkerObject,
               data->key, data->entryCount, linker->state, status);
}

void ReportSoundSection() {
  ReportSection("sound");
  SLib::Engine* sound = SLib::GetEngine();
  if (!sound || !sound->IsStarted()) {
    ReportLine("no sound device");
  } else {
    ReportLine("sound device of %u channel(s), %llu frame(s) mixed", sound->GetDeviceChannelCount(),
               static_cast<unsigned long long>(pxaudio2::control::MixedFrames()));
    u32 busVoices = 0;
    for (u32 k = 0; k < SLib::EngineBase::kAuxBusCount; ++k)
      if (const SLib::AuxBus* bus = sound->GetAuxBus(k); bus && bus->voice) ++busVoices;
    ReportLine("aux buses: %u of %u with a submix voice", busVoices, SLib::EngineBase::kAuxBusCount);
    // The effects the mixes' sets put on the buses: kind, the voice's level, blocks sent.
    static const char* const kKinds[] = {"none", "echo", "reverb", "equaliser", "distortion",
                                         "flanger", "flanger", "compressor", "capture"};
    std::string busEffects;
    u32 blocks = 0;
    for (u32 k = 0; k < SLib::EngineBase::kAuxBusCount; ++k)
      if (const SLib::AuxBus* bus = sound->GetAuxBus(k); bus && bus->chainCount) {
        busEffects += (busEffects.empty() ? "" : ", ") + std::to_string(k) + " " + kKinds[bus->effectKind] + " at " +
                      std::to_string(bus->volume) + " mB";
        blocks += bus->blocksSent;
      }
    if (!busEffects.empty()) ReportLine("aux bus effects: %s; %u parameter block(s) sent", busEffects.c_str(), blocks);
    // The speaker layout chosen for the device, and the input devices' outputs.
    if (const SLib::OutputDeviceSet* devices = sound->GetOutputDevices()) {
      std::string outputs;
      for (u32 r = 2; r < SLib::OutputDeviceSet::kRecords; ++r)
        if (const SLib::OutputDevice* record = devices->Record(r))
          outputs += (outputs.empty() ? "" : ", ") + std::to_string(record->level);
      ReportLine("speaker layout %u, low-frequency output %s, input-device outputs at %s mB",
                 devices->Record(SLib::OutputDeviceSet::kMain)->mode,
                 devices->IsMuted(SLib::OutputDeviceSet::kLowFrequency) ? "muted" : "on", outputs.c_str());
    }
    ReportLine("settings for %s from the configuration: %u stream(s), rolloff factor %.2f",
               SLib::PlatformName(SLib::CurrentPlatformIndex()), sound->GetMaxStreamCount(),
               static_cast<double>(sound->GetRolloffFactor()));
    // The sound-object tables, and the voice-channel limit past which new voices steal.
    if (const SLib::PolyphonyCounter* polyphony = sound->GetPolyphony())
      ReportLine("sound objects: %u live in the tables, polyphony limit %d channel(s)", sound->GetLiveObjectCount(),
                 polyphony->Limit());
    // The category table SND_Category names, and the data cache of streamed heads.
    if (const SLib::SoundCategories* categories = sound->GetCategories())
      ReportLine("sound categories $k%08X: %u categor(ies) in the table", categories->CurrentCategoryKey(),
                 categories->EntryCount());
    ReportSoundVariables(*sound);
    ReportSampleSwitch();
    ReportSampleCluster();
    if (const SLib::DataCache* cache = sound->GetDataCache())
      ReportLine("data cache: %u head(s), %u of %u byte(s) in use", cache->EntryCount(), cache->Used(), cache->Budget());
    ReportLine("sound prefetch: %u bank prefetch(es) by sound-prefetch modifiers", SdpModifier::TotalPrefetches());
    ReportSampleWaves();
    ReportVoicesPlaying(*sound);
    ReportScriptSounds();
    ReportZonePlayer();
    ReportSampleLinker();
    if (g_SampleBlank)
      ReportLine("blank sound of %.2f s: %d sample(s) of 48000 Hz kept, activity %u, no voice",
                 static_cast<double>(g_SampleBlank->GetDuration()), g_SampleBlank->GetPlayedSamples(true),
                 g_SampleBlank->GetActivity());
  }
  if (sound) ReportSampleSound();
  if (sound) ReportPropagation(*sound);
  if (sound) ReportPlacedSounds();
  if (sound) ReportModeSounds();
  if (sound) ReportSampleMixes();
  if (sound) ReportPlayedMix(*sound);
}

// An item's stamp as the last sample saw it: a new stamp counts one more draw (the first
// sample of an item only takes its stamp).
struct StampSeen {
  const void* item;
  u32 stamp;
};

bool StampAdvanced(std::vector<StampSeen>& seen, const void* item, u32 stamp) {
  auto it = std::find_if(seen.begin(), seen.end(), [item](const StampSeen& s) { return s.item == item; });
  if (it == seen.end()) {
    seen.push_back({item, stamp});
    return false;
  }
  if (it->stamp == stamp) return false;
  it->stamp = stamp;
  return true;
}

// The effect objects on the renderer's visual-update list, and the frames since the load in
// which each was drawn (its scene object took a new frame stamp), sampled after every frame.
std::vector<StampSeen> g_EffectStamps;
u64 g_EffectDraws = 0;
s32 g_FramesAfterLoad = 0;

// Calls visit(object, visual) for each scene object on the renderer's visual-update list whose
// visual is of the kind, with the renderer locked.
template <class Visit>
void ForEachListedVisual(RX3_Renderer& renderer, RX3_VisualKindId kind, Visit visit) {
  renderer.LockRenderer();
  if (const RX3_PointerList* list = renderer.GetSimulatedObjects()) {
    for (u32 i = 0; i < list->Count(); ++i) {
      const auto* object = static_cast<const RX3_SceneObject*>((*list)[i]);
      const RX3_Visual* visual = object ? object->GetVisual() : nullptr;
      if (visual && visual->GetTemplate() == RX3_GetVisualKindTemplate(kind)) visit(object, visual);
    }
  }
  renderer.UnlockRenderer();
}

u32 SampleListedEffects() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return 0;
  u32 objects = 0;
  auto count = [&objects](const RX3_SceneObject* object, const RX3_Visual*) {
    ++objects;
    if (StampAdvanced(g_EffectStamps, object, object->GetFrameStamp())) ++g_EffectDraws;
  };
  ForEachListedVisual(*renderer, RX3_VisualKindId::kEFFects, count);
  return objects;
}

// The particle effects on the visual-update list: their living particles at the last
// sample, and how often a system's draw binding was built anew (once a frame it is drawn).
std::vector<StampSeen> g_ParticleStamps;
u64 g_ParticleDraws = 0;
u32 g_LivingParticles = 0;
u32 g_ParticleDrawsLastFrame = 0;

void SampleParticles() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  u32 living = 0;
  u32 drawn = 0;
  auto sample = [&living, &drawn](const RX3_SceneObject*, const RX3_Visual* visual) {
    const auto* particles = static_cast<const RX3_PARticule*>(visual);
    for (u32 s = 0; s < particles->GetSystemCount(); ++s) {
      const RX3_ParticleSystem* system = particles->GetSystem(s);
      if (!system) continue;
      living += system->liveCount;
      if (!system->binding || !system->binding->rangeCount) continue;
      if (StampAdvanced(g_ParticleStamps, system, system->binding->stamp)) {
        ++g_ParticleDraws;
        ++drawn;
      }
    }
  };
  ForEachListedVisual(*renderer, RX3_VisualKindId::kPARticule, sample);
  g_LivingParticles = living;
  g_ParticleDrawsLastFrame = drawn;
}

// The draws of the last frame: the device's count against the draw calls its call log
// recorded (logging is on for that frame only).
u64 g_DrawMark = 0;
bool g_LastFrameLogged = false;

// Shadow maps drawn since the last frame's log started (the pool's draw observer).
u32 g_ShadowMapRenders = 0;
void CountShadowMapRender(RX3_ShadowMap*, u32) { ++g_ShadowMapRenders; }

// The sprite packs of the GPU sprite manager with their frame stamps at the start of the
// last frame (a pack collected into a render list takes the frame's stamp), and the
// pipeline's totals then.
std::vector<StampSeen> g_SpritePackStamps;
constexpr u32 kNeverStamped = 0xFFFFFFFFu;  // a renderer object's stamp before its first frame
RX3_DeferredPipeline::Statistics g_PipelineAtLastFrame = {};

void StartLastFrameLog(RX3_Renderer& renderer) {
  renderer.WaitRenderThread();
  renderer.LockRenderer();
  g_SpritePackStamps.clear();
  if (const RX3_SpriteBatchRegistry* sprites = RX3_SpriteBatchRegistry::Current())
    for (u32 i = 0; i < sprites->GetPackCount(); ++i)
      StampAdvanced(g_SpritePackStamps, sprites->GetPack(i), sprites->GetPack(i)->GetFrameStamp());
  if (const RX3_DeferredPipeline* pipeline = renderer.GetPipeline()) g_PipelineAtLastFrame = pipeline->GetStatistics();
  renderer.UnlockRenderer();
  g_ShadowMapRenders = 0;
  if (RX3_ShadowMapPool* pool = RX3_GetShadowMapPool()) pool->SetDrawObserver(&CountShadowMapRender);
  g_DrawMark = GRD_GetDrawCallCount();
  pd3d9::control::ClearCallLog();
  pd3d9::control::SetCallLogEnabled(true);
  g_LastFrameLogged = true;
}

// The renderer's running totals, taken when the load is over and at the report (the frame
// drawn last is waited for first): their differences give the means after the load.
struct RendererMark {
  u32 frames = 0;         // frames the renderer ran
  u32 statisticFrames = 0;  // frames of the device-call statistics
  u64 deviceCalls = 0;
  u64 drawCalls = 0;
  u64 views = 0;
  u64 visibleBlocks = 0;
  u64 visibleObjects = 0;
  u64 passRuns = 0;
  u64 listObjects[RX3_RenderListCollector::kListCount] = {};
  std::chrono::steady_clock::time_point time;
};
RendererMark g_MarkAtLoad;

RendererMark TakeRendererMark(RX3_Renderer& renderer) {
  RendererMark mark;
  renderer.WaitRenderThread();
  renderer.LockRenderer();
  const RX3_Renderer::FrameStatistics& statistics = renderer.GetFrameStatistics();
  mark.statisticFrames = statistics.frames;
  mark.deviceCalls = statistics.deviceCalls;
  mark.drawCalls = statistics.drawCalls;
  if (const RX3_DeferredPipeline* pipeline = renderer.GetPipeline()) {
    const RX3_DeferredPipeline::Statistics& s = pipeline->GetStatistics();
    mark.views = s.views;
    mark.visibleBlocks = s.visibleBlocks;
    mark.visibleObjects = s.visibleObjects;
    mark.passRuns = pipeline->GetPassRunCount();
    for (u32 i = 0; i < RX3_RenderListCollector::kListCount; ++i) mark.listObjects[i] = s.listObjects[i];
  }
  mark.frames = renderer.GetFrameCount();
  renderer.UnlockRenderer();
  mark.time = std::chrono::steady_clock::now();
  return mark;
}

// The means per frame after the load, from the two marks.
struct AfterLoad {
  RendererMark now;
  double frames = 1.0;           // renderer frames after the load (at least 1)
  double statisticFrames = 1.0;  // frames of the device-call statistics after the load
  double Mean(u64 total, u64 atLoad) const { return static_cast<double>(total - atLoad) / frames; }
};

AfterLoad TakeAfterLoad(RX3_Renderer& renderer) {
  AfterLoad after;
  after.now = TakeRendererMark(renderer);
  if (after.now.frames > g_MarkAtLoad.frames) after.frames = after.now.frames - g_MarkAtLoad.frames;
  if (after.now.statisticFrames > g_MarkAtLoad.statisticFrames)
    after.statisticFrames = after.now.statisticFrames - g_MarkAtLoad.statisticFrames;
  return after;
}

// What the render lists hold, in words; the lists without a use of their own hold "other objects".
const char* ListWords(const char* list) {
  static const struct {
    const char* list;
    const char* words;
  } kWords[] = {{"OpaqueList", "opaque objects"},
                {"FlareList", "lens flares"},
                {"GBufferList", "G-buffer objects"},
                {"FinalShadingList", "final-shading objects"},
                {"DecalWriteList", "decals"},
                {"DecalReadList", "decal receivers"},
                {"CrackDirtList", "crack-and-dirt layers"},
                {"EarlyTransparencyList", "early transparent objects"},
                {"TransparencyList", "transparent objects"},
                {"RefractionPerturbationList", "refracting objects"},
                {"ReflectionList", "reflecting objects"},
                {"ZColor2List", "second-depth objects"},
                {"LightList", "lights"},
                {"CallbackList", "drawing callbacks"},
                {"BloomList", "bloom objects"},
                {"PostProcessMaskList", "post-process masks"},
                {"ProjectorList", "projectors"},
                {"SmogList", "smog objects"},
                {"VolumeLightList", "volume lights"},
                {"WispList", "UI layers"}};
  for (const auto& w : kWords)
    if (std::strcmp(w.list, list) == 0) return w.words;
  return "other objects";
}

// ---- the summary ----

struct WorldCount {
  u32 key = 0;
  bool onLoadingThread = false;
  u32 objects = 0;
};

WorldCount CountWorld(WorldManager& manager) {
  WorldCount count;
  for (u32 w = 0; w < manager.worlds.Count(); ++w) {
    auto* world = static_cast<World*>(manager.worlds[w]);
    if (!world) continue;
    if (!count.key) count.key = world->key;
    count.onLoadingThread = manager.lastReadThread && manager.lastReadThread == LoadingThread::ThreadId();
    for (u32 i = 0; i < world->ObjectCount(); ++i) {
      GameObject* object = world->ObjectAt(i);
      if (object && (object->statusFlags & GameObject::kStInWorld)) ++count.objects;
    }
  }
  return count;
}

void ReportSummary(WorldManager& manager, RX3_Renderer* renderer, const std::deque<KeptSection>& sections) {
  ReportSection("summary");
  const WorldCount world = CountWorld(manager);
  if (g_RequestFrame >= 0)
    ReportLine("world: $k%08X, %u objects, loaded in %d frames by the %s", world.key, world.objects,
               g_LoadedFrame - g_RequestFrame, world.onLoadingThread ? "loading thread" : "main thread");
  else
    ReportLine("world: $k%08X, %u objects, loaded at start-up by the %s", world.key, world.objects,
               world.onLoadingThread ? "loading thread" : "main thread");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_MarkAtLoad.time).count();
  ReportLine("frames after the load: %d, %.1f frames per second", g_FramesAfterLoad,
             seconds > 0.0 ? g_FramesAfterLoad / seconds : 0.0);
  if (renderer) {
    const AfterLoad after = TakeAfterLoad(*renderer);
    ReportLine("draws per frame after the load: %.1f",
               static_cast<double>(after.now.drawCalls - g_MarkAtLoad.drawCalls) / after.statisticFrames);
    // What the views filed for drawing, by kind: an object counts once in every list it is
    // drawn from (opaque objects also in the G-buffer), summed over the views of a frame.
    std::string drawn;
    for (u32 i = 0; i < RX3_RenderListCollector::kListCount; ++i)
      AppendCount(drawn, after.Mean(after.now.listObjects[i], g_MarkAtLoad.listObjects[i]),
                  ListWords(RX3_RenderListCollector::GetListName(i)), "%.1f");
    ReportLine("drawn per frame after the load, over all views: %s", drawn.empty() ? "nothing" : drawn.c_str());
  }
  // What failed: the data files the loaders refused (the sample's damaged object file among them).
  const u32 refused = worldfile::RefusedCount();
  if (!refused)
    ReportLine("failed: nothing");
  else if (refused == 1 && worldfile::LastRefusedKey() == kDamagedObject)
    ReportLine("failed: 1 object file refused ($k%08X, the deliberately damaged one)", kDamagedObject);
  else
    ReportLine("failed: %u file(s) refused, the last $k%08X", refused, worldfile::LastRefusedKey());
  // The verdict: every subsystem's section has something to say, and the only refusal is
  // the sample's damaged object; else what is missing and what was refused.
  std::string silent;
  for (const KeptSection& section : sections)
    if (section.lines.empty()) silent += (silent.empty() ? "" : ", ") + section.title;
  const u32 expected = refused >= 1 && worldfile::LastRefusedKey() == kDamagedObject ? 1 : 0;
  const u32 unexpected = refused - expected;
  std::string verdict = silent.empty() ? "every subsystem ran" : "nothing reported by " + silent;
  if (unexpected) {
    verdict += "; " + std::to_string(unexpected) + " unexpected refusal" + (unexpected == 1 ? "" : "s");
    verdict += " (see the \"failed\" line)";
  }
  if (expected) verdict += "; 1 expected refusal";
  std::printf("qex: run %s: %s\n", silent.empty() && !unexpected ? "complete" : "incomplete", verdict.c_str());
}

// ---- the details, one section per subsystem ----

// The world: where its objects stand, the collision proxies, the rope, the render
// parameters of view 0 and the per-world work the loading thread did.
void ReportWorldSection(WorldManager& manager) {
  ReportSection("world");
  for (u32 w = 0; w < manager.worlds.Count(); ++w)
    if (auto* world = static_cast<World*>(manager.worlds[w])) {
      const bool onLoadingThread = manager.lastReadThread && manager.lastReadThread == LoadingThread::ThreadId();
      ReportLine("world $k%08X read by the %s", world->key, onLoadingThread ? "loading thread" : "main thread");
    }
  if (GameObject* grandchild = FindWorldObject(manager, kReportedChild)) {
    const mth::Vector3& p = grandchild->GetWorldTransform()->position;
    ReportLine("grandchild $k%08X at (%.2f, %.2f, %.2f)", grandchild->key, p.x, p.y, p.z);
    // Its graphic bounding volume: seen when the renderer saw it in the last frame.
    if (Modifier* gbv = grandchild->GetFirstActiveModifier(GbvModifier::kType)) {
      const f32 unseen = GBV_TimeInvisibleGet(gbv);
      if (unseen > 0.0f)
        ReportLine("graphic bounding volume of $k%08X unseen for %.2f s", grandchild->key, unseen);
      else
        ReportLine("graphic bounding volume of $k%08X seen in the last frame", grandchild->key);
    }
  }
  ReportHeading(g_HeadingAfterLoad, "after the load");
  ReportHeading(TakeHeading(manager, AppFrameCounter()), "at the end");
  u32 proxies = 0;
  ForEachWorldModifier(manager, CobModifier::kType, [&proxies](Modifier* modifier) {
    if (static_cast<CobModifier*>(modifier)->proxy) ++proxies;
  });
  if (proxies) ReportLine("%u collision-map proxies in the broadphase", proxies);
  // The rope hangs under gravity from the father, one segment length (1) between its nodes.
  GameObject* father = FindWorldObject(manager, kRopeFather);
  GameObject* lastNode = FindWorldObject(manager, kLastRopeNode);
  if (father && lastNode)
    ReportLine("last rope node $k%08X at height %.2f, %.2f below the father", lastNode->key,
               lastNode->GetWorldTransform()->position.z,
               father->GetWorldTransform()->position.z - lastNode->GetWorldTransform()->position.z);
  // The render-parameter sets as view 0 drew them in the last frame: the priority that won
  // "Colors" and the colours of its block.
  if (RenderParamBlender* blender = manager.renderParams)
    if (const RX3_RenderParams* params = blender->ParamsForView(0))
      ReportLine("view 0 colours from priority %u: ambient 0x%08X, background 0x%08X",
                 blender->View(0).lastTopPriority[RenderParamBlender::kColors], params->ambientColor,
                 params->backgroundColor);
  // The work each new world got on the loading thread: text lists and sound objects.
  if (g_RequestFrame >= 0) {
    const u32 refreshed = ui::TextListLanguageRefresh(nullptr);
    SLib::Engine* sound = SLib::GetEngine();
    ReportLine("new-world work: text lists refreshed for %u world(s), voices asked for by %u text list(s) in audio "
               "language %u, sound objects updated %u time(s)",
               refreshed, TextListModule::ListedCount(), ui::GetAudioLanguage(), sound ? sound->RegisteredUpdates() : 0u);
  }
}

// The table of engine functions natively compiled script models call, as the AI engine
// service built it from "AIFunctionsMapping.txt" at engine creation: its size, the fixed
// services it holds (entries 2 and 3 are left to the mapping file), and how many mapped
// names found their script function; and the item slot registry waiting items use.
void ReportNativeModelSection() {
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
  const ItemSlotRegistry* registry = ItemSlotRegistry::Get();
  if (registry)
    ReportLine("item slot registry: %u slots, first free %d", registry->items.Count(), registry->current);
  else
    ReportLine("no item slot registry");
}

// The start-up logo: the frames its video showed in screen slot 0, and whether the video
// module released its instance after its end.
void ReportStartUpSection() {
  ReportSection("start-up");
  const bootEnvironment::BootVideoReport boot = bootEnvironment::GetBootVideoReport();
  if (!boot.key) {
    ReportLine("no boot video played");
    return;
  }
  vip::Manager* videos = vip::Manager::Get();
  const bool released = videos && videos->WasKeyReleased(boot.key);
  ReportLine("boot video $k%08X showed %d frames %s; its instance was %s", boot.key, boot.framesShown,
             boot.finished ? "to its end" : "until the close", released ? "released" : "not released");
}

// The UI player system the UI service started with the engine: its set-up answers, the
// registries of its system record and the heap's size classes.
// The sample UI movie the pack tool wrote from its description: read by key in the frame the
// load ends, checked as a movie from outside and taken frame by frame through the tag
// stream; what its frames held is kept for the report.
constexpr u32 kSampleMenuMovie = 0x00600001;
struct SampleMovieSummary {
  bool read = false;
  bool loaded = false;
  s32 error = 0;
  u8 version = 0;
  s32 width = 0, height = 0;
  u32 rate = 0;
  u16 frames = 0;
  u32 kinds[16] = {};  // characters by kind (0..15)
  u32 characters = 0;
  std::string labels;
  u32 placements = 0, removals = 0, actionBlocks = 0, actionBytes = 0, showFrames = 0;
  s32 end = 0;
  // The script side over the movie: a player, and one function per action block whose body
  // points into the movie's bytes until the clip unloads.
  bool player = false;
  u32 names = 0, functions = 0, inPlace = 0, keeperClips = 0, keeperFunctions = 0, copies = 0, sameBytes = 0;
  bool bytesFreed = false;
  // Played into a display list: the depths each visited frame shows, the automatic names
  // given, the action blocks the interpreter hook was handed, the background and the stage.
  bool played = false;
  std::string depths[3];
  u32 instances = 0, blocksRun = 0, blockBytes = 0, background = 0;
  std::string fieldVariable, fieldText;
  Wisp::Matrix stage;
  // Ticked by the player: timed ticks of a fixed host time step, the frames they advanced,
  // the host records handled (their order), the blocks, renders and collections.
  bool ticked = false;
  u32 ticks = 0, step = 0, interval = 0, framesAtStart = 0, tickFrames = 0, tickBlocks = 0;
  u32 resizeRecords = 0, renders = 0, collections = 0, threshold = 0;
  std::string keys;
  s32 status = -1, state = -1;
  // What the interpreter made of the frame actions in those ticks: the variable they set and
  // where level 0 stands after their Stop.
  std::string tickVariable, tickReady;
  // The functions those actions defined (ready, twiceLarger): how many kept their bodies in
  // the bytes of the display list's root, and after a reset took the list down, whether the
  // root let its bytes and tree go and how many ran on from copies of the same bytes.
  u32 resetFunctions = 0, resetInPlace = 0, resetCopies = 0;
  bool resetRootDown = false;
  s32 tickFrame = -1;
  bool tickPlaying = true;
  double nextTimer = 0;
  u32 timersLeft = 0;
  std::string sandbox;
  std::string uiVersion;
  std::string uiPi;
  std::string capsVersion;
  std::string escaped;
  u32 domains = 0;
  // Served by the player: the lookups of paths, variables, a bound text field and a call.
  bool served = false;
  std::string buttonPath, slashMatch, variable, keyedVariable, boundKey, boundText, parentOfRoot;
  std::string memberText, deletedText;  // the bound field after a member write and a deletion
  // The bound field's cells, lines and format tables after the assignment.
  s32 fieldCells = -1, fieldLines = -1, fieldCharFormats = -1, fieldParaFormats = -1;
  // The variable's change stamp after the assignment and the text a sync left while it held.
  s32 fieldStamp = -1;
  std::string syncedText;
  s32 hookCalls = -1;  // fields a creation hook set on the stage was called for at once
  bool fieldWatched = false;  // the field entered the variable watch itself when placed
  bool membersNoted = false;
  s32 wrappedNumber = -1, wrappedString = -1;  // 5 wrapped: instanceof Number, String (1 yes, 0 no)
  // The notice field of HTML text: its plain text, character formats, exported HTML and
  // what its bound variable holds.
  bool noticeRead = false;
  std::string noticeText, noticeHtml, noticeVariable;
  s32 noticeFormats = -1;
  // The picture field of HTML text with an inline image of a library symbol: its images,
  // the image clip's name, depth and position (pixels) and the x of the text after it.
  s32 pictureImages = -1, pictureDepth = -1, pictureX = 0, pictureY = 0, pictureAfter = -1;
  std::string rtlDrawn;  // the notice field set right to left: its first line's drawn codes
  bool rtlLogical = false;
  std::string pictureClip;
  s32 buttonX = 0, buttonY = 0;
  u32 callArguments = 0;
  double callResult = 0;
} g_SampleMovie;

// The interpreter hook of the sample movie's display list: counts the blocks it is handed
// and the bytes each may read.
class SampleMoviePlayer : public Wisp::PlayerServices {
 public:
  bool InterpretActions(const Wisp::FrameQueueItem& item) override {
    ++blocks;
    bytes += item.remaining;
    return true;
  }
  u32 blocks = 0, bytes = 0;
};

// The sample movie's player for the tick: counts the action blocks its interpreter hook is
// handed and the frames it renders; its input side records the keys it handles.
class SampleTickPlayer : public Wisp::Player {
 public:
  using Wisp::Player::Player;
  bool InterpretActions(const Wisp::FrameQueueItem& item) override {
    ++blocks;
    return Wisp::Player::InterpretActions(item);
  }
  void Render() override { ++renders; }
  u32 blocks = 0, renders = 0;
};

class SampleTickInput : public Wisp::InputHandler {
 public:
  void Dispatch(Wisp::Player&, Wisp::ActionRecord& record) override {
    keys += (keys.empty() ? "" : ", ") + std::string(1, static_cast<char>(record.key));
  }
  std::string keys;
};

// The functions the ticked movie defined point into the bytes its root (the display list's,
// which the player keeps no level record of) plays from; a reset takes the list down and the
// root unloads, after which they run on from copies of their bodies.
void ResetSampleTickPlayer(Wisp::Player& player, Wisp::MovieClip& root, const std::vector<u8>& bytes,
                           SampleMovieSummary& out) {
  std::vector<std::pair<Wisp::ScriptFunction*, size_t>> functions;  // with the body's offset
  for (const char* name : {"ready", "twiceLarger"}) {
    Wisp::Value value;
    if (player.GetVariableByName(&root, name, value, nullptr, 0) && value.AsObject())
      if (Wisp::ScriptFunction* function = value.AsObject()->AsScriptFunction(); function && function->Body()) {
        function->AddRef();
        const bool inPlace = function->Body() >= bytes.data() && function->Body() < bytes.data() + bytes.size() &&
                             function->BodyLength() <= static_cast<size_t>(bytes.data() + bytes.size() - function->Body());
        out.resetInPlace += inPlace;
        functions.push_back({function, inPlace ? static_cast<size_t>(function->Body() - bytes.data()) : bytes.size()});
      }
    value.Release(player.GetContext());
  }
  out.resetFunctions = static_cast<u32>(functions.size());
  Wisp::DisplayList* list = player.AttachedDisplayList();
  player.UnloadAll();
  out.resetRootDown = !root.Data() && !root.Object() && list && !list->Root()->firstChild;
  for (auto [function, offset] : functions) {
    out.resetCopies += function->IsPrivateCopy() && offset < bytes.size() &&
                       std::memcmp(function->Body(), bytes.data() + offset, function->BodyLength()) == 0;
    function->Release();
  }
}

// Plays the sample movie through the player's tick: the start, two host key records and two
// stage-size changes posted, then timed ticks with the host clock moved on by a fixed step.
void TickSampleMenuMovie(const std::vector<u8>& bytes, SampleMovieSummary& out) {
  Wisp::Context context;
  SampleTickInput input;  // outlives the player, which offers it records until its end
  SampleTickPlayer player(&context);
  if (player.Aborted()) return;
  player.SetInputManager(&input);
  Wisp::DisplayList list(&context, &player, &player);
  player.AttachDisplayList(&list);
  // The player lets go of the list before the list goes.
  struct Detach {
    Wisp::Player& player;
    ~Detach() { player.AttachDisplayList(nullptr); }
  } detach{player};
  Wisp::MovieClip root;
  if (!root.LoadFromMemory(bytes.data(), static_cast<u32>(bytes.size()), 0)) return;
  root.AttachRoot(&list, 0);
  player.QueueStart(&root);
  constexpr u32 kStepMs = 33;
  out.step = kStepMs;
  player.Advance(true, false, 0);
  out.framesAtStart = player.FramesAdvanced();
  out.interval = player.FrameInterval();
  player.QueueAction(new Wisp::ActionRecord(64, 'A', nullptr, 0), false);
  player.QueueAction(new Wisp::ActionRecord(64, 'B', nullptr, 0), false);
  player.PostStageResize(0);
  player.PostStageResize(0);
  out.resizeRecords = player.PendingCount() - 2;
  for (out.ticks = 1; out.ticks < 12; ++out.ticks) {
    player.AddHostTime(u64(kStepMs) * 1000);
    out.status = player.Advance(true, false, 0);
  }
  out.tickFrames = player.FramesAdvanced();
  out.keys = input.keys;
  out.tickBlocks = player.blocks;
  out.renders = player.renders;
  out.collections = player.CollectionsRun();
  out.threshold = player.CollectionThreshold();
  out.state = player.PlayerState();
  if (char* value = player.GetVariableText(&root, "menuState")) {
    out.tickVariable = value;
    Wisp::MemFree(value);
  }
  if (char* value = player.GetVariableText(&root, "menuReady")) {
    out.tickReady = value;
    Wisp::MemFree(value);
  }
  if (Wisp::IntervalTimers* timers = player.Timers()) {
    out.nextTimer = timers->NextIdentifier();
    out.timersLeft = timers->Count();
  }
  if (char* value = player.GetVariableText(&root, "System.security.sandboxType")) {
    out.sandbox = value;
    Wisp::MemFree(value);
  }
  if (Wisp::SecurityManager* security = player.Security()) out.domains = security->DomainCount();
  for (auto [name, text] : {std::pair{"uiVersion", &out.uiVersion}, std::pair{"uiPi", &out.uiPi},
                            std::pair{"System.capabilities.version", &out.capsVersion}})
    if (char* value = player.GetVariableText(&root, name)) {
      *text = value;
      Wisp::MemFree(value);
    }
  const char* escapeArguments[] = {"a b", "escaped"};
  Wisp::Player::FsCommand2 escape;
  escape.name = "ESCAPE";
  escape.arguments = escapeArguments;
  escape.count = 2;
  escape.clip = &root;
  if (player.RunFsCommand2(&escape) == 1)
    if (char* value = player.GetVariableText(&root, "escaped")) {
      out.escaped = value;
      Wisp::MemFree(value);
    }
  out.tickFrame = root.CurrentFrame();
  out.tickPlaying = (root.PlayFlags() & Wisp::MovieClip::kPlaying) != 0;
  out.ticked = !player.Aborted();
  ResetSampleTickPlayer(player, root, bytes, out);
}

std::string ChildDepths(const Wisp::DisplayObject* parent) {
  std::string out;
  for (const Wisp::DisplayObject* c = parent ? parent->firstChild : nullptr; c; c = c->next)
    out += (out.empty() ? "" : ", ") + std::to_string(c->depth);
  return out.empty() ? "none" : out;
}

// Plays the sample movie as level 0 of a display list: frame 0, frame 1, and the loop back.
void PlaySampleMenuMovie(const std::vector<u8>& bytes, SampleMovieSummary& out) {
  SampleMoviePlayer player;
  Wisp::DisplayList list(nullptr, nullptr, &player);
  Wisp::MovieClip root;
  if (!root.LoadFromMemory(bytes.data(), static_cast<u32>(bytes.size()), 0)) return;
  root.AttachRoot(&list, 0);
  if (root.GotoFrame(0, false) != 0) return;
  list.DoActions();
  out.depths[0] = ChildDepths(root.Object());
  for (const Wisp::DisplayObject* c = root.Object()->firstChild; c; c = c->next)
    if (c->textField && out.fieldVariable.empty()) {
      out.fieldVariable = c->textField->Variable();
      out.fieldText = c->textField->Text();
    }
  root.AdvanceFrame(1, false);
  list.DoActions();
  out.depths[1] = ChildDepths(root.Object());
  root.AdvanceFrame(1, false);
  list.DoActions();
  out.depths[2] = ChildDepths(root.Object());
  out.instances = list.InstanceCounter();
  out.blocksRun = player.blocks;
  out.blockBytes = player.bytes;
  out.background = list.BackgroundColor();
  list.SetStageTransform(root.FrameRect(), Wisp::Rect{0, 640, 0, 480}, 0, 0);
  out.stage = list.StageMatrix();
  out.played = true;
}

// A native function for the served movie's call: counts its arguments, answers 42.
void SampleNativeFunction(Wisp::ScriptCore* core, Wisp::ScriptObject*, Wisp::ScriptObject*, Wisp::Value*, u32 count,
                          Wisp::Value& result) {
  g_SampleMovie.callArguments = count;
  result.SetNumber(core->GetContext(), 42);
}

// The sample movie's notice field (depth 10), an HTML edit text: its initial text was read
// as HTML when it was placed and written into its variable as the HTML it exports.
void ReadSampleNoticeField(Wisp::Player& player, Wisp::MovieClip& root, SampleMovieSummary& out) {
  Wisp::DisplayObject* notice = Wisp::DisplayList::FindChild(root.Object(), 10);
  if (!notice || !notice->textField) return;
  const Wisp::TextField& field = *notice->textField;
  out.noticeText = field.GetPlainText(0, -1, "|");
  out.noticeHtml = field.GetText();
  out.noticeFormats = field.CharFormatCount();
  if (char* value = player.GetVariableText(&root, field.Variable().c_str())) {
    out.noticeVariable = value;
    Wisp::MemFree(value);
  }
  out.noticeRead = true;
}

// The sample movie's notice field (depth 10) shown with a picture: HTML with an img tag of
// the exported button face goes into its bound variable, and the field's refresh reads it;
// the tag made a clip of the symbol under the field's node, placed at its placeholder cell.
void ShowSampleNoticePicture(Wisp::Player& player, Wisp::DisplayList& list, Wisp::MovieClip& root,
                             SampleMovieSummary& out) {
  Wisp::DisplayObject* node = Wisp::DisplayList::FindChild(root.Object(), 10);
  if (!node || !node->textField) return;
  Wisp::TextField& field = *node->textField;
  const char* html = "<p>Main <img src=\"uiFace\" id=\"uiFaceImage\" width=\"30\" height=\"10\" hspace=\"2\">menu</p>";
  if (!player.SetVariableText(&root, field.Variable().c_str(), html, 0)) return;
  list.RefreshTextFields(list.Root());
  field.UpdateTransform();
  out.pictureImages = 0;
  for (const Wisp::TextImage* image = field.Images(); image; image = image->next) ++out.pictureImages;
  const Wisp::TextImage* image = field.Images();
  if (!image || !image->clip) return;
  out.pictureClip = image->id ? image->id : "";
  out.pictureDepth = image->clip->depth;
  out.pictureX = image->clip->transform.matrix.tx / 20;
  out.pictureY = image->clip->transform.matrix.ty / 20;
  out.pictureAfter = field.GetCharX(0, image->anchor + 1) / 20;
}

// The sample movie's notice field (depth 10) set right to left and given Arabic HTML: its
// line is drawn shaped (lam-alef joined, the behs in their contextual forms) with the Latin
// word reversed, from the right edge, and the stored text reads back as typed.
void ShowSampleNoticeRightToLeft(Wisp::Player& player, Wisp::DisplayList& list, Wisp::MovieClip& root,
                                 SampleMovieSummary& out) {
  Wisp::DisplayObject* node = Wisp::DisplayList::FindChild(root.Object(), 10);
  if (!node || !node->textField) return;
  Wisp::TextField& field = *node->textField;
  field.SetDirection(1);
  const char* typed = "\u0644\u0627 \u0628\u0628\u0628 ok";
  const std::string html = std::string("<p>") + typed + "</p>";
  if (!player.SetVariableText(&root, field.Variable().c_str(), html.c_str(), 0)) return;
  list.RefreshTextFields(list.Root());
  field.UpdateTransform();
  const std::vector<Wisp::TextCell>* drawn = field.DrawnCells(0);
  if (!drawn) return;
  for (const Wisp::TextCell& cell : *drawn) {
    if (cell.code == 10) continue;
    char code[16];
    std::snprintf(code, sizeof code, "%sU+%04X", out.rtlDrawn.empty() ? "" : " ", cell.code);
    out.rtlDrawn += code;
  }
  out.rtlLogical = field.GetPlainText(0, -1, "") == typed;
}

// The sample movie served by the player itself as level 0: its button found by target
// path, the variable the frame action sets read back by name and by key, the text field
// bound to its variable following an assignment, and a native function called.
void ServeSampleMenuMovie(const std::vector<u8>& bytes, SampleMovieSummary& out) {
  Wisp::Context context;
  Wisp::ListPlayer served(&context);
  Wisp::Player& player = served.player;
  Wisp::DisplayList& list = served.list;
  if (player.Aborted()) return;
  Wisp::MovieClip root;
  if (!root.LoadFromMemory(bytes.data(), static_cast<u32>(bytes.size()), 0)) return;
  root.AttachRoot(&list, 0);
  if (root.GotoFrame(0, false) != 0) return;
  player.DoActions(true, 0);
  Wisp::ScriptObject* level0 = player.ClipObjectOf(&root);
  Wisp::DisplayObject* button = Wisp::DisplayList::FindChild(root.Object(), 3);
  Wisp::DisplayObject* field = Wisp::DisplayList::FindChild(root.Object(), 2);
  if (!level0 || !button || !button->name || !field || !field->textField) return;
  ReadSampleNoticeField(player, root, out);
  auto text = [&](const Wisp::Value& value) {
    char* s = player.ValueToString(value);
    std::string t = s ? s : "";
    Wisp::MemFree(s);
    return t;
  };
  const std::string name = button->name->GetText();
  if (Wisp::ScriptObject* found = player.ResolvePath(level0, ("_level0." + name).c_str(), 0)) {
    Wisp::StringBuffer path(&context, 5);
    if (player.AppendTargetPath(button, path)) out.buttonPath = path.CStr();
    Wisp::ScriptObject* again = player.ResolvePath(level0, ("/" + name).c_str(), 0);
    out.slashMatch = again == found ? "the same clip" : "another clip";
    if (again) again->Release();
    Wisp::Value x, y;
    if (player.GetMemberByName(found, "_x", x, 0)) out.buttonX = static_cast<s32>(player.ToNumber(x));
    if (player.GetMemberByName(found, "_y", y, 0)) out.buttonY = static_cast<s32>(player.ToNumber(y));
    x.Release(&context);
    y.Release(&context);
    found->Release();
  }
  // The frame action's assignment, made as the interpreter makes it.
  player.SetVariableText(&root, "menuState", "shown", 0);
  if (char* value = player.GetVariableText(nullptr, "menuState")) {
    out.variable = value;
    Wisp::MemFree(value);
  }
  if (char* value = player.GetVariableText(nullptr, "_level0:menuState")) {
    out.keyedVariable = value;
    Wisp::MemFree(value);
  }
  Wisp::Value parent;
  if (player.GetMemberByName(level0, "_parent", parent, 0)) out.parentOfRoot = text(parent);
  parent.Release(&context);
  // A host's creation hook on the stage hears of the fields that exist at once.
  {
    Wisp::TextChangeHooks hooks(player);
    static s32 calls;
    calls = 0;
    if (Wisp::ScriptObject* hook = player.CreateObject()) {
      hook->SetNativeHandler(
          [](Wisp::ScriptCore*, Wisp::ScriptObject*, Wisp::ScriptObject*, Wisp::Value*, u32, Wisp::Value&) { ++calls; });
      if (hooks.Add(Wisp::TextChangeHooks::kCreated, root.Object(), hook, 0)) out.hookCalls = calls;
      hook->Release();
    }
  }
  // The text field bound under its variable's key follows an assignment.
  Wisp::StringBuffer key(&context, 5);
  // The field entered the variable watch itself when it was placed.
  out.fieldWatched = field->textField->Watched();
  if (player.AbsoluteVariableName(&root, field->textField->Variable().c_str(), key) && out.fieldWatched) {
    out.boundKey = key.CStr();
    player.SetVariableText(&root, field->textField->Variable().c_str(), "Play", 0);
    player.UpdateAllBoundTextFields();
    out.boundText = field->textField->Text();
    out.fieldCells = field->textField->Length();
    out.fieldLines = field->textField->LineCount();
    out.fieldCharFormats = field->textField->CharFormatCount();
    out.fieldParaFormats = field->textField->ParaFormatCount();
    // The stamp the field remembers keeps the text it shows while the variable is not
    // assigned again, whatever the field now holds.
    field->textField->RememberVariableStamp(&player);
    out.fieldStamp = field->textField->RememberedVariableStamp();
    field->textField->SetText("typed");
    field->textField->SyncFromVariable(&player);
    out.syncedText = field->textField->Text();
    field->textField->SetText(out.boundText.c_str());
    // A member written straight on level 0's object, then deleted, reaches the field too.
    const char* variable = field->textField->Variable().c_str();
    if (level0->SetStringMember(variable, "Options")) {
      player.UpdateAllBoundTextFields();
      out.memberText = field->textField->Text();
      Wisp::InternedName* member = player.InternName(variable);
      if (member && level0->DeleteMember(member)) {
        player.UpdateAllBoundTextFields();
        out.deletedText = field->textField->Text();
        out.membersNoted = true;
      }
      Wisp::InternedName::Release(member);
    }
  }
  // A number wrapped by the global constructor is an instance of Number, not of String.
  Wisp::Value five;
  five.SetNumber(&context, 5);
  if (Wisp::ScriptObject* wrapped = player.ToObject(five)) {
    Wisp::Value object, number, string;
    object.InitObject(&context, wrapped);
    wrapped->Release();
    player.GetVariableByName(&root, "Number", number, nullptr, 0);
    player.GetVariableByName(&root, "String", string, nullptr, 0);
    out.wrappedNumber = player.InstanceOf(object, number) ? 1 : 0;
    out.wrappedString = player.InstanceOf(object, string) ? 1 : 0;
    for (Wisp::Value* v : {&object, &number, &string}) v->Release(&context);
  }
  // A native function on the level's object, called by name with two arguments.
  player.AddNativeFunction(level0, "sampleCall", &SampleNativeFunction, nullptr);
  player.PushNumber(2);
  player.PushNumber(1);
  if (player.CallMethodByName(level0, &root, "sampleCall", 2, false, nullptr, 0, false))
    out.callResult = player.PopNumber();
  ShowSampleNoticePicture(player, list, root, out);
  ShowSampleNoticeRightToLeft(player, list, root, out);
  out.served = true;
}

// The class library's String and Array natives on the UI movie's player, called as a movie
// calls them: a text split at commas into an Array, sorted case-insensitively and joined.
void ReportUiScriptClasses(Wisp::Player& player) {
  Wisp::Context* heap = player.GetContext();
  // object.name(arguments); the answer into out.
  auto call = [&](const Wisp::Value& self, const char* name, std::vector<Wisp::Value> arguments, Wisp::Value& out) {
    Wisp::ScriptObject* object = player.ToObject(self);
    Wisp::Value method;
    if (object && player.GetMemberByName(object, name, method, 0))
      player.CallValue(object, method, arguments.data(), static_cast<u32>(arguments.size()), out);
    method.Release(heap);
    for (Wisp::Value& v : arguments) v.Release(heap);
    if (object) object->Release();
  };
  auto text = [&](const char* t) {
    Wisp::Value v;
    v.SetString(heap, t);
    return v;
  };
  Wisp::Value fruit = text("pear,Fig,apple,10,9");
  Wisp::Value parts, sorted, joined;
  call(fruit, "split", {text(",")}, parts);
  Wisp::ScriptObject* array = parts.AsObject();
  const s32 count = array && array->IsArray() ? array->GetLength() : -1;
  Wisp::Value flags;
  flags.SetNumber(heap, 1);  // CASEINSENSITIVE
  call(parts, "sort", {flags}, sorted);
  call(sorted, "join", {text("+")}, joined);
  ReportLine("UI movie's player runs the String and Array natives: \"pear,Fig,apple,10,9\".split(\",\") gives an "
             "Array of %d element(s), sort(Array.CASEINSENSITIVE) then join(\"+\") gives \"%s\"",
             static_cast<int>(count), joined.GetStringText());
  for (Wisp::Value* v : {&fruit, &parts, &sorted, &joined}) v->Release(heap);
}

// The host bridge classes, Date and XML as the UI movie's script used them: the day its Dates
// read (UTC arithmetic, and the local forms and the current time over the porting layer's
// time service, which answers nothing), its ExtendedEvents listener hearing a host event, the
// tween its WispTween started in the movie's tween manager (cleared here, so that the tweens
// reported next start alone), and the status and root's child count of the menu document its
// XML object parsed.
void ReportUiHostClasses(Wisp::LoadedMovie& movie, Wisp::CorePlayer& player) {
  double febDay = 0, localDay = 0, now = -1;
  Wisp::Core::GetVariableNumber(movie.Core(), u"uiFebDay", febDay, nullptr);
  Wisp::Core::GetVariableNumber(movie.Core(), u"uiLocalDay", localDay, nullptr);
  Wisp::Core::GetVariableNumber(movie.Core(), u"uiNow", now, nullptr);
  double xmlItems = -1, xmlStatus = 1;
  const s32 xmlCode = Wisp::Core::GetVariableNumber(movie.Core(), u"uiXmlItems", xmlItems, nullptr) |
                      Wisp::Core::GetVariableNumber(movie.Core(), u"uiXmlStatus", xmlStatus, nullptr);
  Wisp::ExtendedEvents* events = player.Events(false);
  const u32 eventCount = events ? events->EventCount() : 0;
  const u32 listenerCount = events ? events->ListenerCount() : 0;
  const char* const menu[] = {"onMenu", "open"};
  // The tweens the movie's TweenEx keeps in the manager are not the WispTween's.
  const u32 held = movie.Tweens().RunningCount() + movie.Tweens().PendingCount();
  const s32 queued = player.CallRegisteredCallbacks(2, menu);
  // The queued call runs as a frame update runs it.
  player.SetInUpdate(true);
  player.ProcessActionQueue(false);
  player.SetInUpdate(false);
  char* heard = player.GetVariableText(&player.Level0(), "uiEvent");
  const u32 tweens = movie.Tweens().RunningCount() + movie.Tweens().PendingCount() - held;
  movie.Tweens().Clear();
  ReportLine("UI movie's script uses Date and the host bridge classes: new Date(Date.UTC(2000, 0, 31)) after "
             "setUTCMonth(1) reads day %g; on the time service stub new Date() reads %g and new Date(2000, 0, 31) "
             "after setMonth(1) reads day %g; ExtendedEvents holds %u event(s) with %u listener(s), the host's "
             "\"onMenu\" call queued %d and onEvent received \"%s\"; WispTween started %u tween(s) in the movie's "
             "tween manager; new XML of its menu document parsed with status %g, the root's childNodes hold %g "
             "node(s) (answered %d)",
             febDay, now, localDay, eventCount, listenerCount, static_cast<int>(queued), heard ? heard : "",
             tweens, xmlStatus, xmlItems, static_cast<int>(xmlCode));
  Wisp::MemFree(heard);
}

// The TextField and TextFormat classes as the UI movie's script used them: a field it made by
// createTextField, its text set and a new TextFormat in the title's font applied to it; the
// field's textWidth measured in the font's glyphs (a made field draws embedded fonts), its
// format read back, and the format's text extent (a font the movie does not export is
// measured by the host, which answers nothing here).
void ReportUiTextClasses(Wisp::LoadedMovie& movie, Wisp::CorePlayer& player) {
  double width = -1, size = -1, extent = -1;
  const s32 code = Wisp::Core::GetVariableNumber(movie.Core(), u"uiLabelWidth", width, nullptr);
  Wisp::Core::GetVariableNumber(movie.Core(), u"uiLabelSize", size, nullptr);
  Wisp::Core::GetVariableNumber(movie.Core(), u"uiLabelExtent", extent, nullptr);
  char* bold = player.GetVariableText(&player.Level0(), "uiLabelBold");
  char* text = player.GetVariableText(&player.Level0(), "uiLabel.text");
  ReportLine("UI movie's script uses the TextField and TextFormat classes: createTextField made \"uiLabel\" "
             "showing \"%s\"; after setTextFormat(new TextFormat(\"Sans\", 18, 0xFFFFFF, true)) its textWidth "
             "reads %g (answered %d), getTextFormat() size %g, getTextFormat(0, 2) bold %s; the format's "
             "getTextExtent(\"Menu\") textFieldWidth %g",
             text ? text : "", width, static_cast<int>(code), size, bold ? bold : "", extent);
  Wisp::MemFree(bold);
  Wisp::MemFree(text);
}

// One frame of the UI player's porting layer over the renderer's UI host, for the player
// handle: a movie host bound to it draws the same textured quad twice with a bitmap bound;
// the two quads are batched and reach the device as one draw when the frame ends.
void ReportUiPortingFrame(Wisp::PlayerHandle* player) {
  Wisp::PlayerHost playerHost;
  playerHost.Bind(player);
  Wisp::MovieHost movieHost(&playerHost);
  bool inResource = false, created = false, heapTaken = false;
  Wisp::VertexSet* quad = Wisp::HostApi::CreateVertexSet(&movieHost, 6, false, inResource, created, heapTaken);
  const f32 corners[12] = {0, 0, 256, 0, 0, 256, 256, 0, 256, 256, 0, 256};
  if (!quad || !Wisp::HostApi::UploadVertices(&movieHost, quad, corners, 6)) {
    ReportLine("porting layer: no vertex set could be made for the player handle");
    Wisp::HostApi::DestroyVertexSet(&movieHost, quad);
    return;
  }
  const u64 heapBytes = playerHost.heapVertexBytesInUse;
  const Wisp::Bitmap bitmap = {nullptr};
  const u64 drawsBefore = GRD_GetDrawCallCount();
  const s32 begun = Wisp::HostApi::BeginFrame(&movieHost);
  Wisp::HostApi::SetBitmapTexture(&movieHost, &bitmap, 1, false, true);
  s32 batched = 0;
  for (u32 i = 0; i < 2; ++i) batched = Wisp::HostApi::DrawVertices(&movieHost, quad, 6, false, 0, false);
  const u64 drawsBeforeEnd = GRD_GetDrawCallCount();
  Wisp::HostApi::EndFrame(&movieHost);
  const u64 drawsAtEnd = GRD_GetDrawCallCount() - drawsBeforeEnd;
  bool resourcePressure = true, heapPressure = true;
  Wisp::HostApi::GetMemoryPressure(&movieHost, resourcePressure, heapPressure);
  Wisp::HostApi::DestroyVertexSet(&movieHost, quad);
  ReportLine("porting layer over the renderer's host: a movie frame (BeginFrame answered %d) drew one textured "
             "quad twice with a bitmap bound, batched to %d vertices and drawn as %llu device draw(s) at the "
             "frame's end (%llu before it); the quad's set took %llu heap vertex bytes (kind %u), memory pressure "
             "%s, released to %llu",
             static_cast<int>(begun), static_cast<int>(batched), static_cast<unsigned long long>(drawsAtEnd),
             static_cast<unsigned long long>(drawsBeforeEnd - drawsBefore), static_cast<unsigned long long>(heapBytes),
             static_cast<unsigned>(Wisp::kVertexTextured), resourcePressure || heapPressure ? "reported" : "none",
             static_cast<unsigned long long>(playerHost.heapVertexBytesInUse));
}

// The UI movie the UI integration loaded into the UI service's player at registration and the
// engine frame ticked and drew since: its header, the frames its ticks advanced, the display
// objects its tree holds and the actions its interpreter ran since the load.
u32 CountDisplayObjects(const Wisp::DisplayObject* parent) {
  u32 count = 0;
  for (const Wisp::DisplayObject* c = parent ? parent->firstChild : nullptr; c; c = c->next)
    count += 1 + CountDisplayObjects(c);
  return count;
}

// An engine tween on level 0's x, 40 pixels over 1 s after a 0.25 s delay, run by the movie's
// own timed ticks; level 0 is put back where it was afterwards.
void ReportUiTween(Wisp::PlayerHandle* handle, Wisp::LoadedMovie& movie, Wisp::CorePlayer& player) {
  Wisp::MovieClip* root = &player.Level0();
  // Tweens reach level 0 through its host wrapper, which each tween holds while it runs.
  Wisp::ElementHandle level0(handle, u"_level0");
  const double x0 = player.GetClipPropertyAsNumber(root, Wisp::Player::kPropX);
  const Wisp::Tween tween = Wisp::TweenManager::FromTweenEx(level0.Wrapper(), {1.0f, 0.25f, 0, 0}, {x0, x0 + 40, 0, 0, 1, nullptr},
                                                            nullptr);
  const u32 id = movie.Tweens().Add(tween);
  movie.TimedTick(125000, false, 1);
  const bool waiting = movie.Tweens().PendingCount() == 1;
  movie.TimedTick(625000, false, 1);
  const double middle = player.GetClipPropertyAsNumber(root, Wisp::Player::kPropX) - x0;
  movie.TimedTick(1000000, false, 1);
  const double end = player.GetClipPropertyAsNumber(root, Wisp::Player::kPropX) - x0;
  ReportLine("UI tween %s on level 0's x: %s after 0.125 s, +%.1f at 0.75 s, +%.1f and %s at 1.75 s", id ? "added" : "refused",
             waiting ? "waiting" : "not waiting", middle, end,
             movie.Tweens().RunningCount() == 0 && movie.Tweens().PendingCount() == 0 ? "finished" : "still running");
  player.SetClipProperty(root, Wisp::Player::kPropX, x0, 0.0);
  // A colour tween on level 0's alpha multiplier (property kind 8, start known), 1 to 0.5
  // over 0.5 s, written into the clip's own colour transform.
  Wisp::DisplayObject* object = root->Object();
  if (!object) return;
  const s16 before = object->transform.color.channels[Wisp::ColorTransform::kAlpha].multiplier;
  const Wisp::Tween fade = Wisp::TweenManager::FromTweenEx(level0.Wrapper(), {0.5f, 0.0f, 0, 0}, {1.0, 0.5, 0, 0, 1 | (8 << 2), nullptr},
                                                           nullptr);
  const u32 fadeId = movie.Tweens().Add(fade);
  movie.TimedTick(250000, false, 1);
  const s16 halfway = object->transform.color.channels[Wisp::ColorTransform::kAlpha].multiplier;
  movie.TimedTick(500000, false, 1);
  const s16 after = object->transform.color.channels[Wisp::ColorTransform::kAlpha].multiplier;
  ReportLine("UI colour tween %s on level 0's alpha multiplier: %d before, %d at 0.25 s, %d at the end",
             fadeId ? "added" : "refused", before, halfway, after);
  object->SetColorChannel(Wisp::ColorTransform::kAlpha, false, before);
  // The core player answers the scripts' date commands from the host's local clock.
  Wisp::Player::FsCommand2 year;
  year.name = "getdateyear";
  const double answered = player.RunFsCommand2(&year);
  Keel::LocalTime local{};
  const bool clock = Keel::GetLocalTime(&local);
  ReportLine("UI movie's FSCommand2 \"getdateyear\" answered %s",
             clock && answered == static_cast<double>(local.year) ? "the host's local year" : "something else");
}

// The engine's grip on the UI movie's contents: an element handle on the title field by its
// target path (its wrapper found by the path's CRC), one on level 0 that sets a variable (queued,
// run by the zero-time tick that follows), and a value handle over a copy of level 0's uiPi.
void ReportUiElements(Wisp::PlayerHandle* handle, Wisp::LoadedMovie& movie, Wisp::CorePlayer& player) {
  Wisp::ResultCode r;
  Wisp::ElementHandle title(handle, u"_level0.instance1");
  double x = 0, y = 0, width = 0, height = 0;
  const Wisp::ResultCode positioned = title.GetPosition(r, x, y);
  title.GetSize(r, width, height);
  Wisp::ElementHandle root(handle, u"_level0");
  const Wisp::ResultCode set = root.SetVariableNumber(r, u"uiElementSet", 7, 0);
  double readBack = 0;
  const s32 readCode = Wisp::Core::GetVariableNumber(movie.Core(), u"uiElementSet", readBack, nullptr);
  double pi = 0;
  Wisp::ResultCode piCode = Wisp::kResultFailed;
  u32 holders = 0;
  if (Wisp::ValueHolder* copy =
          Wisp::Core::GetMemberHolder(movie.Core(), player.ClipObjectOf(&player.Level0()), "uiPi")) {
    Wisp::ValueHandle value(*copy, handle);
    Wisp::Core::FreeHolder(copy);
    value.GetNumber(piCode, pi);
    holders = movie.HolderCount();
  }
  ReportLine("UI element handles: \"_level0.instance1\" %s (position answered %d: %.0f, %.0f; %.0f x %.0f); "
             "\"_level0\" set uiElementSet (answered %d), read back %.0f (answered %d); %u named wrapper "
             "entr%s; a value handle over uiPi reads %.5f (answered %d), %u holder(s) registered",
             title.IsValid() ? "valid" : "not valid", static_cast<int>(positioned), x, y, width, height,
             static_cast<int>(set), readBack, static_cast<int>(readCode), handle->Impl()->wrappers.EntryCount(),
             handle->Impl()->wrappers.EntryCount() == 1 ? "y" : "ies", pi, static_cast<int>(piCode), holders);
}

// The clip the UI movie's script made empty and drew a rounded box into: its place and
// commands, the bounds its getBounds gave the script, how the render walk drew it and
// whether a hit test at its centre finds it.
void ReportUiDrawnClip(Wisp::CorePlayer& player, const Wisp::DisplayList* list, Wisp::CoreHandle* core) {
  Wisp::DisplayObject* root = list ? const_cast<Wisp::DisplayList*>(list)->Root() : nullptr;
  Wisp::DisplayObject* level = root ? root->firstChild : nullptr;
  Wisp::DisplayObject* box = level ? Wisp::DisplayList::FindChild(level, 0x4000 + 1) : nullptr;
  double bounds[4] = {};
  const char16_t* names[4] = {u"uiBoxLeft", u"uiBoxRight", u"uiBoxTop", u"uiBoxBottom"};
  s32 codes = 0;
  for (u32 i = 0; i < 4; ++i) codes |= Wisp::Core::GetVariableNumber(core, names[i], bounds[i], nullptr);
  if (!box || !box->drawing) {
    ReportLine("UI movie's drawn clip missing");
    return;
  }
  const Wisp::Rect& w = box->worldBounds;
  const Wisp::Point centre{w.xmin + (w.xmax - w.xmin) / 2, w.ymin + (w.ymax - w.ymin) / 2};
  const bool hit = !w.IsEmpty() && Wisp::FindHitObject(*root, centre) == box;
  const Wisp::TraversalCounts& walk = player.Traversal().Counts();
  ReportLine("UI movie's drawn clip: \"%s\" at depth %d made by createEmptyMovieClip holds %u drawing command(s); "
             "its getBounds read by the script: xMin %g, xMax %g, yMin %g, yMax %g (answered %d); the render walk "
             "drew sprites from their drawings %u time(s) in %u frame(s) with %u fill mesh(es); a hit test at its "
             "centre finds it: %s",
             box->name ? box->name->GetText() : "", box->depth, box->drawing->Count(), bounds[0], bounds[1],
             bounds[2], bounds[3], static_cast<int>(codes), walk.drawnSprites, walk.frames, walk.drawnFills,
             hit ? "yes" : "no");
}

// The UI movie's text font through a field's text renderer: the title field's font "Sans"
// bold is looked up in the movie's font table, its tables checked against its tag, and the
// title measured in glyph mode (embedFonts) and in host mode.
void ReportUiTextRenderer(Wisp::CorePlayer& player) {
  Wisp::MovieClip& root = player.Level0();
  const Wisp::Character* font = root.FindFont("Sans", Wisp::CharFormat::kBold);
  Wisp::FontTables tables;
  const bool inside = tables.Read(font);
  std::vector<Wisp::TextCell> cells;
  for (const char* c = "Main menu"; *c; ++c) cells.push_back({static_cast<u16>(*c), 0, 0, 0});
  s32 widths[2] = {-1, -1};
  const Wisp::Character* resolved = nullptr;
  for (u32 mode = 0; mode < 2; ++mode) {
    Wisp::FieldTextRenderer renderer(player.GetContext());
    Wisp::FieldBinding field;
    field.movie = &root;
    field.embedFonts = mode == 0;
    renderer.SetField(field);
    Wisp::BitmapSurface* surface = nullptr;
    renderer.Begin(&surface);
    renderer.Format().Reset("Sans", -360, Wisp::CharFormat::kBold, 0xFF000000u);
    renderer.ApplyFormat();
    u32 offset = 0;
    if (mode == 0) resolved = renderer.ResolveCurrentFont(offset);
    renderer.MeasureRun(cells.data(), static_cast<u32>(cells.size()), 0, widths[mode]);
    renderer.HostEnd();
  }
  ReportLine("UI text renderer: the title's font \"Sans\" bold %s (%u glyph(s), tables %s its tag, %s); "
             "\"Main menu\" at 18 px measures %d twips in glyph mode and %d through the host (no line feeds)",
             font ? "found in the movie's font table" : "not found", font ? unsigned{font->glyphCount} : 0u,
             inside ? "inside" : "not inside", resolved ? "resolved" : "not resolved without layout or a host font",
             static_cast<int>(widths[0]), static_cast<int>(widths[1]));
}

// The UI movie's library classes of flash.geom, made by the movie's own player: a point's
// length, a matrix mapping it, and two rectangles' intersection, each as its toString.
void ReportUiGeom(Wisp::CorePlayer& player) {
  Wisp::Context* heap = player.GetContext();
  auto member = [&](Wisp::ScriptObject* object, const char* name, Wisp::Value& out) {
    return object && player.GetMemberByName(object, name, out, Wisp::Player::kAllowResolve) && out.AsObject();
  };
  Wisp::Value flash, geom;
  if (!member(player.GetGlobalObject(true), "flash", flash) || !member(flash.AsObject(), "geom", geom)) {
    flash.Release(heap);
    ReportLine("UI movie's flash.geom package missing");
    return;
  }
  auto make = [&](const char* className, std::initializer_list<double> numbers, Wisp::Value& out) {
    Wisp::Value constructor;
    Wisp::Value arguments[6];
    u32 n = 0;
    for (double number : numbers) arguments[n++].SetNumber(heap, number);
    if (member(geom.AsObject(), className, constructor)) player.CallValue(nullptr, constructor, arguments, n, out, true);
    for (u32 i = 0; i < n; ++i) arguments[i].Release(heap);
    constructor.Release(heap);
  };
  auto call = [&](const Wisp::Value& self, const char* name, const Wisp::Value* argument, Wisp::Value& out) {
    Wisp::Value function;
    if (member(self.AsObject(), name, function))
      player.CallValue(self.AsObject(), function, argument, argument ? 1 : 0, out);
    function.Release(heap);
  };
  auto text = [&](const Wisp::Value& value) {
    char* t = player.ValueToString(value);
    std::string out = t ? t : "";
    Wisp::MemFree(t);
    return out;
  };
  Wisp::Value point, length, matrix, mapped, mappedText, a, b, meet, meetText;
  make("Point", {3, 4}, point);
  player.GetMemberByName(point.AsObject(), "length", length, 0);
  make("Matrix", {2, 0, 0, 4, 10, 20}, matrix);
  call(matrix, "transformPoint", &point, mapped);
  call(mapped, "toString", nullptr, mappedText);
  make("Rectangle", {0, 0, 10, 10}, a);
  make("Rectangle", {5, 5, 10, 10}, b);
  call(a, "intersection", &b, meet);
  call(meet, "toString", nullptr, meetText);
  ReportLine("UI movie's flash.geom classes: Point(3, 4) has length %s; Matrix(2, 0, 0, 4, 10, 20) maps it to %s; "
             "Rectangle(0, 0, 10, 10) meets Rectangle(5, 5, 10, 10) in %s",
             text(length).c_str(), text(mappedText).c_str(), text(meetText).c_str());
  for (Wisp::Value* v : {&flash, &geom, &point, &length, &matrix, &mapped, &mappedText, &a, &b, &meet, &meetText})
    v->Release(heap);
}

// The UI movie's player with code of a second security domain: inside a holder of that
// domain (the scope guard switches it) the global object is the domain's own, made with its
// class library on first use; a global variable set there is not one of the movie's; objects
// made there keep that holder; leaving the guard makes the movie's holder current again.
// Both global objects go with the player's teardown.
void ReportUiHolders(Wisp::CorePlayer& player) {
  Wisp::Context* heap = player.GetContext();
  Wisp::SecurityManager* security = player.Security();
  Wisp::ScriptObject* own = player.GetGlobalObject(true);
  Wisp::SecurityScope* movieHolder = player.CurrentScope();
  Wisp::SecurityScope* other = security ? security->GetScope("http://menus.example/hud.uef", 1, 1) : nullptr;
  if (!own || !movieHolder || !other) {
    ReportLine("UI movie's second security domain: no holder");
    return;
  }
  Wisp::ScriptObject* second = nullptr;
  bool hasMath = false, keepsHolder = false;
  {
    Wisp::ScopeGuard guard(&player);
    guard.Enter(other);
    second = player.GetGlobalObject(true);
    Wisp::Value math, flag;
    hasMath = second && player.GetMemberByName(second, "Math", math, Wisp::Player::kAllowResolve) && math.AsObject();
    flag.SetString(heap, "hud");
    if (second) second->SetMemberByName("hudOwner", flag, false, 0, 0);
    if (Wisp::ScriptObject* made = player.CreateObject()) {
      keepsHolder = made->Holder() == other;
      made->Release();
    }
    math.Release(heap);
    flag.Release(heap);
  }
  Wisp::ScriptObject* globals[4] = {};
  const u32 globalCount = security->GlobalObjects(globals, 4);
  Wisp::Value seen;
  const bool leaked = player.GetMemberByName(player.GetGlobalObject(false), "hudOwner", seen, 0) &&
                      seen.GetType() != Wisp::Value::kUndefined;
  seen.Release(heap);
  ReportLine("UI movie's second security domain: its holder has a global object of its own (%s, Math %s), "
             "%u global object(s) over %u domain(s); its \"hudOwner\" is %s the movie's global object; an object "
             "made there %s its holder; the movie's holder current again: %s",
             second && second != own ? "another" : "the same", hasMath ? "made on its first read" : "missing",
             globalCount, security->DomainCount(), leaked ? "also in" : "absent from",
             keepsHolder ? "keeps" : "lost", player.CurrentScope() == movieHolder ? "yes" : "no");
}

// The sandbox the UI movie's level 0 was given at its load (a local file without network
// use): its object runs inside the holder of its URL for that sandbox. Remote code (a
// holder of another origin) asking to load a local file into an object of the movie is
// refused when the next tick serves it: the host is asked for nothing.
void ReportUiSandbox(Wisp::LoadedMovie& movie, Wisp::CorePlayer& player) {
  Wisp::MovieClip* level0 = player.FindLevel(0);
  Wisp::ScriptObject* object = level0 ? level0->GetScriptObject() : nullptr;
  const Wisp::SecurityScope* holder = object ? object->Holder() : nullptr;
  Wisp::SecurityManager* security = player.Security();
  Wisp::SecurityScope* remote = security ? security->GetScope("http://menus.example/hud.uef", 3, 1) : nullptr;
  if (!holder || !remote || !level0->GetUrl()) {
    ReportLine("UI movie's sandbox: no holder");
    return;
  }
  remote->AddRef();
  Wisp::HeldScope held(remote);
  Wisp::UrlRequestRecord data;
  data.url = "menu_strings.txt";
  data.flags = Wisp::UrlRequestRecord::kDataLoad;
  data.targetObject = player.CreateObject();
  data.scope = remote;
  const u32 askedBefore = player.TransfersAsked();
  const bool queued = data.targetObject && player.QueueUrlRequest(data);
  if (data.targetObject) data.targetObject->Release();
  movie.TimedTick(0, false, 1);
  const u32 asked = player.TransfersAsked() - askedBefore;
  const char* sandbox = Wisp::SecuritySandboxType(holder);
  ReportLine("UI movie's sandbox chosen at its load: type %u; level 0's object runs inside the holder of its URL "
             "(\"%s\", %s%s); remote code's load of \"menu_strings.txt\" into an object of the movie %s: the host "
             "was asked for %u load(s)",
             level0->SandboxType(), level0->GetUrl()->Text(), sandbox ? sandbox : "no sandbox",
             holder->Domain() == (player.CurrentScope() ? player.CurrentScope()->Domain() : nullptr)
                 ? ", the movie's own domain"
                 : ", a domain of its own",
             !queued ? "was not queued" : asked ? "was carried out" : "was refused", asked);
}

// The UI movie's player reading markup as a movie's script would: TextField.StyleSheet's
// parseCSS over a small style sheet (its parseCSSInternal native reading the rules), a
// style read back through getStyle and parseColor, and the markup tokenizer (native 300,0)
// over a small menu document with white space between its markup dropped.
void ReportUiMarkup(Wisp::CorePlayer& player) {
  Wisp::Context* heap = player.GetContext();
  auto member = [&](Wisp::ScriptObject* object, const char* name, Wisp::Value& out) {
    return object && player.GetMemberByName(object, name, out, Wisp::Player::kAllowResolve) && out.AsObject();
  };
  auto text = [&](const Wisp::Value& value) {
    char* t = player.ValueToString(value);
    std::string out = t ? t : "";
    Wisp::MemFree(t);
    return out;
  };
  auto call = [&](const Wisp::Value& self, const char* name, const char* argument, Wisp::Value& out) {
    Wisp::Value function, value;
    if (argument) value.SetString(heap, argument);
    if (member(self.AsObject(), name, function))
      player.CallValue(self.AsObject(), function, &value, argument ? 1 : 0, out);
    function.Release(heap);
    value.Release(heap);
  };
  Wisp::Value textField, constructor, sheet, parsed, names, joined, style, size, colour;
  if (member(player.GetGlobalObject(true), "TextField", textField) &&
      member(textField.AsObject(), "StyleSheet", constructor))
    player.CallValue(nullptr, constructor, nullptr, 0, sheet, true);
  call(sheet, "parseCSS", "/* menu */ h1, p { font-size: 12px; color: #FF0000; }", parsed);
  call(sheet, "getStyleNames", nullptr, names);
  call(names, "join", "+", joined);
  call(sheet, "getStyle", "p", style);
  if (style.AsObject()) player.GetMemberByName(style.AsObject(), "fontSize", size, 0);
  call(sheet, "parseColor", "#00ff7F", colour);
  Wisp::Value tokenize, answer;
  Wisp::Value arguments[3];
  Wisp::ScriptObject* tokens = player.CreateObject();
  static const char kMenu[] =
      "<menu state=\"shown\">\n  <title>Main &amp; options</title>\n  <img src='play.png' width='24' alt='Play'/>\n</menu>";
  arguments[0].SetString(heap, kMenu);
  if (tokens) arguments[1].InitObject(heap, tokens);
  arguments[2].SetBoolean(heap, true);
  if (tokens && player.MakeNativeFunction(300, 0, false, tokenize))
    player.CallValue(nullptr, tokenize, arguments, 3, answer);
  std::string kinds;
  Wisp::Value title;
  for (u32 i = 0; tokens && i < tokens->MemberCount(); ++i) {
    Wisp::Value type;
    Wisp::ScriptObject* token = tokens->MemberAt(i)->value.AsObject();
    if (token && player.GetMemberByName(token, "type", type, 0)) kinds += (kinds.empty() ? "" : ",") + text(type);
    if (i == 2 && token) player.GetMemberByName(token, "value", title, 0);
    type.Release(heap);
  }
  // The img tag as a text field's HTML import keeps it: an image record and the tag rebuilt.
  std::string rebuilt = "none";
  const char* imageKind = "no image";
  {
    Wisp::XmlTokenizer tokenizer(heap);
    tokenizer.Init(kMenu, false, false, true);
    Wisp::XmlToken token(heap);
    while (tokenizer.Next(&player, token) == Wisp::kXmlOk) {
      if (token.Kind() != Wisp::kXmlElement || !Wisp::StrEqualNoCase(token.Text(), "img")) continue;
      Wisp::StringBuffer tag(heap, 5);
      if (Wisp::TextImage* image = Wisp::TextImage::FromTag(heap, token, 0, nullptr, nullptr, &tag)) {
        rebuilt = tag.CStr();
        imageKind = image->IsFile() ? (image->IsInline() ? "an inline file image" : "a floating file image")
                                    : (image->IsInline() ? "an inline symbol" : "a floating symbol");
        Wisp::TextImage::Destroy(image);
      }
    }
  }
  ReportLine("UI movie's markup: TextField.StyleSheet parseCSS answered %s, styles %s with p's fontSize %s, "
             "parseColor(\"#00ff7F\") %s; native 300,0 answered %s with %u token(s) of kinds %s, the title's text "
             "\"%s\"; its img tag kept as %s, %s",
             text(parsed).c_str(), text(joined).c_str(), text(size).c_str(), text(colour).c_str(), text(answer).c_str(),
             tokens ? tokens->MemberCount() : 0, kinds.c_str(), text(title).c_str(), imageKind, rebuilt.c_str());
  for (Wisp::Value* v : {&textField, &constructor, &sheet, &parsed, &names, &joined, &style, &size, &colour, &tokenize,
                         &answer, &title, &arguments[0], &arguments[1], &arguments[2]})
    v->Release(heap);
  if (tokens) tokens->Release();
}

// Requests a movie makes of URLs, queued here as the movie's own would be: a print request
// and a data load into an object, served by the movie's next timed tick. The load reaches
// the handle's load manager, whose data-source resource fails (the engine's platform object
// creates no sources), so the load never starts.
void ReportUiUrlRequests(Wisp::LoadedMovie& movie, Wisp::CorePlayer& player) {
  Wisp::UrlRequestRecord print;
  print.url = "Print:";
  print.target = "_blank";
  Wisp::UrlRequestRecord data;
  data.url = "menu_strings.txt";
  data.flags = Wisp::UrlRequestRecord::kDataLoad;
  data.targetObject = player.CreateObject();
  const u32 servedBefore = player.UrlRequestsServed();
  const u32 askedBefore = player.TransfersAsked();
  const u32 startedBefore = player.LoadsStarted();
  const bool queued = player.QueueUrlRequest(print) && data.targetObject && player.QueueUrlRequest(data);
  const u32 waiting = player.QueuedUrlRequestCount();
  if (data.targetObject) data.targetObject->Release();
  movie.TimedTick(0, false, 1);
  Wisp::IntrusivePtr<Wisp::HostResource> registered;
  u32 registry = 0;
  const bool found = Wisp::Core::FindInRegistries(data.url.c_str(), registered, registry);
  ReportLine("UI movie's URL requests: %u queued (%s), %u served by the next tick; the host was asked for %u "
             "load(s), %u started, %u data-source resource(s) left registered (the registries %s), load requests "
             "active %u",
             waiting, queued ? "a print request and a data load of \"menu_strings.txt\" into an object" : "refused",
             player.UrlRequestsServed() - servedBefore, player.TransfersAsked() - askedBefore,
             player.LoadsStarted() - startedBefore, Wisp::RegisteredResourceCount(Wisp::HostResource::kDataSource),
             found ? "still hold its name" : "hold nothing of its name", player.LoadRequests().CountActive());
}

// Level 0 calls its own MovieClip method loadVariables as the movie's script would: the
// method makes GetURL2's request from the clip (its target path "/" becomes "_level0").
void ReportUiClipRequest(Wisp::LoadedMovie& movie, Wisp::CorePlayer& player) {
  Wisp::Context* heap = player.GetContext();
  Wisp::ScriptObject* root = player.ClipObjectOf(const_cast<Wisp::MovieClip*>(&player.Level0()));
  Wisp::Value method;
  Wisp::Value url;
  Wisp::Value ignored;
  url.SetString(heap, "menu_strings.txt");
  const u32 servedBefore = player.UrlRequestsServed();
  const u32 askedBefore = player.TransfersAsked();
  const bool called = root && player.GetMemberByName(root, "loadVariables", method, Wisp::Player::kAllowResolve) &&
                      method.AsObject() && player.CallValue(root, method, &url, 1, ignored);
  for (Wisp::Value* v : {&method, &url, &ignored}) v->Release(heap);
  const Wisp::UrlRequestRecord* queued = player.QueuedUrlRequests();
  const std::string text = queued ? "\"" + queued->url + "\" into \"" + queued->target + "\"" : std::string("nothing");
  char flags[8];
  std::snprintf(flags, sizeof flags, "0x%02X", queued ? static_cast<unsigned>(queued->flags) : 0u);
  movie.TimedTick(0, false, 1);
  if (!called) {
    ReportLine("UI movie's level 0 could not call its loadVariables method");
    return;
  }
  ReportLine("UI movie's level 0 called its loadVariables(\"menu_strings.txt\"): queued %s with flags %s, %u served by "
             "the next tick; the host was asked for %u load(s)",
             text.c_str(), flags, player.UrlRequestsServed() - servedBefore, player.TransfersAsked() - askedBefore);
}

// The player system's platform object: the engine's, whose data sources read resources by key
// (hexadecimal names) or by the key map's names.
void ReportUiPlatformObject() {
  auto* platform = dynamic_cast<WispPlatform*>(Wisp::System::GetPlatformObject());
  if (!platform) {
    ReportLine("platform object: the player system's default (no sources)");
    return;
  }
  WispDataSource byKey, byName;
  u32 size = 0;
  const s32 keyAnswer = byKey.Load("00600003");
  byKey.GetSize(size);
  ReportLine("platform object: the engine's; its data source read $k00600003 (%d, %u bytes), \"menu_strings.txt\" "
             "answered %d (not in the key map)",
             static_cast<int>(keyAnswer), size, static_cast<int>(byName.Load("menu_strings.txt")));
}

// The porting layer's host-element, named-event and code-page calls over the UI movie: a
// host element bound to level 0 (displacing a wrapper level 0 had in that role), retained,
// detached and released; one named event acquired twice; a code-page text converted to
// 16-bit text and back.
void ReportUiPortingCalls(Wisp::PlayerHandle* handle, Wisp::LoadedMovie& movie, Wisp::CorePlayer& player) {
  Wisp::PlayerHandleImpl* impl = handle->Impl();
  Wisp::MovieHost* host = &movie.Host();
  Wisp::MovieClip& root = player.Level0();
  const u32 hash = Wisp::HostWrapperTable::Hash(u"uiHostElement", 13);
  Wisp::HostApi::BindHostElement(host, &root, u"uiHostElement");
  Wisp::HostObjectWrapper* element = impl->wrappers.FindHash(hash);
  const bool bound = element && root.Object() && element->Object() == root.Object();
  Wisp::HostApi::RetainWrapper(element);
  Wisp::HostApi::DetachHostElement(element);
  const bool kept = element && !element->Object() && impl->wrappers.FindHash(hash) == element;
  Wisp::HostApi::ReleaseWrapper(element);
  const bool freed = impl->wrappers.FindHash(hash) == nullptr;

  Wisp::NamedToken* first = Wisp::HostApi::AcquireNamedEvent(host, "onPause");
  Wisp::NamedToken* second = Wisp::HostApi::AcquireNamedEvent(host, "onPause");
  const int counts = first ? static_cast<int>(first->RefCount()) : 0;
  const bool shared = first && first == second;
  if (first) first->Release();
  if (second) second->Release();

  struct Texts {
    Wisp::HostApi::HostTextCallbacks callbacks;
    std::u16string wide;
    std::string narrow;
  } texts{{[](Wisp::HostApi::HostTextCallbacks* r, const char* t) {
             static_cast<Texts*>(r->sink)->narrow = t;
             return 1;
           },
           [](Wisp::HostApi::HostTextCallbacks* r, const char16_t* t) {
             static_cast<Texts*>(r->sink)->wide = t;
             return 1;
           },
           nullptr},
          {},
          {}};
  texts.callbacks.sink = &texts;
  const char* original = "caf\xE9 \x80";
  Wisp::HostApi::CodepageToWide(host, original, texts.callbacks);
  Wisp::HostApi::WideToCodepage(host, texts.wide.c_str(), texts.callbacks);
  ReportLine("UI movie's porting layer: host element \"uiHostElement\" %s level 0, detached while retained (%s) and "
             "%s at its last release; named event \"onPause\" acquired twice as %s (%d counts); a code-page text of "
             "6 bytes (e acute, space, euro sign last) as 16-bit text of %u characters ending U+%04X, back %s",
             bound ? "bound to" : "not bound to", kept ? "kept in the table" : "not kept",
             freed ? "freed" : "not freed", shared ? "one record" : "two records", counts,
             static_cast<unsigned>(texts.wide.size()), texts.wide.empty() ? 0u : unsigned(texts.wide.back()),
             texts.narrow == original ? "unchanged" : "changed");
}

// The sample host font and image atlas (written by the pack tool) read by key and parsed as
// the host's font file and atlas index; then the porting layer's opening calls over the UI
// movie's host, which the engine's platform object answers without loaders.
constexpr u32 kSampleHostFont = 0x00600002;
constexpr u32 kSampleAtlasIndex = 0x00600003;

// A glyph run of the sample host font over the UI movie's host: "ABC" at 16 px (its nominal
// size) laid out with the left limit 100, clipped. The engine makes no page textures, so the
// font's page is given a bitmap record of its own; the run is laid out but not drawn (drawing
// belongs inside the movie's frame).
void ReportUiGlyphRun(Wisp::MovieHost* host, Wisp::HostFont* font) {
  auto* glyphs = font ? dynamic_cast<Wisp::AtlasFont*>(font->Source()) : nullptr;
  Wisp::Bitmap page{nullptr};
  if (!glyphs || !glyphs->SetPageTexture(0, &page)) {
    ReportLine("UI host glyph run: the sample host font has no glyph page");
    return;
  }
  Wisp::HostTextRenderer* renderer = Wisp::HostApi::CreateTextRenderer(host, 1.0f);
  Wisp::HostTextRun* run = Wisp::HostApi::CreateTextRun(host, renderer, font, 320, 255, 255, 255, 255, 3);
  const char* text = "ABC";
  for (u32 i = 0; run && text[i]; ++i) Wisp::HostApi::AddGlyph(host, run, static_cast<u8>(text[i]), s32(i) * 800, 0);
  Wisp::HostApi::LayoutTextRun(host, run, 100, 100000, true);
  const Wisp::HostTextRun::Vertex* quads = run ? run->Quads() : nullptr;
  const u32 vertices = run ? run->WrittenVertices() : 0;
  ReportLine("UI host glyph run: \"%s\" in the sample host font at 320 twips, left limit 100: %u glyph(s) on %u page "
             "texture(s) as %u vertices; A spans %.0f..%.0f from u %.4f (cut at 96), B %.0f..%.0f, C not in the font",
             text, run ? run->GlyphCount() : 0u, run ? run->PageCount() : 0u, vertices,
             vertices >= 6 ? quads[0].x : 0.0, vertices >= 6 ? quads[4].x : 0.0, vertices >= 6 ? quads[0].u : 0.0,
             vertices >= 12 ? quads[6].x : 0.0, vertices >= 12 ? quads[10].x : 0.0);
  Wisp::HostApi::DestroyTextRenderer(host, renderer);
  glyphs->SetPageTexture(0, nullptr);
}

void ReportUiHostFiles(Wisp::LoadedMovie& movie) {
  Wisp::MovieHost* host = &movie.Host();
  const std::vector<u8> fontBytes = ui::UiIntegration::ReadBytes(kSampleHostFont);
  const std::vector<u8> atlasBytes = ui::UiIntegration::ReadBytes(kSampleAtlasIndex);
  Wisp::IntrusivePtr<Wisp::HostFont> font(Wisp::NewCounted<Wisp::HostFont>());
  Wisp::IntrusivePtr<Wisp::ImageAtlas> atlas(Wisp::NewCounted<Wisp::ImageAtlas>(Wisp::HostResource::Key()));
  if (!font || !atlas) return;
  const s32 fontStatus = font->Parse(fontBytes.data(), static_cast<u32>(fontBytes.size()), nullptr);
  const s32 atlasStatus = atlas->Parse(atlasBytes.data(), static_cast<u32>(atlasBytes.size()));
  const auto* glyphs = dynamic_cast<const Wisp::AtlasFont*>(font->Source());
  u16 replacement = 0;
  const bool declared = Wisp::HostApi::GetFontReplacementCode(font.Get(), replacement);
  const Wisp::AtlasEntry* icon = Wisp::FindNamedEntry("ICON", atlas->Entries());

  Wisp::HostFont* opened = Wisp::HostApi::OpenFont(host, "menu.hfnt", nullptr);
  Wisp::GradientDescription gradient{};
  gradient.stopCount = 2;
  gradient.ratios[1] = 255;
  Wisp::HostGradientTexture* texture = Wisp::HostApi::GetGradientTexture(host, gradient, nullptr);
  ReportLine("UI host files: host font $k%08X (%u bytes) parsed %d: version %u, %u px, %u page(s), %u glyph(s) "
             "sorted %s, replacement code %s %u, flag %u; image atlas $k%08X (%u bytes) parsed %d: %u entries, "
             "\"ICON\" %s (tx %d); OpenFont(\"menu.hfnt\") answered %s and GetGradientTexture %s (the engine's "
             "platform object makes no loaders), %u font(s) and %u gradient texture(s) cached",
             kSampleHostFont, static_cast<unsigned>(fontBytes.size()), static_cast<int>(fontStatus),
             unsigned{font->Version()}, glyphs ? unsigned{glyphs->NominalSize()} : 0u, glyphs ? unsigned{glyphs->PageCount()} : 0u,
             glyphs ? glyphs->GlyphCount() : 0u,
             glyphs && glyphs->GlyphCount() == 2 && glyphs->GlyphAt(0).code == 65 ? "65, 66" : "otherwise",
             declared ? "declared" : "not declared", unsigned{replacement}, unsigned{font->Flag()}, kSampleAtlasIndex,
             static_cast<unsigned>(atlasBytes.size()), static_cast<int>(atlasStatus), atlas->Entries().Count(),
             icon ? "found" : "not found", icon ? static_cast<int>(icon->matrix[4]) : 0,
             opened ? "a font" : "none", texture ? "a texture" : "none",
             Wisp::RegisteredResourceCount(Wisp::HostResource::kHostFont), Wisp::CachedGradientCount());
  if (opened) opened->Release();
  if (texture) texture->Release();
  ReportUiGlyphRun(host, font.Get());
}

// The UI movie's draws in the device's call log of the last frame. The renderer's UI host
// draws with vertex declarations of its own: a run of draws under them, unbroken by any other
// draw, is one drawing of the movie, and the last run is the one its render walk counted last.
// Of that run: the draws from the movie's vertex heap (the stream source set last) and from
// memory, their vertices, and those made while the stencil was written with colour writes off
// (a mask's definition) or tested (masked content).
struct UiLoggedDraws {
  bool read = false;  // the log was on and the UI host has its declarations
  u32 runs = 0, draws = 0, heapDraws = 0, vertices = 0, maskDraws = 0, maskedDraws = 0;
};
UiLoggedDraws g_UiLoggedDraws;

void NoteUiMovieDraws(const std::vector<pd3d9::control::LoggedCall>& log) {
  RX3_WispRenderHost* host = RX3_GetWispRenderHost();
  if (!host) return;
  std::vector<s64> declarations;
  for (u32 i = 0; i < 2 * RX3_WispRenderHost::kFormatKinds; ++i)
    if (const GRD_VertexDeclaration* d = host->GetDeclaration(i))
      if (d->Declaration()) declarations.push_back(pd3d9::control::ObjectId(d->Declaration()));
  if (declarations.empty()) return;
  const ui::UiMovieLoad& load = ui::UiIntegration::MovieLoad();
  WispModuleData* data = WispModuleData::GetIfCreated();
  WispPlayer* handle = data && load.slot >= 0 ? data->Player(static_cast<u32>(load.slot)) : nullptr;
  const RX3_WispVertexHeap* heap = handle ? handle->vertexHeap : nullptr;
  const GRD_VertexBuffer* buffer = heap ? heap->GetBuffer() : nullptr;
  const s64 heapId = buffer && buffer->m_Object ? pd3d9::control::ObjectId(buffer->m_Object) : -1;
  UiLoggedDraws seen, run;
  seen.read = true;
  bool inRun = false;
  s64 stream = 0, declaration = 0;
  s64 stencil = 0, func = 8, pass = 1, colours = 0xF;  // the device's defaults until the log sets them
  constexpr s64 kStencilEnable = 52, kStencilPass = 55, kStencilFunc = 56, kColourWrites = 168;
  for (const pd3d9::control::LoggedCall& call : log) {
    if (call.name == "SetStreamSource" && call.args.size() >= 2 && call.args[0] == 0) {
      stream = call.args[1];
    } else if (call.name == "SetVertexDeclaration" && !call.args.empty()) {
      declaration = call.args[0];
    } else if (call.name == "SetRenderState" && call.args.size() == 2) {
      const s64 state = call.args[0], value = call.args[1];
      if (state == kStencilEnable) stencil = value;
      else if (state == kStencilPass) pass = value;
      else if (state == kStencilFunc) func = value;
      else if (state == kColourWrites) colours = value;
    } else if ((call.name == "DrawPrimitive" || call.name == "DrawPrimitiveUP") && call.args.size() == 3) {
      if (std::find(declarations.begin(), declarations.end(), declaration) == declarations.end()) {
        inRun = false;
        continue;
      }
      if (!inRun) {
        inRun = true;
        run = UiLoggedDraws();
        ++seen.runs;
      }
      // Triangle lists (4) and strips (5); the primitive count is the last argument of the
      // buffer form and the second of the memory form.
      const bool memory = call.name == "DrawPrimitiveUP";
      const s64 type = call.args[0], count = memory ? call.args[1] : call.args[2];
      ++run.draws;
      run.heapDraws += !memory && stream == heapId;
      run.vertices += static_cast<u32>(type == 5 ? count + 2 : 3 * count);
      if (stencil && pass == 3 && !colours) ++run.maskDraws;
      else if (stencil && func != 8) ++run.maskedDraws;
      seen.draws = run.draws;
      seen.heapDraws = run.heapDraws;
      seen.vertices = run.vertices;
      seen.maskDraws = run.maskDraws;
      seen.maskedDraws = run.maskedDraws;
    }
  }
  g_UiLoggedDraws = seen;
}

// The sample movie's TweenEx moves its button's _x from 10 to 110 over one second, through the
// engine's extension classes that the UI module data gives its players.
void ReportUiTweenEx(WispModuleData& data, Wisp::LoadedMovie& movie, Wisp::DisplayList* list) {
  const Wisp::DisplayObject* button = nullptr;
  std::vector<const Wisp::DisplayObject*> open;
  if (list) open.push_back(list->Root());
  while (!open.empty() && !button) {
    const Wisp::DisplayObject* o = open.back();
    open.pop_back();
    if (o->Kind() == Wisp::Character::kButton) button = o;
    for (const Wisp::DisplayObject* c = o->firstChild; c; c = c->next) open.push_back(c);
  }
  double x = -1;
  if (Wisp::MovieClip* clip = button ? const_cast<Wisp::DisplayObject*>(button)->OwnClip() : nullptr)
    Wisp::Core::GetClipProperty(movie.Core(), clip, 0, x);
  ReportLine("tweens: %u made, button _x at %.1f", data.ExtensionClasses().Made(ExtensionClassRegistry::kTweenEx), x);
}

// The object movies of the UI type: each bound at every UI advance to a player of its
// definition's pool, whose movie the renderer's UI pass draws on the object's quad.
void ReportUiObjectMovies() {
  WispModuleData* data = WispModuleData::GetIfCreated();
  if (!data || !data->ObjectMovieCount()) {
    ReportLine("UI object movies: none");
    return;
  }
  u32 bound = 0, drawn = 0, advanced = 0;
  s32 lastDraw = -1;
  for (u32 i = 0; i < data->ObjectMovieCount(); ++i) {
    WspModifier* movie = data->ObjectMovie(i);
    WispPlayer* player = movie ? movie->BoundPlayer() : nullptr;
    if (!player) continue;
    ++bound;
    advanced += player->AdvanceCount();
    lastDraw = player->LastRender();
    if (movie->RenderObject()) drawn += movie->RenderObject()->Draws();
  }
  ReportLine("UI object movies: %u, %u bound to a pooled player; the UI pass drew their quads %u time(s), the "
             "players advanced %u time(s) and the last draw answered %d",
             data->ObjectMovieCount(), bound, drawn, advanced, static_cast<int>(lastDraw));
}

// The movie's calls to its host, as the UI integration's listener of the UI module service
// heard them (the button's release calls "clicked" with 12 and 20), the calls that reached the
// holding objects' scripts instead (none while the service exists), and the title the same
// release filled from the host's text lookup.
void ReportUiMovieCalls(Wisp::CorePlayer& player) {
  const ui::UiMovieCalls& calls = ui::UiIntegration::MovieCalls();
  char* title = player.GetVariableText(&player.Level0(), "title");
  // The UI menu object's script called the movie's "onScore" through WSP_EventCall_1Int.
  char* score = player.GetVariableText(&player.Level0(), "uiScore");
  ReportLine("movie calls: %u to the UI service's listeners, the last \"%s\" with %u argument(s) %s, %s from player "
             "%u; %u to the object's script, %u queued by WSP_ and run (uiScore %s); text field reads %s",
             calls.calls, calls.name.c_str(), calls.count, calls.arguments[0].c_str(), calls.arguments[1].c_str(),
             calls.player, WispScriptHost::HoldingObjectCalls(), WspQueuedMovieCalls(), score ? score : "unset",
             title ? title : "nothing");
  Wisp::MemFree(score);
  Wisp::MemFree(title);
}

// The script callbacks for event 0x1CFFFF, what a movie's call to its host becomes when no UI
// service takes it, on the script modifiers of the objects that hold the screen player's
// movie list; the UI menu object's script registered its OnUiEvent there at its start.
void ReportUiObjectCallbacks(WispPlayer* handle) {
  WispModuleData* data = WispModuleData::GetIfCreated();
  PointerArray* holders = data ? data->GetModifierList(handle) : nullptr;
  u32 callbacks = 0;
  std::string functions;
  for (u32 i = 0; holders && i < holders->Count(); ++i) {
    auto* holder = static_cast<Modifier*>((*holders)[i]);
    GameObject* object = holder ? holder->OwnerObject() : nullptr;
    for (u32 n = 0; object; ++n) {
      Modifier* script = object->GetModifierUncached(WispScriptHost::kScriptType, n);
      if (!script) break;
      for (const ModifierCallback* c = script->Callbacks(); c; c = c->next) {
        if (c->event != UiEventRecord::kEvent || (c->nodeFlags & ModifierCallback::kDeleted)) continue;
        ++callbacks;
        const bool bySignal = c->function == &TrackRunner::HandleCallback;
        const auto* signal = bySignal ? static_cast<const ScriptSignal*>(c->buffers[1]) : nullptr;
        functions += std::string(functions.empty() ? "" : ", ") + (signal && signal->name[0] ? signal->name : "?");
      }
    }
  }
  ReportLine("the object's script holds %u callback(s) for 0x1CFFFF (%s), the way back of movie calls without the "
             "UI service",
             callbacks, functions.empty() ? "none" : functions.c_str());
}

void ReportUiSection() {
  ReportSection("ui");
  const ui::UiMovieLoad& load = ui::UiIntegration::MovieLoad();
  WispModuleData* data = WispModuleData::GetIfCreated();
  WispPlayer* handle = data && load.slot >= 0 ? data->Player(static_cast<u32>(load.slot)) : nullptr;
  if (!load.read || !handle) {
    ReportLine("UI movie $k%08X %s", load.key, load.read ? "read, but no screen player was made" : "not read");
    return;
  }
  Wisp::IntrusivePtr<Wisp::PlayerLock> lock = handle->LockRecord();
  if (!lock) return;
  Wisp::SectionLock held(lock->section);
  Wisp::LoadedMovie* movie = handle->Impl() ? handle->Impl()->movie : nullptr;
  Wisp::CorePlayer* player = movie ? movie->Player() : nullptr;
  if (!player) {
    ReportLine("UI movie $k%08X not loaded: LoadMovie answered %d", load.key, static_cast<int>(load.load));
    return;
  }
  const Wisp::MovieClip& root = player->Level0();
  const Wisp::DisplayList* list = player->AttachedDisplayList();
  // The program pressed and released the movie's button through the handle's mouse entry; its
  // condition action counts the releases in uiPresses.
  double presses = 0;
  Wisp::Core::GetVariableNumber(movie->Core(), u"uiPresses", presses, nullptr);
  // Then it pressed Tab and asked the movie for the focus: the listed object nearest the
  // stage's origin holds controller 0's focus.
  char focus[64] = "nothing";
  if (const Wisp::DisplayObject* o = player->Input().FocusObject(0)) {
    const Wisp::InternedName* name = o->name;
    const bool button = o->Kind() == Wisp::Character::kButton;
    if (name && !name->IsInteger() && name->text)
      std::snprintf(focus, sizeof focus, "%s", static_cast<const char*>(name->text));
    else
      std::snprintf(focus, sizeof focus, "the %s at depth %d", button ? "button" : "object", o->depth);
  }
  ReportLine("UI movie $k%08X: UEF %u, %d x %d at %u fps, %u frames; frames advanced %u, display objects %u, script "
             "actions run %llu, button presses %g, focus on %s after %u key record(s), text fields %u, text lines %u",
             load.key, Wisp::GetContainerVersion(root.Data(), 4), root.FrameRect().xmax / 20,
             root.FrameRect().ymax / 20, root.FrameRate() >> 16, root.FrameCount(), player->FramesAdvanced(),
             list ? CountDisplayObjects(const_cast<Wisp::DisplayList*>(list)->Root()) : 0u,
             static_cast<unsigned long long>(player->ActionsRun()), presses, focus, player->Input().KeysDispatched(),
             player->Traversal().Counts().lastTextFields, player->Traversal().Counts().lastTextLines);
  const Wisp::ShapeFillCounts& fills = player->ShapeFills();
  ReportLine("UI movie drawn through the span renderer: frames %u, shapes %u (solid fills %u, gradient fills %u, "
             "textured %u: set up %u, gradient textures asked %u, not given %u), draw-state flushes %u, constant "
             "colours sent %u",
             fills.frames, fills.shapes, fills.solids, fills.gradients, fills.textured, fills.texturedSet,
             fills.texturesAsked, fills.texturesFailed, fills.flushes, fills.colorsSent);
  const Wisp::TraversalCounts& walk = player->Traversal().Counts();
  ReportLine("UI movie's render traversal: frames %u, objects drawn %u, transparent subtrees %u, shapes as meshes %u "
             "(edge path %u: vertex sets built %u, drawn moved %u), mask layers %u; meshes built %u, drawn %u "
             "(failed %u), host draws %u sending %u vertices; last frame: draw calls %u, vertices %u",
             walk.frames, walk.objects, walk.transparent, walk.meshShapes, walk.edgeShapes, walk.edgeMeshes,
             walk.edgeShifted, walk.masks, walk.meshes.built, walk.meshes.meshesDrawn, walk.meshes.failed,
             walk.meshes.draws, walk.meshes.vertices, walk.lastDraws, walk.lastVertices);
  if (g_UiLoggedDraws.read)
    ReportLine("UI movie's last frame in the device's call log: %u drawing(s) by the UI host, the last with draws %u "
               "(%u from its vertex heap) sending %u vertices, mask definitions %u, masked draws %u",
               g_UiLoggedDraws.runs, g_UiLoggedDraws.draws, g_UiLoggedDraws.heapDraws, g_UiLoggedDraws.vertices,
               g_UiLoggedDraws.maskDraws, g_UiLoggedDraws.maskedDraws);
  else
    ReportLine("UI movie's last frame in the device's call log: not logged");
  {
    double iconWidth = 0;
    const s32 answered = Wisp::Core::GetVariableNumber(movie->Core(), u"uiIconWidth", iconWidth, nullptr);
    ReportLine("UI movie's BitmapData.loadBitmap(\"uiIcon\") of its exported host bitmap: width %g (answered %d)",
               iconWidth, static_cast<int>(answered));
  }
  ReportLine("UI movie's static text: the render walk drew it from its glyphs %u time(s) in %u frame(s) with %u fill "
             "mesh(es)",
             walk.staticTexts, walk.frames, walk.textFills);
  ReportLine("UI movie's text fields with outlines: the render walk drew %u from their glyphs' render lists in %u "
             "frame(s) with %u fill mesh(es)",
             walk.outlineFields, walk.frames, walk.outlineFills);
  ReportLine("UI movie's mask layers: %u begun in %u frame(s), objects masked %u, not drawn wholly outside their "
             "mask %u, left unmasked %u",
             walk.masks, walk.frames, walk.masked, walk.culled, walk.unmasked);
  ReportLine("UI movie's visible area: objects not drawn wholly outside it %u in %u frame(s)", walk.offStage,
             walk.frames);
  {
    // The icon's shape fills with the exported host bitmap: its pixel store made when the
    // shape's styles were read, its fills set through the bitmap's fill state.
    const Wisp::Character* icon = root.FindExport("uiIcon");
    const Wisp::BitmapStore* store = icon ? icon->store.get() : nullptr;
    ReportLine("UI movie's bitmap fills: %u drawn through their bitmaps' fill states in %u frame(s), %u with a host "
               "texture; the host bitmap \"uiIcon\" holds a pixel store of %u x %u",
               fills.bitmaps, walk.frames, fills.bitmapTextures, store ? store->width : 0u, store ? store->height : 0u);
  }
  // The first frame's StartSound of the host sound: the player's sound slot plays it through
  // the player's sound host, when one is set.
  ReportLine("UI movie's sounds: StartSound tags started %u sound(s), the sound slot answered %d the last time",
             player->SoundsStartedByTags(), static_cast<int>(player->LastTagSoundAnswer()));
  if (list) {
    const Wisp::RenderDataCounts& data = list->RenderData();
    const Wisp::Rect& eb = data.edgeBounds;
    Wisp::ContourCounts contours;
    Wisp::CountShapeContours(*const_cast<Wisp::DisplayList*>(list)->Root(), contours);
    const Wisp::Rect& cb = contours.bounds;
    ReportLine("UI movie's render data: frames %u, shapes built %u (kept %u, shifted %u, failed %u), edges %u within "
               "%d x %d device units; as contours: shapes %u (failed %u), styles %u, contours %u (closed %u), "
               "segments %u lines and %u curves within %d x %d; morph shapes built %u with %u edges",
               data.frames, data.built, data.kept, data.shifted, data.failed, data.edges,
               eb.IsEmpty() ? 0 : eb.xmax - eb.xmin, eb.IsEmpty() ? 0 : eb.ymax - eb.ymin, contours.shapes,
               contours.failed, contours.styles, contours.contours, contours.closed, contours.lines, contours.curves,
               cb.IsEmpty() ? 0 : cb.xmax - cb.xmin, cb.IsEmpty() ? 0 : cb.ymax - cb.ymin, data.morphs,
               data.morphEdges);
    // Hit tests at the centre of each visible shape's world bounds: what is found is the
    // shape or an object drawn over it; a point far outside the stage finds nothing.
    u32 tested = 0, found = 0, itself = 0;
    Wisp::DisplayObject& top = *const_cast<Wisp::DisplayList*>(list)->Root();
    for (Wisp::DisplayObject* o = top.firstChild; o;) {
      if (o->IsVisibleInTree() && o->character && o->character->kind == Wisp::Character::kShape &&
          !o->worldBounds.IsEmpty()) {
        ++tested;
        const Wisp::Point centre{o->worldBounds.xmin + (o->worldBounds.xmax - o->worldBounds.xmin) / 2,
                                 o->worldBounds.ymin + (o->worldBounds.ymax - o->worldBounds.ymin) / 2};
        Wisp::DisplayObject* hit = Wisp::FindHitObject(top, centre);
        found += hit != nullptr;
        itself += hit == o;
      }
      if (o->firstChild) {
        o = o->firstChild;
        continue;
      }
      while (o && o != &top && !o->next) o = o->parent;
      o = (!o || o == &top) ? nullptr : o->next;
    }
    const bool outside = Wisp::FindHitObject(top, Wisp::Point{-0x10000000, -0x10000000}) == nullptr;
    ReportLine("UI movie's hit tests: %u shape(s) tested at their centres, %u found an object (%u the shape itself); "
               "a point far outside the stage finds %s",
               tested, found, itself, outside ? "nothing" : "an object");
    // The render data swept into meshes, and the shapes' contours as the mesh cache's edge sets.
    auto reportMeshes = [list](const char* what, auto count) {
      Wisp::MeshCounts m;
      count(*const_cast<Wisp::DisplayList*>(list)->Root(), list->SubpixelFactor(), m);
      ReportLine("UI movie's %s: shapes %u, fills %u (line styles stroked %u, outline edges %u), strips %u, "
                 "trapezoids %u, vertices %u within a budget of %u, failed %u",
                 what, m.shapes, m.fills, m.strokes, m.strokeEdges, m.strips, m.trapezoids, m.vertices, m.budget,
                 m.failed);
    };
    reportMeshes("render data tessellated", &Wisp::CountTreeMeshes);
    reportMeshes("shapes as scale meshes", &Wisp::CountTreeScaleMeshes);
  }
  ReportUiScriptClasses(*player);
  ReportUiHostClasses(*movie, *player);
  ReportUiTextClasses(*movie, *player);
  ReportUiMovieCalls(*player);
  ReportUiObjectCallbacks(handle);
  ReportLine("UI movie's screen player %d of the UI module data, locale \"%s\" (answered %d), LoadMovie answered %d; "
             "the engine frame advanced it %u time(s), the last advance answered %d and the last draw %d",
             load.slot, load.localeName, static_cast<int>(load.locale), static_cast<int>(load.load),
             handle->AdvanceCount(), static_cast<int>(handle->LastAdvance()), static_cast<int>(handle->LastRender()));
  double pi = 0, state = 0, missing = 0, best = 0;
  const s32 piCode = Wisp::Core::GetVariableNumber(movie->Core(), u"uiPi", pi, nullptr);
  const s32 bestCode = Wisp::Core::GetVariableNumber(movie->Core(), u"uiBest", best, nullptr);
  const s32 stateCode = Wisp::Core::GetVariableNumber(movie->Core(), u"menuState", state, nullptr);
  const s32 missingCode = Wisp::Core::GetVariableNumber(movie->Core(), u"noSuchVariable", missing, nullptr);
  ReportLine("UI movie's variables read by the engine: uiPi %.5f (answered %d), uiBest %g as its call of Math.max "
             "left it (answered %d), menuState answered %d, a missing variable answered %d",
             pi, static_cast<int>(piCode), best, static_cast<int>(bestCode), static_cast<int>(stateCode),
             static_cast<int>(missingCode));
  ReportUiDrawnClip(*player, list, movie->Core());
  // The BitmapData the frame action made: a translucent rectangle filled in, a flood fill
  // from the corner, a pixel and the rectangle's colour bounds, the bitmap drawn into another,
  // level 0 drawn into a third, and a clip filled with the bitmap drawn into a fourth.
  double bitmapPixel = 0, bitmapDrawn = 0, bitmapBounds = 0, bitmapFill = 0, bitmapScene = -1, bitmapTile = 0;
  const s32 bitmapCode = Wisp::Core::GetVariableNumber(movie->Core(), u"uiBitmapPixel", bitmapPixel, nullptr);
  Wisp::Core::GetVariableNumber(movie->Core(), u"uiBitmapDrawn", bitmapDrawn, nullptr);
  Wisp::Core::GetVariableNumber(movie->Core(), u"uiBitmapBounds", bitmapBounds, nullptr);
  Wisp::Core::GetVariableNumber(movie->Core(), u"uiBitmapFill", bitmapFill, nullptr);
  Wisp::Core::GetVariableNumber(movie->Core(), u"uiBitmapScene", bitmapScene, nullptr);
  Wisp::Core::GetVariableNumber(movie->Core(), u"uiBitmapTilePixel", bitmapTile, nullptr);
  ReportLine("UI movie's BitmapData: a filled pixel reads 0x%08X (answered %d), drawn into a second bitmap 0x%08X, "
             "the fill's colour bounds %g wide, the flood fill answered %g; level 0 drawn into an opaque "
             "bitmap shows 0x%06X at its pixel (8, 8); a clip filled with it through beginBitmapFill, drawn "
             "into a fourth, 0x%08X",
             static_cast<u32>(static_cast<s64>(bitmapPixel)), static_cast<int>(bitmapCode),
             static_cast<u32>(static_cast<s64>(bitmapDrawn)), bitmapBounds, bitmapFill,
             static_cast<u32>(static_cast<s64>(bitmapScene)), static_cast<u32>(static_cast<s64>(bitmapTile)));
  ReportUiTweenEx(*data, *movie, const_cast<Wisp::DisplayList*>(list));
  ReportUiElements(handle, *movie, *player);
  ReportUiGeom(*player);
  ReportUiMarkup(*player);
  ReportUiTextRenderer(*player);
  ReportUiTween(handle, *movie, *player);
  ReportUiUrlRequests(*movie, *player);
  ReportUiClipRequest(*movie, *player);
  ReportUiPortingCalls(handle, *movie, *player);
  ReportUiHostFiles(*movie);
  ReportUiHolders(*player);
  ReportUiSandbox(*movie, *player);
  ReportUiObjectMovies();
}

void ReportUiPlayerSection() {
  ReportSection("UI player");
  auto* wisp = static_cast<Wisp::Wisp_Implementation*>(Wisp::Wisp_Implementation::s_ClassRecord.singleton);
  if (!wisp || !Wisp::System::IsInitialized()) {
    ReportLine("system not initialised");
    return;
  }
  u32 unsupported = 0;
  for (Wisp::ResultCode answer : wisp->StartResults().hooks) unsupported += answer == Wisp::kResultHookNotSupported;
  u32 registries = 0;
  for (auto& registry : Wisp::g_SharedRegistries)
    registries += registry.load() && registry.load()->bucketCount == Wisp::SharedRegistry::kBucketCount;
  const bool others = Wisp::g_ChunkRegistry.load() && Wisp::g_TreeRegistry.load() && Wisp::g_LastTable.load();
  ReportLine("system initialised by the UI service and the UI module data (count %d): %u KiB chunks, %u unsupported hook(s) answered %d; "
             "%u shared registries of %u buckets%s; %u heap size classes of 8 to %u bytes",
             Wisp::System::InitializeCount(), Wisp::g_HostHooks.chunkSize / 1024, unsupported,
             static_cast<int>(Wisp::kResultHookNotSupported), registries, Wisp::SharedRegistry::kBucketCount,
             others ? ", chunk, tree and last-table registries published" : ", other registries missing",
             Wisp::kSmallObjectClassCount, Wisp::kSmallObjectLimit);
  ReportUiPlatformObject();
  const Wisp::PathRegistry* paths = Wisp::PathRegistry::Get();
  if (!paths) {
    ReportLine("path registry missing");
    return;
  }
  const bool atExecutable = std::strcmp(paths->Base(), GetExecutableFolder()) == 0;
  ReportLine("path registry made by the system's start (count %u), based at %s; %u handler(s), %u alias(es)",
             Wisp::PathRegistry::StartCount(), atExecutable ? "the executable's folder" : "another folder",
             paths->HandlerCount(), paths->AliasCount());
  // A player handle of the UI service drawing through the renderer's host; closed again.
  RX3_WispRenderHost* host = RX3_GetWispRenderHost();
  Wisp::PlayerHandle* player = host ? new (std::nothrow) Wisp::PlayerHandle() : nullptr;
  Wisp::ResultCode hosted = Wisp::kResultFailed;
  if (player && player->SetRenderHost(hosted, host) != Wisp::kResultOk) {
    delete player;
    player = nullptr;
  }
  if (!player) {
    ReportLine(host ? "no player handle could be made with the renderer's host" : "the renderer has no UI host");
    return;
  }
  const Wisp::PlayerHandleImpl& impl = *player->Impl();
  u32 kinds = 0;
  for (bool supported : impl.formatSupported) kinds += supported;
  Wisp::ResultCode mode = Wisp::kResultFailed, update = Wisp::kResultFailed;
  player->SetRenderMode(mode, 3);
  player->Update(update);
  ReportLine("player handle %u drawn through the renderer's host: capability word %d, %u of 4 format "
             "kinds, render mode 3 answered %d; buffers of %u and %u bytes; Update without a movie answered %d",
             impl.serial, impl.capabilities, kinds, static_cast<int>(mode), player->GetBufferSize(0),
             player->GetBufferSize(1), static_cast<int>(update));
  ReportUiPortingFrame(player);
  delete player;
  const SampleMovieSummary& movie = g_SampleMovie;
  if (!movie.read) {
    ReportLine("sample UI movie $k%08X not read", kSampleMenuMovie);
  } else if (!movie.loaded) {
    ReportLine("sample UI movie $k%08X refused: version %u, error state %d", kSampleMenuMovie, movie.version,
               movie.error);
  } else {
    ReportLine("sample UI movie $k%08X read at the load: version %u, %d x %d pixels at %u fps, %u frame(s); "
               "%u character(s): %u shape(s), %u morph shape(s), %u font(s), %u text field(s), %u button(s); "
               "labels %s; %u placement(s), %u removal(s), %u action block(s) of %u bytes, %u ShowFrame(s), End "
               "reached: %s",
               kSampleMenuMovie, movie.version, movie.width, movie.height, movie.rate, movie.frames,
               movie.characters, movie.kinds[Wisp::Character::kShape], movie.kinds[Wisp::Character::kMorph],
               movie.kinds[Wisp::Character::kFont],
               movie.kinds[Wisp::Character::kEditText], movie.kinds[Wisp::Character::kButton],
               movie.labels.empty() ? "none" : movie.labels.c_str(), movie.placements, movie.removals,
               movie.actionBlocks, movie.actionBytes, movie.showFrames, movie.end == 2 ? "yes" : "no");
    if (!movie.player)
      ReportLine("script side over the sample movie: no player could be made");
    else
      ReportLine("script side over the sample movie: a player with %u of %u standard names, limits of %u calls and "
                 "%u ms; %u function(s) defined from its action blocks, %u kept in place in the movie's bytes "
                 "(keeper: %u clip(s), %u function(s)), detached when the clip unloaded into %u private cop%s, %u "
                 "with the same bytes; the clip's bytes freed with its keeper: %s",
                 movie.names, static_cast<u32>(Wisp::ScriptCore::kWellKnownCount), Wisp::Player::kCallDepthLimit,
                 Wisp::Player::kScriptTimeLimit, movie.functions, movie.inPlace, movie.keeperClips,
                 movie.keeperFunctions, movie.copies, movie.copies == 1 ? "y" : "ies", movie.sameBytes,
                 movie.bytesFreed ? "yes" : "no");
    if (movie.played)
      ReportLine("sample UI movie played as level 0 of a display list: frame 0 shows depths %s, frame 1 depths %s, "
                 "the loop back to frame 0 depths %s; %u automatic instance name(s); text field bound to \"%s\" "
                 "showing \"%s\"; %u action block(s) handed to the interpreter hook, %u bytes in all; background "
                 "0x%06X; stage in a 640 x 480 viewport: scale %d/65536, offset (%d, %d)",
                 movie.depths[0].c_str(), movie.depths[1].c_str(), movie.depths[2].c_str(), movie.instances,
                 movie.fieldVariable.c_str(), movie.fieldText.c_str(),
                 movie.blocksRun, movie.blockBytes, movie.background, movie.stage.a, movie.stage.tx, movie.stage.ty);
    if (movie.ticked)
      ReportLine("sample UI movie ticked by the player: %u timed tick(s) %u ms apart at a frame interval of %u ms "
                 "advanced %u frame(s) (%u at the start); host keys %s handled in posting order, %u stage-size "
                 "record(s) for 2 changes; %u action block(s) handed to the interpreter, %u render(s), %u "
                 "collection(s) (threshold %u objects), last status %d, state %d",
                 movie.ticks, movie.step, movie.interval, movie.tickFrames, movie.framesAtStart, movie.keys.c_str(), movie.resizeRecords,
                 movie.tickBlocks, movie.renders, movie.collections, movie.threshold, movie.status, movie.state);
    if (movie.ticked)
      ReportLine("sample UI movie's functions defined in those ticks: %u of %u kept in the bytes of the display "
                 "list's root; a reset took the list down (root unloaded, tree empty: %s) and %u ran on from copies "
                 "of the same bytes",
                 movie.resetInPlace, movie.resetFunctions, movie.resetRootDown ? "yes" : "no", movie.resetCopies);
    if (movie.ticked)
      ReportLine("sample UI movie's frame actions run by the interpreter in those ticks: menuState reads \"%s\", "
                 "level 0 %s at frame %d; %u timer(s) made, %u left, and the function its timeout of 0 ms called "
                 "set menuReady to \"%s\"; System.security.sandboxType reads \"%s\" (%u domain(s))",
                 movie.tickVariable.empty() ? "(unset)" : movie.tickVariable.c_str(),
                 movie.tickPlaying ? "playing" : "stopped", static_cast<int>(movie.tickFrame),
                 static_cast<unsigned>(movie.nextTimer - 1), movie.timersLeft,
                 movie.tickReady.empty() ? "(unset)" : movie.tickReady.c_str(),
                 movie.sandbox.empty() ? "(unset)" : movie.sandbox.c_str(), movie.domains);
    if (movie.ticked)
      ReportLine("sample UI movie's script reads the global set-up: $version \"%s\", Math.PI %s (the class made "
                 "on its first read), System.capabilities.version \"%s\"; FSCommand2 \"ESCAPE\" of \"a b\" "
                 "wrote \"%s\"",
                 movie.uiVersion.c_str(), movie.uiPi.empty() ? "(unset)" : movie.uiPi.c_str(),
                 movie.capsVersion.c_str(), movie.escaped.c_str());
    if (movie.served)
      ReportLine("sample UI movie served by the player as level 0: its button found as \"%s\" at (%d, %d), its "
                 "slash path naming %s; menuState set as its frame action sets it reads \"%s\", by key \"%s\"; "
                 "_parent of level 0 reads %s; the text field bound under \"%s\" shows \"%s\" after an "
                 "assignment; a native method called by name with %u argument(s) answered %g",
                 movie.buttonPath.c_str(), movie.buttonX, movie.buttonY, movie.slashMatch.c_str(),
                 movie.variable.c_str(), movie.keyedVariable.c_str(), movie.parentOfRoot.c_str(),
                 movie.boundKey.c_str(), movie.boundText.c_str(), movie.callArguments, movie.callResult);
    if (movie.served && movie.fieldCells >= 0)
      ReportLine("sample UI movie's bound text field after the assignment holds %d cell(s) in %d line(s) with %d "
                 "character format(s) and %d paragraph format(s)",
                 movie.fieldCells, movie.fieldLines, movie.fieldCharFormats, movie.fieldParaFormats);
    if (movie.served && movie.fieldStamp >= 0)
      ReportLine("sample UI movie's bound text field keeps \"%s\" while its variable's change stamp stays %d; a text "
                 "change hook set on the stage was called at once for %d field(s)",
                 movie.syncedText.c_str(), movie.fieldStamp, movie.hookCalls);
    if (movie.served && movie.fieldWatched)
      ReportLine("sample UI movie's text field entered the player's variable watch itself when it was placed, "
                 "under \"%s\"",
                 movie.boundKey.c_str());
    if (movie.served && movie.noticeRead)
      ReportLine("sample UI movie's HTML notice field reads \"%s\" in %d character format(s) and exports %s; its "
                 "variable holds %s",
                 movie.noticeText.c_str(), movie.noticeFormats, movie.noticeHtml.c_str(),
                 movie.noticeVariable == movie.noticeHtml ? "the same HTML" : movie.noticeVariable.c_str());
    if (movie.served && movie.pictureImages >= 0)
      ReportLine("sample UI movie's notice field given HTML with a picture holds %d image(s): clip \"%s\" at depth "
                 "%d placed at (%d, %d) px, the text after it at %d px",
                 movie.pictureImages, movie.pictureClip.c_str(), movie.pictureDepth, movie.pictureX, movie.pictureY,
                 movie.pictureAfter);
    if (movie.served && !movie.rtlDrawn.empty())
      ReportLine("sample UI movie's notice field set right to left draws %s from the right edge; its text reads "
                 "back as typed: %s",
                 movie.rtlDrawn.c_str(), movie.rtlLogical ? "yes" : "no");
    if (movie.served && movie.membersNoted)
      ReportLine("sample UI movie's bound text field follows level 0's object: \"%s\" after a member write, \"%s\" "
                 "once the member is deleted; the number 5 wrapped by its global constructor is an instance of "
                 "Number: %s, of String: %s",
                 movie.memberText.c_str(), movie.deletedText.c_str(), movie.wrappedNumber == 1 ? "yes" : "no",
                 movie.wrappedString == 1 ? "yes" : "no");
  }
}

// The sample text list ($k00610000, on the logic object) as the text query service answers it:
// its lists, the first list's selectable items, the languages, and the first item's text.
void ReportTexts(WorldManager& manager) {
  auto* texts = static_cast<TeXTs::DialogSDK_Implementation*>(TeXTs::DialogSDK_Implementation::s_ClassRecord.singleton);
  TextListModifier* list = nullptr;
  ForEachWorldModifier(manager, TextListModifier::kType, [&](Modifier* modifier) {
    GameObject* object = modifier->OwnerObject();
    if (!list && object && object->key == kLogicObject) list = dynamic_cast<TextListModifier*>(modifier);
  });
  if (!texts || !list) {
    ReportLine("texts: %s", texts ? "the sample text list was not loaded" : "no text query service");
    return;
  }
  DialogIterator it;
  const bool walked = texts->BeginItems(list, 0, &it);
  Array<u32> keys;
  std::string text = "nothing";
  if (walked && texts->GetItemTexts(&it, &keys) > 0) {
    text.clear();
    for (const char16_t* c = texts->GetText(keys[0]); c && *c; ++c) {
      const u32 code = *c;
      if (code < 0x80) {
        text += static_cast<char>(code);
      } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
      }
    }
  }
  ReportLine("texts: %u list, %u dialog items, text language %u, voice language %u, item %u reads %s",
             texts->GetListCount(list), it.itemCount, texts->GetTextLanguage(), texts->GetAudioLanguage(),
             walked ? it.current : 0u, text.c_str());
}

// The sample's navigation mesh list as LoadSampleNavigationMeshes left it (before the world load): the
// ids of the meshes it loaded and whether the whole list loaded.
struct SampleNavigationLoad {
  bool read = false;
  bool loaded = false;
  std::vector<u64> ids;
} g_SampleNavigation;

// The character's path over the sample's navigation mesh and how it walked it (below, with
// the character).
void ReportCharacterPath();

// The navigation library the navigation service started with the engine: its memory
// adapter and its singletons.
void ReportNavigationSection() {
  ReportSection("navigation");
  if (Tovar::KeelMemInterface* adapter = Tovar::GetMemInterface())
    ReportLine("library set up at start-up: memory adapter %s (allocator id %u), %u of 5 singletons made",
               adapter->GetName(), static_cast<unsigned>(adapter->GetId()), Tovar::GetSingletonCount());
  // The sound engine's path queries (sounds heard around corners) went through the
  // pathfinder, which checks each request's two ends before placing them.
  if (const Tovar::Pathfinder* pathfinder = Tovar::GetPathfinder())
    ReportLine("path requests' endpoint check: %u passed, %u refused", pathfinder->GetEndpointChecksPassed(),
               pathfinder->GetEndpointChecksFailed());
  // The mesh queries on the first mesh the manager holds: a probe straight down onto the
  // centre of its first live triangle, the triangles within a unit radius there and the
  // mesh's open edges.
  Tovar::NavMeshManager* meshes = Tovar::GetNavMeshManager();
  if (!meshes) return;
  // The world partition the navigation service's Init made around its world box.
  if (const Tovar::Organizer* world = meshes->GetOrganizer())
    ReportLine("partition of the navigation world made by Init: root cube of half size %.0f around (%.0f, %.0f, "
               "%.0f), %u mesh(es) waiting for their actor",
               world->GetRoot()->halfSize, world->GetRoot()->centre.x, world->GetRoot()->centre.y,
               world->GetRoot()->centre.z, world->GetUnplaced().Count());
  // The sample's navigation mesh list, loaded through the navigation editor at the load.
  if (g_SampleNavigation.read) {
    u32 triangles = 0, vertices = 0;
    for (u64 id : g_SampleNavigation.ids)
      if (Tovar::NavMesh* mesh = meshes->GetNavMeshById(id)) {
        triangles += mesh->GetTriangleCount();
        vertices += mesh->GetVertexCount();
      }
    ReportLine("navigation meshes loaded: %zu mesh(es), %u triangles, %u vertices%s", g_SampleNavigation.ids.size(),
               triangles, vertices, g_SampleNavigation.loaded ? "" : " (the list was refused)");
    // Each mesh made its dynamic handler as it was loaded: the free triangle slots it keeps
    // for reuse and whether an actor's patch covers any of its triangles.
    u32 handlers = 0, freeSlots = 0, patched = 0, busy = 0;
    for (u64 id : g_SampleNavigation.ids)
      if (Tovar::NavMesh* mesh = meshes->GetNavMeshById(id))
        if (const Tovar::NavMeshDynamicHandler* handler = mesh->GetDynamicHandler()) {
          ++handlers;
          freeSlots += handler->GetFreeTriangles().Count();
          patched += mesh->IsPatched() ? 1u : 0u;
          busy += handler->IsBusy() ? 1u : 0u;
        }
    ReportLine("dynamic handlers: %u of %zu mesh(es), %u free triangle slot(s), %u patched, %u busy", handlers,
               g_SampleNavigation.ids.size(), freeSlots, patched, busy);
    // The multistate registry as the loads left it: the multistates the meshes' multistate
    // rows and stitch borders made, the meshes in a stage (and active in the current one),
    // and the stitch partners and stitched neighbours the meshes have.
    u32 staged = 0, current = 0, partners = 0, stitched = 0;
    Tovar::NavMeshMultiStateManager* multiStates = meshes->GetMultiStateManager();
    for (u64 id : g_SampleNavigation.ids)
      if (Tovar::NavMesh* mesh = meshes->GetNavMeshById(id)) {
        staged += mesh->IsMultiStateMesh() ? 1u : 0u;
        current += mesh->IsCurrentStage() && mesh->IsActive() ? 1u : 0u;
        Tovar::Array<Tovar::NavMesh*> found{Tovar::Category::StackContainer};
        if (multiStates) multiStates->CollectStitchPartners(mesh, found);
        partners += found.Count();
        stitched += mesh->GetStitchedMeshIds().Count();
      }
    ReportLine("multistates: %u registered, %u of %zu mesh(es) in a stage (%u active in the current one), %u stitch "
               "partner(s), %u stitched neighbour(s)",
               multiStates ? multiStates->GetMultiStateCount() : 0u, staged, g_SampleNavigation.ids.size(), current,
               partners, stitched);
  }
  // The actors the navigation editor registered for the world's objects that carry or
  // patch meshes, and how many of them are too small for the patching to cut.
  if (Tovar::ActorManager* actors = Tovar::GetActorManager()) {
    const Tovar::ActorMap& map = actors->GetActorMap();
    u32 small = 0;
    for (auto it = map.Begin(); it; it = map.Next(it)) small += it.Value()->IsTooSmall() ? 1u : 0u;
    ReportLine("actor manager: %u actor(s) registered, %u of them too small to patch meshes", actors->GetActorCount(),
               small);
  }
  Tovar::NavMesh* mesh = nullptr;
  for (u16 i = 0; !mesh && meshes->GetNavMeshId(i) != Tovar::kNoMeshId; ++i) mesh = meshes->GetNavMeshByIndex(i);
  u16 first = 0;
  while (mesh && first < mesh->GetTriangleCount() && (mesh->GetTriangle(first)->flags & Tovar::NavTriangle::kFree))
    ++first;
  if (!mesh || first == mesh->GetTriangleCount()) {
    ReportLine("%u navigation mesh(es) registered: no triangle for the mesh queries", meshes->GetNavMeshCount());
    return;
  }
  Tovar::Vector4 corners[3];
  mesh->GetTriangleCorners(first, corners, true);
  Tovar::Vector4 centre = Tovar::Scale(Tovar::Add(Tovar::Add(corners[0], corners[1]), corners[2]), 1.0f / 3.0f);
  centre.z += 0.5f;
  const Tovar::NavLocation probe(centre, {0.0f, 0.0f, -1.0f, 0.0f}, 2.0f, 1.0f);
  Tovar::LocateResult found;
  const bool hit = mesh->FindTriangle(probe, &found, false);
  Tovar::Array<u32> around{Tovar::Category::StackContainer};
  mesh->CollectTrianglesInRadius(probe, around);
  Tovar::Array<Tovar::OpenEdge> edges{Tovar::Category::StackContainer};
  mesh->CollectOpenEdges(edges, 0xFF);
  ReportLine("%u navigation mesh(es) registered; mesh %u: a probe onto triangle %u's centre %s 0x%08X, %u triangle(s) "
             "within 1.0 of it, %u open edge(s)",
             meshes->GetNavMeshCount(), mesh->GetIndex(), first, hit ? "found" : "missed", found.triangle,
             around.Count(), edges.Count());
  // The same probe over every mesh of its layer through the manager: the path point it
  // becomes and the open edges of the region around it.
  Tovar::PathPoint point;
  const bool placed = meshes->LocatePosition(probe, &point, true);
  Tovar::LocateResult start;
  Tovar::Array<Tovar::OpenEdge> connected{Tovar::Category::StackContainer};
  meshes->CollectConnectedOpenEdgesAt(probe, &start, connected);
  ReportLine("the manager places the probe %s 0x%08X (actor %d, surface word %u); %u connected open edge(s) within 1.0",
             placed ? "on" : "nowhere:", point.triangle, point.actorId, point.surfaceType, connected.Count());
  ReportCharacterPath();
}

// The navigation links: the registry's counts and, over the first registered mesh with a
// live triangle, an edge link from that triangle's first side to its third built through
// the manager (registered, then removed again so the world keeps no link of the report's).
void ReportNavigationLinks() {
  Tovar::NavMeshManager* meshes = Tovar::GetNavMeshManager();
  if (!meshes) return;
  const Tovar::GlobalNavLinksManager* links = Tovar::GetGlobalNavLinksManager();
  ReportLine("link registry: %u link(s) registered, %u pending", links ? links->GetLinkCount() : 0u,
             links ? links->GetPendingCount() : 0u);
  Tovar::NavMesh* mesh = nullptr;
  for (u16 i = 0; !mesh && meshes->GetNavMeshId(i) != Tovar::kNoMeshId; ++i) mesh = meshes->GetNavMeshByIndex(i);
  u16 first = 0;
  while (mesh && first < mesh->GetTriangleCount() && (mesh->GetTriangle(first)->flags & Tovar::NavTriangle::kFree))
    ++first;
  if (!mesh || first == mesh->GetTriangleCount() || mesh->GetLayer() > 7) return;
  Tovar::Vector4 corners[3];
  mesh->GetTriangleCorners(first, corners, true);
  Tovar::NavLinkDesc edge;
  edge.kind = Tovar::kNavLinkEdge;
  edge.layer = static_cast<u8>(mesh->GetLayer());
  edge.type = 1;
  edge.clientId = 0x5245504F5254ull;  // the report's own client id
  edge.edgeMode = Tovar::kEdgeLinkAllPairs;
  const u32 ends[4] = {0, 1, 2, 0};
  for (u32 i = 0; i < 4; ++i) {
    edge.locations[i].position = corners[ends[i]];
    edge.locations[i].layer = edge.layer;
  }
  Tovar::Array<Tovar::NavLink*> made{Tovar::Category::StackContainer};
  const bool added = meshes->AddNavLink(edge, true, &made);
  ReportLine("an edge link from mesh %u's triangle %u's first side to its third: %s, %u link(s) registered, "
             "first 0x%016llX",
             mesh->GetIndex(), first, added ? "built" : "not built", made.Count(),
             made.Count() ? static_cast<unsigned long long>(made[0]->id) : 0ull);
  if (added) meshes->RemoveNavLinksOfClient(edge.layer, edge.clientId);
}

// The renderer: its thread's frames and presents, the means per frame after the load, the
// main view's passes and draws in the last frame, and the back buffer read back after the
// last present (it shows the clear to the background colour).
void ReportRendererSection(RX3_Renderer& renderer) {
  ReportSection("renderer");
  const AfterLoad after = TakeAfterLoad(renderer);
  renderer.LockRenderer();
  if (renderer.IsThreaded() && renderer.GetRenderThreadFrameCount() > 0)
    ReportLine("\"%s\" drew %u frames, %u presents", renderer.GetRenderThreadName(),
               renderer.GetRenderThreadFrameCount(), renderer.GetPresentCount());
  std::string means;
  AppendCount(means, static_cast<double>(after.now.deviceCalls - g_MarkAtLoad.deviceCalls) / after.statisticFrames,
              "device calls", "%.1f");
  AppendCount(means, static_cast<double>(after.now.drawCalls - g_MarkAtLoad.drawCalls) / after.statisticFrames,
              "draw calls", "%.1f");
  AppendCount(means, after.Mean(after.now.views, g_MarkAtLoad.views), "views", "%.2f");
  AppendCount(means, after.Mean(after.now.passRuns, g_MarkAtLoad.passRuns), "passes", "%.2f");
  AppendCount(means, after.Mean(after.now.visibleBlocks, g_MarkAtLoad.visibleBlocks), "visible blocks", "%.2f");
  AppendCount(means, after.Mean(after.now.visibleObjects, g_MarkAtLoad.visibleObjects), "visible objects", "%.2f");
  if (!means.empty()) ReportLine("per frame after the load: %s", means.c_str());
  if (const RX3_DeferredPipeline* pipeline = renderer.GetPipeline()) {
    std::string order;
    std::string draws;
    for (u32 i = 0; i < pipeline->GetMainViewPassCount(); ++i) {
      order += ' ';
      order += pipeline->GetMainViewPass(i);
      if (const u32 n = pipeline->GetMainViewPassDraws(i))
        draws += (draws.empty() ? "" : ", ") + std::string(pipeline->GetMainViewPass(i)) + ' ' + std::to_string(n);
    }
    if (!order.empty()) ReportLine("the main view's passes in order:%s", order.c_str());
    if (!draws.empty()) ReportLine("the main view's draw calls in the last frame: %s", draws.c_str());
  }
  if (g_LastFrameLogged) {
    pd3d9::control::SetCallLogEnabled(false);
    u64 logged = 0;
    for (const pd3d9::control::LoggedCall& call : pd3d9::control::CallLog())
      logged += call.name.rfind("Draw", 0) == 0;
    NoteUiMovieDraws(pd3d9::control::CallLog());
    pd3d9::control::ClearCallLog();
    ReportLine("the last frame made %llu draw calls; the device logged %llu draws",
               static_cast<unsigned long long>(GRD_GetDrawCallCount() - g_DrawMark),
               static_cast<unsigned long long>(logged));
  }
  if (const RX3_ProjectorService* projectors = RX3_ProjectorService::Get(); projectors && projectors->GetProjectorCount())
    ReportLine("%u projector(s) registered", projectors->GetProjectorCount());
  u32 colour = 0;
  const u32 background = renderer.GetBackgroundColor();
  if (!renderer.ReadTexture(renderer.GetBackBufferColor(), reinterpret_cast<u8*>(&colour), 4, 1, 1, 0, 0, false))
    ReportLine("back buffer not read");
  else if (colour == background)
    ReportLine("back buffer 0x%08X: cleared to the background colour 0x%08X", colour, background);
  else
    ReportLine("back buffer 0x%08X: not the background colour 0x%08X", colour, background);
  renderer.UnlockRenderer();
}

// The main view's draws of the named pass in its last frame.
u32 PassDraws(const RX3_DeferredPipeline& pipeline, const char* pass) {
  u32 draws = 0;
  for (u32 i = 0; i < pipeline.GetMainViewPassCount(); ++i)
    if (std::strcmp(pipeline.GetMainViewPass(i), pass) == 0) draws += pipeline.GetMainViewPassDraws(i);
  return draws;
}

// The strings the scripts put on the text display, and the first one's text (its
// characters below 128; others as '?').
void ReportTextDisplayStrings() {
  StringDisplay* display = StringDisplay::Get();
  if (!display) return;
  u32 strings = 0;
  const char16_t* first = nullptr;
  for (u32 i = 0; i < display->GetStringCapacity(); ++i) {
    const char16_t* text = display->GetText(static_cast<s32>(i));
    if (!text) continue;
    ++strings;
    if (!first) first = text;
  }
  if (!strings) return;
  std::string narrow;
  for (const char16_t* c = first; *c && narrow.size() < 60; ++c) narrow += *c < 128 ? static_cast<char>(*c) : '?';
  ReportLine("[text display] %u string(s) from the scripts, the first reading \"%s\"", strings, narrow.c_str());
}

// What each part of the deferred frame drew in the last frame, one line a part, its figures
// first: geometry, particles, the sun, shadows, the sky, environment lights, ambient
// occlusion, sprite packs, post effects, text display.
void ReportFrameSection(RX3_Renderer& renderer) {
  renderer.LockRenderer();
  RX3_DeferredPipeline* pipeline = renderer.GetPipeline();
  if (!pipeline) {
    renderer.UnlockRenderer();
    return;
  }
  ReportSection("frame by part");
  ReportLine("[geometry] g-buffer %u draw(s), transparency %u, lens flares %u", PassDraws(*pipeline, "GBuffer"),
             PassDraws(*pipeline, "Transparency"), PassDraws(*pipeline, "LensFlare"));
  ReportLine("[particles] %u particle draw(s) in the last frame, %u living particle(s)", g_ParticleDrawsLastFrame,
             g_LivingParticles);
  const RX3_Light* sun = renderer.GetSunLight();
  if (const f32* direction = renderer.GetMainLightDirection())
    ReportLine("[lighting] sun %s, main light direction (%.2f, %.2f, %.2f)", sun ? "present" : "absent", direction[0],
               direction[1], direction[2]);
  else
    ReportLine("[lighting] sun %s, main light direction none", sun ? "present" : "absent");
  ReportLine("[shadows] %u shadow-map render(s) in the last frame", g_ShadowMapRenders);
  ReportLine("[sky] %u sky draw(s) in the last frame", PassDraws(*pipeline, "ZColor2"));
  const RX3_DeferredPipeline::Statistics& totals = pipeline->GetStatistics();
  ReportLine("[environment lights] %llu draw(s) in the last frame, %u cube capture(s) since the start",
             static_cast<unsigned long long>(totals.envLightDraws - g_PipelineAtLastFrame.envLightDraws),
             pipeline->GetEnvLightState().captures);
  ReportLine("[ambient occlusion] %s in the last view", pipeline->GetLightingInt() ? "on" : "off");
  u32 packsDrawn = 0, sprites = 0;
  if (const RX3_SpriteBatchRegistry* registry = RX3_SpriteBatchRegistry::Current()) {
    for (u32 i = 0; i < registry->GetPackCount(); ++i) {
      const RX3_SpritePackObject* pack = registry->GetPack(i);
      // A pack made since the mark was drawn when a frame stamped it at all.
      const bool known = std::any_of(g_SpritePackStamps.begin(), g_SpritePackStamps.end(),
                                     [pack](const StampSeen& s) { return s.item == pack; });
      packsDrawn += known ? StampAdvanced(g_SpritePackStamps, pack, pack->GetFrameStamp())
                          : pack->GetFrameStamp() != kNeverStamped;
      sprites += pack->GetPack()->GetCount();
    }
  }
  ReportLine("[sprite packs] %u sprite pack(s) drawn in the last frame, %u GPU sprite(s) in them", packsDrawn,
             sprites);
  ReportLine("[post-processing] %llu draw(s) in the last frame, active effects 0x%05X",
             static_cast<unsigned long long>(totals.postEffectDraws - g_PipelineAtLastFrame.postEffectDraws),
             pipeline->GetPostChain().GetActiveEffects());
  ReportLine("[text display] %s", StringDisplay::Get() ? "ready" : "not started");
  ReportTextDisplayStrings();
  if (RX3_ShadowMapPool* pool = RX3_GetShadowMapPool()) pool->SetDrawObserver(nullptr);
  renderer.UnlockRenderer();
}

// Visibility: the volumes of scene 0 that the world's sectors made, by id with their kinds,
// the occluder cells, the global zones and the objects the last query saw.
void ReportVisibilitySection(RX3_Renderer& renderer) {
  ReportSection("visibility");
  static const char* const kKinds[] = {"plain", "grid", "tree"};
  renderer.LockRenderer();
  const RX3_VisibilityScene* scene = renderer.GetVisibilityManager()->GetScene(0);
  u32 count = 0;
  std::string list;
  for (u32 id = 1; scene && id < scene->GetVolumeCount(); ++id) {
    const RX3_VisibilityVolume* volume = scene->GetVolume(id);
    if (!volume) continue;
    ++count;
    list += ' ' + std::to_string(id) + " (" + kKinds[volume->GetKind() < 3 ? volume->GetKind() : 0] + ')';
  }
  const u32 cells = scene ? scene->GetOccluderCount() : 0;
  const u32 zones = renderer.GetGlobalZones().Count();
  const RX3_DeferredPipeline* pipeline = renderer.GetPipeline();
  const u32 lastSeen = pipeline ? pipeline->GetLastVisibleObjectCount() : 0;
  renderer.UnlockRenderer();
  if (count) ReportLine("scene 0 holds %u volume(s) made from the world's sectors:%s", count, list.c_str());
  if (cells) ReportLine("%u occluder cell(s) registered", cells);
  if (zones) ReportLine("%u global-zone record(s) written in the last frame", zones);
  if (lastSeen) ReportLine("the last query of the last frame saw %u visible objects", lastSeen);
}

// Lights, cameras and viewpoints: the world's lights and those the last frame drew, the
// lights filed per view after the load, the grandchild's viewpoint and its camera.
u32 g_ViewpointRequests = 0;
u32 g_ViewpointFrame = VpModifier::kNoFrame;

VpModifier* FindViewpoint(WorldManager& manager) {
  GameObject* object = FindWorldObject(manager, kReportedChild);
  return object ? static_cast<VpModifier*>(object->GetFirstActiveModifier(VpModifier::kType)) : nullptr;
}

void SampleViewpoint(WorldManager& manager) {
  VpModifier* vp = FindViewpoint(manager);
  if (!vp || vp->lastRequestFrame == g_ViewpointFrame) return;
  g_ViewpointFrame = vp->lastRequestFrame;
  ++g_ViewpointRequests;
}

void ReportLightingSection(WorldManager& manager, RX3_Renderer& renderer) {
  ReportSection("lights and views");
  const AfterLoad after = TakeAfterLoad(renderer);
  u64 lightList = 0, lightListAtLoad = 0;
  for (u32 i = 0; i < RX3_RenderListCollector::kListCount; ++i)
    if (std::strcmp(RX3_RenderListCollector::GetListName(i), "LightList") == 0) {
      lightList = after.now.listObjects[i];
      lightListAtLoad = g_MarkAtLoad.listObjects[i];
    }
  VpModifier* vp = FindViewpoint(manager);
  renderer.LockRenderer();
  // The world's lights, and those the last frame's views filed for drawing (they took its stamp).
  u32 lights = 0, drawn = 0;
  ForEachWorldModifier(manager, LigModifier::kType, [&](Modifier* modifier) {
    ++lights;
    if (static_cast<LigModifier*>(modifier)->Light().GetFrameStamp() == RX3_FrameCounter) ++drawn;
  });
  u32 extra = 0;
  for (u32 i = 0; i < renderer.GetDrawnViewCount(); ++i)
    if (const RenderViewRecord* view = renderer.GetDrawnView(i); view && (view->flags & RenderViewRecord::kExtraView))
      ++extra;
  const RX3_Texture* target = vp ? vp->Texture() : nullptr;
  const bool picture = target && target->GetDeviceTexture();
  renderer.UnlockRenderer();
  if (lights)
    ReportLine("%u of %u light(s) drawn in the last frame; per frame after the load %.2f light(s) filed for the "
               "lighting over %.2f view(s)",
               drawn, lights, after.Mean(lightList, lightListAtLoad), after.Mean(after.now.views, g_MarkAtLoad.views));
  if (vp)
    ReportLine("the viewpoint of $k%08X made %.2f request(s) per frame; the last frame drew %u extra view(s); its "
               "%ux%u target %s",
               kReportedChild, g_FramesAfterLoad > 0 ? static_cast<double>(g_ViewpointRequests) / g_FramesAfterLoad : 0.0,
               extra, vp->view.width, vp->view.height, picture ? "holds the picture" : "holds no picture");
  GameObject* object = FindWorldObject(manager, kReportedChild);
  if (auto* cam = object ? static_cast<CamModifier*>(object->GetFirstActiveModifier(CamModifier::kType)) : nullptr) {
    const mth::Vector3 eye = cam->View().GetMatrix().GetRow(3);
    const mth::Vector3 z = cam->View().GetMatrix().GetRow(2);
    ReportLine("camera of $k%08X at (%.2f, %.2f, %.2f) looking along (%.2f, %.2f, %.2f), focal %.2f", object->key,
               eye.x, eye.y, eye.z, z.x, z.y, z.z, cam->GetFocal());
  }
}

// The sample's physics ground, a triangle mesh stream packed by the pack tool, opened by
// key and loaded into the physics library in the frame the load ends. The program holds it
// as the library's host does; the library releases it when it shuts down.
constexpr u32 kGroundMesh = 0x00300070;
Motion::TriangleMesh* g_GroundMesh = nullptr;
bool g_GroundMeshTried = false;

void LoadGroundMesh() {
  g_GroundMeshTried = true;
  auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!physics || !physics->IsLibraryRunning() || !files || !files->OpenFile(kGroundMesh, &stream, 0) || !stream)
    return;
  const u32 size = stream->GetSize();
  std::vector<u8> bytes;
  if (size) {
    bytes.resize(size);
    bytes.resize(stream->Read(bytes.data(), size));
  }
  files->ReleaseFile(stream);
  const u32 got = static_cast<u32>(bytes.size());
  if (got == 0 || got != size) return;
  g_GroundMesh = Motion::CreateTriangleMeshFromData(bytes.data(), got);
  if (g_GroundMesh) {
    g_GroundMesh->userCount.fetch_add(1);
    g_GroundMesh->refCount.fetch_add(1);
  }
}

// The sample's navigation mesh list, which the pack tool wrote from its navigation source,
// opened by key in the frame the world load is requested (so that the world's navigation data
// finds it) and handed to the navigation editor, which loads its meshes into the navigation
// library's manager.
#ifdef QEX_SAMPLE_LOAD_SET
constexpr u32 kSampleNavigationMeshes = 0x00300130;
void LoadSampleNavigationMeshes() {
  auto* editor = static_cast<navigation::EditorImplementation*>(navigation::EditorImplementation::s_ClassRecord.singleton);
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!editor || !files || !files->OpenFile(kSampleNavigationMeshes, &stream, 0) || !stream) return;
  g_SampleNavigation.read = true;
  StreamReader reader(stream, false);
  Array<u64> ids;
  g_SampleNavigation.loaded = editor->LoadMeshList(reader, &ids);
  for (u32 i = 0; i < ids.Count(); ++i) g_SampleNavigation.ids.push_back(ids[i]);
  files->ReleaseFile(stream);
}
#endif

// The physics worlds step by a fixed 1/60 s from the end of the first frame on, so that
// the physics figures of a run are the same on every machine. The service's step counts
// only grow: the report counts the steps from here on.
f32 FixedPhysicsStep() { return 1.0f / 60.0f; }
bool g_PhysicsStepFixed = false;
u32 g_PhysicsStepsAtFix = 0;

void FixPhysicsStep() {
  if (g_PhysicsStepFixed) return;
  g_PhysicsStepFixed = true;
  if (auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton)) {
    physics->SetFrameTimeSource(&FixedPhysicsStep);
    g_PhysicsStepsAtFix = physics->WorldStepCount();
  }
}

// The sample's ground in the frame world: in the frame the load ends, the ground mesh
// becomes the mesh shape of a static body in a body group of its own.
Motion::BodyGroup* g_GroundGroup = nullptr;
Motion::Body* g_GroundBody = nullptr;
const f32 kPhysicsIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

void PlaceGround() {
  auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  if (!physics || !physics->FrameWorld() || !g_GroundMesh) return;
  physics::BodyGroup* group = physics::CreateBodyGroup("sample ground", PhysicsModule::kMainWorld);
  if (!group) return;
  g_GroundGroup = group->GetLibraryGroup();
  physics::Body* body = physics::CreateStaticBody("sample ground", group);
  Motion::Body* ground = body ? body->GetLibraryBody() : nullptr;
  g_GroundBody = ground;
  Motion::ShapeHandle shape{};
  if (ground) Motion::BodyAddMeshShape(&shape, "sample ground mesh", g_GroundMesh, ground, kPhysicsIdentity);
  group->AddToWorld();
}

// The sample's cloth: one cloth body's stream that the pack tool wrote from its grid (8 x 8
// particles, the top row pinned, with normals). In the frame the load ends it is opened by
// key, read alone through the library's body factories and put, in a body group of its
// own, into the frame world, where the library keeps it until it shuts down.
constexpr u32 kSampleCloth = 0x00300121;
Motion::ClothBody* g_SampleCloth = nullptr;
bool g_SampleClothTried = false;

// The sample cloth's one collider: a still sphere of radius 0.5 in the cloth's frame (its
// particles' coordinates, relative to the body's position), 1.2 under the middle of the
// pinned row in the plane the cloth hangs in, where the middle of the swinging cloth meets
// it while its side columns swing past.
constexpr f32 kSampleSphereRadius = 0.5f;
Motion::ClothCollider MakeSampleSphere() {
  Motion::ClothCollider sphere;
  sphere.m_Kind = Motion::kColliderSphere;
  sphere.m_Current.SetIdentity();
  sphere.m_Current.translation = {0.875f, 0.0f, -1.2f, 0.0f};
  sphere.m_Previous.CopyFrom(sphere.m_Current);
  sphere.m_Dimensions[0] = kSampleSphereRadius;
  return sphere;
}
const Motion::ClothCollider g_SampleSphere = MakeSampleSphere();

// The sample cloth's swing, watched every frame after the load: the world steps counted
// from its placement, the lowest height its lowest particle reached (the swing passes
// under the pinned row and comes back up a little each time, so the lowest reached is its
// hanging length) and the largest speed that particle had; and how deep any particle in
// play came inside the sphere collider's surface (negative: it stayed that far outside; the
// collision keeps the cloth its thickness off the surface).
struct SampleClothWatch {
  u32 stepsAtPlace = 0;
  f32 lowest = 0.0f;
  f32 fastest = 0.0f;
  f32 deepest = -1e30f;
  bool seen = false;
} g_ClothWatch;

void PlaceSampleCloth() {
  g_SampleClothTried = true;
  auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!physics || !physics->FrameWorld() || !files || !files->OpenFile(kSampleCloth, &stream, 0) || !stream) return;
  std::vector<u8> bytes(stream->GetSize());
  const u32 got = bytes.empty() ? 0 : stream->Read(bytes.data(), static_cast<u32>(bytes.size()));
  files->ReleaseFile(stream);
  if (got == 0 || got != bytes.size()) return;
  Motion::Body* body = Motion::CreateBodyFromData(bytes.data(), got);
  if (!body || !body->IsKindOf(Motion::BodyKind::kCloth)) {
    Motion::DestroyBody(&body);
    return;
  }
  Motion::BodyGroup* group = nullptr;
  Motion::CreateBodyGroup(&group, "sample cloth");
  if (!group || !group->AddBody(body)) {
    Motion::DestroyBody(&body);
    Motion::DestroyBodyGroup(&group);
    return;
  }
  Motion::WorldAddBodyGroup(physics->FrameWorld(), group, false);
  g_SampleCloth = static_cast<Motion::ClothBody*>(body);
  g_SampleCloth->SetColliders(&g_SampleSphere, 1);
  g_ClothWatch.stepsAtPlace = physics->WorldStepCount();
}

// The script side over the sample movie: a player, and a function for each action block
// defined in place in the clip's bytes (the clip's own movie-data keeper counting them); the
// clip then unloads, which gives each function a copy of its body before the bytes go.
void DefineSampleMovieFunctions(Wisp::MovieClip& clip, const std::vector<u8>& bytes, SampleMovieSummary& out) {
  Wisp::Context context;
  Wisp::Player player(&context);
  out.player = !player.Aborted();
  if (!out.player) return;
  for (u32 i = 0; i < Wisp::ScriptCore::kWellKnownCount; ++i)
    out.names += player.Name(static_cast<Wisp::ScriptCore::WellKnown>(i)) != nullptr;
  std::vector<Wisp::ScriptFunction*> functions;
  for (const Wisp::ControlTag& tag : clip.FrameActions()) {
    Wisp::ScriptFunction* function = Wisp::ScriptFunction::Create(&player);
    if (!function) continue;
    function->SetBody(clip.Data() + tag.position, 0, static_cast<s32>(tag.length), nullptr, clip.DataRecord(),
                      nullptr, 0, &player);
    out.inPlace += function->Body() == clip.Data() + tag.position;
    functions.push_back(function);
  }
  out.functions = static_cast<u32>(functions.size());
  if (const Wisp::MovieDataKeeper* keeper = clip.Keeper()) {
    out.keeperClips = static_cast<u32>(keeper->clipCount);
    out.keeperFunctions = static_cast<u32>(keeper->functionCount);
  }
  clip.Unload();
  // Nothing held the bytes after the detach: the clip freed them and its keeper went.
  out.bytesFreed = !clip.Data() && !clip.Keeper();
  for (size_t i = 0; i < functions.size(); ++i) {
    const Wisp::ControlTag& tag = clip.FrameActions()[i];
    if (functions[i]->IsPrivateCopy()) {
      ++out.copies;
      out.sameBytes += tag.position + tag.length <= bytes.size() &&
                       std::memcmp(functions[i]->Body(), bytes.data() + tag.position, tag.length) == 0;
    }
    functions[i]->Release();
  }
}

// Reads the sample UI movie (see SampleMovieSummary).
void LoadSampleMenuMovie() {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!files || !files->OpenFile(kSampleMenuMovie, &stream, 0) || !stream) return;
  std::vector<u8> bytes(stream->GetSize());
  const u32 got = bytes.empty() ? 0 : stream->Read(bytes.data(), static_cast<u32>(bytes.size()));
  files->ReleaseFile(stream);
  if (got == 0 || got != bytes.size()) return;
  SampleMovieSummary& out = g_SampleMovie;
  out.read = true;
  out.version = Wisp::GetContainerVersion(bytes.data(), got);
  Wisp::MovieClip clip;
  out.loaded = out.version == 8 && clip.LoadFromMemory(bytes.data(), got, 1);
  out.error = clip.ErrorState();
  if (!out.loaded) return;
  out.width = clip.FrameRect().xmax / 20;
  out.height = clip.FrameRect().ymax / 20;
  out.rate = clip.FrameRate() >> 16;
  out.frames = clip.FrameCount();
  s32 result = 0;
  for (u32 frame = 0; frame < out.frames && result == 0; ++frame) {
    result = clip.RunFrame();
    if (!clip.Label().empty()) out.labels += (out.labels.empty() ? "\"" : ", \"") + clip.Label() + "\"";
  }
  if (result == 0) result = clip.RunFrame();
  out.end = clip.AtEnd() ? 2 : result;
  for (u16 id = 1; id < 0x100; ++id)
    if (const Wisp::Character* c = clip.FindCharacter(id)) {
      ++out.characters;
      if (c->kind < 16) ++out.kinds[c->kind];
    }
  for (const Wisp::ControlTag& tag : clip.ControlTags()) {
    out.placements += tag.code == 26 || tag.code == 4 || tag.code == 70;
    out.removals += tag.code == 28 || tag.code == 5;
    out.showFrames += tag.code == 1;
  }
  for (const Wisp::ControlTag& tag : clip.FrameActions()) {
    ++out.actionBlocks;
    out.actionBytes += tag.length;
  }
  DefineSampleMovieFunctions(clip, bytes, out);
  PlaySampleMenuMovie(bytes, out);
  TickSampleMenuMovie(bytes, out);
  ServeSampleMenuMovie(bytes, out);
}

// The lowest particle of the sample cloth: the lowest height it reached in the world, and
// its speed over the last step.
void WatchSampleCloth() {
  const auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  const Motion::ClothObject* cloth = g_SampleCloth ? g_SampleCloth->m_Cloth : nullptr;
  if (!physics || !cloth || cloth->m_VerticesCount == 0) return;
  u32 lowest = 0;
  for (u32 i = 1; i < cloth->m_VerticesCount; ++i)
    if (cloth->m_Vertices.data[i].z < cloth->m_Vertices.data[lowest].z) lowest = i;
  const auto& x = cloth->m_Vertices.data[lowest];
  const auto& p = cloth->m_PreviousVertices.data[lowest];
  const f32 height = g_SampleCloth->transform.translation[2] + x.z;
  g_ClothWatch.lowest = g_ClothWatch.seen ? std::min(g_ClothWatch.lowest, height) : height;
  g_ClothWatch.seen = true;
  const Motion::Vector4& centre = g_SampleSphere.m_Current.translation;
  for (u32 i = 0; i < cloth->m_VerticesCount; ++i) {
    const auto& q = cloth->m_Vertices.data[i];
    if (q.w < 0.0f) continue;
    const f32 dx = q.x - centre.x, dy = q.y - centre.y, dz = q.z - centre.z;
    g_ClothWatch.deepest = std::max(g_ClothWatch.deepest, kSampleSphereRadius - std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  const f32 step = physics->LastStep();
  if (step > 0.0f) {
    const f32 dx = x.x - p.x, dy = x.y - p.y, dz = x.z - p.z;
    g_ClothWatch.fastest = std::max(g_ClothWatch.fastest, std::sqrt(dx * dx + dy * dy + dz * dz) / step);
  }
}

// The GPU cloth path: the program installs no compute device, so the "Cloth" module's
// shader set holds only its placeholder and the sample cloth stays on the CPU solver; its
// GPU data record (read with the cloth) takes no GPU memory. On a private stand-in device
// (never installed, no "MotionGpu" event) the compute program steps a copy of the sample
// cloth once with the record's constraint batches (integration, the three groups, then the
// normals from the record's neighbour fans) beside the CPU solver's step of another copy;
// the lines give the record and how far apart the two steps ended.
void ReportSampleClothGpu(const Motion::ClothObject& cloth) {
  const Motion::ClothGpuShaderSet* set = Motion::g_ClothGpuShaderSet;
  u32 programs = 0;
  for (u32 i = 0; set && i < Motion::ClothGpuShaderSet::kVariants; ++i) programs += set->m_Shaders[i] != nullptr;
  const bool idle = !Motion::g_ClothGpuDevice && set && set->m_NullShader && programs == 0;
  const Motion::ClothGpuData* record = cloth.m_GpuData;
  if (record)
    ReportLine("physics cloth GPU data record: %u particles padded to %u, constraint groups of %u, %u and %u words, "
               "%u neighbour fans, a share of %u bytes, %s",
               record->m_ParticleCount, record->PaddedCount(), record->m_BinaryCounts[0], record->m_BinaryCounts[1],
               record->m_BinaryCounts[2], record->m_Fans.count, record->ShareSize(),
               record->m_Allocation == -1 ? "no GPU allocation" : "allocated");
  if (cloth.m_Topology != Motion::ClothObject::kGrid) return;
  std::unique_ptr<Motion::ClothObject> cpu(cloth.Clone()), gpu(cloth.Clone());
  if (!cpu || !gpu) return;
  auto* cpuGrid = static_cast<Motion::GridCloth*>(cpu.get());
  auto* gpuGrid = static_cast<Motion::GridCloth*>(gpu.get());
  pd3d11::StandInDevice device;
  Motion::RegisterClothGpuProgram();
  u32 size = 0;
  const u8* program = Motion::ClothGpuShaderSet::ProgramBytes(0, &size);
  std::unique_ptr<pd3d11::ClothGpuShader> shader(
      device.CreateComputeShader(nullptr, program, size, Motion::ClothGpuShaderSet::kNames[0]));
  constexpr f32 kStep = 1.0f / 60.0f;
  const bool normals = record && record->m_Fans.count && cpu->m_Normals.data;
  const u8 ops[5] = {6, 0, 1, 2, 8};
  Motion::ClothGpuFrame frame;
  u32 group = 0;
  Motion::ResetClothGpuProgramCounts();
  if (!shader ||
      !Motion::GatherGridCloth(*gpuGrid, nullptr, 0, kStep, ops, normals ? 5 : 4, 64, frame, &group, record) ||
      !frame.Dispatch(device, shader.get(), 1) || Motion::GetClothGpuProgramCounts().run != 1) {
    ReportLine("physics cloth GPU: the compute program did not run on the sample cloth");
    return;
  }
  Motion::ScatterGridCloth(frame, group, *gpuGrid);
  Motion::GridClothSolver solver;
  solver.Begin(cpuGrid);
  solver.Integrate(kStep);
  for (u32 op = 0; op < 3; ++op) solver.SolveConstraints(op);
  if (normals) solver.ComputeNormals();
  solver.End();
  f32 apart = 0.0f, turned = 0.0f;
  for (u32 i = 0; i < cpu->m_VerticesCount; ++i) {
    const Motion::Vector4 &a = cpu->m_Vertices.data[i], &b = gpu->m_Vertices.data[i];
    apart = std::max({apart, std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z)});
    if (!normals) continue;
    f32 n[3];
    Motion::GpuNormalOf(frame, group, i, n);
    const Motion::Vector4& m = cpu->m_Normals.data[i];
    turned = std::max({turned, std::fabs(m.x - n[0]), std::fabs(m.y - n[1]), std::fabs(m.z - n[2])});
  }
  u32 batches = 0;
  for (const auto& b : frame.Definition(group).m_BinaryConstraints) batches += b.m_ConstraintsCount / 64;
  ReportLine("physics cloth GPU: %s; on the stand-in device \"%s\" stepped the sample cloth's %u particles once "
             "(integration, 3 constraint groups in %u batches%s), within %.4f of the CPU solver's step, normals within "
             "%.3f",
             idle ? "idle without a compute device (shader set: \"NullShader\" only), the cloth on the CPU solver"
                  : "a compute device is installed",
             Motion::ClothGpuShaderSet::kNames[0], gpu->m_VerticesCount, batches,
             normals ? ", normals from the record's fans" : "", apart, turned);
}

void ReportSampleCloth() {
  if (!g_SampleClothTried) return;
  const Motion::ClothObject* cloth = g_SampleCloth ? g_SampleCloth->m_Cloth : nullptr;
  if (!cloth) {
    ReportLine("physics cloth $k%08X could not be loaded", kSampleCloth);
    return;
  }
  // Computed normals are unit vectors, one per particle.
  bool unit = cloth->m_Normals.data != nullptr;
  for (u32 i = 0; unit && i < cloth->m_VerticesCount; ++i) {
    const auto& n = cloth->m_Normals.data[i];
    unit = std::fabs(n.x * n.x + n.y * n.y + n.z * n.z - 1.0f) < 1e-3f;
  }
  ReportLine("physics cloth $k%08X: %u particles, %u triangles, %s", kSampleCloth, cloth->m_VerticesCount,
             cloth->GetTriangleCount(), unit ? "normals computed" : "no normals");
  // Stepped with the frame world: it fell from level and swings from its pinned row.
  const auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  if (physics && g_ClothWatch.seen)
    ReportLine(
        "physics cloth: %u particles, %u constraint iterations a step, lowest point at height %.2f after %u frames, "
        "largest swing speed %.2f, sphere collider: deepest particle inside by %.3f",
        cloth->m_VerticesCount, g_SampleCloth->Iterations(), g_ClothWatch.lowest,
        physics->WorldStepCount() - g_ClothWatch.stepsAtPlace, g_ClothWatch.fastest, g_ClothWatch.deepest);
  ReportSampleClothGpu(*cloth);
}

// The sample's game material library, loaded through the loading service in the frame the
// load ends and given back after the physics section; and a crate made through the physics
// service's body and shape operations: a box handle on a kinematic body far from the other
// bodies, put in group 4 (which a kinematic body keeps as 5) and given the library's stone.
constexpr u32 kSampleMaterials = 0x00300090;
constexpr u32 kSampleStone = 7;
constexpr u32 kSampleMissingMaterial = 99;
u32 g_SampleMaterials = 0;  // the library's reference
struct SampleCrate {
  physics::Shape* box = nullptr;
  bool kinematic = false;
} g_Crate;

void PlaceSampleCrate() {
  auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  loa::Interface* loading = loa::GetInterface();
  if (!physics || !physics->FrameWorld() || !loading) return;
  loading->Request(kSampleMaterials, &g_SampleMaterials, &LoadGmatLibrary, 0, 1);
  loading->Flush();
  physics::BodyGroup* group = physics->CreateBodyGroup("sample crate");
  physics::Body* body = group ? physics->CreateDynamicBody("sample crate", group) : nullptr;
  if (!body) return;
  body->SetPosition({100.0f, 0.0f, 0.0f});
  body->SetKinematic(true);
  g_Crate.kinematic = body->IsKinematic();
  mth::Matrix44 identity = {};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
  const f32 half[3] = {0.5f, 0.5f, 0.5f};
  g_Crate.box = physics->AddBoxShape("sample crate box", half, identity, body);
  if (!g_Crate.box) return;
  g_Crate.box->SetCollisionGroup(4, true);
  const auto* library = static_cast<const GmatLibrary*>(Keel::FromRef32(g_SampleMaterials));
  g_Crate.box->SetMaterial(GmatLibrary::Find(library, kSampleStone)->physicsMaterial);
  group->AddToWorld();
}

void ReleaseSampleMaterials() {
  physics::ReleaseMaterialLibrary(static_cast<GmatLibrary*>(Keel::FromRef32(g_SampleMaterials)));
  g_SampleMaterials = 0;
}

void ReportSampleMaterials() {
  const auto* library = static_cast<const GmatLibrary*>(Keel::FromRef32(g_SampleMaterials));
  if (!library) {
    ReportLine("physics materials: library $k%08X could not be loaded", kSampleMaterials);
    return;
  }
  const GmatRecord* stone = GmatLibrary::Find(library, kSampleStone);
  const GmatRecord* missing = GmatLibrary::Find(library, kSampleMissingMaterial);
  ReportLine("physics materials: library $k%08X of %u records; id %u: friction %.2f, restitution %.2f, sound %u, "
             "speed factors %.2f and %.2f; id %u answers the %s record", kSampleMaterials, library->count,
             stone->id, stone->physicsFriction, stone->physicsRestitution, stone->soundValue,
             stone->tangentialSpeedFactor, stone->restitution, kSampleMissingMaterial,
             missing == &GmatLibrary::DefaultRecord() ? "default" : "wrong");
  physics::Shape* box = g_Crate.box;
  if (!box || !box->IsAttached()) return;
  physics::Material* material = box->GetMaterial();
  ReportLine("physics shape handle: a box (kind %u) on a %s body, group 4 set and %u kept, density %.2f, mass %.2f, "
             "the stone's material shared (%u holds, friction %.2f)", box->GetKind(),
             g_Crate.kinematic ? "kinematic" : "dynamic", box->GetCollisionGroup(), box->GetDensity(), box->GetMass(),
             material ? material->GetReferenceCount() : 0u, material ? material->GetFriction() : 0.0f);
}

// A world ray cast as a script makes one: straight down from 5 above the grandchild, the
// cast seeing collision maps only, with the hit position and material id read back.
void ReportCollisionMapRay() {
  WorldManager& manager = WorldManager::Get();
  GameObject* grandchild = FindWorldObject(manager, kReportedChild);
  if (!grandchild) return;
  const mth::Vector3 origin = grandchild->GetWorldTransform()->position + mth::Vector3{0.0f, 0.0f, 5.0f};
  const mth::Vector3 down = {0.0f, 0.0f, -10.0f};
  SCR_AddFilter(0x10001, CobModifier::kType, 0, 0, 0);
  Modifier* hit = RAY_CastWorld(&origin, &down, 0);
  if (!hit || !hit->IsType(CobModifier::kType)) {
    ReportLine("world ray hit no collision map");
    return;
  }
  mth::Vector3 at = {};
  RAY_PosGet(&at);
  ReportLine("world ray hit a collision map at height %.2f, material id %lld", at.z,
             static_cast<long long>(RAY_MatIdGet()));
}

// The navigation cells the collision maps read from their files' navigation blocks.
void ReportCollisionMapCells() {
  ForEachWorldModifier(WorldManager::Get(), CobModifier::kType, [](Modifier* modifier) {
    auto* map = static_cast<CobModifier*>(modifier);
    GameObject* owner = map->OwnerObject();
    if (map->NavigationCellCount() && owner)
      ReportLine("collision map of $k%08X: %u navigation cell(s) read", owner->key, map->NavigationCellCount());
  });
}

// The sample's contact bodies: in the frame the load ends, three rigid spheres of radius 0.5
// half a unit above the ground level z -1 (touching the ground mesh) at fixed places, in one
// body group added to the frame world, with the bodies below. The mesh-sphere agent's contacts
// with the ground mesh hold them there.
struct FallingBodies {
  Motion::BodyGroup* group = nullptr;
  std::vector<Motion::Body*> bodies;
  u32 stepsAtDrop = 0;
  // The hinge between the first two falling bodies: its pin halfway between them, its
  // axis the line through both centres, so that its motor turns each sphere about its
  // own centre and neither moves.
  physics::Constraint* constraint = nullptr;
  Motion::Constraint* hinge = nullptr;  // the constraint's library joint
  f32 hingeAnchors[2][3] = {};
  f32 hingeAxis[3] = {};
  f32 hingeLimits[2] = {};    // as made, from the interface's defaults
  u32 motorStoppedAfter = 0;  // steps from the drop to the motor's stop at its target, 0 while it drives
  // A sphere dropped 0.9 above the last, so the two overlap by 0.1: the sample's one
  // pair of convex shapes, whose contacts the sphere pair's agent makes (away from the
  // hinge's spheres, whose turning would rub it). Straight above, the solver parts them
  // along the vertical and the upper comes to rest on the lower.
  Motion::Body* leaning = nullptr;
  // Two unit boxes on the ground three units short of the first sphere (no other near),
  // the upper resting 0.01 deep on the lower: the sample's box pair, whose face contacts
  // the box pair's agent makes.
  Motion::Body* boxBelow = nullptr;
  Motion::Body* boxAbove = nullptr;
  // A capsule (along its y, radius 0.2, core 0.6 long) lying on the upper box, 0.01 into
  // it: the sample's capsule and box pair, whose contacts the box-capsule agent makes.
  Motion::Body* capsule = nullptr;
};
FallingBodies g_Falling;

// The sample's fast body: a fifth sphere of radius 0.5 with swept collision on, over
// the ground away from the others, starting at height 2.4 and moving down at 240 units a
// second, 2 units in each of the main world's sub-steps of 1/120 s: its second sub-step
// would carry it from above the ground to wholly below it, so the world's swept stage stops
// it with a one-step contact joint. Each frame notes its height and speed; the frame that
// ends with less than half the speed it began with is the one it was stopped in.
struct FastBody {
  Motion::Body* body = nullptr;
  f32 speed = 0.0f;   // downwards, at the end of the last frame
  u32 steps = 0;      // the frame world's steps then
  bool stopped = false;
  f32 stoppedAt = 0.0f;
  f32 lowest = 0.0f;
};
FastBody g_Fast;
constexpr f32 kFastStart[3] = {-2.0f, -15.0f, 2.4f};
constexpr f32 kFastSpeed = 240.0f;

constexpr f32 kFallStartZ = -0.5f;
// The spheres' places: the hinge's two, then the one the leaning sphere rests on.
constexpr f32 kSpherePlaces[3][2] = {{20.0f, 10.0f}, {21.5f, 10.0f}, {20.0f, 0.0f}};

void DropPhysicsBodies() {
  auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  if (!physics || !physics->FrameWorld()) return;
  physics::BodyGroup* group = physics::CreateBodyGroup("sample falling bodies", PhysicsModule::kMainWorld);
  if (!group) return;
  g_Falling.group = group->GetLibraryGroup();
  // A rigid body of the falling bodies' group, or null.
  auto rigidBody = [group](const char* name) {
    physics::Body* body = physics::CreateDynamicBody(name, group);
    return body ? body->GetLibraryBody() : nullptr;
  };
  for (const f32* place : kSpherePlaces) {
    Motion::Body* body = rigidBody("sample falling body");
    if (!body) continue;
    const f32 position[3] = {place[0], place[1], kFallStartZ};
    Motion::BodySetPosition(body, position);
    Motion::ShapeHandle sphere{};
    Motion::BodyAddSphereShape(&sphere, "sample falling sphere", 0.5f, body, kPhysicsIdentity);
    g_Falling.bodies.push_back(body);
  }
  if (!g_Falling.bodies.empty()) {
    g_Falling.leaning = rigidBody("sample leaning body");
    if (g_Falling.leaning) {
      f32 at[3];
      Motion::BodyGetPosition(g_Falling.bodies.back(), at);
      at[2] += 0.9f;
      Motion::BodySetPosition(g_Falling.leaning, at);
      Motion::ShapeHandle sphere{};
      Motion::BodyAddSphereShape(&sphere, "sample leaning sphere", 0.5f, g_Falling.leaning, kPhysicsIdentity);
    }
    const f32 half[3] = {0.5f, 0.5f, 0.5f};
    const f32 lift[2] = {0.0f, 0.99f};
    Motion::Body** boxes[2] = {&g_Falling.boxBelow, &g_Falling.boxAbove};
    for (u32 k = 0; k < 2; ++k) {
      *boxes[k] = rigidBody("sample stacked body");
      if (!*boxes[k]) continue;
      f32 at[3];
      Motion::BodyGetPosition(g_Falling.bodies[0], at);
      at[0] -= 3.0f;
      at[2] += lift[k];
      Motion::BodySetPosition(*boxes[k], at);
      Motion::ShapeHandle box{};
      Motion::BodyAddBoxShape(&box, "sample stacked box", half, *boxes[k], kPhysicsIdentity);
    }
    if (g_Falling.boxAbove) {
      g_Falling.capsule = rigidBody("sample lying capsule");
      if (g_Falling.capsule) {
        f32 at[3];
        Motion::BodyGetPosition(g_Falling.boxAbove, at);
        at[2] += 0.5f + 0.2f - 0.01f;
        Motion::BodySetPosition(g_Falling.capsule, at);
        Motion::ShapeHandle capsule{};
        Motion::BodyAddCapsuleShape(&capsule, "sample lying capsule", 0.3f, 0.2f, g_Falling.capsule, kPhysicsIdentity);
      }
    }
  }
  g_Fast.body = rigidBody("sample fast body");
  if (g_Fast.body) {
    Motion::BodySetPosition(g_Fast.body, kFastStart);
    Motion::ShapeHandle sphere{};
    Motion::BodyAddSphereShape(&sphere, "sample fast sphere", 0.5f, g_Fast.body, kPhysicsIdentity);
    Motion::BodySetShapeFlagged(g_Fast.body, sphere.index, true);
    const f32 down[3] = {0.0f, 0.0f, -kFastSpeed};
    Motion::BodySetLinearVelocity(g_Fast.body, down, true);
    g_Fast.lowest = kFastStart[2];
    g_Fast.speed = kFastSpeed;
    g_Fast.steps = physics->WorldStepCount();
  }
  group->AddToWorld();
  g_Falling.stepsAtDrop = physics->WorldStepCount();
  // The first two falling bodies are joined by a hinge (between bodies of one group, so
  // the group holds it), its motor turning them apart about their common axis at 1 rad/s
  // up to 0.3; the joint's rows do it, both rest alike on the ground.
  if (g_Falling.bodies.size() >= 2) {
    f32 first[3];
    f32 second[3];
    Motion::BodyGetPosition(g_Falling.bodies[0], first);
    Motion::BodyGetPosition(g_Falling.bodies[1], second);
    const f32 d[3] = {second[0] - first[0], second[1] - first[1], second[2] - first[2]};
    const f32 length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (length > 0.0f) {
      Motion::HingeDescriptor hinge;
      Motion::HingeDescriptorInit(&hinge);
      for (u32 k = 0; k < 3; ++k) {
        g_Falling.hingeAnchors[0][k] = 0.5f * d[k];
        g_Falling.hingeAnchors[1][k] = -0.5f * d[k];
        g_Falling.hingeAxis[k] = d[k] / length;
        hinge.anchorPointOnAttached[k] = g_Falling.hingeAnchors[0][k];
        hinge.anchorPointOnBase[k] = g_Falling.hingeAnchors[1][k];
        hinge.rotationAxisOnAttached[k] = g_Falling.hingeAxis[k];
        hinge.rotationAxisOnBase[k] = g_Falling.hingeAxis[k];
      }
      // The angle's zero: up in both bodies, across the horizontal line between them.
      const f32 up[3] = {0.0f, 0.0f, 1.0f};
      std::memcpy(hinge.secondaryAxisOnAttached, up, sizeof(up));
      std::memcpy(hinge.secondaryAxisOnBase, up, sizeof(up));
      hinge.useLimits = 1;       // motor mode 1: towards the angle
      hinge.angleSetting = 0.3f;
      hinge.hingeFactor = 1.0f;  // at most 1 rad/s
      // An engine constraint over the library hinge, its motor at full strength (the
      // library's largest motor force 10^6 - 1).
      physics::HingeDescriptor engineHinge;
      static_cast<Motion::HingeDescriptor&>(engineHinge) = hinge;
      engineHinge.stiffness = 1.0f;
      g_Falling.constraint = physics::CreateHingeConstraint("sample hinge", physics::Body::FromLibrary(g_Falling.bodies[0]),
                                                            physics::Body::FromLibrary(g_Falling.bodies[1]), engineHinge);
      g_Falling.hinge = g_Falling.constraint ? g_Falling.constraint->GetLibraryJoint() : nullptr;
      if (g_Falling.hinge) {
        Motion::JointGetDescriptor(g_Falling.hinge, &hinge);
        g_Falling.hingeLimits[0] = hinge.minLimit;
        g_Falling.hingeLimits[1] = hinge.maxLimit;
      }
    }
  }
}

// The sample's physics-object crate, written back from its body after each step, and its
// ground object: the crate's box (half extents 0.5) starts with its bottom one unit above the
// ground's static box (40 x 40 x 1, its top at z -1), falls from the load on and comes to
// rest half a unit above the ground's top.
constexpr u32 kCrateObject = 0x00200020;
constexpr u32 kCrateGroundObject = 0x00200021;
constexpr f32 kCrateStartZ = 0.5f;  // where the sample world places it
constexpr f32 kCrateRestZ = -0.5f;

PhyModifier* SamplePhysicsObject(u32 key) {
  GameObject* object = FindWorldObject(WorldManager::Get(), key);
  return object && object->transforms
             ? dynamic_cast<PhyModifier*>(object->GetModifierUncached(PhyModifier::kType, 0))
             : nullptr;
}

// The crate's one physics body, or null.
physics::Body* CrateBody() {
  PhyModifier* phy = SamplePhysicsObject(kCrateObject);
  PhyBody* body = phy && phy->GetBodyCount() == 1 ? phy->GetBody(0) : nullptr;
  return body ? body->GetPhysicsBody() : nullptr;
}

bool CrateAsleep() {
  physics::Body* body = CrateBody();
  return body && body->IsSleeping();
}

// The sample's casts: in every frame after the load, a ray straight down from the crate's
// centre, keeping its nearest hit, is registered through the physics service in cast set 1,
// which the next frame's physics step executes; the frame after reads them (each cast handed
// its hits by its library cast when the set ran) and destroys them.
struct SampleCastCounts {
  u32 frames = 0;
  u32 registered = 0;
  u32 results = 0;
  u32 objectsBack = 0;  // casts whose library cast handed them their results
  u32 hits = 0;
  // The last frame's rays, those whose nearest hit is the crate's ground, and the nearest
  // of those hits.
  u32 lastRays = 0;
  u32 lastGroundHits = 0;
  f32 lastNearest = 0.0f;
};
SampleCastCounts g_Casts;
// A sample visual's collision mesh, made as a physics mesh handle through the renderer's
// hooks in the frame the load ends and placed as the mesh shape of a static body far from
// the other bodies; the physics section casts a segment through its first triangle.
struct SampleVisualMesh {
  physics::MeshHandle* handle = nullptr;
  physics::Shape* shape = nullptr;
  mth::Vector3 centre = {};  // the first triangle's centre in the world, and its normal
  mth::Vector3 normal = {};
} g_VisualMesh;

void PlaceSampleVisualMesh(WorldManager& manager) {
  physics::Interface* service = physics::g_Interface;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!service || !renderer) return;
  renderer->LockRenderer();
  ForEachWorldModifier(manager, VisModifier::kType, [](Modifier* modifier) {
    RX3_Visual* visual = static_cast<VisModifier*>(modifier)->Visual();
    if (g_VisualMesh.handle || !visual ||
        visual->GetTemplate() != RX3_GetVisualKindTemplate(RX3_VisualKindId::kGeometric))
      return;
    auto* mesh = reinterpret_cast<physics::MeshHandle*>(static_cast<RX3_geometric*>(visual)->BuildCollisionMesh(true));
    if (mesh && mesh->GetMesh() && mesh->GetMesh()->triangles.count) g_VisualMesh.handle = mesh;
  });
  renderer->UnlockRenderer();
  const Motion::TriangleMesh* mesh = g_VisualMesh.handle ? g_VisualMesh.handle->GetMesh() : nullptr;
  physics::BodyGroup* group = mesh ? service->CreateBodyGroup("sample visual mesh") : nullptr;
  physics::Body* body = group ? service->CreateStaticBody("sample visual mesh", group) : nullptr;
  if (!body) return;
  const mth::Vector3 at = {-200.0f, 0.0f, 0.0f};
  body->SetPosition(at);
  mth::Matrix44 identity = {};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
  g_VisualMesh.shape = service->AddMeshShape("sample visual mesh", g_VisualMesh.handle, nullptr, identity, body);
  if (!g_VisualMesh.shape || !g_VisualMesh.shape->IsAttached()) return;
  g_VisualMesh.shape->SetQueryFlags(0x2);
  group->AddToWorld();
  const Motion::TriangleMesh::Triangle& first = mesh->triangles[0];
  mth::Vector3 p[3];
  for (int k = 0; k < 3; ++k) {
    const f32* v = mesh->vertices[first.v[k]].v;
    p[k] = {v[0], v[1], v[2]};
  }
  g_VisualMesh.centre = {at.x + (p[0].x + p[1].x + p[2].x) / 3.0f, at.y + (p[0].y + p[1].y + p[2].y) / 3.0f,
                         at.z + (p[0].z + p[1].z + p[2].z) / 3.0f};
  g_VisualMesh.normal = RX3_FaceNormal(p[0], p[1], p[2]);
}

// The segment cast through the visual's first triangle, along its normal, and the lookups
// of the triangle the same ray hits.
void ReportSampleVisualMesh() {
  physics::Interface* service = physics::g_Interface;
  physics::MeshHandle* handle = g_VisualMesh.handle;
  if (!service || !handle || !g_VisualMesh.shape || !g_VisualMesh.shape->IsAttached()) return;
  Motion::TriangleMesh* mesh = handle->GetMesh();
  ReportLine("physics mesh handle: a sample visual's collision mesh of %u triangles in %u part(s), %d host hold(s), "
             "as a mesh shape (kind %u)",
             mesh->triangles.count, handle->GetPartCount(), Motion::HandleGetUserCount(mesh),
             g_VisualMesh.shape->GetKind());
  const mth::Vector3& c = g_VisualMesh.centre;
  const mth::Vector3& d = g_VisualMesh.normal;
  GameObject* object = service->CastSegmentFirstHit(c, d, 2.0f, 0x2);
  physics::RayDesc* ray = service->CreateRayDesc();
  physics::QueryOptions* options = service->CreateQueryOptions();
  if (!ray || !options) return;
  ray->Set({c.x + d.x, c.y + d.y, c.z + d.z}, {-d.x, -d.y, -d.z}, 2.0f);
  ray->Prepare();
  options->queryFlags = 0x2;
  options->Prepare();
  physics::Cast* cast =
      service->CastRay(physics::kCastSetImmediate, service->GetWorld(PhysicsModule::kMainWorld), ray, 1, options);
  service->RunCasts(physics::kCastSetImmediate);
  physics::CastHit* hit = cast ? cast->GetSweepHit(0) : nullptr;
  if (hit && hit->shape == g_VisualMesh.shape)
    ReportLine("physics segment cast: through its first triangle, first hit's object %s; the same ray hits triangle "
               "%d, part material index %u, material id %u",
               object ? "found" : "none", hit->triangleIndex, hit->GetTrianglePartMaterialIndex(),
               hit->GetTriangleMaterialId());
  else
    ReportLine("physics segment cast: through its first triangle, first hit's object %s; the same ray hits nothing",
               object ? "found" : "none");
  service->DestroyCast(cast);
  service->DestroyQueryOptions(options);
  service->DestroyRayDesc(ray);
}

std::vector<physics::Cast*> g_PendingRays;

void ReleaseSampleCasts() {
  if (physics::Interface* service = physics::g_Interface)
    for (physics::Cast* cast : g_PendingRays) service->DestroyCast(cast);
  g_PendingRays.clear();
}

void SampleCasts() {
  physics::Interface* service = physics::g_Interface;
  physics::World* world = service ? service->GetWorld(PhysicsModule::kMainWorld) : nullptr;
  physics::Body* crate = CrateBody();
  PhyModifier* ground = SamplePhysicsObject(kCrateGroundObject);
  if (!crate || !world) return;
  if (!g_PendingRays.empty()) {
    ++g_Casts.frames;
    g_Casts.lastRays = 0;
    g_Casts.lastGroundHits = 0;
    for (physics::Cast* cast : g_PendingRays) {
      ++g_Casts.registered;
      ++g_Casts.lastRays;
      if (!cast->IsCurrent()) continue;
      ++g_Casts.results;
      if (!cast->IsBound()) ++g_Casts.objectsBack;
      g_Casts.hits += cast->GetHitCount();
      const physics::CastHit* nearest = cast->GetSweepHit(0);
      if (nearest && nearest->group && ground && nearest->group == ground->GetBodyGroup()) {
        if (g_Casts.lastGroundHits == 0 || nearest->hitParameter < g_Casts.lastNearest)
          g_Casts.lastNearest = nearest->hitParameter;
        ++g_Casts.lastGroundHits;
      }
    }
    ReleaseSampleCasts();
  }
  physics::RayDesc* ray = service->CreateRayDesc();
  if (!ray) return;
  const mth::Vector3 at = crate->GetTransform().GetRow(3);
  ray->Set(at, {0.0f, 0.0f, -1.0f}, 10.0f);
  ray->Prepare();
  if (physics::Cast* cast = service->CastRay(physics::kCastSetFrame, world, ray, 1, nullptr))
    g_PendingRays.push_back(cast);
  service->DestroyRayDesc(ray);
}

// After each frame: the fast body's height, and whether its steps of this frame took more
// than half its downward speed.
void TrackFastBody() {
  auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  if (!g_Fast.body || !physics) return;
  const u32 steps = physics->WorldStepCount() - g_Fast.steps;
  if (steps == 0) return;
  f32 at[3];
  f32 velocity[3];
  Motion::BodyGetPosition(g_Fast.body, at);
  Motion::BodyGetLinearVelocity(g_Fast.body, velocity);
  if (!g_Fast.stopped && -velocity[2] < 0.5f * g_Fast.speed) {
    g_Fast.stopped = true;
    g_Fast.stoppedAt = at[2];
  }
  g_Fast.lowest = std::min(g_Fast.lowest, at[2]);
  g_Fast.speed = -velocity[2];
  g_Fast.steps = physics->WorldStepCount();
}

// The fast body's height in the frame the swept stage stopped it (its centre half a unit
// above the ground level z -1 when it stopped on the ground's surface).
void ReportFastBody() {
  if (!g_Fast.body) return;
  if (g_Fast.stopped)
    ReportLine("physics fast body stopped at height %.4f", g_Fast.stoppedAt);
  else
    ReportLine("physics fast body was not stopped: lowest height %.4f", g_Fast.lowest);
}

// How far the crate fell from where the world placed it (its body joins the world as the
// load ends), and the steps since the load.
void ReportFallingBodies(const PhysicsModule* physics) {
  GameObject* crate = FindWorldObject(WorldManager::Get(), kCrateObject);
  if (!CrateBody() || !crate || !physics) return;
  ReportLine("physics bodies fell: 1 body (the crate), fall %.4f in %u steps",
             kCrateStartZ - crate->GetWorldTransform()->position.z, physics->WorldStepCount() - g_Falling.stepsAtDrop);
}

// What the hinge's rows did: the angle its motor turned the two bodies apart (the turn
// about the hinge axis that carries the second body's up onto the first's) and how far
// apart its anchors are.
f32 HingeAngle(f32* anchorGap) {
  f32 frames[2][12];
  Motion::BodyGetTransform(g_Falling.bodies[0], frames[0]);
  Motion::BodyGetTransform(g_Falling.bodies[1], frames[1]);
  // A body-local vector v in the world: v.x row 0 + v.y row 1 + v.z row 2.
  auto turned = [](const f32* frame, const f32* v, f32* out) {
    for (u32 k = 0; k < 3; ++k) out[k] = v[0] * frame[k] + v[1] * frame[3 + k] + v[2] * frame[6 + k];
  };
  auto cross = [](const f32* a, const f32* b, f32* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
  };
  auto dot = [](const f32* a, const f32* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  const f32 up[3] = {0.0f, 0.0f, 1.0f};
  f32 upA[3], upB[3], axis[3], across[3];
  turned(frames[0], up, upA);
  turned(frames[1], up, upB);
  turned(frames[1], g_Falling.hingeAxis, axis);
  cross(axis, upB, across);
  const f32 angle = std::atan2(dot(upA, across), dot(upA, upB));
  f32 pins[2][3];
  turned(frames[0], g_Falling.hingeAnchors[0], pins[0]);
  turned(frames[1], g_Falling.hingeAnchors[1], pins[1]);
  f32 gap = 0.0f;
  for (u32 k = 0; k < 3; ++k) {
    const f32 apart = (pins[0][k] + frames[0][9 + k]) - (pins[1][k] + frames[1][9 + k]);
    gap += apart * apart;
  }
  *anchorGap = std::sqrt(gap);
  return angle;
}

// The hinge's motor (mode 1, towards its angle) wakes its bodies in every step it drives:
// once the bodies reach the angle it is switched off and both limits are set to the angle,
// whose rows hold the bodies there without waking them, so that they can sleep.
void StopHingeMotorAtTarget() {
  if (!g_Falling.constraint || !g_Falling.hinge || g_Falling.motorStoppedAfter) return;
  Motion::HingeDescriptor hinge;
  Motion::JointGetDescriptor(g_Falling.hinge, &hinge);
  f32 gap = 0.0f;
  if (std::fabs(HingeAngle(&gap) - hinge.angleSetting) > 1e-3f) return;
  g_Falling.constraint->SetHingeMotorMode(0);
  Motion::JointGetDescriptor(g_Falling.hinge, &hinge);
  hinge.minLimit = hinge.maxLimit = hinge.angleSetting;
  Motion::JointSetDescriptor(g_Falling.hinge, &hinge);
  auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  g_Falling.motorStoppedAfter = physics ? physics->WorldStepCount() - g_Falling.stepsAtDrop : 1;
}

// The hinge between the first two falling bodies, as its group holds it and in the
// order it stores its bodies.
void ReportJoints() {
  if (!g_Falling.hinge || !g_Falling.constraint) return;
  const bool held = g_Falling.group->JointCount() == 1 && g_Falling.group->GetJoint(0) == g_Falling.hinge;
  Motion::HingeDescriptor hinge;
  Motion::JointGetDescriptor(g_Falling.hinge, &hinge);
  // The joint keeps its bodies in pair order (a simulated body first, else the smaller
  // id) and says when that is not the order the program named them in.
  ReportLine("physics joints: a hinge (type %u) %s, limits %.0f to %.0f, bodies stored %s; an engine constraint of "
             "kind %u, motor strength %.2f",
             Motion::JointGetType(g_Falling.hinge), held ? "in the falling bodies' group" : "outside its group",
             g_Falling.hingeLimits[0], g_Falling.hingeLimits[1],
             g_Falling.hinge->reversed ? "reversed" : "in the program's order", g_Falling.constraint->GetKind(),
             static_cast<double>(g_Falling.constraint->GetMotorStrength()));
  f32 gap = 0.0f;
  const f32 angle = HingeAngle(&gap);
  ReportLine("physics hinge: its motor turned the bodies %.4f apart (towards %.2f at %.0f rad/s), anchors %.4f apart, "
             "motor off and limits at its target after %u steps",
             angle, hinge.angleSetting, hinge.hingeFactor, gap, g_Falling.motorStoppedAfter);
}

// The rays of the frame world's cast slot, from the load on.
void ReportCasts() {
  if (!g_Casts.frames) return;
  ReportLine("physics casts: %u rays in %u frames, %u results, %u with their host object, %u hits", g_Casts.registered,
             g_Casts.frames, g_Casts.results, g_Casts.objectsBack, g_Casts.hits);
  // The last frame's ray starts at the crate's centre, half a unit above its ground's top
  // once it rests.
  if (g_Casts.lastRays)
    ReportLine("physics rays down: %u of %u hit the crate's ground, nearest at %.4f", g_Casts.lastGroundHits,
               g_Casts.lastRays, g_Casts.lastGroundHits ? g_Casts.lastNearest : 0.0f);
}

// The main world, which the physics service steps first in every frame, and every world
// of the service with the sub-steps of its last frame.
void ReportPhysicsWorld(PhysicsModule* physics) {
  if (!physics || !physics->FrameWorld()) return;
  const u32 steps = physics->WorldStepCount() - g_PhysicsStepsAtFix;
  if (steps == 0) return;
  if (physics->LastStep() == FixedPhysicsStep())
    ReportLine("physics world stepped %u times at 1/60 s", steps);
  else
    ReportLine("physics world stepped %u times, the last at %.4f s", steps, physics->LastStep());
  std::string worlds;
  for (u32 i = 0; i < physics->GetWorldCount(); ++i) {
    const physics::World* world = physics->GetWorld(i);
    if (!world) continue;
    char one[96];
    std::snprintf(one, sizeof(one), "%s%s in %u sub-step(s) of %.4f s", worlds.empty() ? "" : ", ", world->GetName(),
                  world->GetSubStepCount(), world->GetSubStepLength());
    worlds += one;
  }
  if (!worlds.empty()) ReportLine("physics worlds stepped: %s", worlds.c_str());
}

// The frame world's contact pairs of the crate after its last step: its pair with its
// ground (a sleeping body's pairs stay, without their manifolds).
void ReportCratePairs(const PhysicsModule* physics) {
  const Motion::World* world = physics ? physics->FrameWorld() : nullptr;
  physics::Body* crate = CrateBody();
  if (!world || !world->narrowPhase || !crate || !crate->GetLibraryBody()) return;
  const u32 id = Motion::BodyPairKey::Make(crate->GetLibraryBody(), nullptr).firstId;
  const Motion::PairTree& tree = world->narrowPhase->contactTree;
  u32 pairs = 0;
  for (s32 i = tree.First(); i != Motion::PairTree::kNone; i = tree.Next(i))
    pairs += tree.nodes[i].firstId == id || tree.nodes[i].secondId == id ? 1 : 0;
  ReportLine("physics contact pairs: %u of the crate's, %u in the world", pairs, tree.liveCount);
}

// The frame world's contact figures after its last step (the contact bodies' pairs).
void ReportContactPairs(const PhysicsModule* physics) {
  const Motion::World* world = physics ? physics->FrameWorld() : nullptr;
  if (!world || !world->narrowPhase || !g_GroundGroup) return;

  // The narrow phase's agent matrix: every ordered pair of shape codes 2 to 7 but the four
  // triangle-shape pairs.
  u32 cells = 0;
  if (const Motion::CollisionAgentMatrix* matrix = world->narrowPhase->agents)
    for (const Motion::CollisionAgent* agent : matrix->cells) cells += agent ? 1 : 0;
  if (cells) ReportLine("physics collision agents: %u of 64 cells filled", cells);
  // The leaning sphere's pair with the last falling sphere: its one manifold holds the
  // contact the sphere pair's agent found (0.1 deep at the drop, less as the solver parts them).
  if (g_Falling.leaning && !g_Falling.bodies.empty()) {
    const Motion::BodyPairKey key = Motion::BodyPairKey::Make(g_Falling.bodies.back(), g_Falling.leaning);
    auto* pair = static_cast<Motion::ContactPair*>(world->narrowPhase->contactTree.Find(key.firstId, key.secondId));
    const Motion::ContactManifold* manifold = pair && pair->ManifoldCount() ? pair->Entry(0).manifold : nullptr;
    if (manifold && manifold->pointCount > 0)
      ReportLine("physics sphere pair: %d contact point(s), separation %.4f", manifold->pointCount,
                 manifold->points[0].contact.separation);
    else
      ReportLine("physics sphere pair: no contact");
  }
  // The falling spheres' pairs with the ground mesh: the mesh-sphere agent's contacts,
  // one per ground triangle a sphere reaches, in the manifolds of its pair.
  if (g_GroundBody && !g_Falling.bodies.empty()) {
    u32 touching = 0, points = 0;
    f32 deepest = 0.0f;
    for (Motion::Body* body : g_Falling.bodies) {
      const Motion::BodyPairKey key = Motion::BodyPairKey::Make(body, g_GroundBody);
      auto* pair = static_cast<Motion::ContactPair*>(world->narrowPhase->contactTree.Find(key.firstId, key.secondId));
      const u32 before = points;
      for (u32 m = 0; pair && m < pair->ManifoldCount(); ++m) {
        const Motion::ContactManifold* manifold = pair->Entry(m).manifold;
        for (s32 i = 0; manifold && i < manifold->pointCount; ++i) {
          deepest = std::min(deepest, manifold->points[i].contact.separation);
          ++points;
        }
      }
      touching += points > before ? 1 : 0;
    }
    ReportLine("physics ground contacts: %u of %zu falling spheres on the ground mesh, %u contact point(s), deepest %.4f",
               touching, g_Falling.bodies.size(), points, deepest);
  }
  // The stacked boxes fall alike too: their manifold keeps the box pair agent's face
  // contacts, four corners 0.01 deep.
  if (g_Falling.boxBelow && g_Falling.boxAbove) {
    const Motion::BodyPairKey key = Motion::BodyPairKey::Make(g_Falling.boxBelow, g_Falling.boxAbove);
    auto* pair = static_cast<Motion::ContactPair*>(world->narrowPhase->contactTree.Find(key.firstId, key.secondId));
    const Motion::ContactManifold* manifold = pair && pair->ManifoldCount() ? pair->Entry(0).manifold : nullptr;
    if (manifold && manifold->pointCount > 0)
      ReportLine("physics box pair: %d contact point(s), separation %.4f", manifold->pointCount,
                 manifold->points[0].contact.separation);
    else
      ReportLine("physics box pair: no contact");
  }
  // The capsule lying on the upper box: the box-capsule agent's contacts along its core.
  if (g_Falling.boxAbove && g_Falling.capsule) {
    const Motion::BodyPairKey key = Motion::BodyPairKey::Make(g_Falling.boxAbove, g_Falling.capsule);
    auto* pair = static_cast<Motion::ContactPair*>(world->narrowPhase->contactTree.Find(key.firstId, key.secondId));
    const Motion::ContactManifold* manifold = pair && pair->ManifoldCount() ? pair->Entry(0).manifold : nullptr;
    if (manifold && manifold->pointCount > 0)
      ReportLine("physics capsule pair: %d contact point(s), separation %.4f", manifold->pointCount,
                 manifold->points[0].contact.separation);
    else
      ReportLine("physics capsule pair: no contact");
  }
}

// The crate comes to rest on its ground: the run goes on after the world report until it
// sleeps, at most kRestFrames frames more. The rest line gives the frames from the load and
// how far the crate's centre is from half a unit above the ground's top.
constexpr s32 kRestFrames = 60;

// Frames counts from the frame the load ended in; asleep is the crate's state before the
// physics section (whose object-table lift wakes it). A run that reached its last frame
// first says so.
void ReportRest(s32 frames, bool asleep) {
  Keel::EndConsoleStatus();
  GameObject* crate = FindWorldObject(WorldManager::Get(), kCrateObject);
  if (!CrateBody() || !crate) return;
  const f32 error = std::fabs(crate->GetWorldTransform()->position.z - kCrateRestZ);
  if (asleep)
    std::printf("qex: physics bodies at rest after %d frames, largest height error %.4f\n", frames, error);
  else
    std::printf("qex: physics bodies not at rest after %d frames (0 of 1 asleep), largest height error %.4f\n",
                frames, error);
}

// The contact lines as they stood at the world report.
std::vector<std::string> g_ContactLines;

// The sample's object table linked to the crate for a moment: the crate is lifted one unit
// and the table's physics sync brings the crate's bodies to it; then all goes back.
void ReportCrateFollowingObjectTable(GameObject* crate) {
  TblObjectTable* table = nullptr;
  ForEachWorldModifier(WorldManager::Get(), TblModifier::kType, [&table](Modifier* modifier) {
    if (!table) table = dynamic_cast<TblObjectTable*>(modifier);
  });
  auto* phy = crate && crate->transforms ? dynamic_cast<PhyModifier*>(crate->GetModifierUncached(PhyModifier::kType, 0))
                                         : nullptr;
  if (!table || !phy) return;
  const mth::Vector3 placed = crate->GetWorldTransform()->position;
  const s64 link = TBL_LinkCreate(table, 0, crate);
  crate->SetGlobalPosition({placed.x, placed.y, placed.z + 1.0f}, true, true);
  TBL_UpdatePhysicsPosition(table);
  u32 followed = 0;
  for (u32 i = 0; i < phy->GetBodyCount(); ++i) {
    physics::Body* body = phy->GetBody(i) ? phy->GetBody(i)->GetPhysicsBody() : nullptr;
    if (body && std::fabs(body->GetTransform().m[3][2] - (placed.z + 1.0f)) < 1e-4f) ++followed;
  }
  crate->SetGlobalPosition(placed, true, true);
  TBL_UpdatePhysicsPosition(table);
  TBL_LinkDestroy(table, link);
  ReportLine("object table lifted %u of the crate's %u physics bodies with it", followed, phy->GetBodyCount());
}

// The reaper's walk over the crate's box shape (kind 5): from the middle of its upper face
// along +x, down its +x side and onto its bottom, where +x leads back: the walk ends on the
// bottom's edge, one box height lower and half a box further along.
void ReportCrateReaperWalk(GameObject* crate) {
  auto* phy = crate && crate->transforms ? dynamic_cast<PhyModifier*>(crate->GetModifierUncached(PhyModifier::kType, 0))
                                         : nullptr;
  const PhyShapeView* shape = phy ? phy->GetShape(0) : nullptr;
  if (!shape) return;
  const mth::Vector3 start = shape->referencePoint;
  const mth::Vector3 along = {1.0f, 0.0f, 0.0f}, down = {0.0f, 0.0f, -1.0f};
  const s64 result = RAY_ReaperCast(crate, &along, &down, 5);
  const RayQuery& end = RayLibrary::MeshReaperResult();
  ReportLine("reaper over the crate's box shape: result %lld, ended on face %d, %.2f lower and %.2f along x",
             static_cast<long long>(result), end.triangle, start.z - end.position.z, end.position.x - start.x);
}

// The first physics body of a sample physics object, or null.
physics::Body* SamplePhysicsBody(GameObject* object) {
  auto* phy = object ? dynamic_cast<PhyModifier*>(object->GetModifierUncached(PhyModifier::kType, 0)) : nullptr;
  PhyBody* entry = phy && phy->GetBodyCount() ? phy->GetBody(0) : nullptr;
  return entry ? entry->GetPhysicsBody() : nullptr;
}

u32 SampleObjectKey(GameObject* object) {
  u32 key = 0;
  if (object) object->GetKey(&key);
  return key;
}

// The crate reports its contacts and the pool, a fluid volume, keeps its contact events.
// Both are sampled every frame after the load (a resting island that falls asleep gives its
// contacts back): the crate's contact details, one per body it touches, and the kinds of
// the pool's events naming the floater, which falls in and comes to float.
constexpr u32 kPoolObject = 0x00200070;
constexpr u32 kFloaterObject = 0x00200071;

struct ContactSample {
  u32 crateFrames = 0;  // frames with a contact detail
  u32 crateDetails = 0;
  u32 crateTouched = 0;  // key of the first detail's other object
  u32 poolKinds = 0;  // bit k: an event of kind k named the floater
} g_ContactSample;

void SampleContacts() {
  WorldManager& manager = WorldManager::Get();
  if (physics::Body* crate = SamplePhysicsBody(FindWorldObject(manager, kCrateObject))) {
    if (physics::ContactDetail* detail = crate->GetContactDetail(0)) {
      ++g_ContactSample.crateFrames;
      g_ContactSample.crateDetails = crate->GetContactDetailCount();
      g_ContactSample.crateTouched = SampleObjectKey(detail->GetObjectB());
    }
  }
  GameObject* floaterObject = FindWorldObject(manager, kFloaterObject);
  physics::Body* pool = SamplePhysicsBody(FindWorldObject(manager, kPoolObject));
  physics::Body* floater = SamplePhysicsBody(floaterObject);
  if (!pool || !floater) return;
  for (u32 i = 0; i < pool->GetContactEventCount(); ++i) {
    physics::ContactEvent* event = pool->GetContactEvent(i);
    if (event->b == floater && event->GetObjectB() == floaterObject && event->kind >= 0 && event->kind < 4)
      g_ContactSample.poolKinds |= 1u << event->kind;
  }
}

void ReportContactsAndFluid() {
  const ContactSample& sample = g_ContactSample;
  ReportLine("crate contact details: %u in %u frame(s), the first touching $k%08X", sample.crateDetails,
             sample.crateFrames, sample.crateTouched);
  WorldManager& manager = WorldManager::Get();
  physics::Body* pool = SamplePhysicsBody(FindWorldObject(manager, kPoolObject));
  physics::Body* floater = SamplePhysicsBody(FindWorldObject(manager, kFloaterObject));
  if (!pool || !floater) {
    ReportLine("fluid volume missing");
    return;
  }
  ReportLine("fluid volume $k%08X: contact events naming $k%08X began %s, went on %s; it is %s the volume", kPoolObject,
             kFloaterObject, (sample.poolKinds & 1u) ? "yes" : "no", (sample.poolKinds & 2u) ? "yes" : "no",
             floater->GetFluidVolume() == pool ? "in" : "not in");
  ReportLine("fluid volume $k%08X floats $k%08X at height %.2f, submerged fraction %.2f", kPoolObject, kFloaterObject,
             floater->GetPosition().z, floater->GetSubmergedFraction());
}

// The sample's hung box: a post and a box joined by a hinge in one physics object. How many
// of its constraints have their joint, how far the swinging box keeps from the hinge, and
// its action 1, which makes the box heavier.
constexpr u32 kHungBoxObject = 0x00200080;

void ReportHungBox() {
  GameObject* object = FindWorldObject(WorldManager::Get(), kHungBoxObject);
  auto* phy = object && object->transforms
                  ? dynamic_cast<PhyModifier*>(object->GetModifierUncached(PhyModifier::kType, 0))
                  : nullptr;
  physics::Body* post = phy && phy->GetBody(0) ? phy->GetBody(0)->GetPhysicsBody() : nullptr;
  physics::Body* box = phy && phy->GetBody(1) ? phy->GetBody(1)->GetPhysicsBody() : nullptr;
  if (!post || !box) {
    ReportLine("physics-object hung box missing");
    return;
  }
  u32 joints = 0;
  for (u32 i = 0; i < phy->m_constraints.Count(); ++i)
    if (phy->m_constraints[i]->m_joint) ++joints;
  // The box's body writes itself back to the object: the hinge is placed by the post.
  const mth::Vector3 hinge = mth::TransformPoint({0.0f, 0.0f, -1.0f}, post->GetTransform());
  const mth::Vector3 arm = box->GetWorldCenterOfMass() - hinge;
  ReportLine("physics-object joints: %u of %u constraint(s), the hung box %.2f from its hinge", joints,
             phy->m_constraints.Count(), std::sqrt(arm.x * arm.x + arm.y * arm.y + arm.z * arm.z));
  phy->TriggerAction(1, 0.0f);
  ReportLine("physics-object action 1 applied: hung box mass %.2f", box->GetMass());
}

// The crate's action 1 watches the crate: started when the world is loaded, it applies (and
// damps the crate) on the frame the crate first touches its ground.
PhyModifier* CratePhysics() {
  GameObject* crate = FindWorldObject(WorldManager::Get(), kCrateObject);
  return crate ? dynamic_cast<PhyModifier*>(crate->GetModifierUncached(PhyModifier::kType, 0)) : nullptr;
}

void WatchCrateTouch() {
  if (PhyModifier* phy = CratePhysics()) phy->TriggerAction(1, 0.0f);
}

void ReportCrateTouchWatch() {
  PhyModifier* phy = CratePhysics();
  physics::Body* body = phy && phy->GetBody(0) ? phy->GetBody(0)->GetPhysicsBody() : nullptr;
  if (!body || !phy->m_actions.Count()) return;
  ReportLine("physics-object crate's touch watch %s: linear damping %.2f",
             phy->m_actions[0]->IsRunning() ? "still waiting" : "applied", body->GetLinearDamping());
}

void ReportPhysicsObjects() {
  GameObject* crate = FindWorldObject(WorldManager::Get(), kCrateObject);
  if (crate && crate->transforms)
    ReportLine("physics-object crate at height %.2f", crate->GetWorldTransform()->position.z);
  else
    ReportLine("physics-object crate missing");
  ReportCrateFollowingObjectTable(crate);
  ReportCrateReaperWalk(crate);
  ReportCrateTouchWatch();
  ReportHungBox();
}

// The sample's event zones: the first zone's overlaps in the event-zone world's last step (the
// second zone's box on its layer; the third zone, on another layer, lies apart).
constexpr u32 kFirstZoneObject = 0x00200030;

void ReportEventZones() {
  ZdeModifier* zone = ZdeModifier::OfObject(FindWorldObject(WorldManager::Get(), kFirstZoneObject), 0);
  if (!zone) return;
  u32 touching[8];
  ReportLine("event zones touching: %u", zone->CollectOverlapping(touching, 8, false, false));
}

// The physics library as the published physics service runs it.
// The sample's dynamics object: nothing under it stops it, so its own step lets it fall freely
// from where it was placed; the speed it gained over the height it lost gives its gravity,
// whatever the frame times were.
constexpr u32 kDynamicsObject = 0x00200060;

void ReportDynamics() {
  GameObject* object = FindWorldObject(WorldManager::Get(), kDynamicsObject);
  auto* body = object ? dynamic_cast<DynModifier*>(object->GetModifierUncached(DynModifierBase::kType, 0)) : nullptr;
  if (!body) return;
  ObjectTransform start;
  object->GetWorldInitTransform(start);
  const f32 drop = start.position.z - object->GetWorldTransform()->position.z;
  const f32 speed = mth::Length(body->velocity);
  if (drop > 0.0f && !(body->state & DynModifier::kOnGround))
    ReportLine("dynamics object of %u shape(s) falling freely from height %.2f: speed squared over twice the drop %.2f, "
               "flags 0x%X",
               body->ShapeCount(), start.position.z, speed * speed / (2.0f * drop), body->state);
  else
    ReportLine("dynamics object of %u shape(s) %sat height %.2f, flags 0x%X", body->ShapeCount(),
               (body->state & DynModifier::kOnGround) ? "on the ground " : "", object->GetWorldTransform()->position.z,
               body->state);
  // Its script sets the ground stop model's minimum speed through the DYN_ library.
  ReportLine("dynamics object's stop model: minimum speed %.2f", body->MinSpeed);
}

// The sample's physics scene, a stream the pack tool wrote from built body groups: a
// heightfield patch beside the crate's ground, a convex-hull rock dropped onto it, two
// capsules lying one on the other, a chain of three balls on spherical joints under a
// fixed body, let go level, and a box hanging from a fixed body on a six-dof joint whose
// vertical axis is limited. The library's scene loader reads it whole, joints and all;
// its groups go into a world of their own, with the frame world's gravity and no sleeping,
// stepped kSceneSteps times at 1/60 s while the physics section is written.
constexpr u32 kPhysicsScene = 0x00300120;
constexpr u32 kSceneSteps = 90;

// A body-local point in the world: p.x row 0 + p.y row 1 + p.z row 2 + translation.
void ScenePointInWorld(const Motion::Body* body, const f32* local, f32* out) {
  f32 frame[12];
  Motion::BodyGetTransform(body, frame);
  for (u32 k = 0; k < 3; ++k)
    out[k] = local[0] * frame[k] + local[1] * frame[3 + k] + local[2] * frame[6 + k] + frame[9 + k];
}

f32 SceneDistance(const f32* a, const f32* b) {
  const f32 d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// The first live shape of the body when it is of the kind, or null.
const Motion::Shape* SceneShape(const Motion::Body* body, u16 kind) {
  if (!body || !body->IsKindOf(Motion::BodyKind::kStatic)) return nullptr;
  const auto* holder = static_cast<const Motion::StaticBody*>(body);
  for (u32 e = 0; e < holder->EntryCount(); ++e)
    if (const Motion::Shape* shape = holder->Entry(e).shape) return shape->kind == kind ? shape : nullptr;
  return nullptr;
}

// The contact points of the pair of two bodies in the world, and the deepest separation.
u32 SceneContacts(const Motion::World* world, Motion::Body* a, Motion::Body* b, f32* deepest) {
  const Motion::BodyPairKey key = Motion::BodyPairKey::Make(a, b);
  auto* pair = static_cast<Motion::ContactPair*>(world->narrowPhase->contactTree.Find(key.firstId, key.secondId));
  u32 points = 0;
  for (u32 m = 0; pair && m < pair->ManifoldCount(); ++m) {
    const Motion::ContactManifold* manifold = pair->Entry(m).manifold;
    for (s32 i = 0; manifold && i < manifold->pointCount; ++i) {
      *deepest = points == 0 ? manifold->points[i].contact.separation
                             : std::min(*deepest, manifold->points[i].contact.separation);
      ++points;
    }
  }
  return points;
}

// The scene's bodies and joints by what they are.
struct SampleScene {
  std::vector<Motion::BodyGroup*> groups;
  u32 bodies = 0, shapes = 0, joints = 0;
  Motion::Body* field = nullptr;
  Motion::Body* rock = nullptr;
  std::vector<Motion::Body*> capsules;
  std::vector<Motion::Constraint*> chain;  // spherical joints
  Motion::Constraint* sixDof = nullptr;
};

void SortSampleScene(SampleScene& scene) {
  for (Motion::BodyGroup* group : scene.groups) {
    scene.bodies += group->BodyCount();
    scene.joints += group->JointCount();
    for (u32 b = 0; b < group->BodyCount(); ++b) {
      Motion::Body* body = group->GetBody(b);
      scene.shapes += Motion::BodyGetShapeCount(body);
      if (SceneShape(body, Motion::ShapeKind::kHeightField)) scene.field = body;
      if (SceneShape(body, Motion::ShapeKind::kConvexHull)) scene.rock = body;
      if (SceneShape(body, Motion::ShapeKind::kCapsule)) scene.capsules.push_back(body);
    }
    for (u32 j = 0; j < group->JointCount(); ++j) {
      Motion::Constraint* joint = group->GetJoint(j);
      if (joint->GetKind() == Motion::SphericalJoint::kKind) scene.chain.push_back(joint);
      if (joint->GetKind() == Motion::SixDofJoint::kKind) scene.sixDof = joint;
    }
  }
}

// The largest gap between a spherical joint's two anchors in the world.
f32 ChainJointError(const std::vector<Motion::Constraint*>& chain) {
  f32 error = 0.0f;
  for (const Motion::Constraint* joint : chain) {
    const auto& d = static_cast<const Motion::SphericalJoint*>(joint)->descriptor;
    const f32 a[3] = {d.anchorA.x, d.anchorA.y, d.anchorA.z};
    const f32 b[3] = {d.anchorB.x, d.anchorB.y, d.anchorB.z};
    f32 pa[3], pb[3];
    ScenePointInWorld(joint->key.first, a, pa);
    if (joint->key.second)
      ScenePointInWorld(joint->key.second, b, pb);
    else
      std::copy_n(b, 3, pb);
    error = std::max(error, SceneDistance(pa, pb));
  }
  return error;
}

void ReportSampleScene(Motion::World* world, SampleScene& scene, const f32* boxStart) {
  f32 deepest = 0.0f;
  if (scene.field && scene.rock) {
    const auto* field =
        static_cast<const Motion::HeightField*>(SceneShape(scene.field, Motion::ShapeKind::kHeightField));
    const auto* hull =
        static_cast<const Motion::ConvexHullShape*>(SceneShape(scene.rock, Motion::ShapeKind::kConvexHull));
    u32 onField = 0, points = 0;
    for (Motion::Body* body : {scene.rock, scene.capsules.empty() ? nullptr : scene.capsules[0]}) {
      f32 deep = 0.0f;
      const u32 n = body ? SceneContacts(world, scene.field, body, &deep) : 0;
      if (n) deepest = points ? std::min(deepest, deep) : deep;
      points += n;
      onField += n ? 1 : 0;
    }
    ReportLine("physics heightfield: %u x %u heights over %.0f x %.0f, %u bodies on it with %u contact point(s), "
               "deepest %.4f",
               field->columns, field->rows, field->sizeX, field->sizeY, onField, points, deepest);
    f32 at[3];
    Motion::BodyGetPosition(scene.rock, at);
    const Motion::Vector4 down{0.0f, 0.0f, -1.0f, 0.0f};
    Motion::Vector4 lowest;
    hull->Support(down, &lowest);
    const f32 local[3] = {lowest.x, lowest.y, lowest.z};
    f32 bottom[3];
    ScenePointInWorld(scene.rock, local, bottom);
    deepest = 0.0f;
    const u32 rockPoints = SceneContacts(world, scene.field, scene.rock, &deepest);
    ReportLine("physics convex hull: a rock of %u vertices and %u faces at rest on the heightfield, its lowest point "
               "at z = %.4f, %u contact point(s)",
               hull->VertexCount(), hull->features ? hull->features->faceCount : 0u, bottom[2], rockPoints);
  }
  if (scene.capsules.size() == 2) {
    deepest = 0.0f;
    const u32 points = SceneContacts(world, scene.capsules[0], scene.capsules[1], &deepest);
    f32 lower[3], upper[3];
    Motion::BodyGetPosition(scene.capsules[0], lower);
    Motion::BodyGetPosition(scene.capsules[1], upper);
    ReportLine("physics capsules meet: %u contact point(s), separation %.4f, the upper %.4f above the lower", points,
               deepest, upper[2] - lower[2]);
  }
  if (!scene.chain.empty()) {
    f32 lowest = 0.0f;
    u32 links = 0;
    for (const Motion::Constraint* joint : scene.chain) {
      for (const Motion::Body* body : {joint->key.first, joint->key.second}) {
        if (!body || !body->IsKindOf(Motion::BodyKind::kRigid)) continue;
        f32 at[3];
        Motion::BodyGetPosition(body, at);
        lowest = links++ ? std::min(lowest, at[2]) : at[2];
      }
    }
    ReportLine("physics chain: %zu bodies on spherical joints, lowest at z = %.4f after %u steps, joint error %.4f",
               scene.chain.size(), lowest, kSceneSteps, ChainJointError(scene.chain));
  }
  if (scene.sixDof) {
    const auto* joint = static_cast<const Motion::SixDofJoint*>(scene.sixDof);
    Motion::Body* box = joint->key.first->IsKindOf(Motion::BodyKind::kRigid) ? joint->key.first : joint->key.second;
    f32 at[3];
    Motion::BodyGetPosition(box, at);
    const f32 dx = at[0] - boxStart[0];
    const f32 dy = at[1] - boxStart[1];
    const f32 sideways = std::sqrt(dx * dx + dy * dy);
    f32 frame[12];
    Motion::BodyGetTransform(box, frame);
    // The box keeps its turn locked: its z axis stays up.
    const f32 tilt = std::acos(std::min(1.0f, std::max(-1.0f, frame[8])));
    ReportLine("physics six-dof: a box dropped %.4f to its limit %.2f after %u steps, %.4f sideways, tilted %.4f",
               boxStart[2] - at[2], joint->descriptor.axes[2].limitMax, kSceneSteps, sideways, tilt);
  }
}

// A ball of radius 0.25 swept straight down through the scene's world onto a flat part of
// the heightfield, away from the bodies on it: how far it went and where it touches.
void ReportHeightFieldSweep(Motion::World* world, PhysicsModule* physics, const SampleScene& scene) {
  if (!scene.field) return;
  Motion::SphereSweepDescriptor sweep;
  const f32 start[3] = {-48.5f, 23.5f, 3.0f};
  std::copy_n(start, 3, sweep.centre);
  sweep.radius = 0.25f;
  sweep.direction[2] = -1.0f;
  sweep.length = 10.0f;
  Motion::CastHandle handle = 0;
  Motion::CastCreate(&handle, physics::kCastSetImmediate, world, &sweep, 1, nullptr);
  physics->RunCasts(physics::kCastSetImmediate);
  Motion::CastHit* hits = nullptr;
  u32 count = 0;
  if (handle && Motion::CastGetHits(handle, &hits, &count) && count && hits[0].body == scene.field)
    ReportLine("physics heightfield sweep: a ball of radius %.2f swept down from z = %.0f stops after %.4f, touching "
               "at z = %.4f on triangle %d",
               sweep.radius, start[2], hits[0].distance, hits[0].point[2], hits[0].featureIndex);
  else
    ReportLine("physics heightfield sweep: a ball of radius %.2f swept down from z = %.0f misses the heightfield",
               sweep.radius, start[2]);
}

// A ray straight down onto the triangle ground through the frame world, away from the
// bodies on it: its hit on the ground mesh, the triangle and the distance.
void ReportGroundRay() {
  physics::Interface* service = physics::g_Interface;
  if (!service || !g_GroundBody) return;
  physics::RayDesc* ray = service->CreateRayDesc();
  if (!ray) return;
  const mth::Vector3 from = {30.0f, -15.0f, 4.0f};
  ray->Set(from, {0.0f, 0.0f, -1.0f}, 10.0f);
  ray->Prepare();
  physics::Cast* cast =
      service->CastRay(physics::kCastSetImmediate, service->GetWorld(PhysicsModule::kMainWorld), ray, 1, nullptr);
  service->RunCasts(physics::kCastSetImmediate);
  physics::CastHit* hit = cast ? cast->GetSweepHit(0) : nullptr;
  if (hit && hit->body && hit->body->GetLibraryBody() == g_GroundBody)
    ReportLine("physics ground ray: down from (%.0f, %.0f, %.0f) hits the ground mesh at z = %.4f, triangle %d, "
               "at distance %.4f",
               from.x, from.y, from.z, hit->point[2], hit->triangleIndex, hit->hitParameter);
  else
    ReportLine("physics ground ray: down from (%.0f, %.0f, %.0f) misses the ground mesh", from.x, from.y, from.z);
  service->DestroyCast(cast);
  service->DestroyRayDesc(ray);
}

void ReportPhysicsScene(PhysicsModule* physics) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!physics || !physics->IsLibraryRunning() || !physics->FrameWorld() || !files ||
      !files->OpenFile(kPhysicsScene, &stream, 0) || !stream) {
    ReportLine("physics scene $k%08X could not be opened", kPhysicsScene);
    return;
  }
  std::vector<u8> bytes(stream->GetSize());
  const u32 got = bytes.empty() ? 0 : stream->Read(bytes.data(), static_cast<u32>(bytes.size()));
  files->ReleaseFile(stream);
  Motion::World* world = nullptr;
  Motion::CreateWorld(&world, "sample scene world");
  if (got != bytes.size() || !world) {
    Motion::DestroyWorld(&world);
    return;
  }
  f32 gravity[3];
  Motion::WorldGetGravity(physics->FrameWorld(), gravity);
  Motion::WorldSetGravity(world, gravity);
  // Nothing sleeps, so that the resting bodies keep their contacts for the report.
  Motion::WorldSettings settings = world->Settings();
  settings.sleepingEnabled = false;
  world->SetSettings(settings);
  Motion::Root& root = *Motion::g_Root;
  const u32 groupsBefore = root.bodyGroups.count;
  const u8 broadPhase = 1;
  bool failed;
  {
    Motion::ChunkReader reader(bytes.data(), got);
    root.LoadScene(reader, &broadPhase);
    failed = reader.failed != 0;
  }
  SampleScene scene;
  for (u32 i = groupsBefore; i < root.bodyGroups.count; ++i)
    scene.groups.push_back(static_cast<Motion::BodyGroup*>(root.bodyGroups[i]));
  SortSampleScene(scene);
  ReportLine("physics scene $k%08X read %s: %zu group(s), %u bodies, %u shapes, %u joints, stepped %u times at 1/60 s",
             kPhysicsScene, failed ? "with faults" : "whole", scene.groups.size(), scene.bodies, scene.shapes,
             scene.joints, kSceneSteps);
  f32 boxStart[3] = {};
  if (scene.sixDof) {
    const Motion::Constraint* joint = scene.sixDof;
    Motion::BodyGetPosition(joint->key.first->IsKindOf(Motion::BodyKind::kRigid) ? joint->key.first : joint->key.second,
                            boxStart);
  }
  for (Motion::BodyGroup* group : scene.groups) Motion::WorldAddBodyGroup(world, group, false);
  for (u32 i = 0; i < kSceneSteps; ++i) Motion::StepWorld(world, FixedPhysicsStep());
  ReportSampleScene(world, scene, boxStart);
  ReportHeightFieldSweep(world, physics, scene);
  for (Motion::BodyGroup* group : scene.groups) Motion::DestroyBodyGroup(&group);
  Motion::DestroyWorld(&world);
}

void ReportPhysicsSection() {
  ReportSection("physics");
  auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  if (physics && physics->IsLibraryRunning())
    ReportLine("physics library running with %u modules", physics->LibraryModuleCount());
  else
    ReportLine("physics library not running");
  if (g_GroundMesh)
    ReportLine("ground mesh of %u triangles", g_GroundMesh->triangles.count);
  else if (g_GroundMeshTried)
    ReportLine("ground mesh $k%08X could not be loaded", kGroundMesh);
  f32 lower = 0.0f, upper = 0.0f;
  if (physics && physics->JointDefaultLimits(&lower, &upper))
    ReportLine("joint defaults: limits %.0f to %.0f", lower, upper);
  ReportPhysicsWorld(physics);
  ReportFallingBodies(physics);
  ReportFastBody();
  ReportCratePairs(physics);
  if (g_ContactLines.empty()) ReportContactPairs(physics);
  for (const std::string& line : g_ContactLines) ReportLine("%s", line.c_str());
  ReportJoints();
  ReportCasts();
  ReportGroundRay();
  ReportPhysicsScene(physics);
  ReportSampleCloth();
  ReportDynamics();
  ReportSampleVisualMesh();
  ReportSampleMaterials();
  ReportCollisionMapRay();
  ReportCollisionMapCells();
  // The contacts first: the object table's lift below moves the crate off its ground.
  ReportContactsAndFluid();
  ReportPhysicsObjects();
  ReportEventZones();
}

// Effects, particles and visual farms: the effect objects drawn per frame after the load,
// the living particles, and the farms' instance objects and instanced draws in the last frame.
void ReportEffectsSection(WorldManager& manager, RX3_Renderer& renderer) {
  ReportSection("effects and farms");
  const u32 effects = SampleListedEffects();
  if (effects)
    ReportLine("%u effect object(s) on the visual-update list, drawn %.2f times per frame", effects,
               g_FramesAfterLoad > 0 ? static_cast<double>(g_EffectDraws) / g_FramesAfterLoad : 0.0);
  if (g_LivingParticles || g_ParticleDraws) {
    char perFrame[64] = "";
    if (g_ParticleDraws && g_FramesAfterLoad > 0)
      std::snprintf(perFrame, sizeof(perFrame), ", %.2f particle draw(s) per frame",
                    static_cast<double>(g_ParticleDraws) / g_FramesAfterLoad);
    ReportLine("%u living particle(s) at the last frame%s", g_LivingParticles, perFrame);
  }
  renderer.WaitRenderThread();
  renderer.LockRenderer();
  const u32 stamp = RX3_FrameCounter;
  u32 objects = 0, draws = 0, instances = 0;
  ForEachWorldModifier(manager, VifModifier::kType, [&](Modifier* modifier) {
    auto* farm = static_cast<VifModifier*>(modifier);
    for (u32 r = 0; r < farm->RowCount(); ++r) {
      const VifRow& row = *farm->Row(static_cast<s32>(r));
      if (row.meshObject && row.meshList && row.meshObject->GetFrameStamp() == stamp) {
        ++draws;
        instances += row.meshList->GetActiveCount();
      }
      for (u32 s = 0; s < row.slotCount; ++s)
        if (row.slots[s].object && row.slots[s].object->GetFrameStamp() == stamp) ++objects;
    }
  });
  renderer.UnlockRenderer();
  if (objects || draws)
    ReportLine("visual farms drew %u instance object(s), %u instanced draw(s) of %u instance(s) in the last frame",
               objects, draws, instances);
}

// Skeletons: those posed in the worlds with their bones, what they handed to their objects'
// modifiers, and the last bone of the grandchild's (else of the last one in the world) as the
// render sync left it.
void ReportSkeletonSection(WorldManager& manager) {
  ReportSection("skeletons");
  u32 skeletons = 0, bones = 0;
  SklModifier* last = nullptr;
  ForEachWorldModifier(manager, SklModifier::kType, [&](Modifier* modifier) {
    auto* skeleton = dynamic_cast<SklModifier*>(modifier);
    if (!skeleton || !skeleton->GetSkeletonData() || !skeleton->GetBoneCount()) return;
    ++skeletons;
    bones += skeleton->GetBoneCount();
    if (!last || !last->OwnerObject() || last->OwnerObject()->key != kReportedChild) last = skeleton;
  });
  const SklModifier::Counters& counters = SklModifier::GetCounters();
  if (!skeletons) {
    ReportLine("no skeleton posed");
    return;
  }
  ReportLine("%u skeleton(s) posed, %u bone(s), bound to %u modifier(s), %u pose(s) handed over", skeletons, bones,
             counters.bindings, counters.handOvers);
  if (counters.poseJobs) ReportLine("%u owner-pose job(s) queued", counters.poseJobs);
  mth::Matrix44 global;
  last->GetBoneGlobalMatrixSimd(static_cast<s32>(last->GetBoneCount() - 1), global);
  const GameObject* owner = last->OwnerObject();
  ReportLine("last bone of $k%08X at (%.2f, %.2f, %.2f)", owner ? owner->key : 0u, global.m[3][0], global.m[3][1],
             global.m[3][2]);
  // Through the script library, as the sample script that moved it reads it.
  const u32 lastId = last->GetSkeletonData()->GetBone(last->GetBoneCount() - 1).id;
  mth::Vector3 inOwner;
  SKL_OwnerTranslationGet(last, lastId, &inOwner);
  ReportLine("last bone 0x%08X in owner space at (%.2f, %.2f, %.2f) (SKL_OwnerTranslationGet)", lastId, inOwner.x,
             inOwner.y, inOwner.z);
  // Object tables link objects to the skeletons' bones.
  u32 tables = 0, links = 0, made = 0;
  ForEachWorldModifier(manager, TblModifier::kType, [&](Modifier* modifier) {
    auto* table = dynamic_cast<TblObjectTable*>(modifier);
    if (!table) return;
    ++tables;
    links += table->LinkCount();
    made += table->CountShapeObjects();
  });
  if (tables) ReportLine("%u object table(s), %u object(s) linked to bones, %u made by shapes", tables, links, made);
}

// Look-ats: those of the worlds that update every frame, and for the last one the axis it
// turned its object's to and the way to its target, which match once it ran.
void ReportLookAtSection(WorldManager& manager) {
  ReportSection("look-ats");
  constexpr u32 kUpdated = Modifier::kActiveApply | Modifier::kHasUpdate;
  u32 running = 0;
  LookAtModifier* last = nullptr;
  ForEachWorldModifier(manager, LookAtModifier::kType, [&](Modifier* modifier) {
    auto* look = dynamic_cast<LookAtModifier*>(modifier);
    if (!look || (look->flags & kUpdated) != kUpdated) return;
    ++running;
    last = look;
  });
  GameObject* owner = last ? last->OwnerObject() : nullptr;
  GameObject* target = last ? last->GetTarget() : nullptr;
  if (!running || !owner || !target || last->GetAxis() > 5) {
    ReportLine("%u look-at(s) updating every frame", running);
    return;
  }
  static const char* const kAxisNames[] = {"+X", "+Y", "+Z", "-X", "-Y", "-Z"};
  const u8 axis = last->GetAxis();
  mth::Vector3 turned = owner->GetWorldTransform()->rotation.GetRow(axis % 3);
  if (axis >= 3) turned = turned * -1.0f;
  const mth::Vector3 way = mth::Normalize(target->GetWorldTransform()->position - owner->GetWorldTransform()->position);
  ReportLine("%u look-at(s) updating every frame; $k%08X turned its %s axis to (%.2f, %.2f, %.2f), its target "
             "$k%08X lies along (%.2f, %.2f, %.2f)",
             running, owner->key, kAxisNames[axis], turned.x, turned.y, turned.z, target->key, way.x, way.y, way.z);
}

// The walker's animation moves it by its clip's root motion: where it stood after the load
// and the frame time summed over the frames since, which its way should match.
constexpr u32 kAnimatedObject = 0x00200012;
bool g_WalkerStartTaken = false;
mth::Vector3 g_WalkerStart = {0.0f, 0.0f, 0.0f};
double g_WalkerTime = 0.0;

// The character's actions move it the same way: where it stood after the load.
constexpr u32 kCharacterObject = 0x00200013;
bool g_CharacterStartTaken = false;
mth::Vector3 g_CharacterStart = {0.0f, 0.0f, 0.0f};

// The character's path: once navigation meshes are registered a path query runs from where
// the character stands to kCharacterGoal, served by the engine frame's path job. When its
// points arrive the character walks them by its own actions (root motion along its Y axis):
// each frame it is turned about Z so that its Y axis points at the next point, or, within
// the last frame's step of that point, at the point that far along the path beyond it, so
// that it turns at the corner instead of overshooting it. Nothing else moves it. The walk
// is measured from where the points arrived: the way it went, the frame time since, and
// its largest distance across (x-y) from the path, which starts where it stood then.
const mth::Vector3 kCharacterGoal = {7.0f, 6.0f, 0.0f};
navigation::PathQuery* g_CharacterQuery = nullptr;
std::vector<mth::Vector3> g_CharacterPath;  // world points, the first where the walk began
u32 g_CharacterCorners = 0;
f32 g_CharacterPathLength = 0.0f;
u32 g_CharacterNext = 1;                    // the point it heads for
mth::Vector3 g_CharacterLast = {0.0f, 0.0f, 0.0f};
double g_CharacterPathTime = 0.0;
double g_CharacterWalked = 0.0;
double g_CharacterOff = 0.0;
f32 g_CharacterStep = 0.0f;                 // the last frame's walk

f32 HorizontalDistance(const mth::Vector3& a, const mth::Vector3& b) {
  return std::hypot(b.x - a.x, b.y - a.y);
}

// Once the character's first path is found, an obstacle is put on it 2 units ahead of the
// character: a blocking box of half extents 0.5 standing on the ground, registered with the
// actor manager. Its update is queued and the dynamic operations are applied through the
// navigation editor, which cuts it into the ground mesh; the change notice clears the
// character's query, which starts again from where the character stands, and the character
// walks the new path.
constexpr u32 kPathObstacleId = 0x7FFF0B57u;
struct PathObstacle : Tovar::Actor {
  PathObstacle() : Actor(kPathObstacleId, 0) {}
  void GetLocalBox(Tovar::OrientedBox& out) override {
    out.FromAxisAligned({-0.5f, -0.5f, 0.0f, 0.0f}, {0.5f, 0.5f, 1.0f, 0.0f});
  }
  bool IsBlocking() override { return true; }
  void GetPolygon(Tovar::Array<Tovar::Vector4>& out) override { out.Resize(0); }
} g_PathObstacle;
bool g_ObstaclePlaced = false;
u32 g_TrianglesBeforeObstacle = 0;
u32 g_TrianglesAfterObstacle = 0;
bool g_CharacterReplanning = false;
bool g_CharacterReplanned = false;
u32 g_ReplannedCorners = 0;
f32 g_ReplannedLength = 0.0f;
bool g_ObstacleLeft = false;
u32 g_TrianglesAfterLeaving = 0;
bool g_GroundStillCovered = true;
// The compaction of the sample's meshes once the obstacle left (its patch leaves free
// triangle slots and unused vertices behind) and their OBJ dump after it.
bool g_GroundCompacted = false;
u32 g_SlotsBeforeCompaction = 0;
u32 g_SlotsAfterCompaction = 0;
u32 g_VerticesBeforeCompaction = 0;
u32 g_VerticesAfterCompaction = 0;
bool g_CompactionRenumbered = false;
u32 g_ObjLines = 0;
u32 g_ObjBytes = 0;

// The live triangles of the sample's meshes.
u32 SampleLiveTriangles() {
  Tovar::NavMeshManager* meshes = Tovar::GetNavMeshManager();
  u32 live = 0;
  for (u64 id : g_SampleNavigation.ids)
    if (Tovar::NavMesh* mesh = meshes ? meshes->GetNavMeshById(id) : nullptr)
      for (u16 t = 0; t < mesh->GetTriangleCount(); ++t)
        live += (mesh->GetTriangle(t)->flags & Tovar::NavTriangle::kFree) ? 0u : 1u;
  return live;
}

// The point the given distance along the path (x-y), or its end.
mth::Vector3 PointAlongPath(const std::vector<mth::Vector3>& path, f32 distance) {
  for (size_t i = 1; i < path.size(); ++i) {
    const f32 segment = HorizontalDistance(path[i - 1], path[i]);
    if (distance <= segment && segment > 0.0f) {
      const f32 t = distance / segment;
      return {path[i - 1].x + (path[i].x - path[i - 1].x) * t, path[i - 1].y + (path[i].y - path[i - 1].y) * t,
              path[i - 1].z + (path[i].z - path[i - 1].z) * t};
    }
    distance -= segment;
  }
  return path.back();
}

void PlacePathObstacle() {
  Tovar::ActorManager* actors = Tovar::GetActorManager();
  auto* editor = static_cast<navigation::EditorImplementation*>(navigation::EditorImplementation::s_ClassRecord.singleton);
  if (g_ObstaclePlaced || !actors || !editor || g_CharacterPath.size() < 2) return;
  const mth::Vector3 at = PointAlongPath(g_CharacterPath, 2.0f);
  Tovar::Matrix44 placement = Tovar::Matrix44::Identity();
  placement.rows[3] = {at.x, at.y, at.z, 1.0f};
  g_PathObstacle.SetTransform(placement);
  if (!actors->RegisterActor(&g_PathObstacle)) return;
  g_ObstaclePlaced = true;
  g_TrianglesBeforeObstacle = SampleLiveTriangles();
  g_PathObstacle.QueueUpdate();
  editor->ProcessDynamicOperations(1.0f, 1);
  g_TrianglesAfterObstacle = SampleLiveTriangles();
}

// Counts the bytes written to it and keeps none (a page of 256 bytes, emptied when full).
class ByteCountingStream : public Keel::StreamInterface {
 public:
  ByteCountingStream() { Restart(); }
  void Sync() override { PageDone(); }
  void PageDone() override {
    m_Counted += sizeof(m_Page) - m_Remaining;
    Restart();
  }
  u32 Count() {
    Sync();
    return m_Counted;
  }

 private:
  void Restart() {
    m_pData = m_Page;
    m_Remaining = sizeof(m_Page);
  }
  u8 m_Page[256];
  u32 m_Counted = 0;
};

// Triangle slots (free ones included) and vertex slots of the sample's meshes.
void CountSampleSlots(u32* triangles, u32* vertices) {
  Tovar::NavMeshManager* meshes = Tovar::GetNavMeshManager();
  *triangles = *vertices = 0;
  for (u64 id : g_SampleNavigation.ids)
    if (Tovar::NavMesh* mesh = meshes ? meshes->GetNavMeshById(id) : nullptr) {
      *triangles += mesh->GetTriangleCount();
      *vertices += mesh->GetVertexCount();
    }
}

// The obstacle's patch came out again, leaving free triangle slots and unused vertices:
// the manager compacts every mesh (the renumbered ones wait in its change set), then the
// sample's meshes are dumped as OBJ text into a counting stream.
void CompactSampleMeshes() {
  Tovar::NavMeshManager* meshes = Tovar::GetNavMeshManager();
  if (!meshes) return;
  CountSampleSlots(&g_SlotsBeforeCompaction, &g_VerticesBeforeCompaction);
  g_GroundCompacted = meshes->CompactAll(false);
  g_CompactionRenumbered = meshes->GetPendingChanges().meshes.Count() != 0;
  CountSampleSlots(&g_SlotsAfterCompaction, &g_VerticesAfterCompaction);
  ByteCountingStream stream;
  Tovar::TextWriter writer(&stream);
  for (u64 id : g_SampleNavigation.ids)
    if (Tovar::NavMesh* mesh = meshes->GetNavMeshById(id)) mesh->WriteObj(writer);
  g_ObjLines = static_cast<u32>(writer.GetLineCount());
  g_ObjBytes = stream.Count();
}

// Once the re-planned path is found, the obstacle leaves: unregistered (no mesh of its own
// to keep or destroy), its removal queued and processed, its patch taken out of the mesh.
void RemovePathObstacle() {
  Tovar::ActorManager* actors = Tovar::GetActorManager();
  auto* editor = static_cast<navigation::EditorImplementation*>(navigation::EditorImplementation::s_ClassRecord.singleton);
  Tovar::NavMeshManager* meshes = Tovar::GetNavMeshManager();
  if (g_ObstacleLeft || !g_ObstaclePlaced || !actors || !editor || !meshes) return;
  actors->UnregisterActor(&g_PathObstacle, false);
  editor->ProcessDynamicOperations(1.0f, 1);
  g_ObstacleLeft = true;
  g_TrianglesAfterLeaving = SampleLiveTriangles();
  g_GroundStillCovered = meshes->HasPatchedNavMesh();
  CompactSampleMeshes();
}

// The horizontal distance from p to the path.
f32 DistanceFromCharacterPath(const mth::Vector3& p) {
  f32 best = HorizontalDistance(p, g_CharacterPath[0]);
  for (size_t i = 1; i < g_CharacterPath.size(); ++i) {
    const mth::Vector3& a = g_CharacterPath[i - 1];
    const mth::Vector3& b = g_CharacterPath[i];
    const f32 dx = b.x - a.x, dy = b.y - a.y, lengthSq = dx * dx + dy * dy;
    f32 t = lengthSq > 0.0f ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSq : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    best = std::min(best, HorizontalDistance(p, {a.x + dx * t, a.y + dy * t, a.z}));
  }
  return best;
}

// Where the character should head: the next point, or past it along the path when it is
// closer than a step.
mth::Vector3 CharacterHeading(const mth::Vector3& at) {
  while (g_CharacterNext < g_CharacterPath.size()) {
    const f32 left = HorizontalDistance(at, g_CharacterPath[g_CharacterNext]);
    if (left > g_CharacterStep || g_CharacterNext + 1 == g_CharacterPath.size()) break;
    // Beyond the corner by what the step leaves over.
    const mth::Vector3& corner = g_CharacterPath[g_CharacterNext];
    const mth::Vector3& after = g_CharacterPath[g_CharacterNext + 1];
    const f32 beyond = g_CharacterStep - left, segment = HorizontalDistance(corner, after);
    if (beyond < segment && segment > 0.0f) {
      const f32 t = beyond / segment;
      return {corner.x + (after.x - corner.x) * t, corner.y + (after.y - corner.y) * t, corner.z};
    }
    ++g_CharacterNext;
  }
  return g_CharacterPath[std::min<size_t>(g_CharacterNext, g_CharacterPath.size() - 1)];
}

// The character's path request from where it stands to its goal.
navigation::QueryParameters CharacterQueryFrom(const mth::Vector3& at) {
  navigation::QueryParameters parameters{};
  parameters.startPosition = at;
  parameters.goalPosition = kCharacterGoal;
  parameters.startArea = parameters.goalArea = Tovar::kNoTriangle;
  parameters.startWord = parameters.goalWord = 1;
  parameters.flags[0] = 1;
  parameters.flags[1] = 1;
  return parameters;
}

void SteerCharacter(WorldManager& manager) {
  GameObject* character = FindWorldObject(manager, kCharacterObject);
  if (!character) return;
  const mth::Vector3 at = character->GetWorldTransform()->position;
  if (!g_CharacterQuery) {
    Tovar::NavMeshManager* meshes = Tovar::GetNavMeshManager();
    auto* service = static_cast<navigation::Implementation*>(com::FindService("navigation::Interface"));
    if (!service || !meshes || meshes->GetNavMeshCount() == 0) return;
    g_CharacterQuery = service->CreatePathQuery();
    if (!g_CharacterQuery) return;
    g_CharacterQuery->Start(CharacterQueryFrom(at));
    return;
  }
  if (g_CharacterPath.empty()) {
    if (g_CharacterQuery->IsPending() || !g_CharacterQuery->IsValid()) return;
    g_CharacterPath.push_back(at);
    navigation::PathPoint point{};
    for (bool more = g_CharacterQuery->First(&point); more; more = g_CharacterQuery->Next(&point))
      if (point.index > 0) g_CharacterPath.push_back(point.position);
    g_CharacterCorners = g_CharacterQuery->GetPointCount() > 2 ? g_CharacterQuery->GetPointCount() - 2 : 0;
    g_CharacterPathLength = g_CharacterQuery->GetLength();
    g_CharacterLast = at;
    PlacePathObstacle();
  } else {
    g_CharacterPathTime += FrameTimer::GetDeltaTime();
    const f32 step = HorizontalDistance(g_CharacterLast, at);
    g_CharacterWalked += step;
    g_CharacterStep = step;
    g_CharacterOff = std::max<double>(g_CharacterOff, DistanceFromCharacterPath(at));
    g_CharacterLast = at;
    // The change notice cleared the query: it starts again from here, and the character
    // keeps to its old path until the new one arrives.
    if (!g_CharacterReplanned && !g_CharacterReplanning && !g_CharacterQuery->IsPending() &&
        !g_CharacterQuery->IsValid()) {
      g_CharacterReplanning = g_CharacterQuery->Start(CharacterQueryFrom(at)) != navigation::PathQuery::kBusy;
    } else if (g_CharacterReplanning && !g_CharacterQuery->IsPending() && g_CharacterQuery->IsValid()) {
      g_CharacterReplanning = false;
      g_CharacterReplanned = true;
      g_CharacterPath.assign(1, at);
      navigation::PathPoint point{};
      for (bool more = g_CharacterQuery->First(&point); more; more = g_CharacterQuery->Next(&point))
        if (point.index > 0) g_CharacterPath.push_back(point.position);
      g_ReplannedCorners = g_CharacterQuery->GetPointCount() > 2 ? g_CharacterQuery->GetPointCount() - 2 : 0;
      g_ReplannedLength = g_CharacterQuery->GetLength();
      g_CharacterNext = 1;
      RemovePathObstacle();
    }
  }
  const mth::Vector3 target = CharacterHeading(at);
  const mth::Vector3 way = {target.x - at.x, target.y - at.y, 0.0f};
  if (std::hypot(way.x, way.y) <= 1e-6f) return;
  mth::Matrix44 turned = mth::Matrix44::Identity();
  turned.FromAxesYZ(mth::Normalize(way), {0.0f, 0.0f, 1.0f});
  character->SetGlobalRotation(turned, true, true);
}

void ReportCharacterPath() {
  if (g_CharacterPath.empty()) return;
  ReportLine("character $k%08X's path: %u corner(s), length %.2f", kCharacterObject, g_CharacterCorners,
             g_CharacterPathLength);
  ReportLine("character $k%08X walked %.4f along its path by its actions, at most %.4f from it; %.4f s of frames "
             "since the path arrived",
             kCharacterObject, g_CharacterWalked, g_CharacterOff, g_CharacterPathTime);
  if (g_ObstaclePlaced)
    ReportLine("an obstacle patched the ground mesh: %u triangles before, %u after; the character re-planned: %s%u "
               "corner(s), length %.2f",
               g_TrianglesBeforeObstacle, g_TrianglesAfterObstacle, g_CharacterReplanned ? "" : "not yet, ",
               g_ReplannedCorners, g_ReplannedLength);
  if (g_ObstacleLeft)
    ReportLine("the obstacle left: the ground mesh has %u triangles, %s", g_TrianglesAfterLeaving,
               g_GroundStillCovered ? "some still covered" : "none covered");
  if (g_ObstacleLeft)
    ReportLine("the navigation meshes compacted %s: %u triangle slots before, %u after; %u vertices before, %u "
               "after; %s; their OBJ dump: %u lines, %u bytes",
               g_GroundCompacted ? "after the obstacle left" : "(refused)", g_SlotsBeforeCompaction,
               g_SlotsAfterCompaction, g_VerticesBeforeCompaction, g_VerticesAfterCompaction,
               g_CompactionRenumbered ? "renumbered" : "unchanged", g_ObjLines, g_ObjBytes);
}

void SampleWalker(WorldManager& manager, bool atLoad) {
  if (atLoad) {
    GameObject* walker = FindWorldObject(manager, kAnimatedObject);
    g_WalkerStartTaken = walker != nullptr;
    if (walker) g_WalkerStart = walker->GetWorldTransform()->position;
    GameObject* character = FindWorldObject(manager, kCharacterObject);
    g_CharacterStartTaken = character != nullptr;
    if (character) g_CharacterStart = character->GetWorldTransform()->position;
  } else {
    g_WalkerTime += FrameTimer::GetDeltaTime();
  }
}

// The ticks of the animation-switch keys the event tracks entered (below, with the notes).
std::string AnimationSwitchTicks();

// Animations: the animation modifiers playing on a skeleton; for the walker's, its position,
// the way it went since the load against the frame time, its clip's time and its arm's
// (bone 1's) local angle about Z; and the pose jobs the clips submitted.
void ReportAnimationSection(WorldManager& manager) {
  ReportSection("animations");
  u32 playing = 0;
  AniModifier* walker = nullptr;
  ForEachWorldModifier(manager, AniModifier::kType, [&](Modifier* modifier) {
    auto* ani = dynamic_cast<AniModifier*>(modifier);
    if (!ani || !ani->GetSkeleton()) return;
    ++playing;
    if (ani->OwnerObject() && ani->OwnerObject()->key == kAnimatedObject) walker = ani;
  });
  const PoseJobContext::Counters& jobs = PoseJobContext::GetCounters();
  ReportLine("%u animation(s) playing on a skeleton, %u pose job(s) run", playing, jobs.queued + jobs.ranHere);
  if (!walker || !g_WalkerStartTaken) return;
  const mth::Vector3 at = walker->OwnerObject()->GetWorldTransform()->position;
  const mth::Vector3 way = at - g_WalkerStart;
  const mth::Matrix44& arm = walker->GetSkeleton()->GetBoneLocalMatrix(1);
  const double degrees = std::atan2(arm.m[0][1], arm.m[0][0]) * 180.0 / 3.141592653589793;
  ReportLine("animated object $k%08X at (%.4f, %.4f, %.4f), moved (%.4f, %.4f, %.4f) in %.4f s of frames since the "
             "load; clip time %.4f s, bone 1 at %.3f degrees about Z",
             kAnimatedObject, at.x, at.y, at.z, way.x, way.y, way.z, g_WalkerTime,
             walker->clips[walker->currentClip].time, degrees);
  // Its event tracks' animation-switch keys: the keys entered (by tick) and the slot it plays.
  const std::string switches = AnimationSwitchTicks();
  ReportLine("animated object $k%08X: animation-switch keys entered at ticks %s; playing slot %u", kAnimatedObject,
             switches.empty() ? "none" : switches.c_str(), walker->currentClip);
}

// Actions: the actions modifiers playing a tree on a skeleton; for the character's, its
// current action and item, its position, the way it went since the load against the frame
// time, the signal instances running in its set, and the default transition its script set
// through the ACT_ library.
void ReportActionSection(WorldManager& manager) {
  ReportSection("actions");
  u32 playing = 0;
  ActModifier* character = nullptr;
  ForEachWorldModifier(manager, ActModifier::kType, [&](Modifier* modifier) {
    auto* act = dynamic_cast<ActModifier*>(modifier);
    if (!act || !act->GetSkeleton() || !act->GetTree().GetRoot()) return;
    ++playing;
    if (act->OwnerObject() && act->OwnerObject()->key == kCharacterObject) character = act;
  });
  ReportLine("%u actions modifier(s) playing a tree on a skeleton", playing);
  if (!character || !g_CharacterStartTaken) return;
  const ActionNode* node = character->GetCurrentActionNode();
  const s32 action = node ? node->GetActionNumber() : -1;
  const s32 item = node && node->GetCurrentItemIndex() != ActionNode::kNoItem ? node->GetCurrentItemIndex() : -1;
  const mth::Vector3 at = character->OwnerObject()->GetWorldTransform()->position;
  const mth::Vector3 way = at - g_CharacterStart;
  ReportLine("character $k%08X playing action %d item %d at (%.4f, %.4f, %.4f), moved (%.4f, %.4f, %.4f) in %.4f s of "
             "frames since the load; %u signal instance(s) running",
             kCharacterObject, action, item, at.x, at.y, at.z, way.x, way.y, way.z, g_WalkerTime,
             character->CountSignalInstances());
  const ActionTransition& transition = character->GetDefaultTransition();
  ReportLine("character's default transition %u frame(s), flags 0x%02X (its script's ACT_DefaultTransitionSet)",
             static_cast<u32>(transition.blendFrames), static_cast<u32>(transition.flags));
}

// State objects: those of the worlds that update every frame, how many found their owner's
// skeleton, the nodes their scripts built, and for the last one its kits' states with their
// playlists and the clips loaded for them, and the state its script gave the state node under
// the tree's root through the State_ library, read back through it.
void ReportStateSection(WorldManager& manager) {
  ReportSection("State objects");
  constexpr u32 kUpdated = Modifier::kActiveApply | Modifier::kHasUpdate;
  u32 updating = 0, bound = 0, nodes = 0;
  StateModifier* last = nullptr;
  ForEachWorldModifier(manager, StateModifier::kType, [&](Modifier* modifier) {
    auto* state = dynamic_cast<StateModifier*>(modifier);
    if (!state || (state->flags & kUpdated) != kUpdated) return;
    ++updating;
    if (state->GetSkeleton() && state->GetTree().GetSkeleton() == state->GetSkeleton()) ++bound;
    nodes += state->GetTree().NodeCount();
    last = state;
  });
  std::string line = std::to_string(updating) + " State object(s) updating every frame";
  if (bound) line += ", " + std::to_string(bound) + " bound to their object's skeleton";
  if (nodes) line += ", " + std::to_string(nodes) + " tree node(s)";
  ReportLine("%s", line.c_str());
  if (!last || !last->OwnerObject()) return;
  u32 kits = 0, states = 0;
  std::string list;
  for (u32 k = 0; k < last->KitCount(); ++k) {
    const StateKit* kit = last->Kit(k);
    if (!kit) continue;
    ++kits;
    for (u32 i = 0; i < kit->Count(); ++i) {
      const StateKitEntry* entry = kit->Entry(i);
      const Playlist* playlist = entry->GetPlaylist();
      ++states;
      list += (states > 1 ? ", " : "") + std::string(entry->name ? entry->name : "");
      if (!playlist) {
        list += " (no playlist)";
        continue;
      }
      u32 clips = 0;
      for (u32 n = 0; n < playlist->ItemCount(); ++n)
        if (playlist->Item(n) && playlist->Item(n)->GetAnimation()) ++clips;
      char text[160];
      std::snprintf(text, sizeof(text), " (%u item(s) %s, %s, %u clip(s) loaded)", playlist->ItemCount(),
                    playlist->Kind() == Playlist::kShuffled ? "shuffled" : "in order",
                    playlist->loop ? "in a loop" : "once", clips);
      list += text;
    }
  }
  ReportLine("$k%08X: %u state kit(s) of %u state(s): %s", last->OwnerObject()->key, kits, states, list.c_str());
  const AnimTreeNode* root = last->GetTree().GetRoot();
  const AnimTreeNode* node = root ? root->GetChild(0) : nullptr;
  const char* name = node ? State_NodeStateGet(last, 0, Keel::ToRef32(node)) : nullptr;
  if (name)
    ReportLine("$k%08X: state node under the root playing \"%s\" (its script's State_NodeStateSet)",
               last->OwnerObject()->key, name);
}

// The track set each event-track modifier plays: its tracks by kind, its keys, tick, duration
// and flags, and the comment keys' ticks and texts.
// The keys the event-track players triggered during the run, by track: the segments entered in
// order (a plain key triggers again at every step inside its segment; it is noted once per
// entry) and the times a track went back to an earlier key.
struct TrackPlayNote {
  const EventTrack* track;
  std::string ticks;
  s32 lastKey;
  u32 loops;
  // Tracks that move their target (kind 2): where the first trigger left it and the farthest
  // it went from there.
  bool moving = false;
  mth::Vector3 from = {0.0f, 0.0f, 0.0f};
  f32 reach = 0.0f;
  // Tracks that scale their target (kind 4): the largest uniform scale it reached.
  bool scaling = false;
  f32 largest = 0.0f;
  // Tracks that turn their target (kinds 3 and 14): the largest angle of the rotation they set and
  // the last one (read right after each trigger: a look-at may turn the object again later in the
  // frame).
  bool turning = false;
  f32 widest = 0.0f, lastAngle = 0.0f;
  // Attach tracks (kind 20) copying a rotation: the object they copied from and the largest
  // difference between an element of its rotation and of the target's right after a trigger.
  GameObject* source = nullptr;
  f32 offBy = 0.0f;
  // Float parameter tracks (kind 7) with a target modifier: the range of the parameter as read
  // back from the modifier after each trigger.
  bool setting = false;
  f32 low = 0.0f, high = 0.0f;
  // Every trigger, repeats inside a segment included.
  u32 triggers = 0;
};
std::vector<TrackPlayNote> g_TrackPlay;

std::vector<TrackPlayNote>::iterator FindTrackPlay(const EventTrack* track) {
  return std::find_if(g_TrackPlay.begin(), g_TrackPlay.end(), [&](const TrackPlayNote& n) { return n.track == track; });
}

void NoteTrackTrigger(const EventTrack* track, const TrackState* state, u32 key) {
  auto note = FindTrackPlay(track);
  if (note == g_TrackPlay.end()) note = g_TrackPlay.insert(g_TrackPlay.end(), {track, "", -1, 0});
  ++note->triggers;
  if (GameObject* target = track->kind == PositionKey::kKind && state ? state->target.Get() : nullptr) {
    const mth::Vector3 at = target->GetWorldTransform()->position;
    if (!note->moving) note->from = at;
    note->moving = true;
    const mth::Vector3 d = at - note->from;
    note->reach = std::max(note->reach, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
  }
  if (GameObject* target = track->kind == ScaleKey::kKind && state ? state->target.Get() : nullptr) {
    note->scaling = true;
    note->largest = std::max(note->largest, target->GetWorldTransform()->GetUniformScale());
  }
  const bool turns = track->kind == RotationKey::kKind || track->kind == ChannelKey::kKind;
  if (GameObject* target = turns && state ? state->target.Get() : nullptr) {
    const mth::Matrix44& r = target->GetWorldTransform()->rotation;
    const f32 cosine = std::clamp((r.m[0][0] + r.m[1][1] + r.m[2][2] - 1.0f) * 0.5f, -1.0f, 1.0f);
    note->lastAngle = std::acos(cosine) * 57.29578f;
    note->widest = std::max(note->widest, note->lastAngle);
    note->turning = true;
  }
  const auto* attach = track->kind == AttachKey::kKind ? dynamic_cast<const AttachTrack*>(track) : nullptr;
  GameObject* attachTarget = attach && state ? state->target.Get() : nullptr;
  if (GameObject* from = attachTarget && key < attach->keys.Count() && (attach->keys[key].mode & AttachKey::kRotation)
                             ? attach->KeyObject(attach->keys[key])
                             : nullptr) {
    const mth::Matrix44& a = attachTarget->GetWorldTransform()->rotation;
    const mth::Matrix44& b = from->GetWorldTransform()->rotation;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) note->offBy = std::max(note->offBy, std::fabs(a.m[r][c] - b.m[r][c]));
    note->source = from;
  }
  if (Modifier* modifier = track->kind == ParameterKey::kFloatKind && state ? state->targetModifier.Get() : nullptr) {
    const f32 value = modifier->GetFloatProperty(track->paramId);
    note->low = note->setting ? std::min(note->low, value) : value;
    note->high = note->setting ? std::max(note->high, value) : value;
    note->setting = true;
  }
  if (static_cast<s32>(key) == note->lastKey) return;
  if (static_cast<s32>(key) < note->lastKey) ++note->loops;
  note->lastKey = static_cast<s32>(key);
  note->ticks += (note->ticks.empty() ? "" : ", ") + std::to_string(track->GetKey(key)->time);
}

std::string AnimationSwitchTicks() {
  std::string ticks;
  for (const TrackPlayNote& note : g_TrackPlay)
    if (note.track->kind == AnimationSwitchKey::kKind) ticks += (ticks.empty() ? "" : "; ") + note.ticks;
  return ticks;
}

// The sounds the sound keys of event tracks started during the run, by resource key, and how
// many of them the sound service made.
std::string g_TrackSounds;
u32 g_TrackSoundsStarted = 0, g_TrackSoundsMade = 0;

void NoteTrackSound(const SoundKey& key, u32 handle) {
  char name[16];
  std::snprintf(name, sizeof name, "$k%08X", key.soundKey);
  g_TrackSounds += (g_TrackSounds.empty() ? "" : ", ") + std::string(name);
  ++g_TrackSoundsStarted;
  if (handle) ++g_TrackSoundsMade;
}

// The dialogue lines the event tracks announced to the listener hub (first announcements and
// repeats inside a segment), with their line keys, and the snippets that ran.
u32 g_DialogueLines = 0, g_DialogueFirstLines = 0;
std::string g_DialogueKeys;
u32 g_SnippetRuns = 0;

void NoteDialogueLine(void*, const u32* lineKey, u32 repeat, f32, f32, GameObject*, u32) {
  ++g_DialogueLines;
  if (repeat) return;
  ++g_DialogueFirstLines;
  char name[16];
  std::snprintf(name, sizeof name, "$k%08X", lineKey ? *lineKey : 0u);
  g_DialogueKeys += (g_DialogueKeys.empty() ? "" : ", ") + std::string(name);
}

void NoteSnippetRun(const ScriptSnippetKey&) { ++g_SnippetRuns; }

// A player's tracks as the run left them: the keys triggered (by tick), the track's time, whether
// it still runs and how often it looped.
void ReportEventTrackPlayback(const EveModifier& eve) {
  const EventTrackPlayer& player = eve.player;
  std::string tracks;
  for (u32 t = 0; t < player.StateCount() && t < player.resource->tracks.Count(); ++t) {
    const EventTrack* track = player.resource->tracks[t];
    const auto note = FindTrackPlay(track);
    char line[160];
    std::snprintf(line, sizeof line, "%strack %u (kind %u) triggered keys at ticks %s, at %.2f s, %s, %u loop(s)",
                  t ? "; " : "", t, track->kind, note == g_TrackPlay.end() ? "none" : note->ticks.c_str(),
                  static_cast<double>(player.KeyTime(t)),
                  (player.State(t).flags & TrackState::kRunning) ? "running" : "stopped",
                  note == g_TrackPlay.end() ? 0u : note->loops);
    tracks += line;
  }
  ReportLine("event-track playback of $k%08X: %s; player at %.2f s", eve.OwnerObject()->key, tracks.c_str(),
             static_cast<double>(player.currentTime));
  for (u32 t = 0; t < player.StateCount() && t < player.resource->tracks.Count(); ++t) {
    const auto note = FindTrackPlay(player.resource->tracks[t]);
    GameObject* target = player.State(t).target.Get();
    if (note != g_TrackPlay.end() && note->scaling && target)
      ReportLine("event-track scales of $k%08X: track %u made $k%08X up to %.2f times its size, now %.2f",
                 eve.OwnerObject()->key, t, target->key, static_cast<double>(note->largest),
                 static_cast<double>(target->GetWorldTransform()->GetUniformScale()));
    if (note != g_TrackPlay.end() && note->turning && target)
      ReportLine("event-track turns of $k%08X: track %u turned $k%08X up to %.2f degrees, last %.2f",
                 eve.OwnerObject()->key, t, target->key, static_cast<double>(note->widest),
                 static_cast<double>(note->lastAngle));
    if (note != g_TrackPlay.end() && note->source && target)
      ReportLine("event-track attaches of $k%08X: track %u gave $k%08X the rotation of $k%08X (largest element "
                 "difference %.4f)",
                 eve.OwnerObject()->key, t, target->key, note->source->key, static_cast<double>(note->offBy));
    Modifier* modifier = player.State(t).targetModifier.Get();
    if (note != g_TrackPlay.end() && note->setting && target && modifier)
      ReportLine("event-track parameters of $k%08X: track %u set float parameter %u of $k%08X's type-%u modifier "
                 "between %.2f and %.2f, now %.2f",
                 eve.OwnerObject()->key, t, player.resource->tracks[t]->paramId, target->key,
                 modifier->typeIndex & 0xFFFF, static_cast<double>(note->low), static_cast<double>(note->high),
                 static_cast<double>(modifier->GetFloatProperty(player.resource->tracks[t]->paramId)));
    if (note == g_TrackPlay.end() || !note->moving || !target) continue;
    const mth::Vector3 at = target->GetWorldTransform()->position;
    ReportLine("event-track moves of $k%08X: track %u took $k%08X from (%.2f, %.2f, %.2f) up to %.2f m away, now at "
               "(%.2f, %.2f, %.2f)",
               eve.OwnerObject()->key, t, target->key, static_cast<double>(note->from.x),
               static_cast<double>(note->from.y), static_cast<double>(note->from.z), static_cast<double>(note->reach),
               static_cast<double>(at.x), static_cast<double>(at.y), static_cast<double>(at.z));
  }
}

void ReportEventTrackSets(WorldManager& manager) {
  ForEachWorldModifier(manager, EveModifier::kType, [&](Modifier* modifier) {
    auto* eve = dynamic_cast<EveModifier*>(modifier);
    const EventTrackSet* set = eve ? eve->player.resource : nullptr;
    if (!set || !eve->OwnerObject()) return;
    std::string kinds, comments;
    for (u32 t = 0; t < set->tracks.Count(); ++t) {
      const EventTrack* track = set->tracks[t];
      kinds += (t ? ", " : "") + std::to_string(track->kind);
      for (u32 k = 0; k < track->GetKeyCount(); ++k) {
        const auto* comment = dynamic_cast<const CommentKey*>(track->GetKey(k));
        if (!comment) continue;
        comments += std::string(comments.empty() ? "" : ", ") + std::to_string(comment->time) + " \"" + comment->text +
                    "\"";
      }
    }
    ReportLine("event-track set of $k%08X: version %d, %u track(s) of kind(s) %s, %u key(s), tick %.4f s, duration "
               "%.2f s, flags 0x%X; comments at ticks %s",
               eve->OwnerObject()->key, set->version, set->tracks.Count(), kinds.c_str(), set->KeyCount(), set->tick,
               set->duration, set->flags, comments.empty() ? "none" : comments.c_str());
    ReportEventTrackPlayback(*eve);
    // The nested players its nested-set tracks made: the set each plays and where it stands.
    for (u32 t = 0; t < set->tracks.Count() && t < eve->player.StateCount(); ++t) {
      const u32* extra = set->tracks[t]->kind == NestedSetKey::kKind ? eve->player.State(t).Extra() : nullptr;
      const auto* nested = extra ? static_cast<const EventTrackPlayer*>(Keel::FromRef32(extra[0])) : nullptr;
      if (!nested || !nested->resource) continue;
      loa::Interface* loading = loa::GetInterface();
      ReportLine("event-track nested set of $k%08X: track %u plays $k%08X (%u track(s) of %u key(s)) at %.2f s of %.2f s",
                 eve->OwnerObject()->key, t, loading ? loading->KeyOf(nested->resource) : 0u,
                 nested->resource->tracks.Count(), nested->resource->KeyCount(),
                 static_cast<double>(nested->currentTime), static_cast<double>(nested->resource->duration));
    }
  });
}

// The sample object that its event track moves there and back: the keys its player triggered
// over the run (every step inside a segment counts), the player's time and where it stands.
constexpr u32 kEventMover = 0x002000A0;

void ReportEventMover(WorldManager& manager) {
  ForEachWorldModifier(manager, EveModifier::kType, [&](Modifier* modifier) {
    auto* eve = dynamic_cast<EveModifier*>(modifier);
    GameObject* object = eve ? eve->OwnerObject() : nullptr;
    if (!object || object->key != kEventMover || !eve->player.resource) return;
    u32 triggers = 0;
    for (u32 t = 0; t < eve->player.resource->tracks.Count(); ++t) {
      const auto note = FindTrackPlay(eve->player.resource->tracks[t]);
      if (note != g_TrackPlay.end()) triggers += note->triggers;
    }
    const mth::Vector3 at = object->GetWorldTransform()->position;
    ReportLine("$k%08X: %u key trigger(s), player at %.2f s, object at (%.2f, %.2f, %.2f)", object->key, triggers,
               static_cast<double>(eve->player.currentTime), static_cast<double>(at.x), static_cast<double>(at.y),
               static_cast<double>(at.z));
  });
}

// Event tracks: the event-track modifiers of the worlds, their target entries (and how many
// name an object that the load resolved) and their labels.
void ReportEventTrackSection(WorldManager& manager) {
  ReportSection("event tracks");
  u32 modifiers = 0, entries = 0, resolved = 0, labels = 0, bound = 0;
  ForEachWorldModifier(manager, EveModifier::kType, [&](Modifier* modifier) {
    auto* eve = dynamic_cast<EveModifier*>(modifier);
    if (!eve) return;
    ++modifiers;
    labels += eve->labels.Count();
    if (eve->player.resource) ++bound;
    if (!eve->targets) return;
    for (const EveEffect* e = eve->targets->head; e; e = e->next) {
      ++entries;
      if (e->kind == EveEffect::kObject && e->value) {
        auto* object = static_cast<GameObject*>(Keel::FromRef32(e->value));
        if (object && manager.IsObjectValid(object)) ++resolved;
      }
    }
  });
  ReportLine("%u event-track modifier(s), %u playing a track, %u target entr%s (%u naming a loaded object), %u label(s)",
             modifiers, bound, entries, entries == 1 ? "y" : "ies", resolved, labels);
  ReportEventMover(manager);
  ReportEventTrackSets(manager);
  ReportLine("event-track sounds: %u started (%u made by the sound service): %s", g_TrackSoundsStarted,
             g_TrackSoundsMade, g_TrackSounds.empty() ? "none" : g_TrackSounds.c_str());
  ReportLine("event-track dialogue lines: %u announced to the listener hub (%u first time): %s", g_DialogueLines,
             g_DialogueFirstLines, g_DialogueKeys.empty() ? "none" : g_DialogueKeys.c_str());
  ReportLine("event-track snippets: %u run", g_SnippetRuns);
}

// The shared label the sample logic graph raises when its timer runs out: read after every
// frame, and the frame it was first seen raised kept.
constexpr const char* kSampleLabel = "SampleDone";
s32 g_LabelRaisedFrame = -1;

void WatchSampleLabel(s32 frame) {
  TrellisModule* module = TrellisModule::Get();
  if (g_LabelRaisedFrame >= 0 || !module) return;
  const auto* label = dynamic_cast<const LabelNode*>(module->FindSharedNode(kSampleLabel));
  if (label && label->record->value == 1) g_LabelRaisedFrame = frame;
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
  if (g_LabelRaisedFrame >= 0) std::snprintf(raised, sizeof(raised), "raised at frame %d", g_LabelRaisedFrame);
  ReportLine("%u logic graph(s) running; $k%08X: %s, label \"%s\" %s", module->GraphCount(), kLogicObject,
             timerState, kSampleLabel, raised);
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

// The whole report but the physics section, five frames after the load: the summary, then
// the sections. The physics section follows once the falling bodies rest (AfterFrame).
// The sound areas on the worlds' objects: channel 0's binds (by kind) and areas, its bank and
// position source, and the bind that holds the owner now, with the progression there.
void ReportSoundAreas(WorldManager& manager) {
  ForEachWorldModifier(manager, SnfModifier::kType, [](Modifier* modifier) {
    SnfModifier* area = SnfModifier::AsArea(modifier);
    GameObject* owner = area ? area->OwnerObject() : nullptr;
    if (!area || !area->data || !owner) return;
    const SnfChannelList& list = area->data->channels[0];
    std::string kinds;
    for (u32 i = 0; i < list.bindCount; ++i)
      kinds += (kinds.empty() ? "" : ", ") + std::to_string(list.binds[i].bind ? list.binds[i].bind->kind : -1);
    const SLib::SoundBankResource* bank = area->Bank(0);
    ReportLine("sound area on $k%08X: channel 0 with %u bind(s) of kind %s and %u area(s), bank $k%08X %s, "
               "listener %d as its position source",
               owner->key, list.bindCount, kinds.c_str(), list.areaCount, area->bankKeys[0],
               bank ? "loaded" : "not loaded", area->anchor.mode == SoundAnchor::kModeListener ? area->anchor.listenerId : -1);
    // What the frame behaviour made of it: the channel's mode (0 none, 1 floor area, 2 bind)
    // and its floor area or bind.
    ReportLine("sound area $k%08X channel 0 in mode %d, area %d", owner->key, area->channels[0].mode,
               area->channels[0].areaId);
    // The apertures of the channel's binds (a script may narrow them through the SNF_ library).
    for (u32 i = 0; i < list.bindCount; ++i)
      ReportLine("sound area $k%08X channel 0 bind %u aperture %.2f", owner->key, list.binds[i].id,
                 static_cast<double>(area->BindApertureGet(0, list.binds[i].id)));
    // The sound the channel's first slot plays: its area's number in the channel's bank.
    const SnfChannel& channel = area->channels[0];
    if (const SLib::SoundObject* sound = channel.instances[0]; sound && sound->data && channel.slots[0].area)
      ReportLine("sound area $k%08X channel 0 slot 0 plays its bank's sound %u, $k%08X", owner->key,
                 *channel.slots[0].area, sound->data->key);
    ObjectTransform toData;
    ObjectTransform::Invert(toData, area->data->placement);
    mth::Vector3 at;
    toData.TransformPoint(at, owner->GetWorldTransform()->position);
    for (u32 k = 0; k < area->channels[0].orderCount; ++k) {
      const SnfBindEntry& entry = list.binds[area->channels[0].order[k]];
      if (!entry.bind || !entry.bind->BoxHolds(at) || !entry.bind->Contains(at)) continue;
      SnfEvaluation evaluation;
      entry.bind->Evaluate(evaluation, at, area->listenerMatrix, area->data);
      ReportLine("sound area's owner at (%.2f, %.2f) of its data: in bind %u, progression %.2f", static_cast<double>(at.x),
                 static_cast<double>(at.y), entry.id, static_cast<double>(evaluation.progression));
      return;
    }
    ReportLine("sound area's owner at (%.2f, %.2f) of its data: in no bind", static_cast<double>(at.x),
               static_cast<double>(at.y));
  });
}

void ReportRun(WorldManager& manager) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  ReportShaderCompilations();
  // The sections are taken first and printed after the summary, whose verdict judges them.
  std::deque<KeptSection> sections;
  g_SectionCapture = &sections;
  ReportWorldSection(manager);
  if (renderer) {
    ReportRendererSection(*renderer);
    ReportFrameSection(*renderer);
    ReportVisibilitySection(*renderer);
    ReportLightingSection(manager, *renderer);
    ReportEffectsSection(manager, *renderer);
  }
  ReportSkeletonSection(manager);
  ReportLookAtSection(manager);
  ReportEventTrackSection(manager);
  ReportLogicSection(manager);
  ReportDesignStockSection(manager);
  ReportMailboxSection(manager);
  ReportReplicationSection(manager);
  ReportGroupSection(manager);
  ReportNetworkSection(manager);
  ReportNavigationTypesSection(manager);
  ReportGridSection(manager);
  ReportPhotoSection();
  ReportAnimationSection(manager);
  ReportActionSection(manager);
  ReportStateSection(manager);
  ReportSoundSection();
  ReportSoundAreas(manager);
  ReportStartUpSection();
  ReportUiPlayerSection();
  ReportUiSection();
  ReportTexts(manager);
  ReportNavigationSection();
  ReportNavigationLinks();
  ReportNativeModelSection();
  g_SectionCapture = nullptr;
  g_ReportCapture = nullptr;
  ReportSummary(manager, renderer, sections);
  for (const KeptSection& section : sections) {
    ReportSection(section.title.c_str());
    for (const std::string& line : section.lines) std::printf("qex:   %s\n", line.c_str());
  }
}

// Without a display to show them on, the start-up logos run on a clock a hundred times
// faster than the real one, so that the load (which waits for the boot image) is not held
// for seconds of logos nobody sees.
constexpr f32 kBootClockFactor = 1000.0f;
const auto g_BootClockStart = std::chrono::steady_clock::now();
f32 FastBootClock() {
  return kBootClockFactor * std::chrono::duration<f32>(std::chrono::steady_clock::now() - g_BootClockStart).count();
}
void FastBootSleep(u32 milliseconds) {
  std::this_thread::sleep_for(std::chrono::microseconds(milliseconds * 1000 / static_cast<u32>(kBootClockFactor)));
}

// The start-up logo's video runs on the engine's frame time, which such a run hurries
// through: its frame clock goes this many times faster, so that its two seconds take tens
// of frames rather than hundreds.
constexpr f32 kBootVideoClockFactor = 30.0f;

bool AfterFrame() {
  WorldManager& manager = WorldManager::Get();
  const s32 frame = AppFrameCounter();
  WatchSampleLabel(frame);
  FixPhysicsStep();
  // The window shows the background colour: the renderer clears its targets with it at
  // every scene begin. The views' settings blocks give it, so it is taken every frame.
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) {
    renderer->LockRenderer();
    renderer->SetClearOnBegin(true, renderer->GetBackgroundColor());
    renderer->UnlockRenderer();
  }
#ifdef QEX_SAMPLE_LOAD_SET
  if (g_RequestFrame < 0) {
    g_RequestFrame = frame;
    RequestPropagationSound();
    RequestPlacedSounds();
    RequestSampleSound();
    RequestSampleMixes();
    // The navigation mesh is in place before the world loads, so that the world's navigation
    // data registers its navlinks over it.
    LoadSampleNavigationMeshes();
    if (!manager.RequestWorldLoadOne(QEX_SAMPLE_LOAD_SET, 1, 0, 0)) {
      std::fprintf(stderr, "qex: the world load request was refused\n");
      g_ExitCode = 1;
      return false;
    }
    return true;
  }
#endif
  if (g_LoadedFrame < 0) {
    if (manager.GetLoadState() != 0) return true;
    g_LoadedFrame = frame;
    g_HeadingAfterLoad = TakeHeading(manager, frame);
    if (RX3_Renderer* renderer = RX3_Renderer::Get()) g_MarkAtLoad = TakeRendererMark(*renderer);
    g_MarkAtLoad.time = std::chrono::steady_clock::now();
    g_ViewpointFrame = FindViewpoint(manager) ? FindViewpoint(manager)->lastRequestFrame : VpModifier::kNoFrame;
    LoadGroundMesh();
    PlaceGround();
    PlaceSampleCloth();
    LoadSampleMenuMovie();
    LoadSampleWaves();
    LoadSampleSwitchList();
    LoadSampleCluster();
    PlaySampleSound();
    PlayPropagationSound();
    PlayPlacedSounds(manager);
    DropPhysicsBodies();
    PlaceSampleCrate();
    WatchCrateTouch();
    PlaceSampleVisualMesh(manager);
    SampleWalker(manager, true);
  }
  if (frame > g_LoadedFrame) SampleWalker(manager, false);
  if (frame >= g_LoadedFrame) SteerCharacter(manager);
  if (frame > g_LoadedFrame) StepMusicPause();
  if (frame > g_LoadedFrame) SampleViewpoint(manager);
  if (frame > g_LoadedFrame) SampleCasts();
  if (frame > g_LoadedFrame) TrackFastBody();
  if (frame > g_LoadedFrame) StopHingeMotorAtTarget();
  if (frame > g_LoadedFrame) SampleContacts();
  if (frame > g_LoadedFrame) WatchSampleCloth();
  // The first sample after the load only takes the stamps.
  if (frame > g_LoadedFrame) ++g_FramesAfterLoad;
  SampleListedEffects();
  SampleParticles();
  if (frame < g_LoadedFrame + kFramesAfterLoad) {
    // The frame before the report draws with the device's call log on.
    if (frame == g_LoadedFrame + kFramesAfterLoad - 1)
      if (RX3_Renderer* renderer = RX3_Renderer::Get()) StartLastFrameLog(*renderer);
    return true;
  }
  if (g_Reported) return false;
  if (!g_WorldReported) {
    ReportRun(manager);
    // The contact figures are taken with the world report: a sleeping island gives its
    // manifolds back, so by the physics section the resting bodies would show none.
    g_ReportCapture = &g_ContactLines;
    ReportContactPairs(static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton));
    g_ReportCapture = nullptr;
    ReleaseSampleWaves();
    ReleaseSampleSwitchList();
    ReleaseSampleCluster();
    ReleaseSampleSound();
    ReleasePropagationSound();
    ReleasePlacedSounds();
    ReleaseSampleMixes();
    g_WorldReported = true;
  }
  // The physics section waits for the crate to sleep, at most kRestFrames frames more and
  // never past the frame limit.
  const bool asleep = CrateAsleep();
  const bool lastFrame =
      frame >= g_LoadedFrame + kFramesAfterLoad + kRestFrames || (FrameLimit != -1 && frame >= FrameLimit);
  if (!asleep && !lastFrame) return true;
  ReportPhysicsSection();
  ReleaseSampleCasts();
  ReleaseSampleMaterials();
  ReportRest(frame - g_LoadedFrame, asleep);
  g_Reported = true;
  return false;
}
#endif

}  // namespace

int main() {
  // A termination request is a close request from the first instruction on: before this,
  // the system's default would end the process without a word.
  CatchTerminationRequests();
  if (const char* failure = app::FirstStaticInitialiser::StartUpFailure()) {
    std::fprintf(stderr, "qex: cannot start: %s\n", failure);
    return 1;
  }
  // The first static initialiser has already started the core library and the global
  // allocator service; this start is the program's own, counted one.
  KeelStartUp();
  SetBigInterfaceCreator(PublishBigFiles);
  SetStartupOptions(QEX_STARTUP_OPTIONS);
#ifdef QEX_TEST_ENGINE_FAILS
  // A test build: engine creation fails at the AI library manager's start.
  GetShellSeams().startAiManager = [] { return false; };
#endif
#if defined(QEX_SAMPLE_LOAD_SET) || defined(QEX_REPORT_WORLD)
  MainLoopSeams seams;
  seams.afterFrame = &AfterFrame;
  EventTrack::s_OnTrigger = &NoteTrackTrigger;
  SoundTrack::s_OnPlay = &NoteTrackSound;
  ScriptSnippetTrack::s_OnRun = &NoteSnippetRun;
  DialogueListenerHub::Get().Add(&NoteDialogueLine, nullptr, DialogueListenerHub::kDialogueLines);
  SetMainLoopSeams(seams);
  bootEnvironment::BootTiming timing;
  timing.now = &FastBootClock;
  timing.sleep = &FastBootSleep;
  bootEnvironment::SetBootTiming(timing);
  vip::SetFrameTimeScale(kBootVideoClockFactor);
#endif
#if defined(QEX_SAMPLE_LOAD_SET) || defined(QEX_REPORT_WORLD)
  // The sample world lists one object file that is deliberately not an object file: the
  // loader refuses it (one "[Loading] object ... refused" line) and its slot stays empty.
  // A second instance loads nothing and says only why it ends.
  if (!app::g_SingleInstanceMutex.AnotherInstanceRuns())
    std::printf("qex: the sample data holds one deliberately damaged object ($k%08X): its refusal below is expected\n",
                kDamagedObject);
  std::fflush(stdout);
#endif
  int code = WinMain(nullptr, nullptr, "", 1);
  ReportShaderCompilations();
  const bool stopped = TerminationRequested();
#if defined(QEX_SAMPLE_LOAD_SET) || defined(QEX_REPORT_WORLD)
  // A run that ran no frame (another instance runs, or start-up failed) keeps its code; one
  // stopped by a request before its world was reported ends with 1 and says so.
  if (stopped && !g_Reported) {
    std::fprintf(stderr, "qex: stopped by a termination request\n");
    code = 1;
  } else if (AppFrameCounter() > 0 && (g_LoadedFrame < 0 || g_ExitCode)) {
    if (!g_ExitCode) std::fprintf(stderr, "qex: the world load did not finish within the frame limit\n");
    code = 1;
  }
#else
  if (stopped) std::fprintf(stderr, "qex: stopped by a termination request\n");
#endif
  if (AppFrameCounter() > 0) std::printf("qex: %d frames run, shut down in order\n", AppFrameCounter());
  SetBigInterfaceCreator(nullptr);
  KeelShutdown();
  return code;
}
