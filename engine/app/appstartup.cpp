// The process entry and the start-up sequence: each step in its fixed order, each failure
// a message box and exit code 1.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "engine/anim/sklmodifier.h"
#include "engine/app/appshell.h"
#include "engine/app/config.h"
#include "engine/app/enginecreation.h"
#include "engine/app/engineoptions.h"
#include "engine/app/enginesettings.h"
#include "engine/app/projectrecord.h"
#include "engine/app/services/award.h"
#include "engine/app/services/bootenvironment.h"
#include "engine/app/services/navigation/navigationservice.h"
#include "engine/app/services/navigation/pathquery.h"
#include "engine/app/services/steamplatform.h"
#include "engine/base/app/singleinstance.h"
#include "engine/base/big/interface.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/error/interface.h"
#include "engine/base/file/fileutil.h"
#include "engine/base/services/usermanager.h"
#include "engine/base/thread/thread.h"
#include "engine/base/timer/timer.h"
#include "engine/grd/grd_device.h"
#include "engine/io/services.h"
#include "engine/script/aidllmodule.h"
#include "engine/script/ai/aimanager.h"
#include "engine/script/scriptruntime.h"
#include "engine/script/scriptuniverse.h"
#include "engine/types/physics/cast.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/types/physics/query.h"
#include "engine/ui/languages.h"
#include "engine/base/math/transform.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/worldmanager.h"
#include "keel/core/debugoutput.h"
#include "platform/win32/firstinstance.h"
#include "platform/win32/shellfolders.h"
#include "slib/core/host.h"
#include "slib/core/slibengine.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace {

char g_BuiltInOptions[kStartupOptionBufferSize] = "/linfsz Data /nocpp";
char g_StartupOptionBuffer[kStartupOptionBufferSize];

// Start-up's log lines name the steps; the log has no reader in this build, so they go to
// the debug output, and to the step recorder for tests.
void StartupLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void StartupLog(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  Keel::DebugWrite(0, text);
  RecordStartupStep(text);
}

bool SameText(const char* a, const char* b, size_t limit) { return std::strncmp(a, b, limit) == 0; }

// The texts by game language; indices without a translation hold the English text.
const char16_t kEnglish[] =
    u"This game requires a functioning audio device. Please check your audio hardware then restart the "
    u"application.";
struct Translation {
  u32 language;
  const char16_t* text;
};
const Translation kTranslations[] = {
    {2, u"Ce jeu nécessite un équipement audio fonctionnel pour marcher. Vérifiez votre matériel audio, puis "
        u"relancez l'application."},
    {3, u"Per funzionare, questo gioco richiede una periferica audio. Verifica la presenza e il funzionamento "
        u"dell'hardware audio e riavvia l'applicazione."},
    {4, u"Este juego necesita un dispositivo de audio en funcionamiento. Revisa tu hardware de audio y reinicia la "
        u"aplicación."},
    {5, u"Dieses Spiel erfordert ein funktionierendes Audiogerät. Bitte überprüfe deine Audio-Hardware und starte "
        u"die Anwendung neu."},
    {6, u"Voor deze game is een werkend audioapparaat vereist. Controleer je geluidsapparatuur en start de "
        u"applicatie opnieuw op."},
    {7, u"このゲームを実行するにはオーディオデバイスが必要です。お使いのオーディオハードウェアを確認いただき、その後アプリ"
        u"ケーションを再起動してください。"},
    {11, u"Este jogo requer um dispositivo de áudio funcionando para rodar. Verifique seu equipamento de áudio e "
         u"reinicie o aplicativo."},
    {26, u"Для игры требуется подключенное звуковое устройство. Проверьте свое звуковое оборудование и снова "
         u"запустите приложение."},
};

// The sound engine did not start: its error text, or the localised no-device text, in an
// "Error" box, after the graphics layer and the window are gone.
[[noreturn]] void SoundFailure(SLib::Engine* sound) {
  char error[SLib::kInitErrorSize] = {};
  if (SLib::Engine* usable = SLib::Engine::IfUsable(sound)) usable->GetInitError(error, sizeof(error));
  GRD_Shutdown();
  if (void* window = GetMainWindow()) pwin32::DestroyWindow(static_cast<pwin32::HWND>(window));
  if (SameText(error, SLib::kErrorNoAudioDevice, SLib::kInitErrorSize))
    pwin32::MessageBoxW(nullptr, NoAudioDeviceText(ui::GetTextLanguage()), u"Error", pwin32::MB_ICONERROR);
  else
    pwin32::MessageBoxA(nullptr, error, "Error", pwin32::MB_ICONERROR);
  std::fflush(nullptr);
  std::_Exit(1);
}

