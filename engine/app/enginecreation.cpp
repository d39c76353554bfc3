#include "engine/app/enginecreation.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_stringdisplay.h"
#include "contrib/rx3/sources/rendering2d/videoplayer/rx3_videorenderer.h"
#include "contrib/rx3/sources/textures/rx3_texturesources.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visuals/rx3_projectors.h"
#include "contrib/rx3/sources/visuals/rx3_visualtemplate.h"
#include "contrib/vid/sources/common/videoplayer/binkplayer.h"
#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "engine/anim/control/actmodifier.h"
#include "engine/anim/control/animodifier.h"
#include "engine/anim/control/statemodifier.h"
#include "engine/anim/evemodifier.h"
#include "engine/anim/eventtrackplayer.h"
#include "engine/anim/lookatmodifier.h"
#include "engine/anim/playlist.h"
#include "engine/anim/skeletondata.h"
#include "engine/anim/sklmodifier.h"
#include "engine/anim/tblmodifier.h"
#include "engine/app/appshell.h"
#include "engine/app/config.h"
#include "engine/app/displayservice.h"
#include "engine/app/engineframe.h"
#include "engine/app/engineoptions.h"
#include "engine/app/enginesettings.h"
#include "engine/app/projectrecord.h"
#include "engine/app/services/award.h"
#include "engine/app/services/blackboardutils.h"
#include "engine/app/services/bootenvironment.h"
#include "engine/app/services/cameratracker.h"
#include "engine/app/services/cfgservice.h"
#include "engine/app/services/engineservices.h"
#include "engine/app/services/errorservice.h"
#include "engine/app/services/navigation/navigationeditor.h"
#include "engine/app/services/navigation/navtypeservice.h"
#include "engine/app/services/playerservice.h"
#include "engine/app/services/pointertrail.h"
#include "engine/app/services/presence.h"
#include "engine/app/services/rendezvous.h"
#include "engine/app/services/savegame.h"
#include "engine/app/services/steamplatform.h"
#include "engine/app/shellrequests.h"
#include "engine/app/shellseams.h"
#include "engine/base/big/interface.h"
#include "engine/base/containers/crc.h"
#include "engine/base/error/interface.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/randomseed.h"
#include "engine/base/math/tables.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/modules/modulelist.h"
#include "engine/base/preloader/preloader.h"
#include "engine/base/services/linkanchor.h"
#include "engine/base/services/notifier.h"
#include "engine/base/services/qexusermanager.h"
#include "engine/base/services/usermanager.h"
#include "engine/base/str/stringtools.h"
#include "engine/base/task/scheduler.h"
#include "engine/grd/grd_device.h"
#include "engine/io/input.h"
#include "engine/io/services.h"
#include "engine/online/corvservices.h"
#include "engine/online/onlinesessions.h"
#include "engine/script/ai/aiengine.h"
#include "engine/script/ai/aimanager.h"
#include "engine/script/ai/ainative.h"
#include "engine/script/aidllmodule.h"
#include "engine/script/comchannels.h"
#include "engine/script/datamanager.h"
#include "engine/script/lib/blackboard/blackboard.h"
#include "engine/script/scriptconfig.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptruntime.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptuniverse.h"
#include "engine/script/scriptvm.h"
#include "engine/script/scrmodifier.h"
#include "engine/types/dst/dstmodifier.h"
#include "engine/types/events/camerakind.h"
#include "engine/types/events/dialoguekind.h"
#include "engine/types/events/passivekinds.h"
#include "engine/types/events/scripteventkind.h"
#include "engine/types/events/soundkind.h"
#include "engine/types/events/startkinds.h"
#include "engine/types/events/transformkinds.h"
#include "engine/types/events/videokind.h"
#include "engine/types/fieldreaders.h"
#include "engine/types/flexi/fleximodifier.h"
#include "engine/types/gbv/gbvmodifier.h"
#include "engine/types/gfx/effmodifier.h"
#include "engine/types/gfx/trgmodifier.h"
#include "engine/types/graphic/cameraeffects.h"
#include "engine/types/graphic/cammodifier.h"
#include "engine/types/graphic/gfxsceneobjects.h"
#include "engine/types/graphic/ligmodifier.h"
#include "engine/types/graphic/projectormodifiers.h"
#include "engine/types/graphic/vpmodifier.h"
#include "engine/types/grid/gridmodifier.h"
#include "engine/types/grp/grpmodifier.h"
#include "engine/types/logic/logictypes.h"
#include "engine/types/mssg/mssgmodifier.h"
#include "engine/types/nav/navmodifier.h"
#include "engine/types/nav/navobstacle.h"
#include "engine/types/nav/navservice.h"
#include "engine/types/net/netmodifier.h"
#include "engine/types/par/parmodifier.h"
#include "engine/types/physics/cob/coblibrary.h"
#include "engine/types/physics/dyn/dynmodifier.h"
#include "engine/types/physics/meshhandle.h"
#include "engine/types/physics/phy/phymodifier.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/types/physics/zde/zdemodifier.h"
#include "engine/types/rdp/rdpmodifier.h"
#include "engine/types/renderparamblender.h"
#include "engine/types/rep/repmodifier.h"
#include "engine/types/sound/snfmodifier.h"
#include "engine/types/sound/snkplayer.h"
#include "engine/types/sound/snlmodifier.h"
#include "engine/types/sound/soundbank.h"
#include "engine/types/sound/soundobjecttypes.h"
#include "engine/types/sound/soundprefetch.h"
#include "engine/types/trellis/trellismodule.h"
#include "engine/types/trellis/tremodifier.h"
#include "engine/types/vif/vifmodifier.h"
#include "engine/types/vis/vismodifier.h"
#include "engine/types/zones/gzmodifier.h"
#include "engine/types/zones/occmodifier.h"
#include "engine/ui/languages.h"
#include "engine/ui/text/dialogsdk.h"
#include "engine/ui/text/textlist.h"
#include "engine/ui/uiintegration.h"
#include "engine/ui/wispimplementation.h"
#include "engine/ui/wispmoduledata.h"
#include "engine/ui/wispplatform.h"
#include "engine/ui/wisptextlookup.h"
#include "engine/ui/wspmodifier.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/enginetypes.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/itemslotregistry.h"
#include "engine/world/loadingthread.h"
#include "engine/world/mdflibrary.h"
#include "engine/world/scriptlibs/scriptlibio.h"
#include "engine/world/scriptlibs/scriptlibray.h"
#include "engine/world/scriptlibs/worldscriptlibs.h"
#include "engine/world/snpbroadphaseset.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldseams.h"
#include "keel/core/system.h"
#include "keel/input/interactivedevicemanager.h"
#include "platform/win32/winbase.h"
#include "slib/core/slibengine.h"
#include "slib/services/ai.h"
#include "slib/services/engineinterface.h"


