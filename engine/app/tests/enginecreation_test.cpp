/*
 * Starts the engine's services and objects in a test process, inspects what was wired up, and
 * shuts everything down again. Hooks installed by the fixture append to one text log, and the
 * order of its entries is how the tests check the sequence of publications, start-up steps and
 * releases. Start-up must run as base services, then option parsing, then engine creation, with
 * options and replacement hooks set beforehand. Tests end either with the fixture's short shutdown
 * or with the application's full thirty-step one. Since the state is process-wide, a run has to be
 * undone before the next begins.
 */
#include "engine/app/enginecreation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/textures/rx3_texturesources.h"
#include "contrib/vid/sources/common/videoplayer/binkplayer.h"
#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "engine/app/appshell.h"
#include "engine/app/engineoptions.h"
#include "engine/app/services/pointertrail.h"
#include "engine/app/projectrecord.h"
#include "engine/app/services/bootenvironment.h"
#include "engine/base/preloader/preloader.h"
#include "engine/app/services/steamplatform.h"
#include "engine/anim/eventtrackplayer.h"
#include "engine/anim/playlist.h"
#include "engine/app/shellrequests.h"
#include "engine/app/shellseams.h"
#include "engine/base/big/interface.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/types/logic/logictypes.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/world/cameraorienteffect.h"
#include "engine/world/itemslotregistry.h"
#include "engine/world/worldmanager.h"
#include "engine/types/fieldreaders.h"
#include "engine/world/worldseams.h"
#include "motion/runtime/allocator.h"
#include "slib/core/slibengine.h"
#include "slib/services/engineinterface.h"
#include "slib/core/slibengine.h"
#include "engine/script/datamanager.h"
#include "engine/script/scriptregistry.h"
#include "engine/world/enginetypetable.h"
#include "engine/types/physics/zde/zdemodifier.h"
#include "engine/types/sound/snfglobalrecord.h"
#include "engine/types/sound/snkplayer.h"
#include "engine/types/sound/soundobjecttypes.h"
#include "engine/types/gbv/gbvmodifier.h"
#include "engine/types/gfx/effmodifier.h"
#include "engine/types/gfx/trglibrary.h"
#include "engine/types/gfx/trgmodifier.h"
#include "engine/types/graphic/cammodifier.h"
#include "engine/types/graphic/gfxsceneobjects.h"
#include "engine/types/graphic/ligmodifier.h"
#include "engine/types/graphic/projectormodifiers.h"
#include "engine/types/graphic/vpmodifier.h"
#include "engine/types/par/parlibrary.h"
#include "engine/types/par/parmodifier.h"
#include "engine/types/vif/viflibrary.h"
#include "engine/types/vif/vifmodifier.h"
#include "engine/types/vis/vismodifier.h"
#include "engine/types/zones/gzmodifier.h"
#include "engine/types/zones/occmodifier.h"
#include "engine/ui/uiintegration.h"
#include "engine/world/world.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"