// Three rotation rows and a position, as the sound engine reads a matrix.
void CopySoundMatrix(f32* out, const mth::Matrix44& rows, const mth::Vector3& position) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r * 3 + c] = rows.m[r][c];
  out[9] = position.x;
  out[10] = position.y;
  out[11] = position.z;
}

// A line-of-sight cast of the sound engine: a ray into the main physics world, registered in
// the sound's cast set with a collector of up to 16 hits; its descriptor and options live
// until the sound engine gives the cast back.
struct SoundCast {
  physics::RayDesc* ray = nullptr;
  physics::QueryOptions* options = nullptr;
  physics::Cast* cast = nullptr;
};
constexpr u32 kSoundCastHits = 16;
constexpr u32 kSoundCollectorFlags = 0x80;

void ReleaseSoundCast(SoundCast* record) {
  if (physics::Interface* service = physics::g_Interface) {
    service->DestroyCast(record->cast);
    if (record->options) service->DestroyQueryOptions(record->options);
    if (record->ray) service->DestroyRayDesc(record->ray);
  }
  delete record;
}

void* StartSoundCast(const f32* start, const f32* direction) {
  physics::Interface* service = physics::g_Interface;
  physics::World* world = service ? service->GetWorld(PhysicsModule::kMainWorld) : nullptr;
  if (!world) return nullptr;
  auto* record = new (std::nothrow) SoundCast;
  if (!record) return nullptr;
  record->ray = service->CreateRayDesc();
  record->options = service->CreateQueryOptions();
  if (record->ray && record->options) {
    record->ray->SetFromVector({start[0], start[1], start[2]}, {direction[0], direction[1], direction[2]});
    record->ray->Prepare();
    record->options->optionWord = kSoundCollectorFlags;
    record->options->Prepare();
    record->cast = service->CastRay(physics::kCastSetSound, world, record->ray, kSoundCastHits, record->options);
  }
  if (!record->cast) {
    ReleaseSoundCast(record);
    return nullptr;
  }
  return record;
}

// A path query of the sound engine over the navigation service's; cancelling gives the
// query back and takes a fresh one, so that a search still running is dropped.
navigation::Implementation* NavigationService() {
  return static_cast<navigation::Implementation*>(com::FindService("navigation::Interface"));
}

struct SoundPath {
  navigation::PathQuery* query = nullptr;
};

constexpr u32 kSoundPathPending = 0;
constexpr u32 kSoundPathFound = 1;
constexpr u32 kSoundPathFailed = 2;

}  // namespace