namespace {

// The SNL_ library's calls into the published linker service.
snl::Implementation* LinkerServiceObject() {
  return static_cast<snl::Implementation*>(snl::Implementation::s_ClassRecord.singleton);
}
const snd::LinkerService kLinkerService = {
    [](snd::LinkerOperations* linker, u32 entry) -> u32 {
      snl::Implementation* service = LinkerServiceObject();
      return service ? service->Start(linker, entry) : 0;
    },
    [](snd::LinkerOperations* linker) -> u32 {
      snl::Implementation* service = LinkerServiceObject();
      return service ? service->Stop(linker) : 0;
    },
    [](snd::LinkerOperations* linker) -> u32 {
      snl::Implementation* service = LinkerServiceObject();
      return service ? service->GetStatus(linker) : 0;
    },
    [](snd::LinkerOperations* linker, const mth::Vector3& position) {
      if (snl::Implementation* service = LinkerServiceObject()) service->SetPosition(linker, position);
    },
};

// The sound players' event-zone questions, answered by the owner's zones.
const SnkZoneQueries kSoundZoneQueries = {&ZdeModifier::OwnerZoneContains, &ZdeModifier::OwnerZonePoint};

StartupRecorder g_Recorder = nullptr;
task::Scheduler* g_TaskScheduler = nullptr;
// The record lives with the loading thread, which shares its mutex.
EngineMutexRecord*& g_EngineMutex = LoadingThread::Record();
ai::Manager* g_AiManager = nullptr;

void Record(const char* kind, const char* name) {
  if (!g_Recorder) return;
  std::string text = std::string(kind) + " " + name;
  g_Recorder(text.c_str());
}

// One service of the tables below: its interface name, its class record, and the
// shortcut pointer publication sets and release clears. A null record marks a service
// whose subsystem is not linked into this library yet: it is skipped (and recorded as
// such) until its class joins the table.
struct ServiceSlot {
  const char* interfaceName;
  com::ClassRecord* record;
  void (*shortcut)(com::Interface* object);
};

void NoShortcut(com::Interface*) {}
void DisplayShortcut(com::Interface* o) {
  qexutils::SetDisplayService(static_cast<qexutils::DisplayImplementation*>(o));
}
void ErrorShortcut(com::Interface* o) { error::SetInterface(static_cast<error::Interface*>(o)); }
void SaveShortcut(com::Interface* o) { savegame::SetInterface(static_cast<savegame::SaveInterface*>(o)); }
void StringToolsShortcut(com::Interface* o) {
  Drive::StringTools::SetInterface(static_cast<Drive::StringTools::Interface*>(o));
}
void PhysicsShortcut(com::Interface* o) { physics::g_Interface = static_cast<physics::Interface*>(o); }
void CorvShortcut(com::Interface* o) {
  qexutils::SetCorvServices(static_cast<qexutils::CorvServicesInterface*>(o));
}

const ServiceSlot kServices[] = {
    {"qexutils::CorvServicesInterface", &qexutils::CorvServicesImplementation::s_ClassRecord, CorvShortcut},
    {"io::Interface", &io::Implementation::s_ClassRecord, NoShortcut},
    {"error::Interface", &error::Implementation::s_ClassRecord, ErrorShortcut},
    {"NOT::NotifierInterface", &NOT::Notifier::s_ClassRecord, NoShortcut},
    {"ai::EngineInterface", &ai::Engine::s_ClassRecord, NoShortcut},
    {"savegame::SaveInterface", &savegame::SaveImplementation::s_ClassRecord, SaveShortcut},
    {"qexutils::CommandLineInterface", &qexutils::CommandLineImplementation::s_ClassRecord, NoShortcut},
    // The main group, in publication order.
    {"mth::RandomSeedInterface", &mth::RandomSeedImplementation::s_ClassRecord, NoShortcut},
    {"Drive::StringTools::Interface", &StringTools::Implementation::s_ClassRecord, StringToolsShortcut},
    {"qexutils::DisplayInterface", &qexutils::DisplayImplementation::s_ClassRecord, DisplayShortcut},
    {"blackboard::UtilsInterface", &blackboard::UtilsImplementation::s_ClassRecord, NoShortcut},
    {"QexUserManagerInterface", &QexUserManagerImplementation::s_ClassRecord, NoShortcut},
    {"cfg::Interface", &cfg::Implementation::s_ClassRecord, NoShortcut},
    {"Wisp::Wisp_Interface", &Wisp::Wisp_Implementation::s_ClassRecord, NoShortcut},
    {"TeXTs::DialogSDK_Interface", &TeXTs::DialogSDK_Implementation::s_ClassRecord, NoShortcut},
    {"platform::PlayerInterface", &platform::PlayerImplementation::s_ClassRecord, NoShortcut},
    {"award::ManagerInterface", &award::Manager::s_ClassRecord, NoShortcut},
    {"user::ManagerInterface", &user::Manager::s_ClassRecord, NoShortcut},
    {"presence::ManagerInterface", &presence::Manager::s_ClassRecord, NoShortcut},
    {"bootEnvironment::Interface", &bootEnvironment::Implementation::s_ClassRecord, NoShortcut},
    {"reflx::ClassRegistratorInterface", &reflx::ClassRegistrator::s_ClassRecord, NoShortcut},
    {"reflx::IdentifiableServicesInterface", &reflx::IdentifiableServices::s_ClassRecord, NoShortcut},
    {"aidll::EngineInterface", &aidll::AiLibraryModule::s_ClassRecord, NoShortcut},
    {"slib::EngineInterface", &slib::EngineImplementation::s_ClassRecord, NoShortcut},
    {"slib::ai", &slib::ai_Implementation::s_ClassRecord, NoShortcut},
    {"snk::Interface", &snk::Implementation::s_ClassRecord, NoShortcut},
    {"snf::Interface", &snf::Implementation::s_ClassRecord, NoShortcut},
    {"snl::Interface", &snl::Implementation::s_ClassRecord, NoShortcut},
    {"bink::BinkPlayerInterface", &bink::BinkPlayer::s_ClassRecord, NoShortcut},
    {"Interface", &RX3_TextureProjectorManager::s_ClassRecord, NoShortcut},
    {"textProjector::Interface", &RX3_TextProjectorManager::s_ClassRecord, NoShortcut},
    {"session::Interface", &session::Implementation::s_ClassRecord, NoShortcut},
    {"leaderboard::Interface", &leaderboard::Implementation::s_ClassRecord, NoShortcut},
    {"rendezvous::Interface", &rendezvous::Implementation::s_ClassRecord, NoShortcut},
    {"rendezvous::UserStorageInterface", &rendezvous::UserStorageImplementation::s_ClassRecord, NoShortcut},
    {"rendezvous::TitleStorageInterface", &rendezvous::TitleStorageImplementation::s_ClassRecord, NoShortcut},
    {"rendezvous::TrackingInterface", &rendezvous::TrackingImplementation::s_ClassRecord, NoShortcut},
    {"rendezvous::MessageStoreInterface", &rendezvous::MessageStoreImplementation::s_ClassRecord, NoShortcut},
    {"rendezvous::LeaderboardInterface", &rendezvous::LeaderboardImplementation::s_ClassRecord, NoShortcut},
    {"rendezvous::FriendInterface", &rendezvous::FriendImplementation::s_ClassRecord, NoShortcut},
    {"rendezvous::UserContentStoreInterface", &rendezvous::UserContentStoreImplementation::s_ClassRecord, NoShortcut},
    {"rendezvous::NotificationInterface", &rendezvous::NotificationImplementation::s_ClassRecord, NoShortcut},
    {"rendezvous::SkiffInterface", &rendezvous::SkiffImplementation::s_ClassRecord, NoShortcut},
    {"rendezvous::ProfileInterface", &rendezvous::ProfileImplementation::s_ClassRecord, NoShortcut},
    {"gamenet::Interface", &gamenet::Implementation::s_ClassRecord, NoShortcut},
    {"gamenet::Private", &gamenet::PrivateImplementation::s_ClassRecord, NoShortcut},
    {"physics::Interface", &PhysicsModule::s_ClassRecord, PhysicsShortcut},
    {"navigation::Interface", &navigation::Implementation::s_ClassRecord, NoShortcut},
    {"navigation::EditorInterface", &navigation::EditorImplementation::s_ClassRecord, NoShortcut},
    {"CameraTracker::Interface", &CameraTracker::Implementation::s_ClassRecord, NoShortcut},
    {"loading::Interface", &loading::wogLoader::s_ClassRecord, NoShortcut},
    {"worldquery::WorldQueryInterface", &worldquery::objCounter::s_ClassRecord, NoShortcut},
    {"expo::DataManagerInterface", &expo::DataManager::s_ClassRecord, NoShortcut},
    {"vip::ManagerInterface", &vip::Manager::s_ClassRecord, NoShortcut},
    {"trellis::Interface", &TrellisModule::s_ClassRecord, NoShortcut},
};
constexpr u32 kFirstMainGroupSlot = 7;
constexpr u32 kServiceCount = sizeof(kServices) / sizeof(kServices[0]);

const ServiceSlot* FindSlot(const char* name) {
  for (const ServiceSlot& slot : kServices)
    if (std::strcmp(slot.interfaceName, name) == 0) return &slot;
  return nullptr;
}

com::Interface* Publish(const ServiceSlot& slot) {
  if (!slot.record) {
    Record("pending", slot.interfaceName);
    return nullptr;
  }
  com::Interface* object = com::PublishService(*slot.record, slot.interfaceName);
  slot.shortcut(object);
  Record("publish", slot.interfaceName);
  return object;
}

com::Interface* PublishByName(const char* name) {
  const ServiceSlot* slot = FindSlot(name);
  return slot ? Publish(*slot) : nullptr;
}

// Publishes a class of the registry by class name: its record's factory, then both words.
void PublishThroughManager(const char* className, const char* interfaceName) {
  com::ClassManager* manager = com::GetClassManager();
  com::ClassEntry* entry = manager ? manager->FindClass(className) : nullptr;
  if (!entry) {
    Record("pending", interfaceName);
    return;
  }
  com::PublishService(*entry->record, interfaceName);
  Record("publish", interfaceName);
}

void Release(const char* name) {
  const ServiceSlot* slot = FindSlot(name);
  if (!slot || !slot->record) {
    Record("pending", name);
    return;
  }
  slot->shortcut(nullptr);
  com::ReleaseService(*slot->record);
  Record("release", name);
}

// The singleton of a class found through the class manager is deleted and both words
// and its shortcut cleared.
void ReleaseThroughManager(const char* interfaceName) {
  com::ClassManager* manager = com::GetClassManager();
  com::ClassEntry* entry = manager ? manager->FindByInterfaceName(interfaceName) : nullptr;
  if (entry) com::ReleaseService(*entry->record);
  Record("release", interfaceName);
}

void Step(const char* name) { Record("step", name); }

// The file-system services of the installed kind (5: the preloader and the linear
// compressed packs): found by their interface names.
void DestroyFileSystemServices() {
  if (FileSystemKind == 5) {
    loa::SetInterface(nullptr);
    ReleaseThroughManager("loa::Interface");
    big::SetInterface(nullptr);
    ReleaseThroughManager("big::Interface");
  }
  if (ShellSeams& seams = GetShellSeams(); seams.freeBigFileTable) seams.freeBigFileTable();
}

void LinkAnchors() {
  services::LinkAnchor();
  RX3_LinkAnchor();
  rendezvous::LinkAnchor();
}

}  // namespace