namespace {

// Shared by the recorder, the hooks and the physics allocator. They append in the order things
// happen, so positions in this list can be compared as points in time.
std::vector<std::string> g_Log;
// Holds -1 until the region hook is called, so a test can tell that no region was stored.
s32 g_StoredRegion = -1;

// A big-file service the option parser's end publishes, as the file-system library does.
class TestBigFiles : public FakeBigFiles {
 public:
  static com::ClassRecord s_ClassRecord;
  // Builds the object in the caller's memory when some is given and on the heap otherwise.
  static com::Interface* Create(void* memory) { return memory ? new (memory) TestBigFiles : new TestBigFiles; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
};
com::ClassRecord TestBigFiles::s_ClassRecord = {"TestBigFiles", &TestBigFiles::Create, sizeof(TestBigFiles),
                                                nullptr, nullptr, nullptr};
// Being a static object, it is constructed before the tests run, so the record is linked in by the
// time the service is published.
com::ClassRecordLink s_TestBigLink(TestBigFiles::s_ClassRecord);

void PublishTestBigFiles() {
  big::SetInterface(static_cast<big::Interface*>(com::PublishService(TestBigFiles::s_ClassRecord, "big::Interface")));
  // Logged after the publication. The order test expects the big-file check from StartUp directly
  // behind this entry, so publishing must leave exactly one.
  g_Log.push_back("publish big::Interface");
}

// Prepares a known starting point for the global hooks and removes them again. The hooks are
// lambdas without captures and therefore write to the file-level variables. The recorder is
// installed last in SetUp and removed first in TearDown, which keeps the fixture's own work out of
// the log.
class EngineCreation : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Log.clear();
    g_StoredRegion = -1;
    ResetEngineOptions();
    GetShellSeams() = ShellSeams();
    GetShellSeams().createStorePlatform = [] { g_Log.push_back("step store platform made"); };
    bootEnvironment::SetRegionStore([](s32 region) { g_StoredRegion = region; });
    SetBigInterfaceCreator(PublishTestBigFiles);
    SetStartupRecorder([](const char* text) { g_Log.push_back(text); });
  }
  void TearDown() override {
    SetStartupRecorder(nullptr);
    SetBigInterfaceCreator(nullptr);
    bootEnvironment::SetRegionStore(nullptr);
    GetShellSeams() = ShellSeams();
    ResetEngineOptions();
  }
  // Start-up up to engine creation: the base group, the options, the engine.
  s32 StartUp() {
    CreateBaseServices();
    // The end of option parsing triggers the creator installed in SetUp, which is why the big-file
    // service can already be found on the next line, before the engine exists.
    ParseEngineOptions("/linfsz Data /nocpp");
    g_Log.push_back(std::string("big before engine: ") + (com::FindService("big::Interface") ? "yes" : "no"));
    return WorldManager::CreateEngine();
  }
  // A shorter way down than AppShutdown, without its numbered step entries. The services are
  // released last, after the objects made on top of them.
  void ShutDown() {
    loa::Shutdown();
    JobScheduler::Shutdown();
    ReleaseEngineObjects();
    RX3_Renderer::Shutdown();
    PointerTrailOverlay::Destroy(WorldManager::Get().pointerTrail);  // as shutdown step 27
    // The world manager outlives the run, so the pointer is cleared by hand; otherwise it would
    // still refer to the destroyed overlay.
    WorldManager::Get().pointerTrail = nullptr;
    ReleaseEngineServices();
  }
  // The entries of the log that start with one of the prefixes, in order, prefix removed.
  static std::vector<std::string> Names(const std::vector<std::string>& prefixes, size_t from = 0, size_t to = ~size_t(0)) {
    // The range is half open, and the default upper limit is the largest size_t, which leaves the
    // end of the log as the real bound.
    std::vector<std::string> out;
    for (size_t i = from; i < g_Log.size() && i < to; ++i) {
      for (const std::string& p : prefixes)
        if (g_Log[i].compare(0, p.size(), p) == 0) out.push_back(g_Log[i].substr(p.size()));
    }
    return out;
  }
  // Gives the size of the log when the text is absent. A test can therefore prove absence by
  // comparing with that size, and a missing entry fails a check that it comes before another one.
  static size_t IndexOf(const std::string& text) {
    return static_cast<size_t>(std::find(g_Log.begin(), g_Log.end(), text) - g_Log.begin());
  }
};