void InstallSoundHost() {
  SLib::Host host;
  host.audioLanguage = &ui::GetAudioLanguage;
  host.getInt = &cfg::GetInt;
  host.getKeyValue = &cfg::GetKeyValue;
  // The big file's name is the folder "SoundHeaders.bin" is read from.
  host.dataFolder = []() -> const char* { return BigFileName; };
  // Sounds placed by game objects read their matrices and bones, and the objects their
  // owners sit on.
  host.objectMatrix = [](GameObject* object, f32* out) {
    const ObjectTransform* world = object->GetWorldTransform();
    if (!world) return false;
    CopySoundMatrix(out, world->rotation, world->position);
    return true;
  };
  host.boneMatrix = [](GameObject* object, u32 boneId, f32* out) {
    auto* skeleton = static_cast<SklModifier*>(object->GetFirstActiveModifier(SklModifierBase::kType));
    const s32 bone = skeleton ? skeleton->FindBoneIndex(boneId) : -1;
    if (bone < 0) return false;
    mth::Matrix44 matrix;
    skeleton->GetBoneGlobalMatrix(bone, matrix);
    CopySoundMatrix(out, matrix, matrix.GetRow(3));
    return true;
  };
  host.objectDying = [](GameObject* object) { return object->IsDying(); };
  host.ownerObject = [](void* owner) -> GameObject* {
    auto* modifier = static_cast<Modifier*>(owner);
    return (modifier->flags & Modifier::kWorldLevel) ? nullptr : static_cast<GameObject*>(modifier->owner);
  };
  // The output-device set follows the input service's devices: their kind is the device
  // state (2 a pad, 3 none); no pad here has audio outputs, so none gives an output level.
  host.inputDeviceCount = []() -> u32 {
    io::Implementation* input = io::Implementation::Get();
    return input ? input->GetDeviceLimit() : 0;
  };
  host.inputDeviceKind = [](u32 index) -> s32 {
    io::Implementation* input = io::Implementation::Get();
    return input ? input->GetDeviceState(index) : -1;
  };
  host.inputDeviceProperty = [](u32, u32, f32*) { return false; };
  // Sounds heard around corners: line-of-sight casts run together in the sound's cast set,
  // and path queries of the navigation service.
  host.castStart = &StartSoundCast;
  host.castsRun = [] {
    if (physics::Interface* service = physics::g_Interface) service->RunCasts(physics::kCastSetSound);
  };
  host.castHits = [](void* record) -> s32 {
    physics::Cast* cast = static_cast<SoundCast*>(record)->cast;
    return cast->IsBound() ? -1 : static_cast<s32>(cast->GetHitCount());
  };
  host.castRelease = [](void* record) { ReleaseSoundCast(static_cast<SoundCast*>(record)); };
  host.pathCreate = []() -> void* {
    navigation::Implementation* service = NavigationService();
    navigation::PathQuery* query = service ? service->CreatePathQuery() : nullptr;
    if (!query) return nullptr;
    auto* path = new (std::nothrow) SoundPath{query};
    if (!path) query->Release();
    return path;
  };
  host.pathStart = [](void* path, const f32* from, const f32* to, u8 filter, f32 width) {
    navigation::PathQuery* query = static_cast<SoundPath*>(path)->query;
    if (!query) return;
    navigation::QueryParameters p{};
    p.startPosition = {from[0], from[1], from[2]};
    p.goalPosition = {to[0], to[1], to[2]};
    p.startArea = p.goalArea = Tovar::kNoTriangle;
    p.startWord = p.goalWord = filter;
    p.radius = width;
    query->Start(p);
  };
  host.pathState = [](void* path) -> u32 {
    const navigation::PathQuery* query = static_cast<SoundPath*>(path)->query;
    if (!query) return kSoundPathFailed;
    if (query->IsPending()) return kSoundPathPending;
    return query->GetState() == Tovar::kPathFound && query->IsValid() ? kSoundPathFound : kSoundPathFailed;
  };
  host.pathLength = [](void* path) -> f32 {
    const navigation::PathQuery* query = static_cast<SoundPath*>(path)->query;
    return query ? query->GetLength() : 0.0f;
  };
  host.pathNode = [](void* path, u32 index, f32* position, u32* areaFlags) {
    navigation::PathQuery* query = static_cast<SoundPath*>(path)->query;
    navigation::PathPoint point{};
    if (!query || !query->PointAt(index, &point)) return false;
    position[0] = point.position.x;
    position[1] = point.position.y;
    position[2] = point.position.z;
    Tovar::NavMeshManager* meshes = Tovar::GetNavMeshManager();
    const u8* area = meshes && !point.offMesh ? meshes->GetAreaRecord(point.area) : nullptr;
    *areaFlags = area ? *area : 0;
    return true;
  };
  host.pathCancel = [](void* path) {
    SoundPath* record = static_cast<SoundPath*>(path);
    if (!record->query || !record->query->IsPending()) return;
    record->query->Release();
    navigation::Implementation* service = NavigationService();
    record->query = service ? service->CreatePathQuery() : nullptr;
  };
  host.pathDelete = [](void* path) {
    SoundPath* record = static_cast<SoundPath*>(path);
    if (record->query && NavigationService()) record->query->Release();
    delete record;
  };
  SLib::SetHost(host);
}

namespace {

// The folders the game runs on without: each problem is said once, on standard error, with
// what the game then does without.
void ReportUserFolders() {
  char problem[512];
  const app::SingleInstanceMutex& mutex = app::g_SingleInstanceMutex;
  if (!mutex.GetHandle() && !mutex.AnotherInstanceRuns()) {
    pwin32::DescribeUserRuntimeFolderProblem(problem, sizeof(problem));
    std::fprintf(stderr, "qex: warning: %s: the single-instance rule is off\n",
                 problem[0] ? problem : "the single-instance lock could not be made");
  }
  if (!pwin32::CheckUserDataFolder(problem, sizeof(problem)))
    std::fprintf(stderr, "qex: warning: the user folder %s: saved games and script files will not be saved\n",
                 problem);
}

}  // namespace