void SetStartupRecorder(StartupRecorder recorder) { g_Recorder = recorder; }
void RecordStartupStep(const char* name) { Step(name); }

EngineMutexRecord* GetEngineMutexRecord() { return g_EngineMutex; }
ai::Manager* GetAiManager() { return g_AiManager; }

namespace {
// The movies' script localizer: an instance of the AI libraries' localizer class (the first
// library's name followed by "::WispLocalizer"), when they provide one.
class AiWispLocalizer : public WispScriptLocalizer {
 public:
  explicit AiWispLocalizer(AiUiModelModifier* model) : m_Model(model) {}
  ~AiWispLocalizer() override { m_Model->Destroy(1); }
  const char16_t* Localize(const char16_t* key, u32 argumentCount, const char16_t* const* arguments) override {
    return m_Model->Localize(key, argumentCount, const_cast<char16_t**>(arguments));
  }

 private:
  AiUiModelModifier* m_Model;
};

WispScriptLocalizer* MakeAiWispLocalizer() {
  AiUiModelModifier* model = g_AiManager ? g_AiManager->CreateLocalizerModel() : nullptr;
  if (!model) return nullptr;
  if (!model->Instance()) {
    model->Destroy(1);
    return nullptr;
  }
  return new (std::nothrow) AiWispLocalizer(model);
}
}  // namespace

void PublishOnlineServicesClient() { PublishByName("qexutils::CorvServicesInterface"); }