TEST_F(EngineCreation, ServicesArePublishedAndReleasedInTheirOrder) {
  // Must be set before start-up: with the default of -1 the region step is skipped and would be
  // absent from the expected list.
  RegionCode = 64;
  ASSERT_EQ(1, StartUp());

  // The base group.
  const size_t bigAt = IndexOf("publish big::Interface");
  EXPECT_EQ((std::vector<std::string>{
                "step tables", "publish com::ClassManagerInterface", "step module list", "step project record",
                "step store platform made", "step store platform", "publish io::Interface", "publish error::Interface",
                "publish NOT::NotifierInterface", "publish ai::EngineInterface", "step task scheduler",
                "publish savegame::SaveInterface", "publish qexutils::CommandLineInterface"}),
            std::vector<std::string>(g_Log.begin(), g_Log.begin() + bigAt));
  EXPECT_EQ("big before engine: yes", g_Log[bigAt + 1]);

  // The main group in the table's order, with the steps at their places; services whose
  // subsystems are not linked yet show as pending.
  const size_t mainFrom = bigAt + 2;
  const size_t anchorsAt = IndexOf("step link anchors");
  // The three prefixes are stripped and merged, so a service that changes from pending to
  // published keeps its place here and the list still matches. Order and completeness are what
  // this comparison checks.
  const std::vector<std::string> expected = {
      "mth::RandomSeedInterface", "Drive::StringTools::Interface", "qexutils::DisplayInterface",
      "blackboard::UtilsInterface", "QexUserManagerInterface", "cfg::Interface", "Wisp::Wisp_Interface",
      "TeXTs::DialogSDK_Interface", "platform::PlayerInterface", "award::ManagerInterface", "user::ManagerInterface",
      "presence::ManagerInterface", "bootEnvironment::Interface", "region", "languages",
      "reflx::ClassRegistratorInterface", "reflx::IdentifiableServicesInterface", "aidll::EngineInterface",
      "slib::EngineInterface", "slib::ai", "snk::Interface", "snf::Interface", "snl::Interface",
      "bink::BinkPlayerInterface", "Interface", "textProjector::Interface", "session::Interface",
      "leaderboard::Interface", "rendezvous::Interface", "rendezvous::UserStorageInterface",
      "rendezvous::TitleStorageInterface", "rendezvous::TrackingInterface", "rendezvous::MessageStoreInterface",
      "rendezvous::LeaderboardInterface", "rendezvous::FriendInterface", "rendezvous::UserContentStoreInterface",
      "rendezvous::NotificationInterface", "rendezvous::SkiffInterface", "rendezvous::ProfileInterface",
      "gamenet::Interface", "gamenet::Private", "online client", "physics::Interface", "navigation::Interface",
      "navigation::EditorInterface", "CameraTracker::Interface", "loading::Interface",
      "worldquery::WorldQueryInterface", "expo::DataManagerInterface", "vip::ManagerInterface",
      "trellis::Interface"};
  EXPECT_EQ(expected, Names({"publish ", "pending ", "step "}, mainFrom, anchorsAt));
  // Names drops the prefix, so this line separately proves that the last service was really
  // published and not just noted as pending.
  EXPECT_EQ("publish trellis::Interface", g_Log[anchorsAt - 1]);
  EXPECT_EQ(64, g_StoredRegion);

  // The engine's own objects exist.
  WorldManager& world = WorldManager::Get();
  EXPECT_NE(nullptr, world.GetPool(0));
  EXPECT_NE(nullptr, ItemSlotRegistry::Get());
  EXPECT_NE(nullptr, world.renderParams);
  EXPECT_NE(nullptr, GetEngineMutexRecord());
  EXPECT_NE(nullptr, shellrequests::Get());  // made with the base group
  EXPECT_EQ(0x80u | 2u, world.GetView(1)->viewFlags);
  EXPECT_EQ(128u, world.GetEntryTableCapacity());
  EXPECT_GE(world.commandBuffer.Capacity(), 256u);
  ASSERT_NE(nullptr, com::GetClassManager());
  EXPECT_NE(nullptr, com::FindService("reflx::ClassRegistratorInterface"));

  // Marks where the log stands before shutdown, so that start-up entries with the same prefixes
  // are not mixed into the release list.
  const size_t releaseFrom = g_Log.size();
  ShutDown();
  // The order is not a plain reversal of start-up. The io service, published with the base group,
  // goes in between the loading and camera tracker services, while the class manager, the first
  // service published, is the last one released.
  const std::vector<std::string> released = {
      "trellis::Interface", "vip::ManagerInterface", "expo::DataManagerInterface", "worldquery::WorldQueryInterface",
      "loading::Interface", "io::Interface", "CameraTracker::Interface", "navigation::EditorInterface",
      "navigation::Interface", "physics::Interface", "qexutils::CorvServicesInterface", "gamenet::Private",
      "gamenet::Interface", "rendezvous::FriendInterface", "rendezvous::LeaderboardInterface",
      "rendezvous::TrackingInterface", "rendezvous::MessageStoreInterface", "rendezvous::TitleStorageInterface",
      "rendezvous::UserStorageInterface", "rendezvous::Interface", "rendezvous::UserContentStoreInterface",
      "rendezvous::NotificationInterface", "rendezvous::SkiffInterface", "rendezvous::ProfileInterface",
      "leaderboard::Interface", "session::Interface", "savegame::SaveInterface", "snl::Interface", "snk::Interface",
      "snf::Interface", "slib::ai", "slib::EngineInterface", "aidll::EngineInterface", "ai::EngineInterface",
      "user::ManagerInterface", "award::ManagerInterface", "bootEnvironment::Interface",
      "presence::ManagerInterface", "platform::PlayerInterface", "store platform freed", "NOT::NotifierInterface",
      "task scheduler deleted", "reflx::ClassRegistratorInterface", "reflx::IdentifiableServicesInterface",
      "Wisp::Wisp_Interface", "TeXTs::DialogSDK_Interface", "bink::BinkPlayerInterface", "Interface",
      "textProjector::Interface", "cfg::Interface", "loa::Interface", "big::Interface", "file system released",
      "QexUserManagerInterface", "blackboard::UtilsInterface", "qexutils::DisplayInterface",
      "qexutils::CommandLineInterface", "Drive::StringTools::Interface", "mth::RandomSeedInterface",
      "error::Interface", "project record freed", "module list destroyed", "com::ClassManagerInterface"};
  EXPECT_EQ(released, Names({"release ", "pending ", "step "}, releaseFrom));
  EXPECT_EQ(nullptr, com::GetClassManager());
  EXPECT_EQ(nullptr, GetProjectRecord());
  EXPECT_EQ(nullptr, big::GetInterface());
  EXPECT_EQ(nullptr, ItemSlotRegistry::Get());
  EXPECT_EQ(nullptr, shellrequests::Get());  // drained with the services
}

