#include "engine/ui/classes/playersupport.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "wisp/api/hostinterfaces.h"
#include "wisp/api/platformobject.h"
#include "wisp/api/playerhandle.h"
#include "wisp/api/system.h"
#include "wisp/core/playerinstance.h"

namespace {

// The answer of a request's open that goes on asynchronously.
constexpr s32 kOpenPending = 7;

struct SourceTable {
  std::mutex lock;
  std::unordered_map<std::u16string, NamedSource*> entries;
};

SourceTable& Sources() {
  static SourceTable table;
  return table;
}

// The player loader's lock.
std::recursive_mutex& LoaderLock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace

// ---- tasks ----

LoadTask::~LoadTask() {
  for (LoadTask* child : m_Children) child->Release();
}

void LoadTask::SetState(State state) {
  if (m_Shared)
    m_AtomicState.store(state, std::memory_order_release);
  else
    m_State = state;
}

void LoadTask::AddChild(LoadTask* child) {
  if (!child) return;
  child->AddRef();
  m_Children.push_back(child);
}

void RunTask(LoadTask* task, void* context, u32 depth) {
  if (!task) return;
  if (task->GetState() == LoadTask::kIdle) {
    task->SetState(LoadTask::kRunning);
    task->Start(context);
    if (task->GetState() == LoadTask::kFailed) {
      task->Finish();
      return;
    }
  }
  bool childFailed = false;
  while (task->GetState() == LoadTask::kRunning) {
    bool pending = false;
    std::vector<LoadTask*>& children = task->m_Children;
    for (size_t i = 0; i < children.size();) {
      LoadTask* child = children[i];
      if (depth + 1 >= LoadTask::kMaxDepth) {
        if (child->GetState() != LoadTask::kDone) child->SetState(LoadTask::kFailed);
      } else {
        RunTask(child, context, depth + 1);
      }
      const LoadTask::State state = child->GetState();
      if (state == LoadTask::kDone || state == LoadTask::kFailed) {
        if (state == LoadTask::kFailed) task->m_FailedChild = true;
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
        child->Release();
        continue;
      }
      pending = true;
      ++i;
    }
    if (pending) return;
    if (task->m_FailedChild) {
      childFailed = true;
      break;
    }
    const u32 steps = task->m_Steps;
    task->Step(context);
    if (task->GetState() == LoadTask::kFailed) {
      task->Finish();
      return;
    }
    if (task->GetState() == LoadTask::kRunning && steps == task->m_Steps) task->SetState(LoadTask::kDone);
    if (task->GetState() == LoadTask::kRunning) return;  // progress made: the next run goes on
  }
  if (childFailed && task->GetState() == LoadTask::kRunning) {
    task->SetState(LoadTask::kFailed);
    task->Finish();
  }
}

// ---- named sources ----

NamedSource* NamedSource::GetOrCreate(const std::u16string& name) {
  SourceTable& table = Sources();
  std::lock_guard<std::mutex> held(table.lock);
  auto found = table.entries.find(name);
  if (found != table.entries.end()) {
    if (found->second->TryAddRef()) return found->second;
    table.entries.erase(found);  // dying: its destruction no longer finds itself here
  }
  auto* source = new (std::nothrow) NamedSource(name);
  if (source) table.entries.emplace(name, source);
  return source;
}

u32 NamedSource::TableCount() {
  SourceTable& table = Sources();
  std::lock_guard<std::mutex> held(table.lock);
  return static_cast<u32>(table.entries.size());
}

NamedSource::~NamedSource() {
  {
    SourceTable& table = Sources();
    std::lock_guard<std::mutex> held(table.lock);
    auto found = table.entries.find(m_Name);
    if (found != table.entries.end() && found->second == this) table.entries.erase(found);
  }
  ReleaseRequest();
}

void NamedSource::ReleaseRequest() {
  if (m_Request && m_Platform) m_Platform->HostObjectRelease(m_Request);
  m_Request = nullptr;
}

void NamedSource::Start(void*) {
  ++m_Attempts;
  m_Platform = Wisp::System::GetPlatformObject();
  m_Request = m_Platform ? m_Platform->CreateHostObject() : nullptr;
  auto* request = dynamic_cast<Wisp::ResourceSource*>(m_Request);
  if (!request) {
    ReleaseRequest();
    SetState(kFailed);
    return;
  }
  request->state = Wisp::AsyncSource::kLoading;
  s32 answer = -1;
  request->Open(answer, m_Name.c_str());
  if (answer < 0) {
    ReleaseRequest();
    SetState(kFailed);
    return;
  }
  if (answer == kOpenPending)
    request->started = true;
  else
    request->state = Wisp::AsyncSource::kComplete;
  Progress();
}

void NamedSource::Step(void*) {
  if (!m_Request) return;
  switch (m_Request->Poll()) {
    case Wisp::AsyncSource::kComplete: return;  // no progress: done
    case Wisp::AsyncSource::kFailed: SetState(kFailed); return;
    default: Progress(); return;  // still loading
  }
}

NamedSource* AttachSource(LoadTask* owner, NamedSource* source) {
  if (!owner || !source) return nullptr;
  RunTask(source, nullptr);
  if (source->GetState() == LoadTask::kFailed) {
    owner->SetState(LoadTask::kFailed);
    return nullptr;
  }
  if (source->GetState() == LoadTask::kRunning) owner->AddChild(source);
  return source;
}

NamedSource* PreloadNamed(Wisp::PlayerHandle* player, LoadTask* owner, const char16_t* path, u32 kind) {
  std::lock_guard<std::recursive_mutex> held(LoaderLock());
  if (!player || !owner || !path) {
    if (owner) owner->SetState(LoadTask::kFailed);
    return nullptr;
  }
  Wisp::CopyTextSink resolved;
  Wisp::ResultCode code = Wisp::kResultFailed;
  if (player->ResolveUrl(code, kind, path, resolved) < 0) {
    owner->SetState(LoadTask::kFailed);
    return nullptr;
  }
  const char16_t* text = resolved.Text().Data();
  NamedSource* source = NamedSource::GetOrCreate(text ? std::u16string(text) : std::u16string());
  if (!source) {
    owner->SetState(LoadTask::kFailed);
    return nullptr;
  }
  AttachSource(owner, source);
  return source;
}

// ---- the movie header ----

s32 CheckMovieHeader(const void* data, u32 size, MovieHeaderInfo& info) {
  const auto* bytes = static_cast<const u8*>(data);
  if (!bytes || size < 8) return 3;
  Wisp::MovieHeader header;
  switch (Wisp::Core::HostForward(bytes, size, header)) {
    case 0: break;
    case 2: return 2;
    case 3: return 1;
    case 4: {
      const u32 stored = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<u32>(bytes[7]) << 24;
      return stored < 8 ? 3 : 2;
    }
    case 5:
      info.version = bytes[3];
      return 5;
    default: return 3;  // the rectangle runs past the bytes
  }
  // The rate and the frame count follow the rectangle's last byte.
  const u32 bits = 5 + 4 * (bytes[8] >> 3);
  const u32 at = 8 + (bits + 7) / 8;
  if (at + 4 > size) return 3;
  info.xmin = header.xmin;
  info.xmax = header.xmax;
  info.ymin = header.ymin;
  info.ymax = header.ymax;
  info.version = header.version;
  info.frameRate = static_cast<u16>(bytes[at] | bytes[at + 1] << 8);
  info.frameCount = static_cast<u16>(bytes[at + 2] | bytes[at + 3] << 8);
  return 0;
}