void CreateBaseServices() {
  mth::InitTables();
  CRC32::BuildTable();
  Step("tables");
  com::PublishService(com::ClassManager::s_ClassRecord, "com::ClassManagerInterface");
  Record("publish", "com::ClassManagerInterface");
  com::ModuleList::Create();
  Step("module list");
  if (!GetProjectRecord()) SetProjectRecord(ProjectRecord::Create());
  SetProjectSelector(SelectProjectByName);
  // The script runtime reads the configuration file through these.
  script::SetConfigQueries({cfg::GetTrimmedString, cfg::GetKeyValue});
  // The script type's class comes from the script library; signals and script references
  // find worlds and world-level modifiers through these.
  EngineTypeTable::SetPrototypeFactory(ScriptTypePrototypes::kScriptType, &ScrModifier::CreatePrototype);
  // The flexible-object type lives above the object model too.
  EngineTypeTable::SetPrototypeFactory(FlexiModifier::kType, &FlexiModifier::CreatePrototype);
  // So does the render-parameters type, whose sets the world manager's blender mixes.
  EngineTypeTable::SetPrototypeFactory(RdpModifier::kType, &RdpModifier::CreatePrototype);
  // And the occluder, global-zone and global-gizmo types.
  EngineTypeTable::SetPrototypeFactory(OccModifier::kType, &OccModifier::CreatePrototype);
  EngineTypeTable::SetPrototypeFactory(GzModifier::kType, &GzModifier::CreatePrototype);
  EngineTypeTable::SetPrototypeFactory(GgModifier::kType, &GgModifier::CreatePrototype);
  // And the visual type, whose scene objects the renderer draws.
  EngineTypeTable::SetPrototypeFactory(VisModifier::kType, &VisModifier::CreatePrototype);
  // And the graphic bounding-volume type, whose invisible objects the renderer stamps.
  EngineTypeTable::SetPrototypeFactory(GbvModifier::kType, &GbvModifier::CreatePrototype);
  // And the trail-generator and effects types, whose visuals the renderer advances.
  EngineTypeTable::SetPrototypeFactory(TrgModifier::kType, &TrgModifier::CreatePrototype);
  EngineTypeTable::SetPrototypeFactory(EffModifier::kType, &EffModifier::CreatePrototype);
  // And the sound-bank type, whose banks the sound service plays.
  EngineTypeTable::SetPrototypeFactory(SnkModifier::kType, &SnkModifier::CreatePrototype);
  // And the sound-linker type, whose SNL_ library reaches it through "snl::Interface".
  EngineTypeTable::SetPrototypeFactory(SnlModifier::kType, &SnlModifier::CreatePrototype);
  snd::SetLinkerService(&kLinkerService);
  // And the sound-prefetch type, whose banks' heads the data cache loads.
  EngineTypeTable::SetPrototypeFactory(SdpModifier::kType, &SdpModifier::CreatePrototype);
  // And the sound-area type, whose areas and binds place ambient sound.
  EngineTypeTable::SetPrototypeFactory(SnfModifier::kType, &SnfModifier::CreatePrototype);
  // And the physics-object type, whose bodies the physics world simulates.
  EngineTypeTable::SetPrototypeFactory(PhyModifier::kType, &PhyModifier::CreatePrototype);
  // And the event-zone type, whose zones the sound players ask for points and containment.
  EngineTypeTable::SetPrototypeFactory(ZdeModifier::kType, &ZdeModifier::CreatePrototype);
  SetSnkZoneQueries(&kSoundZoneQueries);
  // And the visual-farm type, whose rows draw through scene objects or mesh lists.
  EngineTypeTable::SetPrototypeFactory(VifModifier::kType, &VifModifier::CreatePrototype);
  // And the probe, lens-flare, sprite-generator, projector and lightmap-layer types.
  EngineTypeTable::SetPrototypeFactory(SlpModifier::kType, &SlpModifier::CreatePrototype);
  EngineTypeTable::SetPrototypeFactory(LnsModifier::kType, &LnsModifier::CreatePrototype);
  EngineTypeTable::SetPrototypeFactory(SsgModifier::kType, &SsgModifier::CreatePrototype);
  EngineTypeTable::SetPrototypeFactory(PrjModifier::kType, &PrjModifier::CreatePrototype);
  EngineTypeTable::SetPrototypeFactory(LmlModifier::kType, &LmlModifier::CreatePrototype);
  // And the light, camera and viewpoint types.
  EngineTypeTable::SetPrototypeFactory(LigModifier::kType, &LigModifier::CreatePrototype);
  EngineTypeTable::SetPrototypeFactory(CamModifier::kType, &CamModifier::CreatePrototype);
  EngineTypeTable::SetPrototypeFactory(VpModifier::kType, &VpModifier::CreatePrototype);
  // And the logic-graph type, whose graphs the logic-graph module runs every frame.
  EngineTypeTable::SetPrototypeFactory(TreModifier::kType, &TreModifier::CreatePrototype);
  EngineTypeTable::SetPrototypeFactory(DstModifier::kType, &DstModifier::CreatePrototype);
  EngineTypeTable::SetPrototypeFactory(MssgModifier::kType, &MssgModifier::CreatePrototype);
  // And the text-list type, whose dialog lists and texts the text query service reads; dialogue
  // keys request their texts with its loader.
  EngineTypeTable::SetPrototypeFactory(TextListModifier::kType, &TextListModifier::CreatePrototype);
  TextListModule::Init();
  SetDialogueTextLoader(&LoadTextEntry, &DestroyTextEntry);
  EngineTypeTable::SetPrototypeFactory(RepModifier::kType, &RepModifier::CreatePrototype);
  // And the UI type, whose movie lists show the UI movies through the UI module data.
  EngineTypeTable::SetPrototypeFactory(WspModifier::kType, &WspModifier::CreatePrototype);
  // And the group type, whose members the object model's group code walks.
  EngineTypeTable::SetPrototypeFactory(GrpTypeModifier::kType, &GrpTypeModifier::CreatePrototype);
  // And the network type, whose routes and link walks scripts ask for.
  EngineTypeTable::SetPrototypeFactory(NetworkModifier::kType, &NetworkModifier::CreatePrototype);
  // And the navigation-mesh and mobile-obstacle types, which hand their meshes, navlinks and
  // obstacles to the navigation services through the types' service.
  EngineTypeTable::SetPrototypeFactory(NavModifier::kType, &NavModifier::CreatePrototype);
  EngineTypeTable::SetPrototypeFactory(NavObstacleModifier::kType, &NavObstacleModifier::CreatePrototype);
  SetNavService(&navigation::GetTypeService());
  // And the grid type, whose cells scripts mark, sample and route across.
  EngineTypeTable::SetPrototypeFactory(GridModifier::kType, &GridModifier::CreatePrototype);
  // And the particle type, whose sub-effects' systems the particle visual advances.
  EngineTypeTable::SetPrototypeFactory(ParModifier::kType, &ParModifier::CreatePrototype);
  // And the skeleton type, whose poses skinned visuals draw, and the look-at type.
  EngineTypeTable::SetPrototypeFactory(SklModifier::kType, &SklModifier::CreatePrototype);
  EngineTypeTable::SetPrototypeFactory(LookAtModifier::kType, &LookAtModifier::CreatePrototype);
  EngineTypeTable::SetPrototypeFactory(EveModifier::kType, &EveModifier::CreatePrototype);
  // The animation type, which plays chains of clips on a skeleton and moves its object.
  EngineTypeTable::SetPrototypeFactory(AniModifier::kType, &AniModifier::CreatePrototype);
  // Records that name an event track (a key and a value) request it with the animation's loader.
  SetEventTrackLoader(&LoadEventTrackSet);
  // The event-track kinds whose classes have landed; a set naming another kind is refused.
  RegisterPassiveEventKinds();
  RegisterTransformEventKinds();
  RegisterSoundEventKind();
  RegisterScriptEventKind();
  RegisterStartEventKinds();
  RegisterCameraEventKind();
  RegisterVideoEventKind();
  // Video tracks bind the video player element of a movie the UI module data's players show.
  VideoTrack::s_FindVideoPlayerElement = &WispFindVideoPlayerElement;
  // State kits name playlist resources, which the state-tree resource loader makes through this.
  SetStateTreeFactory(PlaylistFactory());
  // The State type, whose script-built trees play the named states of its state kits.
  EngineTypeTable::SetPrototypeFactory(StateModifier::kType, &StateModifier::CreatePrototype);
  // The actions type, whose action nodes play the working kit's actions on a skeleton.
  EngineTypeTable::SetPrototypeFactory(ActModifier::kType, &ActModifier::CreatePrototype);
  // And the object table, which links objects to the skeleton's bones (skinned visuals take its pose).
  EngineTypeTable::SetPrototypeFactory(TblModifier::kType, &TblObjectTable::CreatePrototype);
  TblObjectTable::SetSkinQuery([](Modifier* visual) { return static_cast<VisModifier*>(visual)->HasSkinPart(); });
  TblObjectTable::SetPhysicsSync(&PhyModifier::SyncBodiesToObject);
  PhyModifier::InstallPhysicsLookups();
  ScriptSignal::SetWorldOfKey([](u32 key) -> World* {
    PointerArray& worlds = WorldManager::Get().worlds;
    for (u32 i = 0; i < worlds.Count(); ++i)
      if (auto* w = static_cast<World*>(worlds[i]); w && w->key == key) return w;
    return nullptr;
  });
  ScriptObjectRef::SetWorldModifierLookup([](u32 type, u32 occurrence) -> Modifier* {
    World* current = WorldManager::Get().currentWorld;
    return current ? current->GetModifier(type, occurrence) : nullptr;
  });
  // The logic and physics types read these options where the option parser keeps them.
  logic::SetForcedFrameTimeOption(&ForcedFrameTime);
  PhysicsModule::SetRagdollMaxCountOption(&RagdollMaxCount);
  // The dynamics type, whose objects move by their own step against the collision maps.
  EngineTypeTable::SetPrototypeFactory(DynModifierBase::kType, &DynModifier::CreatePrototype);
  // The RAY_ reaper starts its walks from the dynamics objects' contacts and the physics
  // objects' shapes.
  static const RayLibrary::ReaperSources reaperSources = {&DynReaperContact, &PhyModifier::ReaperShape};
  RayLibrary::SetReaperSources(&reaperSources);
  // The renderer's geometries keep their collision meshes as physics mesh handles.
  physics::InstallCollisionMeshHooks();
  // Game objects tell the sound engine of their apply changes, world pauses tell it of
  // theirs, and the event tracks' angle factor is read through these (the world library
  // sits below both).
  world::Seams& worldSeams = world::GetSeams();
  worldSeams.soundNotify = [](u32 kind, GameObject* object, u32 value) {
    if (slib::EngineInterface* sound = slib::EngineInterface::Get()) sound->Notify(kind, object, value);
  };
  // The world's pause events 0 to 3 are the service's notification kinds 0 to 3: pause
  // levels 0 and 1 fading out and back in.
  worldSeams.soundPause = [](u32 event, u32, u32) {
    if (event > slib::EngineInterface::kFadeInLevel1) return;
    if (slib::EngineInterface* sound = slib::EngineInterface::Get()) sound->Notify(event, nullptr, 0);
  };
  worldSeams.rotationAngleFactor = [](f32* factor) {
    if (!RotationAngleFactor::IsActive()) return false;
    *factor = RotationAngleFactor::Get();
    return true;
  };
  worldSeams.setTrackUpdateActive = [](bool active) { RotationAngleFactor::SetActive(active); };
  worldSeams.trackUpdateActive = [] { return RotationAngleFactor::IsActive(); };
  worldSeams.setTrackSegmentProgress = [](f32 progress) {
    RotationAngleFactor::Set(RotationAngleFactor::IsActive(), progress);
  };
  worldSeams.forcedFrameTime = [] { return logic::ForcedFrameTime(); };
  // The apply pass runs the script universe and the AI libraries' step, and stops at the
  // shell's quit latch.
  worldSeams.applyUniverse = [] {
    ScriptUniverse::Apply();
    if (g_AiManager) g_AiManager->ApplyUniverse();
  };
  worldSeams.appQuitting = [] { return AppIsQuitting(); };
  // The render thread stops at the shell's quit latch.
  RX3_GetRendererSeams().appQuitting = [] { return AppIsQuitting(); };
  // Particle visuals stand still while the camera tracker runs.
  RX3_GetRendererSeams().cameraTrackerActive = [] {
    const auto* tracker = static_cast<CameraTracker::Implementation*>(CameraTracker::Implementation::s_ClassRecord.singleton);
    return tracker && tracker->IsActive() != 0;
  };
  worldSeams.resetWorldServices = [] {
    ScriptRuntime::ResetWorldState();
    ComChannels::Reset();
    io::Reset();
  };
  worldSeams.releaseWorldSounds = [] {
    if (SLib::Engine* sound = SLib::GetEngine()) sound->ReleaseWorldSounds();
  };
  // Camera keys and the camera script functions make their effects through the camera type.
  worldSeams.createCameraOrientEffect = &CreateCameraOrientEffect;
  worldSeams.runCameraOrientEffect = &RunCameraOrientEffect;
  worldSeams.updateCameraObjectView = &UpdateCameraObjectView;
  Step("project record");
  ShellSeams& seams = GetShellSeams();
  if (seams.createStorePlatform) seams.createStorePlatform();
  else if (!platform::GetSteamPlatform()) platform::SetSteamPlatform(new platform::SteamPlatform);
  Step("store platform");
  // Native AI code asks the AI engine service about the focus and the language.
  ai::EngineHostHooks aiHooks;
  aiHooks.hasFocus = [] { return platform::GetSteamPlatform() && platform::GetSteamPlatform()->HasInputFocus(); };
  aiHooks.platformStateWord = [] {
    return platform::GetSteamPlatform() ? u32{platform::GetSteamPlatform()->GetOverlayActive()} : 0u;
  };
  aiHooks.uiLanguage = [] {
    return platform::GetSteamPlatform() ? platform::GetSteamPlatform()->GetUiLanguage() : platform::kUiLanguageNone;
  };
  ai::Engine::SetHostHooks(aiHooks);
  for (const char* name : {"io::Interface", "error::Interface", "NOT::NotifierInterface", "ai::EngineInterface"})
    PublishByName(name);
  g_TaskScheduler = new task::Scheduler;
  task::SetScheduler(g_TaskScheduler);
  shellrequests::Create();
  Step("task scheduler");
  auto* save = static_cast<savegame::SaveInterface*>(PublishByName("savegame::SaveInterface"));
  if (save) save->Setup("Tarrow", u"Tarrow", u"Game 1", u"Here you was", 0, false);
  PublishByName("qexutils::CommandLineInterface");
}