TEST_F(EngineCreation, TheRegionReachesTheStorePlatformObject) {
  // Removes the fixture's region hook and its replacement for the store platform, so start-up
  // makes the real platform object and the region code ends up there. Both must go before StartUp.
  bootEnvironment::SetRegionStore(nullptr);
  GetShellSeams().createStorePlatform = nullptr;
  RegionCode = 64;
  ASSERT_EQ(1, StartUp());
  ASSERT_NE(nullptr, platform::GetSteamPlatform());
  EXPECT_EQ(64, platform::GetSteamPlatform()->GetRegion());
  ShutDown();
  EXPECT_EQ(nullptr, platform::GetSteamPlatform());
  // A second full start in the same test, now without a region code. It also shows that the
  // shutdown above left nothing that blocks another start.
  RegionCode = -1;
  ASSERT_EQ(1, StartUp());
  EXPECT_EQ(1, platform::GetSteamPlatform()->GetRegion());  // still -1 inside: the platform answers 1
  ShutDown();
}

TEST_F(EngineCreation, ObjectsAndTypesReachTheSoundEngineTheAngleFactorTheOptionsAndTheCameraEffects) {
  ASSERT_EQ(1, StartUp());
  // The reference is kept beyond ShutDown on purpose: the last call of the test goes through the
  // same hook when the engine is gone.
  world::Seams& seams = world::GetSeams();
  ASSERT_NE(nullptr, seams.soundNotify);
  ASSERT_NE(nullptr, seams.rotationAngleFactor);
  seams.soundNotify(world::kSoundApplyOn, nullptr, 1);  // no sound follows a null object
  ASSERT_NE(nullptr, slib::EngineInterface::Get());
  EXPECT_EQ(5u, slib::EngineInterface::Get()->GetInterfaceVersion());
  // The world's pause events fade pause levels 0 and 1 out and back in.
  SLib::SetFlags(SLib::kFlagNoEngine);
  SLib::Engine* engine = SLib::CreateEngine(6);
  ASSERT_NE(nullptr, engine);
  ASSERT_NE(nullptr, seams.soundPause);
  seams.soundPause(2, 0, 0);
  // The shift binds tighter than the bitwise and, so this reads the fade flag moved up by one bit,
  // the one of pause level 1. Event 2 sets the fade-out bit; event 3 clears it and sets the
  // fade-in bit.
  EXPECT_NE(0u, engine->GetStateWord() & SLib::EngineBase::kFadeOutFlag << 1);
  seams.soundPause(3, 0, 0);
  EXPECT_EQ(0u, engine->GetStateWord() & SLib::EngineBase::kFadeOutFlag << 1);
  EXPECT_NE(0u, engine->GetStateWord() & SLib::EngineBase::kFadeInFlag << 1);
  SLib::DestroyEngine();
  SLib::ClearFlags();
  f32 factor = 0.0f;
  RotationAngleFactor::Set(true, 2.5f);
  // The return value says whether a factor is in force and the argument receives it. Switching it
  // off with the same 2.5 must turn the answer to false.
  EXPECT_TRUE(seams.rotationAngleFactor(&factor));
  EXPECT_EQ(2.5f, factor);
  RotationAngleFactor::Set(false, 2.5f);
  EXPECT_FALSE(seams.rotationAngleFactor(&factor));
  // The logic and physics types read the options where the parser keeps them.
  ForcedFrameTime = 0.25f;
  RagdollMaxCount = 7;
  // Both options were written after start-up, so the readers have to fetch them at the moment of
  // the call; a copy taken during creation would give the old values.
  EXPECT_EQ(0.25f, logic::ForcedFrameTime());
  EXPECT_EQ(7, PhysicsModule::RagdollMaxCount());
  // Camera keys and scripts below the camera type make their effects through it.
  std::unique_ptr<CameraOrientEffect> shake(CameraOrientEffect::Create(CameraOrientEffect::kShake));
  ASSERT_NE(nullptr, shake);
  EXPECT_EQ(CameraOrientEffect::kShake, shake->kind);
  // Kind 4 has no effect class, so the factory answers null instead of an object.
  EXPECT_EQ(nullptr, CameraOrientEffect::Create(4));
  // Records naming an event track request it through the animation's loader.
  EXPECT_EQ(&LoadEventTrackSet, GetEventTrackLoader());
  // The passive, camera and video event-track kinds are registered; a kind without a class is not.
  for (const u32 kind : {11u, 12u, 24u}) {
    // Tracks are given back through their own Destroy, hence the custom deleter in place of a
    // plain delete.
    std::unique_ptr<EventTrack, void (*)(EventTrack*)> track(CreateEventKeyTrack(kind, 1),
                                                             [](EventTrack* t) { t->Destroy(); });
    ASSERT_NE(nullptr, track) << kind;
    EXPECT_EQ(kind, track->kind);
  }
  EXPECT_EQ(nullptr, CreateEventKeyTrack(25, 1));
  // State kits' playlist resources are made by the animation's playlist factory.
  EXPECT_EQ(PlaylistFactory().create, GetStateTreeFactory().create);
  EXPECT_EQ(PlaylistFactory().read, GetStateTreeFactory().read);
  ShutDown();
  seams.soundNotify(world::kSoundApplyOn, nullptr, 1);  // no sound engine: nothing happens
}