void SetStartupOptions(const char* options) {
  std::snprintf(g_BuiltInOptions, sizeof(g_BuiltInOptions), "%s", options ? options : "");
}

const char* GetStartupOptionBuffer() { return g_StartupOptionBuffer; }

const char16_t* NoAudioDeviceText(u32 language) {
  for (const Translation& t : kTranslations)
    if (t.language == language) return t.text;
  return kEnglish;
}

namespace {

// The box keeps the system's text; the cause the system gave (when known) follows it on
// standard error and in the log.
[[noreturn]] void StartupFatalV(const char* cause, const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof(text), format, args);
  pwin32::MessageBoxA(nullptr, text, "Startup error", pwin32::MB_ICONERROR);
  if (cause && cause[0]) {
    std::fprintf(stderr, "Startup error cause: %s\n", cause);
    StartupLog("Fatal error : %s (%s)", text, cause);
  } else {
    StartupLog("Fatal error : %s", text);
  }
  // The services started so far keep threads running: the process ends here without
  // running the exit handlers, which would tear objects down under those threads.
  std::fflush(nullptr);
  std::_Exit(1);
}

[[noreturn]] void StartupFatalWithCause(const char* cause, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void StartupFatalWithCause(const char* cause, const char* format, ...) {
  va_list args;
  va_start(args, format);
  StartupFatalV(cause, format, args);
}

}  // namespace

void StartupFatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  StartupFatalV(nullptr, format, args);
}