namespace {

VideoPlayerInstance* VideoSourcePlayer(void* player) { return static_cast<VideoPlayerInstance*>(player); }

// What the renderer's video texture sources ask of the video module and its players.
void InstallVideoSourceHooks() {
  RX3_VideoSourceHooks hooks;
  hooks.loadVideo = vip::Manager::CreateInstanceForSlot;
  hooks.queueRelease = [](void* player) {
    if (vip::Manager* module = vip::Manager::Get()) module->QueueRelease(VideoSourcePlayer(player));
    else delete VideoSourcePlayer(player);
  };
  hooks.drawToTexture = [](void* player, RX3_Texture* texture) {
    if (vip::Manager* module = vip::Manager::Get()) module->RenderToTarget(VideoSourcePlayer(player), texture);
    else VideoSourcePlayer(player)->RenderToTarget(texture);
  };
  // Started means Start ran (its video queued): a play asked for before that, which plays
  // nothing, does not keep the source from starting it.
  hooks.isStarted = [](void* player) { return VideoSourcePlayer(player)->IsStarted(); };
  hooks.start = [](void* player) { VideoSourcePlayer(player)->Start(); };
  hooks.getRenderer = [](void* player) { return VideoSourcePlayer(player)->GetVideoRenderer(); };
  hooks.update = [] {
    if (vip::Manager* module = vip::Manager::Get()) module->Update();
  };
  RX3_VideoHooks = hooks;
}

void PrepareNewWorld(World* world) {
  RX3_TextureTable::RequestMissingTextures(0, 0);
  ui::TextListLanguageRefresh(world);
  // Every listed text list, the new world's included, asks for its voices in the voice
  // language chosen by then (a voice already asked for is not asked again).
  TextListModule::SwitchVoiceLanguage();
  if (SLib::Engine* sound = SLib::GetEngine()) {
    sound->ResolvePendingResources();
    sound->UpdateRegisteredObjects();
  }
}

}  // namespace

