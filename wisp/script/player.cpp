#include "wisp/script/player.h"

#include <algorithm>
#include <new>

#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/text.h"
#include "wisp/script/playerstate.h"
#include "wisp/script/xmlnode.h"

namespace Wisp {

namespace {

bool MakeAccessor(Player* player, s32 data, Value& out) {
  ScriptObject* function = player->CreateObject();
  if (!function) return false;
  const bool made = function->SetNativeHandler(&Player::ArgumentsAccessor) &&
                    function->SetUserData(reinterpret_cast<void*>(static_cast<std::intptr_t>(data)));
  if (made) out.InitObject(player->GetContext(), function);
  function->Release();
  return made;
}

}  // namespace

Player::Player(Context* context) : ScriptCore(context) {
  m_StartTime = static_cast<u32>(GetTimeMicroseconds() / 1000) & 0x7FFFFFFF;
  m_ScriptActivity = m_StartTime;
  m_LastCollection = m_StartTime;
  SetArgumentAccessors(&Player::ArgumentsAccessor, &Player::ArgumentsAccessor);
  SetSecurityHost(this);
  InstallCallHook();
  if (!ScriptCore::Start() || !MakeAccessor(this, 0, m_ArgumentsGetter) || !MakeAccessor(this, 1, m_ArgumentsSetter) ||
      MovieDataKeeper::Acquire(context, &m_Keeper, MovieDataKeeper::kClips) < 0)
    m_Aborted = true;
  ResetBasePath();
}

Player::~Player() {
  Teardown();
  delete m_XmlRegistry;
}

XmlRegistry& Player::XmlRoots() {
  if (!m_XmlRegistry) m_XmlRegistry = new XmlRegistry();
  return *m_XmlRegistry;
}

bool Player::StartTicking(u32 milliseconds) {
  m_FrameInterval = milliseconds;
  return true;
}

void Player::ResetBasePath() { SetBasePath("."); }

void Player::SetBasePath(const char* path) {
  MemFree(m_BasePath);
  m_BasePath = path ? Context::DuplicateString(GetContext(), path) : nullptr;
}

void Player::GetHostViewRect(Rect& out) { out = m_Level0.FrameRect(); }
void Player::GetViewRect(Rect& out) { out = m_Level0.FrameRect(); }

void Player::FatalError(s32 code) {
  ReportErrorCode(code);
  m_Aborted = true;
}

// Movie data.

bool Player::InBuiltInMovie(const u8* p, u32 n) {
  for (u32 i = 0; i < 2; ++i) {
    const u8* start = m_BuiltIn[i];
    if (start && p >= start && static_cast<u64>(p - start) <= m_BuiltInLength[i] &&
        n <= m_BuiltInLength[i] - static_cast<u64>(p - start))
      return true;
  }
  return false;
}

MovieData* Player::LevelData(s32 number) {
  MovieClip* clip = GetLevel(number);
  return clip ? clip->DataRecord() : nullptr;
}

MovieData* Player::FindLoadedMovie(const u8* p, u32 n) {
  auto holds = [p, n](MovieData& data) {
    return data.start && p > data.start && static_cast<u64>(p - data.start) <= data.length &&
           n <= data.length - static_cast<u64>(p - data.start);
  };
  if (MovieData* data = m_Level0.DataRecord(); holds(*data)) return data;
  for (Level* list : {m_Levels, m_Imported})
    for (Level* level = list; level; level = level->next)
      if (MovieData* data = level->clip->DataRecord(); holds(*data)) return data;
  // Roots the attached display list plays without a record here (a movie the host attached
  // as a root of its own). Only a root that detaches its functions when it unloads serves:
  // the bytes of one that does not may be the host's and go with it.
  if (m_Display)
    for (MovieClip* clip = m_Display->ClipList(); clip; clip = clip->NextClip())
      if (clip->IsRoot() && clip != &m_Level0 && clip->Data())
        if (MovieData* data = clip->DataRecord(); data->registersFunctions && holds(*data)) return data;
  return nullptr;
}

void Player::SetBuiltInMovie(u32 index, const u8* data, u32 length) {
  if (index >= 2) return;
  m_BuiltIn[index] = data;
  m_BuiltInLength[index] = data ? length : 0;
}

// The value stack.

bool Player::PushValueChecked(const Value& value) {
  const Value& inner = value.Inner();
  if (inner.GetTag() == Value::kClip && !inner.GetMovieClip()) {
    Value null;
    null.word = Value::kNull;
    return PushValue(null);
  }
  return PushValue(value);
}

double Player::PopNumber() {
  Value top;
  PopValue(top);
  const double number = top.GetTag() <= Value::kNumber ? top.GetNumber() : ToNumber(top);
  top.Release(GetContext());
  return number;
}

char* Player::PopString() {
  Value top;
  PopValue(top);
  char* text = ValueToString(top);
  top.Release(GetContext());
  return text;
}

char* Player::PopStringOrNull() {
  Value top;
  PopValue(top);
  const u32 type = top.GetType();
  char* text = type == Value::kUndefined || type == Value::kNull ? nullptr : ValueToString(top);
  top.Release(GetContext());
  return text;
}

bool Player::HoldValue(const Value& value) {
  auto* held = static_cast<HeldValue*>(GetContext()->Allocate(sizeof(HeldValue)));
  if (!held) return false;
  held->next = m_Held;
  held->value.word = Value::kUndefined;
  held->value.Assign(GetContext(), value);
  m_Held = held;
  return true;
}

u32 Player::ReleaseHeldValue(Value* out) {
  HeldValue* held = m_Held;
  if (!held) return 0;
  m_Held = held->next;
  if (out) out->Move(GetContext(), held->value);
  held->value.Release(GetContext());
  MemFree(held);
  return 1;
}

void Player::ClearStack() {
  m_Stack.Clear(GetContext());
  while (ReleaseHeldValue(nullptr)) {
  }
}

// Levels, sounds, reset.

bool Player::AddLevel(s32 number, MovieClip* clip) {
  if (number == 0 || !clip || GetLevel(number)) return false;
  auto* level = static_cast<Level*>(GetContext()->Allocate(sizeof(Level)));
  if (!level) return false;
  new (level) Level{m_Levels, clip, number};
  m_Levels = level;
  return true;
}

MovieClip* Player::GetLevel(s32 number) {
  if (number == 0) return &m_Level0;
  for (Level* level = m_Levels; level; level = level->next)
    if (level->number == number) return level->clip;
  return nullptr;
}

void Player::RemoveLevel(s32 number) {
  if (number == 0) {
    ResetRoot();
    return;
  }
  for (Level** link = &m_Levels; *link; link = &(*link)->next) {
    Level* level = *link;
    if (level->number != number) continue;
    *link = level->next;
    m_LoadRequests.FinishForClip(level->clip);
    delete level->clip;
    MemFree(level);
    return;
  }
}

void Player::FreeLevels() {
  for (Level** list : {&m_Levels, &m_Imported, &m_LoadedInto}) {
    while (Level* level = *list) {
      *list = level->next;
      m_LoadRequests.FinishForClip(level->clip);
      delete level->clip;
      MemFree(level);
    }
  }
  m_ImportCounter = 0;
}

void Player::ResetRoot() {
  m_Resetting = true;
  m_SoundManager.Stop(m_SoundSlot);
  m_Level0.~MovieClip();
  new (&m_Level0) MovieClip();
  // The stage of what now shows as level 0 is read again and the view follows it (no
  // resize event: the movie that would get it is gone); level 0 tells its version again.
  ApplyScaleMode(2, true);
  SetVersionVariable(FindLevel(0));
  FreeLevels();
  if (m_Input) m_Input->Reset();
  m_Resetting = false;
}

void Player::TakeDownDisplayList() {
  DisplayList* list = m_Display;
  if (!list) return;
  // The roots the list still plays belong to whoever attached them (the player's own went
  // with the reset): each unloads, top-level roots first, which takes its tree and bytes
  // with it and detaches the functions defined there. The scan starts again after each
  // unload, since an unload destroys the clips of its tree; each root unloads once (the
  // list only compares those pointers).
  std::vector<const MovieClip*> done;
  for (bool again = true; again;) {
    again = false;
    for (MovieClip* clip = list->ClipList(); clip; clip = clip->NextClip()) {
      DisplayObject* object = clip->Object();
      if (!clip->IsRoot() || (!clip->Data() && !object) || (object && object->parent != list->Root()) ||
          std::find(done.begin(), done.end(), clip) != done.end())
        continue;
      done.push_back(clip);
      clip->Unload();
      again = true;
      break;
    }
  }
  list->ClearContexts();
  list->ClearValues();
  for (FrameQueue* queue : {&list->PriorityQueue(), &list->ActionQueue(), &list->LoadQueue(), &list->InitQueue()})
    queue->Clear();
}

void Player::AddCompletedSound(ScriptObject* sound) {
  if (!sound) return;
  sound->AddRef();
  for (ScriptObject*& slot : m_Sounds) {
    if (slot) continue;
    slot = sound;
    return;
  }
  ScriptObject* displaced = m_Sounds[kCompletedSoundSlots - 1];
  m_Sounds[kCompletedSoundSlots - 1] = sound;
  displaced->Release();
}

void Player::DispatchSoundCompletions() {
  ScriptObject* sounds[kCompletedSoundSlots];
  for (u32 i = 0; i < kCompletedSoundSlots; ++i) {
    sounds[i] = m_Sounds[i];
    m_Sounds[i] = nullptr;
  }
  bool reached = true;  // the calls stop at the first empty slot; every count is released
  for (ScriptObject* sound : sounds) {
    if (!sound) {
      reached = false;
      continue;
    }
    if (reached && !(sound->State() & ScriptObject::kTornDown) && !m_Aborted) {
      Value result;
      CallMethod(sound, "onSoundComplete", result);
      result.Release(GetContext());
    }
    sound->Release();
  }
}

bool Player::DoActions(bool, s32) {
  if (m_Aborted) return false;
  if (!m_Display) return true;
  // A run that starts outside any script counts as script activity for the time limit.
  if (!m_InterpreterDepth && !m_Display->ContextCount())
    m_ScriptActivity = ScriptMilliseconds();
  const bool ran = m_Display->DoActions();
  return ran && !m_Aborted;
}

// The host shows the movie at its own size: the frame rectangle of level 0 in pixels.
Rect Player::Viewport() const {
  const Rect& frame = m_Level0.FrameRect();
  if (frame.IsEmpty()) return Rect{0, 0, 0, 0};
  return Rect{frame.xmin / 20, frame.xmax / 20, frame.ymin / 20, frame.ymax / 20};
}

void Player::UnloadAll() {
  DispatchSoundCompletions();
  ResetRoot();
  MemFree(m_BasePath);
  m_BasePath = nullptr;
  TakeDownDisplayList();
  ClearStack();
  FreeActionQueue();
  ServeUrlQueue(true);
  // The movies' registrations go with them: the host callbacks and the registered classes.
  if (PlayerScriptState* state = m_Script) {
    for (ScriptObject** registry : {&state->callbacks, &state->classes})
      if (ScriptObject* gone = *registry) {
        *registry = nullptr;
        gone->Release();
      }
  }
  m_UrlRequestsThisFrame = m_LoadsThisFrame = m_CollectionsThisFrame = 0;
}

void Player::Teardown() {
  if (m_TornDown) return;
  m_TornDown = true;
  UnloadAll();
  m_LoadRequests.FinishAll();
  if (m_Display) m_Display->DetachServices(this);
  m_SoundSlot.StopCurrent();
  FreeScriptState();
  // The security manager goes before the objects: domains still counted by objects (a
  // global object counts a holder of its own domain) are detached and live on, and each
  // global object clears its domain's pointer when the object list destroys it, so the
  // last holder released frees its domain without touching an object already gone.
  FreeInterpreter();
  m_ArgumentsGetter.Release(GetContext());
  m_ArgumentsSetter.Release(GetContext());
  // Markup trees let their objects go before the objects are torn down.
  if (m_XmlRegistry) m_XmlRegistry->Clear();
  // The domains' name tables let their objects go before the objects are torn down.
  if (m_Security) m_Security->DestroyNameTables();
  Objects().Teardown();
  bool freed = false;
  MovieDataKeeper::Drop(&m_Keeper, MovieDataKeeper::kClips, &freed);
  // Finalisers switched holders during the teardown; objects that outlive it (the host's)
  // run theirs outside any holder.
  SetGlobalHolder(nullptr);
  SetSecurityHost(nullptr);
}

}  // namespace Wisp