TEST_F(EngineCreation, CreationWiresTheSoundTypesTheNewWorldWorkTheVersionAndTheDataManager) {
  // The tables may be left registered by an earlier test in this process. Releasing them first
  // makes the check after StartUp depend on this start-up alone.
  SoundObjectTypes::ReleaseTables();
  ASSERT_EQ(1, StartUp());
  EXPECT_TRUE(SoundObjectTypes::IsRegistered());
  // Video textures reach the video module's players.
  EXPECT_EQ(&vip::Manager::CreateInstanceForSlot, RX3_VideoHooks.loadVideo);
  EXPECT_NE(nullptr, RX3_VideoHooks.start);
  EXPECT_NE(nullptr, RX3_VideoHooks.update);
  {
    // Started, it waits for a play; without a device it has no renderer. A play asked for
    // before the start (a script's, before the world's textures were notified) does not count
    // as started: the source still starts it, queuing its video.
    VideoPlayerInstance player(0);
    EXPECT_FALSE(RX3_VideoHooks.isStarted(&player));
    EXPECT_EQ(nullptr, RX3_VideoHooks.getRenderer(&player));
    player.Play();
    EXPECT_FALSE(RX3_VideoHooks.isStarted(&player));
    RX3_VideoHooks.start(&player);
    // Reads the player's own state, which turns on with the start. The hook's answer is read after
    // one more play, because it also waits for a play made since the start.
    EXPECT_TRUE(player.IsStarted());
    player.Play();
    EXPECT_TRUE(RX3_VideoHooks.isStarted(&player));
  }
  EXPECT_NE(nullptr, SnfGlobalRecord::Get());  // made with the sound types
  // The occluder, global-zone and global-gizmo prototypes are their own classes, and their
  // libraries are registered under their type indices.
  EXPECT_NE(nullptr, dynamic_cast<OccModifier*>(EngineTypeTable::GetPrototype(OccModifier::kType)));
  // The cast gives null if a prototype is still of a plainer class, so it tells a replaced
  // prototype from one that merely exists under the type index.
  EXPECT_NE(nullptr, dynamic_cast<GzModifier*>(EngineTypeTable::GetPrototype(GzModifier::kType)));
  EXPECT_NE(nullptr, dynamic_cast<GgModifier*>(EngineTypeTable::GetPrototype(GgModifier::kType)));
  // Looks the function up by its number within the type's library. The assertion stops the test
  // before the next line reads the name through a null record.
  ASSERT_NE(nullptr, ScriptRegistry::Find(ScriptRegistry::MakeId(1, OccModifier::kType)));
  EXPECT_STREQ("OCC_SetNbrVertex", ScriptRegistry::Find(ScriptRegistry::MakeId(1, OccModifier::kType))->name);
  ASSERT_NE(nullptr, ScriptRegistry::Find(ScriptRegistry::MakeId(201, GzModifier::kType)));
  EXPECT_STREQ("GZ_AddGCapsule", ScriptRegistry::Find(ScriptRegistry::MakeId(201, GzModifier::kType))->name);
  ASSERT_NE(nullptr, ScriptRegistry::Find(ScriptRegistry::MakeId(592, VisModifier::kType)));
  EXPECT_STREQ("MAT_ActivateMaterialMask", ScriptRegistry::Find(ScriptRegistry::MakeId(592, VisModifier::kType))->name);
  // The graphic bounding-volume type replaces its plain prototype, with its library.
  EXPECT_NE(nullptr, dynamic_cast<GbvModifier*>(EngineTypeTable::GetPrototype(GbvModifier::kType)));
  ASSERT_NE(nullptr, ScriptRegistry::Find(ScriptRegistry::MakeId(51, GbvModifier::kType)));
  EXPECT_STREQ("GBV_MaxSet", ScriptRegistry::Find(ScriptRegistry::MakeId(51, GbvModifier::kType))->name);
  // So do the trail, effects, visual-farm, particle and graphic scene-object types.
  EXPECT_NE(nullptr, dynamic_cast<TrgModifier*>(EngineTypeTable::GetPrototype(TrgModifier::kType)));
  EXPECT_NE(nullptr, dynamic_cast<EffModifier*>(EngineTypeTable::GetPrototype(EffModifier::kType)));
  EXPECT_NE(nullptr, dynamic_cast<VifModifier*>(EngineTypeTable::GetPrototype(VifModifier::kType)));
  EXPECT_NE(nullptr, dynamic_cast<ParModifier*>(EngineTypeTable::GetPrototype(ParModifier::kType)));
  EXPECT_NE(nullptr, dynamic_cast<SlpModifier*>(EngineTypeTable::GetPrototype(SlpModifier::kType)));
  EXPECT_NE(nullptr, dynamic_cast<LnsModifier*>(EngineTypeTable::GetPrototype(LnsModifier::kType)));
  EXPECT_NE(nullptr, dynamic_cast<SsgModifier*>(EngineTypeTable::GetPrototype(SsgModifier::kType)));
  EXPECT_NE(nullptr, dynamic_cast<PrjModifier*>(EngineTypeTable::GetPrototype(PrjModifier::kType)));
  EXPECT_NE(nullptr, dynamic_cast<LmlModifier*>(EngineTypeTable::GetPrototype(LmlModifier::kType)));
  EXPECT_NE(nullptr, dynamic_cast<LigModifier*>(EngineTypeTable::GetPrototype(LigModifier::kType)));
  EXPECT_NE(nullptr, dynamic_cast<CamModifier*>(EngineTypeTable::GetPrototype(CamModifier::kType)));
  EXPECT_NE(nullptr, dynamic_cast<VpModifier*>(EngineTypeTable::GetPrototype(VpModifier::kType)));
  // The event zones, which answer the sound players' zone questions.
  EXPECT_NE(nullptr, dynamic_cast<ZdeModifier*>(EngineTypeTable::GetPrototype(ZdeModifier::kType)));
  // Compares function addresses, which shows that the sound players ask this very type and not
  // another provider.
  EXPECT_EQ(&ZdeModifier::OwnerZoneContains, GetSnkZoneQueries().containsPoint);
  EXPECT_EQ(&ZdeModifier::OwnerZonePoint, GetSnkZoneQueries().pointInZone);
  // Every function of their libraries is registered.
  for (auto* functions : {&TrgLibraryFunctions, &VifLibraryFunctions, &ParLibraryFunctions, &LigLibraryFunctions,
                          &VpLibraryFunctions}) {
    // Filled in by the call below. Requiring it to be above zero keeps an empty library from
    // passing with no iterations.
    u32 count = 0;
    const ScriptFunctionRecord* records = functions(&count);
    ASSERT_GT(count, 0u);
    for (u32 i = 0; i < count; ++i) {
      const ScriptFunctionRecord* found = ScriptRegistry::Find(records[i].id);
      ASSERT_NE(nullptr, found) << records[i].name;
      // The lookup goes by id, so comparing the names catches two functions that share an id: one
      // of them would find the record of the other.
      EXPECT_STREQ(records[i].name, found->name);
    }
  }
  // The movie player is published, and its full-screen movies hold the world manager's
  // draw back through the word it reads.
  WorldManager& manager = WorldManager::Get();
  com::Interface* movies = com::FindService("bink::BinkPlayerInterface");
  ASSERT_NE(nullptr, movies);
  EXPECT_STREQ("bink::BinkPlayer", movies->GetClassRecord()->className);
  EXPECT_NE(nullptr, dynamic_cast<bink::BinkPlayer*>(movies));
  // Written through the manager and read through the movie module, which proves that both use the
  // same word. It is set back to 0 so that drawing is not left suspended.
  manager.drawSuspended = 1;
  EXPECT_EQ(1u, bink::GetFullScreenMovieFlag());
  manager.drawSuspended = 0;
  // The program file carries no version block here: the word says so, the text is built.
  EXPECT_EQ(0u, manager.versionPresent);
  // Compares just the first five characters, because what follows them is not fixed by this test.
  EXPECT_EQ(0, std::strncmp(manager.version.text, "Qex v", 5));
  // The class manager finds the models data list by its interface name, as the AI native
  // type asks for it.
  com::Interface* data = com::FindService("expo::DataManagerInterface");
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(&expo::DataManager::s_ClassRecord, data->GetClassRecord());
  // The MDF_ library's thirty entries, with the finders of the object and world libraries.
  for (u32 entry = 0x3A9A; entry <= 0x3AB7; ++entry) {
    // The bounds are inclusive: 0x3AB7 minus 0x3A9A is 29, which makes thirty entries.
    const ScriptFunctionRecord* record = ScriptRegistry::Find(ScriptLibraryFunctionId(entry));
    ASSERT_NE(nullptr, record) << std::hex << entry;
    EXPECT_EQ(kScriptKindFunction, record->kind);
  }
  EXPECT_STREQ("MDF_ControlApplySet", ScriptRegistry::Find(ScriptLibraryFunctionId(0x3A9A))->name);
  EXPECT_STREQ("WOR_MDFGetByID", ScriptRegistry::Find(ScriptLibraryFunctionId(0x3AAB))->name);
  EXPECT_STREQ("WOR_GetMdfWorScript", ScriptRegistry::Find(ScriptLibraryFunctionId(0x3AB7))->name);
  // Each new world read for a request: missing textures requested, text lists refreshed,
  // the sound engine's registered objects loaded and updated.
  ASSERT_NE(nullptr, WorldManager::newWorldHook);
  SLib::SetFlags(SLib::kFlagNoEngine);
  SLib::Engine* sound = SLib::CreateEngine(6);
  ASSERT_NE(nullptr, sound);
  auto* texture = new RX3_Texture();
  texture->SetLoaded(0x0A000001, 8);
  // A registration that fails gives a negative index, and then the hook below would have no
  // texture to find.
  ASSERT_GE(RX3_TextureTable::Register(texture), 0);
  // Taken before the hook runs. Finding exactly one more afterwards means that the hook refreshed
  // the text lists once.
  const u32 refreshes = ui::TextListLanguageRefresh(nullptr);
  World world;
  WorldManager::newWorldHook(&world);
  EXPECT_TRUE(texture->IsRequested());
  EXPECT_EQ(refreshes + 1, ui::TextListLanguageRefresh(nullptr));
  // The sound engine was created just above for this check, so a count of one comes from the
  // single hook call.
  EXPECT_EQ(1u, sound->PendingResolves());
  EXPECT_EQ(1u, sound->RegisteredUpdates());
  // The table holds a pointer to the texture, so the entry has to go before the texture is
  // deleted.
  RX3_TextureTable::Unregister(texture);
  delete texture;
  SLib::DestroyEngine();
  SLib::ClearFlags();
  ShutDown();
}