s32 WorldManager::CreateEngine() {
  ShellSeams& seams = GetShellSeams();
  WorldManager& world = Get();

  // 1. The main group, with the steps between its publications.
  for (u32 i = kFirstMainGroupSlot; i < kServiceCount; ++i) {
    const ServiceSlot& slot = kServices[i];
    if (std::strncmp(slot.interfaceName, "reflx::", 7) == 0) continue;  // published after the boot environment
    Publish(slot);
    if (std::strcmp(slot.interfaceName, "bootEnvironment::Interface") == 0) {
      if (RegionCode != -1) {
        if (auto* boot = static_cast<bootEnvironment::Implementation*>(slot.record->singleton))
          boot->SetRegion(RegionCode);
        Step("region");
      }
      // The store platform object's language joins when that object is linked here;
      // until then the interface language is "none".
      if (seams.setupLanguages) seams.setupLanguages();
      else if (platform::SteamPlatform* steam = platform::GetSteamPlatform())
        ui::InitLanguages(*steam, qexutils::SavedGameLanguage, qexutils::SavedVoiceLanguage);
      else ui::InitLanguages(33, qexutils::SavedGameLanguage, qexutils::SavedVoiceLanguage);
      Step("languages");
      PublishThroughManager("reflx::ClassRegistrator", "reflx::ClassRegistratorInterface");
      PublishThroughManager("reflx::IdentifiableServices", "reflx::IdentifiableServicesInterface");
    } else if (std::strcmp(slot.interfaceName, "gamenet::Private") == 0) {
      if (qexutils::CorvServicesImplementation* client =
              static_cast<qexutils::CorvServicesImplementation*>(qexutils::GetCorvServices()))
        client->Start(seams.gameLanguage ? seams.gameLanguage() : ui::GetTextLanguage());
      Step("online client");
    }
  }
  LinkAnchors();
  Step("link anchors");

  // 2. The object pools.
  if (!world.CreatePools()) return 0;
  Step("pools");
  // 3. Job scheduler, renderer data, item-slot registry.
  JobScheduler::SetWorkerCount(std::min(8u, Keel::GetSystemInfo().processorCount));
  JobScheduler::Initialize();
  RX3_Renderer::CreateSharedData();
  ItemSlotRegistry::Create();
  Step("job scheduler");
  // 4. The engine mutex record.
  if (!g_EngineMutex) {
    g_EngineMutex = new EngineMutexRecord;
    if (g_EngineMutex) g_EngineMutex->mutex = pwin32::CreateMutexA(nullptr, pwin32::FALSE, nullptr);
  }
  Step("engine mutex");
  // 5. Physics.
  if (seams.startPhysics) seams.startPhysics();
  else if (physics::g_Interface) physics::g_Interface->Initialize();
  Step("physics");
  // 6-7. Render settings and views.
  if (!world.renderParams) world.renderParams = RenderParamBlender::Create();
  world.ResetViews();
  InstallVideoSourceHooks();
  // The movie player's full-screen movies hold the engine's own frame back through this word.
  bink::SetFullScreenMovieFlag(&world.drawSuspended);
  // The video module draws frames of its own while a world is destroyed during a load.
  if (auto* video = static_cast<vip::Manager*>(vip::Manager::s_ClassRecord.singleton)) {
    vip::ManagerHooks hooks;
    hooks.lockWorld = [] { WorldManager::Get().LockWorld(); };
    hooks.unlockWorld = [] { WorldManager::Get().UnlockWorld(); };
    hooks.advanceUi = &AdvanceUiPlayer;
    hooks.viewStep = [] { WorldManager::Get().BuildViews(0); };
    hooks.isApplyPaused = [] { return (WorldManager::Get().flags & WorldManager::kFlagPauseApply1) != 0; };
    hooks.getViewFlags = [](u32 view) {
      WorldView* record = WorldManager::Get().GetView(view);
      return record ? record->viewFlags : 0u;
    };
    hooks.setViewFlags = [](u32 view, u32 set, u32 clear) {
      if (WorldView* record = WorldManager::Get().GetView(view)) record->SetFlags(set, clear);
    };
    video->SetHooks(hooks);
  }
  Step("views");
  // 8. Preloader and script registry.
  if (!(seams.initPreloader ? seams.initPreloader() : loa::Init())) return 0;
  if (!(seams.buildScriptRegistry ? seams.buildScriptRegistry() : ScriptRegistry::Create() != 0)) return 0;
  // The text display the STR_ functions write into and the renderer draws every frame.
  StringDisplay::Init();
  Step("preloader and script registry");
  // 9-10. Cast parameters, then the registrations under deferred sorting.
  world.InitReaperCastParams();
  if (seams.setScriptDeferredSort) seams.setScriptDeferredSort(true);
  else ScriptRegistry::SetDeferredSort(true);
  EngineTypeTable::Build();
  RX3_VisualKinds::Register();
  if (seams.registerSoundTypes) seams.registerSoundTypes();
  else SoundObjectTypes::Register();
  WorldScriptLibraries::RegisterAll();
  SetMdfLibraryRegistrar(&WorldScriptLibraries::RegisterMdf);
  // Collision maps: their geometry and game-material loaders and their COB_ functions.
  InstallCobResourceLoaders();
  CobModifier::SetScriptLibraryRegistrar(&RegisterCobLibrary);
  EngineTypeTable::RegisterScriptLibraries();
  if (g_TaskScheduler) g_TaskScheduler->Start();
  if (seams.setScriptDeferredSort) seams.setScriptDeferredSort(false);
  else ScriptRegistry::SetDeferredSort(false);
  WispModuleData::Environment uiEnvironment;
  // The key the engine settings read (the configuration is read after this point).
  uiEnvironment.keyMapKey = [] { return g_EngineSettings.wispKeyMapKey; };
  WispModuleData::SetEnvironment(uiEnvironment);
  WispTextLookup::SetLocalizerMaker(&MakeAiWispLocalizer);
  WispPlayer::SetRegionQuery([] {
    bootEnvironment::Implementation* boot = bootEnvironment::Get();
    return boot ? boot->GetRegion() : 1;
  });
  if (seams.registerUiIntegration) seams.registerUiIntegration();
  else ui::UiIntegration::Register();
  Step("registrations");
  // 11-12. World manager start and its entry table.
  world.ResetListCapacities();
  // --- world loading (i47): the load states wait for the boot image
  world.bootImageShown = [] {
    bootEnvironment::Implementation* boot = bootEnvironment::Get();
    return !boot || boot->IsBootImageShown();
  };
  // Each world read for a request gets, with its pack mounted, its missing textures
  // requested, its objects' text lists refreshed and the sound engine's registered
  // objects loaded and updated.
  WorldManager::newWorldHook = &PrepareNewWorld;
  // --- end world loading
  world.Start();
  if (!world.PrepareEntryTable()) return 0;
  // 13. Engine-init notification.
  if (auto* users = static_cast<QexUserManagerImplementation*>(QexUserManager::Get())) users->NotifyEngineInit();
  Step("engine init");
  // 14. AI library manager.
  if (seams.startAiManager) {
    if (!seams.startAiManager()) return 0;
  } else {
    if (!g_AiManager) g_AiManager = new ai::Manager(AiLibraryBuild);
    if (!g_AiManager || !g_AiManager->Init()) return 0;
  }
  Step("ai manager");
  // 15. Options into the world manager, the command buffer.
  world.noSectorRender = NoSectorRender;
  world.noSectorApply = NoSectorApply;
  world.commandBuffer.Reserve(256);
  Step("engine created");
  return 1;
}

