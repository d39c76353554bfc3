/*
 * Drives trees of asynchronous tasks, shares one fetch among callers that ask for the same
 * resolved name, and checks a movie's header. LoadTaskTree lends a task's state, children and step
 * counter to the generic tree runner, which calls Start and Step through it. NamedSource is such a
 * task: Start opens a request of the platform object and Step polls it, while a table under its
 * own lock lets later callers join a live source. PreloadNamed ties these together: it resolves a
 * path, takes the shared source and attaches it to the owner, which then waits on it as a child.
 * CheckMovieHeader stands apart and touches no shared state.
 */
#include "engine/ui/classes/playersupport.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "wisp/api/hostinterfaces.h"
#include "wisp/api/playerhandle.h"
#include "wisp/player/playerinstance.h"
#include "wisp/port/hostresource.h"
#include "wisp/port/platformobject.h"
#include "wisp/port/system.h"
#include "wisp/runtime/tasktree.h"

namespace {

// The pointers carry no count. An entry leaves when its source is destroyed, or earlier when a
// lookup finds the source dying.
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
  // Recursive, because PreloadNamed holds it while ResolveUrl and a request's Open run; a nested
  // preload on the same thread would otherwise deadlock.
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace

// ---- tasks ----

LoadTask::~LoadTask() {
  for (LoadTask* child : m_Children) child->Release();
}

void LoadTask::SetState(State state) {
  // The release store pairs with the acquire load in GetState, so a thread that sees the new state
  // also sees what was written before it. A task uses one of the two fields for its whole life.
  if (m_Shared)
    m_AtomicState.store(state, std::memory_order_release);
  else
    m_State = state;
}

void LoadTask::AddChild(LoadTask* child) {
  if (!child) return;
  // The count is taken before the pointer is stored. It goes back through the tree's Release or in
  // the destructor, so a child added twice is held twice.
  child->AddRef();
  m_Children.push_back(child);
}

// The tasks as a task tree (the driver the host resources use): a step that made progress
// ends the run, since a source still loading makes progress at every poll.
struct LoadTaskTree {
  static constexpr bool kStepOnce = true;
  void* context;

  u32 State(LoadTask* t) const { return t->GetState(); }
  void SetState(LoadTask* t, u32 state) { t->SetState(static_cast<LoadTask::State>(state)); }
  void Start(LoadTask* t) { t->Start(context); }
  void Step(LoadTask* t) { t->Step(context); }
  void Finish(LoadTask* t) { t->Finish(); }
  u32 Progress(LoadTask* t) const { return t->m_Steps; }
  std::vector<LoadTask*>& Children(LoadTask* t) { return t->m_Children; }
  void Release(LoadTask* child) { child->Release(); }
  bool Follows(LoadTask*) const { return false; }
  void MarkFailedChild(LoadTask* t) { t->m_FailedChild = true; }
  bool FailedChild(LoadTask* t) const { return t->m_FailedChild; }
  LoadTaskTree ForChild(LoadTask*) const { return *this; }
};

void RunTask(LoadTask* task, void* context, u32 depth) {
  if (!task) return;
  LoadTaskTree tree{context};
  Wisp::RunTaskTree(tree, task, depth);
}

// ---- named sources ----

NamedSource* NamedSource::GetOrCreateSource(const std::u16string& name) {
  SourceTable& table = Sources();
  std::lock_guard<std::mutex> held(table.lock);
  auto found = table.entries.find(name);
  if (found != table.entries.end()) {
    // A source whose last count is gone stays in the table until its destructor gets the lock, so
    // a plain AddRef here could hand out an object that is being deleted.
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
    // The inner block drops the table lock before ReleaseRequest calls into the platform object.
    SourceTable& table = Sources();
    std::lock_guard<std::mutex> held(table.lock);
    auto found = table.entries.find(m_Name);
    // The pointer is compared as well as the name: a lookup may already have entered a new source
    // under this name, and erasing by name alone would drop that live one.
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
  // The cast gives null both for no request and for a request of another kind; ReleaseRequest
  // copes with either.
  auto* request = dynamic_cast<Wisp::ResourceSource*>(m_Request);
  if (!request) {
    ReleaseRequest();
    SetState(kFailed);
    return;
  }
  request->state = Wisp::AsyncSource::kLoading;
  s32 answer = -1;
  request->Open(answer, m_Name.c_str());
  if (!Wisp::TakeStartAnswer(request, answer)) {
    ReleaseRequest();
    SetState(kFailed);
    return;
  }
  Progress();
}

void NamedSource::Step(void*) {
  if (!m_Request) return;
  switch (m_Request->Poll()) {
    case Wisp::AsyncSource::kComplete: return;  // no progress: done
    case Wisp::AsyncSource::kFailed: SetState(kFailed); return;
    // Progress keeps the task running. The run still ends after this one step, so the next poll
    // comes when the owner is driven again.
    default: Progress(); return;  // still loading
  }
}

NamedSource* AttachSource(LoadTask* owner, NamedSource* source) {
  if (!owner || !source) return nullptr;
  // Opens a fresh source; one that another owner already started and that still runs gets one more
  // poll.
  RunTask(source, nullptr);
  if (source->GetState() == LoadTask::kFailed) {
    owner->SetState(LoadTask::kFailed);
    return nullptr;
  }
  // A source that is already done is not added, so the owner has nothing to wait for and takes no
  // count.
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
  NamedSource* source = NamedSource::GetOrCreateSource(text ? std::u16string(text) : std::u16string());
  if (!source) {
    owner->SetState(LoadTask::kFailed);
    return nullptr;
  }
  // The answer is dropped because it is null for a failed source, and the caller must still get
  // the pointer to give back its count.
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
      // Little-endian; the top byte is widened first because shifting an int of 0x80 or more by 24
      // would overflow. Bytes 07 00 00 00 give 7 and answer 3, 14 00 00 00 give 20 and answer 2.
      const u32 stored = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<u32>(bytes[7]) << 24;
      return stored < 8 ? 3 : 2;
    }
    case 5:
      // Just the version is filled; the other fields keep what the caller had in them.
      info.version = bytes[3];
      return 5;
    default: return 3;  // the rectangle runs past the bytes
  }
  // The rate and the frame count follow the rectangle's last byte.
  const u32 bits = 5 + 4 * (bytes[8] >> 3);
  // The rectangle is a 5-bit width and four fields of that width. A width of 15 takes 65 bits, so
  // 9 bytes: at is 17 and the header needs 21 bytes.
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