TEST_F(EngineCreation, WithoutARegionCodeTheRegionOperationIsNotCalled) {
  // Confirms that the fixture's option reset left the region code at its unset value, on which the
  // rest of the test relies.
  ASSERT_EQ(-1, RegionCode);
  ASSERT_EQ(1, StartUp());
  // The index equals the log size, which is how IndexOf reports that the region step was not
  // recorded.
  EXPECT_EQ(g_Log.size(), IndexOf("step region"));
  EXPECT_EQ(-1, g_StoredRegion);
  ShutDown();
}

TEST_F(EngineCreation, TheSecondInitialisationAddsTheOverlayAndTheThreeFrameHooks) {
  ASSERT_EQ(1, StartUp());
  RX3_Renderer* renderer = RX3_Renderer::Get();
  ASSERT_NE(nullptr, renderer);
  // The count is compared as a difference, so hooks added during engine creation do not matter.
  const u32 hooks = renderer->GetFrameHookCount();
  // This is the second initialisation, and it runs here without a real window.
  WorldManager::AttachWindow(nullptr);
  EXPECT_EQ(hooks + 3, renderer->GetFrameHookCount());
  EXPECT_NE(nullptr, WorldManager::Get().pointerTrail);
  ShutDown();
  EXPECT_EQ(nullptr, WorldManager::Get().pointerTrail);
}