void WorldManager::AttachWindow(void* window) {
  WorldManager& world = Get();
  CoreWindowServices::Attach(window);
  // The keyboard and mouse read the window's messages (typed characters among them).
  if (Keel::InteractiveDeviceManager::s_Instance) Keel::InteractiveDeviceManager::s_Instance->AttachWindow(window);
  world.UpdateViewports();
  if (!world.pointerTrail) world.pointerTrail = new PointerTrailOverlay;
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) {
    // Begin functions run at the start of each drawn frame, view functions after each main view.
    renderer->AddFrameHook([](void* o, u32) { PointerTrailOverlay::Update(o); }, PointerTrailOverlay::Draw,
                           world.pointerTrail, 0);
    renderer->AddReleaseHook([](void*) { PointerTrailOverlay::Release(Get().pointerTrail); }, nullptr);
    renderer->AddFrameHook(nullptr, [](void*, u32) {}, io::Implementation::s_ClassRecord.singleton, 1);
    renderer->AddFrameHook([](void* o, u32) { static_cast<error::Interface*>(o)->Update(); },
                           [](void* o, u32 view) { static_cast<error::Interface*>(o)->Draw(view); },
                           error::Implementation::s_ClassRecord.singleton, 1);
  }
  Step("window attached");
}

void ReleaseEngineServices() {
  static const char* const kFirst[] = {
      "trellis::Interface", "vip::ManagerInterface", "expo::DataManagerInterface",
      "worldquery::WorldQueryInterface", "loading::Interface", "io::Interface", "CameraTracker::Interface",
      "navigation::EditorInterface", "navigation::Interface", "physics::Interface",
      "qexutils::CorvServicesInterface", "gamenet::Private", "gamenet::Interface", "rendezvous::FriendInterface",
      "rendezvous::LeaderboardInterface", "rendezvous::TrackingInterface", "rendezvous::MessageStoreInterface",
      "rendezvous::TitleStorageInterface", "rendezvous::UserStorageInterface", "rendezvous::Interface",
      "rendezvous::UserContentStoreInterface", "rendezvous::NotificationInterface", "rendezvous::SkiffInterface",
      "rendezvous::ProfileInterface", "leaderboard::Interface", "session::Interface", "savegame::SaveInterface",
      "snl::Interface", "snk::Interface", "snf::Interface", "slib::ai", "slib::EngineInterface",
      "aidll::EngineInterface", "ai::EngineInterface", "user::ManagerInterface", "award::ManagerInterface",
      "bootEnvironment::Interface", "presence::ManagerInterface", "platform::PlayerInterface"};
  for (const char* name : kFirst) Release(name);
  ShellSeams& seams = GetShellSeams();
  if (seams.freeStorePlatform) {
    seams.freeStorePlatform();
  } else {
    delete platform::GetSteamPlatform();
    platform::SetSteamPlatform(nullptr);
  }
  Step("store platform freed");
  Release("NOT::NotifierInterface");
  shellrequests::Drain();
  if (g_TaskScheduler) {
    g_TaskScheduler->Shutdown();
    task::SetScheduler(nullptr);
    delete g_TaskScheduler;
    g_TaskScheduler = nullptr;
  }
  Step("task scheduler deleted");
  ReleaseThroughManager("reflx::ClassRegistratorInterface");
  ReleaseThroughManager("reflx::IdentifiableServicesInterface");
  for (const char* name : {"Wisp::Wisp_Interface", "TeXTs::DialogSDK_Interface", "bink::BinkPlayerInterface",
                           "Interface", "textProjector::Interface", "cfg::Interface"})
    Release(name);
  DestroyFileSystemServices();
  Step("file system released");
  for (const char* name : {"QexUserManagerInterface", "blackboard::UtilsInterface", "qexutils::DisplayInterface",
                           "qexutils::CommandLineInterface", "Drive::StringTools::Interface",
                           "mth::RandomSeedInterface", "error::Interface"})
    Release(name);
  ProjectRecord::Destroy(GetProjectRecord());
  SetProjectRecord(nullptr);
  SetProjectSelector(nullptr);
  Step("project record freed");
  com::ModuleList::Destroy();
  Step("module list destroyed");
  com::ReleaseService(com::ClassManager::s_ClassRecord);
  Record("release", "com::ClassManagerInterface");
}

