/*
 * Swaps the global big-file and loading services for a pair held by the object, so that a model
 * load is served from bytes kept in memory by key. The constructor installs the pair and the
 * destructor puts the earlier ones back, so the swap lasts as long as the object. The files a
 * model needs must be added before Start, which builds the instance that RunFrame then steps and
 * Report reads.
 */
#include "engine/script/testsupport/scriptrun.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/base/preloader/preloader.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/timer/timer.h"
#include "engine/script/scriptkeywords.h"
#include "engine/script/scriptloader.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/trackrunner.h"

struct ScriptRun::Services {
  FakeBigFiles files;
  loa::Implementation loader;
  big::Interface* previousFiles = nullptr;
  loa::Interface* previousLoader = nullptr;
};

ScriptRun::ScriptRun() : m_Services(std::make_unique<Services>()) {
  // Remembered before Create, so that the destructor leaves a VM that already existed in place.
  m_OwnsVm = !ScriptRegistry::IsCreated();
  if (m_OwnsVm) {
    ScriptRegistry::Create();
    ScriptKeyword::Register();
  }
  loa::Init();
  m_Services->previousFiles = big::GetInterface();
  m_Services->previousLoader = loa::GetInterface();
  big::SetInterface(&m_Services->files);
  loa::SetInterface(&m_Services->loader);
  m_PreviousForcedTime = FrameTimer::GetForcedDeltaTime();
}

ScriptRun::~ScriptRun() {
  // The instance goes first, while the services and VM it was built with are still in place. The
  // interfaces are then restored before m_Services is freed after this body, or the globals would
  // point at freed objects.
  if (m_Instance) m_Instance->Destroy(1);
  m_Instance = nullptr;
  loa::SetInterface(m_Services->previousLoader);
  big::SetInterface(m_Services->previousFiles);
  FrameTimer::SetForcedDeltaTime(m_PreviousForcedTime);
  if (m_OwnsVm) ScriptRegistry::Destroy();
}

void ScriptRun::AddFile(u32 key, std::vector<u8> bytes) { m_Services->files.files[key] = std::move(bytes); }

s32 ScriptRun::AddFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return -1;
  s32 added = 0;
  for (const auto& entry : it) {
    if (!entry.is_regular_file(error)) continue;
    const std::string name = entry.path().filename().string();
    const std::string stem = name.substr(0, name.find('.'));
    char* end = nullptr;
    const unsigned long key = std::strtoul(stem.c_str(), &end, 16);
    // The whole stem must parse: "0A000001.mdl" gives 0x0A000001, while "readme.txt" stops at its
    // first letter and is skipped.
    if (stem.empty() || *end != 0 || key == 0 || key > 0xFFFFFFFFul) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    AddFile(static_cast<u32>(key), std::vector<u8>(std::istreambuf_iterator<char>(in), {}));
    ++added;
  }
  return added;
}

bool ScriptRun::Start(u32 modelKey) {
  if (m_Instance) m_Instance->Destroy(1);
  m_Instance = ScrModifier::CreateInstance(nullptr);
  if (!m_Instance) return false;
  m_Instance->flags |= Modifier::kWorldLevel;  // no owner object
  // The loader gets the address of the instance's model field, so the instance has to exist before
  // the request.
  m_Services->loader.Request(modelKey, &m_Instance->model, &ScriptLoader::LoadModel, 0, 0);
  m_Services->loader.Flush();
  // The instance stays held after a failed load; RunFrame then does nothing with it, as
  // TrackRunner::Run returns without a model.
  if (!m_Instance->Model()) return false;
  m_Instance->BuildInstance();
  m_Instance->Reinit();
  return true;
}

void ScriptRun::RunFrame(f32 frameTime) {
  if (!m_Instance) return;
  // Set before Update, so that the delta time TrackRunner::Run reads is this frame's.
  FrameTimer::SetForcedDeltaTime(frameTime);
  FrameTimer::Update();
  TrackRunner::Run(m_Instance);
}

std::string ScriptRun::Report() const {
  std::string out = "globals:";
  char text[160];
  const ScrModifier* s = m_Instance;
  for (u32 i = 0; s && i < s->GlobalSize(); ++i) {
    // A space precedes each group of four bytes: 01 00 00 00 02 prints as " 01000000 02".
    std::snprintf(text, sizeof(text), "%s%02X", i % 4 ? "" : " ", s->globalCurrent[i]);
    out += text;
  }
  out += "\n";
  auto key = [this](const void* record, char* buffer) {
    const u32 k = record ? m_Services->loader.KeyOf(const_cast<void*>(record)) : 0;
    if (record) std::snprintf(buffer, 16, "%08X", k);
    else std::snprintf(buffer, 16, "-");
  };
  for (u32 n = 0; s && n < ScrModifier::kSlotCount; ++n) {
    char track[16], running[16], resume[24];
    key(s->requestedTracks[n], track);
    key(s->runningTracks[n], running);
    const ScriptTrack* t = s->requestedTracks[n];
    const u8* first = t ? reinterpret_cast<const u8*>(t->nodes) : nullptr;
    // The resume point is shown in 8-byte node units from the requested track's first node: 24
    // bytes in prints 3.
    if (s->resumeNodes[n] && first)
      std::snprintf(resume, sizeof(resume), "%ld", static_cast<long>((s->resumeNodes[n] - first) / 8));
    else
      std::snprintf(resume, sizeof(resume), "-");
    std::snprintf(text, sizeof(text), "slot %u: track %s resume %s timer %g running %s\n", n, track, resume,
                  static_cast<double>(s->waitTimers[n]), running);
    out += text;
  }
  return out;
}