TEST_F(EngineCreation, APreloaderScriptRegistryOrAiManagerFailureFailsTheCreation) {
  using Setter = void (*)(ShellSeams&);
  // Lambdas without captures convert to plain function pointers, which lets one array hold the
  // three ways to fail. Each entry breaks a single start-up step and leaves the others alone.
  const Setter failures[] = {
      [](ShellSeams& s) { s.initPreloader = [] { return false; }; },
      [](ShellSeams& s) { s.buildScriptRegistry = [] { return false; }; },
      [](ShellSeams& s) { s.startAiManager = [] { return false; }; },
  };
  for (Setter fail : failures) {
    fail(GetShellSeams());
    EXPECT_EQ(0, StartUp());
    // A failed creation still has to be shut down, because the base services and whatever was made
    // before the failing step exist already.
    ShutDown();
    // Takes the failure back before the next round. It also drops the fixture's store platform
    // hook, so the later rounds run without that one.
    GetShellSeams() = ShellSeams();
  }
}

// The physics library's allocator: notes in the start-up log when the library first
// allocates and when it has given everything back.
class LoggingLibraryAllocator final : public Motion::Allocator {
 public:
  void* Alloc(u32 size, u32 alignment) override {
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 20 bytes at
    // alignment 16 become 32.
    void* block = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (!block) return nullptr;
    // An empty map means that no block is live, so this notes the first allocation, and again one
    // that follows a complete release. IndexOf finds the earliest entry.
    if (m_Sizes.empty()) g_Log.push_back("physics library allocates");
    m_Sizes[block] = size;
    return block;
  }
  // Allocates the new block before freeing the old one, so the map does not become empty in
  // between and no false entry about everything being freed is logged. If the allocation fails,
  // the old block stays valid and null is returned. A null block makes this a plain allocation.
  void* Realloc(void* block, u32 size, u32 alignment) override {
    void* moved = Alloc(size, alignment);
    if (moved && block) {
      // Copies the smaller of the two sizes: shrinking must not write past the new block, nor
      // growing read past the old one.
      std::memcpy(moved, block, std::min(size, m_Sizes[block]));
      Free(block);
    }
    return moved;
  }
  void Free(void* block) override {
    std::free(block);
    m_Sizes.erase(block);
    if (m_Sizes.empty()) g_Log.push_back("physics library freed everything");
  }