void ReleaseEngineObjects() {
  delete g_AiManager;
  g_AiManager = nullptr;
  WorldManager& world = WorldManager::Get();
  world.ClearPools();
  world.FreeEntryTable();
  EngineTypeTable::Destroy();
  ItemSlotRegistry::Destroy();
  if (world.renderParams) RenderParamBlender::Destroy(world.renderParams);
  world.renderParams = nullptr;
  if (g_EngineMutex) {
    if (g_EngineMutex->mutex) pwin32::CloseHandle(g_EngineMutex->mutex);
    delete g_EngineMutex;
    g_EngineMutex = nullptr;
  }
}

void AppShutdown() {
  WorldManager& world = WorldManager::Get();
  auto* users = static_cast<QexUserManagerImplementation*>(QexUserManager::Get());
  // The start-up logos' thread draws with the renderer and plays through the video module:
  // it ends before either goes.
  if (bootEnvironment::Implementation* boot = bootEnvironment::Get()) boot->DeleteBootSequence();
  // 1. The frame-event listeners hear that shutdown begins.
  if (users) users->NotifyShutdownBegin();
  Step("shutdown 1 shutdown begins");
  // 2. The worlds go (with the world loader).
  world.UnloadAll();  // world loading (i47)
  // The scripts' camera effects go with the worlds whose objects they aim at.
  world.ClearCameraEffects();
  Step("shutdown 2 worlds unloaded");
  // 3. The video module stops.
  if (auto* video = static_cast<vip::Manager*>(vip::Manager::s_ClassRecord.singleton)) video->Tick();
  Step("shutdown 3 video stopped");
  // 4. The renderer's texture-task list: nothing in this configuration creates it.
  Step("shutdown 4 texture tasks");
  // 5. The big file closes, after the script files and the scripts' packed-file stream.
  iolib::ReleaseIoState();
  if (big::Interface* files = big::GetInterface()) files->Close();
  Step("shutdown 5 big file closed");
  // 6. The script library and the universe's script models.
  ScriptLibrary::Release();
  ScriptUniverse::Release();
  // The text display ends with the script library, once the render thread drew its last frame.
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->WaitRenderThread();
  StringDisplay::Shutdown();
  Step("shutdown 6 script library released");
  // 7. The AI libraries.
  if (g_AiManager) {
    g_AiManager->DestroyUniverse();
    g_AiManager->UnloadLibraries(2);
  }
  Step("shutdown 7 ai libraries unloaded");
  // 8-9. The current project and the configuration file.
  ClearCurrentProject();
  Step("shutdown 8 project cleared");
  cfg::Free(false);
  Step("shutdown 9 configuration freed");
  // 10. The sound engine.
  SLib::DestroyEngine();
  Step("shutdown 10 sound engine destroyed");
  // 11. The frame-event listeners hear that the engine shuts down.
  if (users) users->NotifyEngineShutdown();
  Step("shutdown 11 engine shutdown notified");
  // 12. The loading side: the preloader's rings and tables (the loading thread joins with
  // the world loader).
  LoadingThread::Stop();
  loa::Shutdown();
  Step("shutdown 12 loading stopped");
  // 13. The worlds once more.
  world.UnloadAll();  // world loading (i47)
  Step("shutdown 13 worlds unloaded");
  // 14. The AI library manager.
  delete g_AiManager;
  g_AiManager = nullptr;
  Step("shutdown 14 ai manager deleted");
  // 15. The 128-entry table.
  world.FreeEntryTable();
  Step("shutdown 15 entry table freed");
  // 16. The engine-type table.
  EngineTypeTable::Destroy();
  Step("shutdown 16 engine-type table destroyed");
  // 17. The renderer visuals' kinds, then the sound object types' tables.
  RX3_VisualKinds::Release();
  SoundObjectTypes::ReleaseTables();
  Step("shutdown 17 kind tables released");
  // 18. The physics world, then the animation runtime's shared buffers.
  if (physics::g_Interface) physics::g_Interface->Shutdown();
  AnimationBuffers::Free();
  Step("shutdown 18 physics stopped");
  // 19. The engine mutex record.
  if (g_EngineMutex) {
    if (g_EngineMutex->mutex && g_EngineMutex->mutex != reinterpret_cast<pwin32::HANDLE>(-1)) {
      pwin32::ReleaseMutex(g_EngineMutex->mutex);
      pwin32::CloseHandle(g_EngineMutex->mutex);
    }
    delete g_EngineMutex;
    g_EngineMutex = nullptr;
  }
  Step("shutdown 19 engine mutex freed");
  // 20. The input devices, the script machine's run-time data and the blackboard's script users,
  // the UI integration's tables.
  io::Shutdown();
  ScriptVm::Release();
  BlackboardUserPool::Release();
  ui::UiIntegration::Release();
  TextListModule::Shutdown();
  Step("shutdown 20 input, script machine and ui released");
  // 21. The object callback registry and the handle-table pages (with the command layer).
  world.ClearCallbacks();
  world.handles.Reset();
  Step("shutdown 21 callbacks and handles freed");
  // 22. The store platform object, the award and user managers, the task scheduler.
  if (platform::SteamPlatform* steam = platform::GetSteamPlatform()) steam->Shutdown();
  if (auto* userManager = static_cast<user::Manager*>(user::Manager::s_ClassRecord.singleton)) userManager->Stop();
  if (g_TaskScheduler) g_TaskScheduler->Shutdown();
  Step("shutdown 22 platform and task scheduler stopped");
  // 23. The per-frame arrays.
  world.ClearObjectLists();
  Step("shutdown 23 frame arrays freed");
  // 24. The broadphase set and the item-slot registry.
  SnpBroadphaseSet::Release();
  ItemSlotRegistry::Destroy();
  Step("shutdown 24 broadphase and item slots freed");
  // 25. The render-settings holder.
  if (world.renderParams) RenderParamBlender::Destroy(world.renderParams);
  world.renderParams = nullptr;
  Step("shutdown 25 render settings freed");
  // 26. The renderer (its release hooks drop the pointer trail's resources), then the graphics device.
  RX3_Renderer::Shutdown();
  GRD_Shutdown();
  Step("shutdown 26 renderer shut down");
  // 27. The pointer-trail overlay (the renderer's release hook dropped its resources).
  PointerTrailOverlay::Destroy(world.pointerTrail);
  world.pointerTrail = nullptr;
  Step("shutdown 27 pointer trail deleted");
  // 28. The job scheduler.
  JobScheduler::Shutdown();
  Step("shutdown 28 job scheduler shut down");
  // 29. The object pools.
  world.ClearPools();
  Step("shutdown 29 pools freed");
  // 30. Every engine service, in the release order.
  ReleaseEngineServices();
  Step("shutdown 30 services released");
}