s32 AppStartup(s32, char**, void* instance) {
  PublishOnlineServicesClient();                                           // 1
  TimerStart();                                                            // 2
  FrameTimer::Reset();
  InitTempFolder();                                                        // 3
  CreateBaseServices();                                                    // 4
  std::snprintf(g_StartupOptionBuffer, sizeof(g_StartupOptionBuffer), "%s", g_BuiltInOptions);  // 5
  ParseEngineOptions(g_StartupOptionBuffer);
  // The frame timer takes its cap and any fixed step from the options just read.
  FrameTimer::SetMaxDeltaTime(MaxFrameTime);
  FrameTimer::SetForcedDeltaTime(ForcedFrameTime);
  if (ProjectRecord* projects = GetProjectRecord(); projects && !projects->HasCurrent())  // 6
    SelectProjectByName("Quorrel");
  void* window = CreateMainWindow(instance);                               // 7
  // Without a window there will be no display surface: said now, with the cause, before the
  // sound engine's start (which would fail on a machine without a display too, hiding it).
  if (!window) StartupFatalWithCause(pwin32::LastWindowFailure(), "Can't create display surface !");
  pwin32::StoreFirstInstanceWindow(app::kSingleInstanceMutexName, static_cast<pwin32::HWND>(window));  // 8
  CreateDisplayDevice();                                                   // 9
  StartupLog("GRD Created...");                                            // 10
  if (platform::SteamPlatform* steam = platform::GetSteamPlatform()) steam->Start();
  StartupLog("Creating SLib...");                                          // 11
  InstallSoundHost();
  SLib::Engine* sound = SLib::CreateEngine(6);
  if (!sound || !sound->IsStarted()) SoundFailure(sound);                  // 12
  if (error::Interface* errors = error::GetInterface()) errors->Initialize();  // 13
  StartupLog("Initializing shaders...");                                   // 14
  GRD_InitShaderSystem();
  StartupLog("Command line <%s>", g_StartupOptionBuffer);                  // 15
  if (BigFileName[0] == '\0') StartupFatal("There is no BigFile to load.");  // 16
  StartupLog("Creating ViD...");                                           // 17
  FileClearLastFailure();
  if (!WorldManager::CreateEngine()) {
    SLib::DestroyEngine();
    StartupFatalWithCause(FileLastFailure(), "Could not create Engine!");
  }
  StartupLog("Opening BigFile %s...", BigFileName);                        // 18
  big::Interface* files = big::GetInterface();
  FileClearLastFailure();
  if (!files || !files->Open(BigFileName, 0, 0))
    StartupFatalWithCause(FileLastFailure(), "Could not open BigFile %s", BigFileName);
  u32 configKey = big::NullKey;                                            // 19
  files->GetConfigKey(&configKey);
  StartupLog("Creating CFG %#x...", configKey);
  cfg::Load(configKey);
  if (!cfg::GetTarget()) cfg::TakeTargetFromFile();
  StartupLog("Reading config file...");                                    // 20
  ReadEngineSettings();
  ApplyProjectIdRule();
  StartupLog("Creating RX3...");                                           // 21
  if (!RX3_Renderer::Create(window, 0, 1))
    StartupFatalWithCause(window ? nullptr : pwin32::LastWindowFailure(), "Can't create display surface !");
  RecordStartupStep("boot sequence");                                      // 22
  if (bootEnvironment::Implementation* boot = bootEnvironment::Get()) boot->StartBootSequence();
  StartupLog("Creating awards...");                                        // 23
  if (auto* awards = static_cast<award::ManagerInterface*>(award::Manager::s_ClassRecord.singleton)) awards->Init();
  if (auto* users = static_cast<user::Manager*>(user::Manager::s_ClassRecord.singleton)) users->Start();
  StartupLog("Initializing project specific stuff...");                    // 24
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) {
    const ProjectRecord* projects = GetProjectRecord();
    renderer->ProjectHook(projects ? static_cast<u32>(projects->Current()) : ~0u);
    if (RenderPath != -1) RX3_Renderer::RenderPath();
  }
  ScriptModels::BuildDataLists();
  ai::Manager* aiManager = GetAiManager();
  StartupLog("Scanning dynamic libraries...");                             // 25
  if (aiManager) aiManager->ScanLibraries();
  StartupLog("Loading dynamic libraries [ai::Manager::LoadContext::firstTime]...");  // 26
  if (aiManager) aiManager->LoadLibraries(ai::LoadContext::firstTime);  // refreshes the data and AI versions
  if (NativeScriptsFlag) {                                                 // 27
    StartupLog("Loading SCR2CPP library...");
    if (auto* native = static_cast<aidll::AiLibraryModule*>(aidll::AiLibraryModule::s_ClassRecord.singleton))
      native->Load();
  }
  StartupLog("Processing config file...");                                 // 28
  bool universeValid = false;
  ProcessConfiguration(&universeValid);
  StartupLog("Second init of ViD...");                                     // 29
  WorldManager::AttachWindow(window);
  SetMainWindowTitle();                                                    // 30
  RecordStartupStep("window to the input devices");                       // 31 (the input layer took it at 29)
  if (!FullScreenMode && window)                                           // 32
    pwin32::ShowWindow(static_cast<pwin32::HWND>(window), pwin32::SW_SHOWNORMAL);
  if (!universeValid) StartupFatalWithCause(ScriptUniverse::LoadFailure(), "Universe script model is invalid.");  // 33
  if (!UniverseFlag) WorldManager::Get().flags &= ~WorldManager::kFlagUniverse;  // 34
  if (WorldKeyOption != 0) {                                               // 35
    StartupLog("Loading wog/wol %#x...", WorldKeyOption);
    WorldManager::Get().RequestWorldLoadOne(WorldKeyOption, 0, 0, 0);
  }
  return 1;                                                                // 36
}

s32 WinMain(void* instance, void*, const char*, s32) {
  if (app::g_SingleInstanceMutex.AnotherInstanceRuns()) {
    // Nothing else happens in this process: the user is told why.
    const char* outcome = "it has no window yet";
    if (pwin32::HWND first = pwin32::ReadFirstInstanceWindow(app::kSingleInstanceMutexName)) {
      const bool asked = pwin32::SetForegroundWindow(first) != pwin32::FALSE;
      if (pwin32::IsIconic(first)) pwin32::ShowWindow(first, pwin32::SW_RESTORE);
      outcome = asked ? "it was asked to show its window" : "it did not answer the request to show its window";
    }
    std::printf("qex: another instance of the program is running (%s); this one exits\n", outcome);
    std::fflush(stdout);
    return 0;
  }
  ReportUserFolders();
  CatchTerminationRequests();
  if (AppStartup(0, nullptr, instance) == 1) {
    // The main thread's placement entry (processor 0): Linux has no ideal-processor hint,
    // and pinning the thread there would be a harder rule than the hint.
    (void)thr::ThreadPlacementTable[thr::THREAD_KIND_MAIN];
    AppMainLoop();
  }
  return 0;
}