 private:
  // Keeps the requested size of each live block, not the rounded one. It serves both the copy
  // length in Realloc and the test for whether any block is left.
  std::map<void*, u32> m_Sizes;
};

TEST_F(EngineCreation, ThePhysicsLibraryStartsInStepFiveAndStopsInStepEighteen) {
  LoggingLibraryAllocator allocator;
  // Installed before start-up, because the library begins to allocate while the engine is created.
  // The allocator is a local, so it must stay in place until shutdown has returned the last block,
  // and is detached at the end of the test.
  PhysicsModule::UseLibraryAllocator(&allocator);
  ASSERT_EQ(1, StartUp());
  const size_t allocates = IndexOf("physics library allocates");
  EXPECT_LT(IndexOf("step engine mutex"), allocates);
  // Together with the line above this places the first allocation between two recorded steps. If
  // it had not been recorded, its index would be the log size and this check would fail.
  EXPECT_LT(allocates, IndexOf("step physics"));
  auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  ASSERT_NE(nullptr, physics);
  EXPECT_EQ(physics, physics::g_Interface);  // the shortcut engine code reads
  EXPECT_TRUE(physics->IsLibraryRunning());
  EXPECT_EQ(13u, physics->LibraryModuleCount());
  ASSERT_NE(nullptr, physics->GetWorld(PhysicsModule::kMainWorld));
  EXPECT_STREQ("Physics Main World", physics->GetWorld(PhysicsModule::kMainWorld)->GetName());
  WorldManager::AttachWindow(nullptr);
  // The full shutdown is needed here, since the fixture's shorter one does not record the numbered
  // steps that the release is measured against.
  AppShutdown();
  EXPECT_EQ(nullptr, physics::g_Interface);
  const size_t freed = IndexOf("physics library freed everything");
  EXPECT_LT(IndexOf("step shutdown 17 kind tables released"), freed);
  EXPECT_LT(freed, IndexOf("step shutdown 18 physics stopped"));
  PhysicsModule::UseLibraryAllocator(nullptr);
}

TEST_F(EngineCreation, ShutdownRunsItsThirtyStepsInOrderAndReleasesTheServicesLast) {
  ASSERT_EQ(1, StartUp());
  WorldManager::AttachWindow(nullptr);
  // Start-up entries are dropped so that the rest of the test sees the shutdown alone.
  g_Log.clear();
  AppShutdown();
  std::vector<int> steps;
  // The prefix is 14 characters long, and stoi stops at the first character that is not a digit:
  // "step shutdown 17 kind tables released" gives 17.
  for (const std::string& entry : g_Log)
    if (entry.rfind("step shutdown ", 0) == 0) steps.push_back(std::stoi(entry.substr(14)));
  std::vector<int> expected;
  for (int i = 1; i <= 30; ++i) expected.push_back(i);
  // Comparing whole lists catches a missing step, a repeated one and a swapped pair alike.
  EXPECT_EQ(expected, steps);
  // The services go in step 30: no release is recorded before step 29 ends.
  const auto pools = std::find(g_Log.begin(), g_Log.end(), "step shutdown 29 pools freed");
  // The searches below use this position as a bound and may read the entry there, so it has to
  // exist.
  ASSERT_NE(g_Log.end(), pools);
  // The search ends at the pools entry and returns that position when no release comes earlier,
  // which is the result wanted. Otherwise the failure message prints the first early release.
  const auto early = std::find_if(g_Log.begin(), pools, [](const std::string& e) { return e.rfind("release ", 0) == 0; });
  EXPECT_EQ(pools, early) << *early;
  // Searching from the pools entry onwards makes sure that the releases did take place, and were
  // not simply absent from the log.
  EXPECT_NE(pools, std::find(pools, g_Log.end(), "release com::ClassManagerInterface"));
  // What the steps free is gone.
  EXPECT_EQ(nullptr, RX3_Renderer::Get());
  EXPECT_EQ(nullptr, WorldManager::Get().pointerTrail);
  EXPECT_EQ(nullptr, WorldManager::Get().renderParams);
  EXPECT_EQ(nullptr, GetAiManager());
  EXPECT_EQ(nullptr, GetEngineMutexRecord());
  EXPECT_EQ(nullptr, com::FindService("big::Interface"));
}

}  // namespace
