// Load requests: the request record and the player's list, binding a request to its loader
// clip, finishing and cancelling, the end-of-load delivery (onLoad, onData, variables),
// the decoding of loaded text, and the clip-loader events with their arguments.
#include <cstring>
#include <new>
#include <string>

#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptfunction.h"
#include "wisp/core/scriptobject.h"
#include "wisp/core/security.h"
#include "wisp/runtime/encodings.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/textnumbers.h"
#include "wisp/script/player.h"
#include "wisp/script/targetpath.h"

namespace Wisp {

namespace {

// Whether bytes load as a movie: what level 0 is to take later is tried on a clip of its
// own now, so that a load reports success only for bytes that will be used.
bool IsLoadableMovie(const u8* data, u32 length) {
  if (!data || !MovieClip::CheckContainer(data, length)) return false;
  MovieClip trial;
  return trial.LoadFromMemory(data, length, 0);
}

}  // namespace

LoaderListener* LoaderListener::Create(const char* path, ScriptObject* listener, s32 level) {
  auto* record = new (std::nothrow) LoaderListener();
  if (!record) return nullptr;
  record->path = path ? path : "";
  record->listener = listener;
  record->level = level;
  if (listener) listener->AddHostRef();
  return record;
}

void LoaderListener::Free(LoaderListener* record) {
  if (!record) return;
  if (record->listener) record->listener->ReleaseHostRef();
  delete record;
}

LoadRequest::LoadRequest(Player* player)
    : m_Player(player), m_Id(player->LoadRequests().NextId()), m_Url(player->GetContext()) {
  player->LoadRequests().Push(this);
}

LoadRequest::~LoadRequest() {
  Context* heap = m_Player->GetContext();
  if (m_OwnsLoaderClip) delete m_LoaderClip;
  if (m_Object) ScriptObjectHandle::Release(m_Object);
  m_Target.Release(heap);
  m_Caller.Release(heap);
  SecurityScope::Release(m_Holder);
  LoaderListener::Free(m_Listener);
}

void LoadRequest::Setup(const Url& url, const char* data, u32 length, const char* method, LoaderListener* listener,
                        const Value& target, u16 requestFlags, const Value& caller, SecurityScope* holder) {
  Context* heap = m_Player->GetContext();
  m_Url = url;
  if (data) m_Data.assign(data, length ? length : std::strlen(data));
  m_Method = method ? method : "";
  LoaderListener::Free(m_Listener);
  m_Listener = listener;
  m_RequestFlags = requestFlags;
  if ((requestFlags & kObjectTarget) && target.AsObject())
    m_Object = ScriptObjectHandle::Create(m_Player, target.AsObject());
  else
    m_Target.Assign(heap, target);
  m_Caller.Assign(heap, caller);
  if (holder) holder->AddRef();
  SecurityScope::Release(m_Holder);
  m_Holder = holder;
}

void LoadRequest::GetTarget(Value& out) const {
  Context* heap = m_Player->GetContext();
  if (m_Object) {
    out.Release(heap);
    if (ScriptObject* object = m_Object->Resolve(*m_Player)) out.SetObject(heap, object);
    return;
  }
  out.Assign(heap, m_Target);
}

bool LoadRequest::TargetsLevelZero() const { return !m_Object && m_Target.IsNumber() && m_Target.GetInteger() == 0; }

MovieClip* LoadRequest::BindLoaderClip() {
  if ((m_Bits & kGivenUp) || m_LoaderClip) return m_LoaderClip;
  if (m_Player->Aborted()) return nullptr;
  MovieClip* clip = nullptr;
  if (m_Object || (m_RequestFlags & kVariablesLoad)) {
    // An object or variables load: a clip of its own holds the bytes until they are
    // delivered to the target.
    clip = new (std::nothrow) MovieClip();
    if (!clip) return nullptr;
    clip->InitMovieRoot(true);
    clip->SetLoaderKind(m_Object ? 1 : 2);
    m_OwnsLoaderClip = true;
  } else if (m_Target.GetType() == Value::kString) {
    MovieClip* target = m_Player->FindClip(nullptr, m_Target.GetStringText());
    if (!target || target->requestId > m_Id) return nullptr;
    // A clip that already took a loaded movie's place is a movie root: it takes the next
    // movie itself.
    if (target->IsRoot()) {
      clip = target;
      clip->loaderId = m_Id;  // emptying it ends the older loads into it, not this one
      if (clip->Data()) clip->Unload();
    }
    else
      clip = m_Player->ReplaceClipForLoad(target);
  } else {
    // Level 0 keeps its movie while the new one loads (its clip is not emptied here, where
    // the action queue may be running); the loads into other targets end.
    const s32 level = m_Target.IsNumber() ? m_Target.GetInteger() : 0;
    if (level == 0) m_Player->LoadRequests().CancelAllButLevelZero();
    if (MovieClip* existing = m_Player->FindLevel(level)) existing->loaderId = m_Id;  // as above
    clip = m_Player->GetOrCreateLevel(level, level == 0, false);
  }
  if (!clip) return nullptr;
  m_LoaderClip = clip;
  clip->SetUrl(m_Url);
  clip->requestId = m_Id;
  clip->loaderId = m_Id;
  clip->SetPlayFlags(0, MovieClip::kLoadComplete);
  return clip;
}

MovieClip* LoadRequest::TakeLoaderClip() {
  MovieClip* clip = m_LoaderClip;
  m_OwnsLoaderClip = false;
  return clip;
}

LoaderListener* LoadRequest::TakeListener() {
  LoaderListener* listener = m_Listener;
  m_Listener = nullptr;
  return listener;
}

s32 LoadRequest::Start(bool started) {
  if (m_Bits & kFinished) return 0;
  if (started) {
    m_Started = true;
    m_Player->LoaderStarted(this);
    // The transfer has data: the player's drain binds the loader clip and tells the
    // listener that the load started.
    m_Player->PostLoaderData(m_Id);
    return 1;
  }
  m_HostResult = m_Player->StartTransfer(this);
  return m_HostResult;
}

bool LoadRequest::DeliverBuffer(const u8* data, u32 length, u32 mode, bool direct) {
  bool taken = false;
  if (!(m_Bits & kFinished) && data) {
    if (direct) {
      MovieClip* clip = BindLoaderClip();
      if (clip && clip->Data() && clip == m_Player->FindLevel(0)) {
        // Level 0 plays its movie until the advance after this load completes: the new
        // one waits here, checked, instead of landing on top of the old one.
        taken = IsLoadableMovie(data, length);
        if (taken) m_Received.assign(reinterpret_cast<const char*>(data), length);
      } else {
        taken = clip && clip->LoadFromMemory(data, length, mode);
        if (taken) m_LoadedIntoClip = true;
        if (taken && mode == 10) return true;  // the clip owns the block now
      }
    } else {
      // The request keeps the bytes; the player's drain reports their progress.
      m_Received.assign(reinterpret_cast<const char*>(data), length);
      taken = true;
      m_Player->PostLoaderBuffer(m_Id, nullptr, nullptr, length);
    }
  }
  if (mode == 10) delete[] data;
  return taken;
}

void LoadRequest::Complete(s32 status) {
  if (m_Bits & kFinished) return;
  m_Status = status;
  if (!m_Player->PostLoaderComplete(m_Id)) m_Player->CompleteRequest(this);
}

void LoadRequest::Cancel() {
  if (m_Bits & (kFinished | kGivenUp)) return;
  m_Cancelled = true;
  if (!m_Player->PostLoaderCancel(m_Id)) m_Player->CancelRequest(this);
}

void LoadRequest::EndTransfer() {
  if (m_HostTold) return;
  m_HostTold = true;
  m_Player->TransferEnded(this);
  // The transfer that was to give the replaced level 0 its movie ended without it.
  if (m_Player->LevelZeroReset() == 1 && !(m_Bits & kGivenUp) && m_LoaderClip &&
      m_LoaderClip == m_Player->FindLevel(0))
    m_Player->ReportError(8);
}

void LoadRequest::FreeData() {
  std::string().swap(m_Data);
  std::string().swap(m_Received);
}

void LoadRequest::Finish() {
  if (m_Bits & kFinished) return;
  busy = 0;
  EndTransfer();
  if (!m_FinishedEventSent) {
    m_FinishedEventSent = true;
    if (m_OwnsLoaderClip) {
      delete m_LoaderClip;
      m_LoaderClip = nullptr;
      m_OwnsLoaderClip = false;
    }
  }
  m_Bits |= kFinished | kGivenUp;
  m_Player->UnregisterLoader(m_Id);
}

void LoadRequest::SendHttpStatus() {
  if (m_Listener || !m_Object || m_Url.IsLocal() || m_Player->Aborted()) return;
  BindLoaderClip();
  ScriptObject* object = m_Object->Resolve(*m_Player);
  if (!object) return;
  Context* heap = m_Player->GetContext();
  // A negative status reads as its unsigned 32-bit value.
  Value status;
  status.SetNumber(heap, m_Status < 0 ? static_cast<double>(m_Status) + 4294967296.0 : m_Status);
  Value function;
  Value result;
  InternedName* name = m_Player->InternName("onHttpStatus");
  if (name && m_Player->GetMember(object, name, function, 0)) m_Player->CallValue(object, function, &status, 1, result);
  InternedName::Release(name);
  result.Release(heap);
  function.Release(heap);
  status.Release(heap);
}

ScriptObject* LoadRequest::FindListenerByPath(const char* path) const {
  return m_Listener && path && m_Listener->path == path ? m_Listener->listener : nullptr;
}

ScriptObject* LoadRequest::FindListenerByLevel(s32 level) const {
  return m_Listener && m_Listener->level == level ? m_Listener->listener : nullptr;
}

void LoadRequest::SendLoaderEvent(u32 kind) {
  if (!m_LoaderClip || m_Player->Aborted() || !m_Listener) return;
  MovieClip* clip = nullptr;
  ScriptObject* listener = nullptr;
  if (m_Target.GetType() == Value::kString) {
    clip = m_Player->FindClip(nullptr, m_Target.GetStringText());
    listener = FindListenerByPath(m_Target.GetStringText());
  } else if (m_Target.IsNumber()) {
    clip = m_LoaderClip;
    listener = FindListenerByLevel(m_Target.GetInteger());
  }
  ScriptObject* clipObject = clip ? m_Player->ClipObjectOf(clip) : nullptr;
  if (!clipObject || !listener) return;
  Context* heap = m_Player->GetContext();
  Value arguments[3];
  arguments[0].SetObject(heap, clipObject);
  auto number = [heap](Value& v, double n) { v.SetNumber(heap, n); };
  auto status = [this]() { return m_Status < 0 ? static_cast<double>(m_Status) + 4294967296.0 : m_Status; };
  auto broadcast = [&](const char* message, u32 count) {
    m_Player->BroadcastMessage(listener, message, arguments, count, 0);
  };
  switch (kind) {
    case kEventStart:
      broadcast("onLoadStart", 1);
      m_Listener->started = true;
      number(arguments[1], 0);
      number(arguments[2], clip->DeclaredLength() < 0 ? 0 : clip->DeclaredLength());
      broadcast("onLoadProgress", 3);
      break;
    case kEventComplete: {
      m_Listener->completed = true;
      LoaderListener* record = TakeListener();
      number(arguments[1], status());
      broadcast("onLoadComplete", 2);
      m_Player->QueueLoadInit(m_LoaderClip, record->listener);
      LoaderListener::Free(record);
      break;
    }
    case kEventProgress: {
      const double loaded = clip->Filled();
      const double total = clip->DeclaredLength() < 0 ? 0 : clip->DeclaredLength();
      number(arguments[1], loaded);
      number(arguments[2], total);
      broadcast("onLoadProgress", 3);
      break;
    }
    case kEventError:
      arguments[1].SetString(heap, m_Listener->started ? "LoadNeverCompleted" : "URLNotFound");
      number(arguments[2], status());
      broadcast("onLoadError", 3);
      break;
    default: break;
  }
  for (Value& v : arguments) v.Release(heap);
}

// The list.

LoadRequestList::~LoadRequestList() {
  while (LoadRequest* request = m_Head) {
    m_Head = request->next;
    delete request;
  }
}

void LoadRequestList::Unlink(LoadRequest* request) {
  for (LoadRequest** link = &m_Head; *link; link = &(*link)->next)
    if (*link == request) {
      *link = request->next;
      request->next = nullptr;
      return;
    }
}

LoadRequest* LoadRequestList::FindActive(u32 id) const {
  for (LoadRequest* r = m_Head; r; r = r->next)
    if (r->Id() == id && !r->IsFinished()) return r;
  return nullptr;
}

LoadRequest* LoadRequestList::FindFinished(u32 id) const {
  for (LoadRequest* r = m_Head; r; r = r->next)
    if (r->Id() == id && r->IsFinished()) return r;
  return nullptr;
}

u32 LoadRequestList::CountActive() const {
  u32 n = 0;
  for (LoadRequest* r = m_Head; r; r = r->next) n += !r->IsFinished();
  return n;
}

void LoadRequestList::CancelAllButLevelZero() {
  for (LoadRequest* r = m_Head; r; r = r->next)
    if (!r->IsFinished() && r->AsClipLoader() && !r->TargetsLevelZero()) r->Finish();
}

void LoadRequestList::FinishAll() {
  for (LoadRequest* r = m_Head; r; r = r->next) {
    r->busy = 0;
    r->Finish();
  }
  Purge();
}

void LoadRequestList::Purge() {
  for (LoadRequest** link = &m_Head; *link;) {
    LoadRequest* r = *link;
    if (r->IsFinished() && r->busy == 0) {
      *link = r->next;
      r->Finish();
      delete r;
    } else {
      link = &r->next;
    }
  }
}

void LoadRequestList::FinishForClip(const MovieClip* clip, bool emptied) {
  std::vector<LoadRequest*> found;
  for (LoadRequest* r = m_Head; r; r = r->next)
    if (r->AsClipLoader() && r->LoaderClip() == clip &&
        !(emptied && (r->Id() == clip->loaderId || r->OwnsLoaderClip())))
      found.push_back(r);
  for (LoadRequest* r : found) {
    r->Finish();
    r->ForgetClip(clip);
  }
}

LoadRequest* FindLoadRequest(Player* player, const MovieClip* clip) {
  if (!player || !clip) return nullptr;
  for (LoadRequest* r = player->LoadRequests().Head(); r; r = r->next)
    if (!r->IsFinished() && r->LoaderClip() == clip) return r;
  return nullptr;
}

// The player's side.

char* Player::DecodeLoadedText(const u8* data, u32 length, bool variables) {
  Context* heap = GetContext();
  if (!data) return Context::DuplicateString(heap, "");
  if (length >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
    return Context::DuplicateStringN(heap, reinterpret_cast<const char*>(data + 3), length - 3);
  if (length >= 2 && ((data[0] == 0xFE && data[1] == 0xFF) || (data[0] == 0xFF && data[1] == 0xFE))) {
    // The units after the mark, with two terminating zero bytes.
    std::string units(reinterpret_cast<const char*>(data + 2), length - 2);
    units.append(2, '\0');
    const u32 code = data[0] == 0xFE ? kEncodingUtf16BigEndian : kEncodingUtf16LittleEndian;
    auto* wide = static_cast<char16_t*>(heap->Allocate(static_cast<u32>(units.size()) + 2));
    if (!wide) return nullptr;
    std::memcpy(wide, units.data(), units.size());
    wide[units.size() / 2] = 0;
    char* out = WideToUtf8(heap, wide, code == kEncodingUtf16BigEndian);
    MemFree(wide);
    return out;
  }
  if (!UseCodepage()) return Context::DuplicateStringN(heap, reinterpret_cast<const char*>(data), length);
  const std::string text(reinterpret_cast<const char*>(data), length);
  if (!variables) {
    m_CodePageLoaded = true;
    return FromCodepageText(heap, this, text.c_str());
  }
  // Variables: each pair URL-decoded first (escapes of the separators kept), then the
  // whole text converted from the code page.
  std::string decoded;
  for (const char* p = text.c_str(); *p;) p = DecodeUrlChar(p, decoded, true, true, false);
  return FromCodepageText(heap, this, decoded.c_str());
}

bool Player::HoldLevelZeroMovie(MovieClip* level0, const std::string& bytes, const Url* url) {
  if (!level0 || !IsLoadableMovie(reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size())))
    return false;
  // A later load of level 0 completing before the advance replaces this one.
  m_NextMovie.assign(bytes);
  m_NextMovieUrl.reset(url ? new (std::nothrow) Url(*url) : nullptr);
  m_NextMovieClip = level0;
  return true;
}

bool Player::DeliverLoad(LoadRequest* request, bool success) {
  if (!request) return false;
  bool used = success;
  Context* heap = GetContext();
  MovieClip* loader = request->LoaderClip();
  const std::string& bytes = request->Received().empty() ? request->Data() : request->Received();
  Value target;
  request->GetTarget(target);
  if (request->RequestFlags() & LoadRequest::kObjectTarget) {
    // A data-loading object: "onData" with the text (undefined on failure).
    ScriptObject* object = target.AsObject();
    Value text;
    if (success && !request->Received().empty()) {
      ScopeGuard guard(this);
      guard.Enter(request->Holder());
      char* decoded = DecodeLoadedText(reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size()),
                                       false);
      if (decoded) text.SetString(heap, decoded);
      MemFree(decoded);
    }
    if (object && !m_Aborted) {
      Value function;
      Value result;
      InternedName* name = InternName("onData");
      if (name && GetMember(object, name, function, 0)) CallValue(object, function, &text, 1, result);
      InternedName::Release(name);
      result.Release(heap);
      function.Release(heap);
    }
    text.Release(heap);
  } else if (request->RequestFlags() & LoadRequest::kVariablesLoad) {
    if (success) {
      MovieClip* clip = nullptr;
      if (target.GetType() == Value::kString) {
        const s32 level = ParseLevelTarget(target.GetStringText(), true);
        clip = level >= 0 ? GetOrCreateLevel(level, true, false) : FindClip(nullptr, target.GetStringText());
      } else if (target.IsNumber()) {
        clip = GetOrCreateLevel(target.GetInteger(), true, false);
      }
      ScriptObject* object = clip ? ClipObjectOf(clip) : nullptr;
      if (object) {
        ScopeGuard guard(this);
        guard.Enter(request->Holder());
        char* decoded = DecodeLoadedText(reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size()),
                                         true);
        if (decoded) ParseUrlVariables(object, decoded, false, true);
        MemFree(decoded);
        if (m_Display) clip->Events().Send(clip, kClipEventData, m_Display->ActionQueue());
      }
    }
  } else if (loader) {
    // A movie or image: on success the loader clip stays as the loaded clip.
    const bool held = success && !request->Received().empty() && loader->Data() && loader == FindLevel(0);
    if (held) {
      // Level 0 still plays the movie these bytes replace, and this may run from the
      // action queue while that movie's records and values are in use: the reset and the
      // load wait for the level-0 step of the next advance.
      used = HoldLevelZeroMovie(loader, bytes, &request->GetUrl());
    } else if (success) {
      if (!loader->Data() && !request->Received().empty())
        used = loader->LoadFromMemory(reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size()), 1);
      // Level 0 still holding its movie got nothing from this load: the bytes were refused.
      else if (loader->Data() && request->Received().empty() && !request->LoadedIntoClip() && loader == FindLevel(0))
        used = false;
    }
    if (used && !held) {
      loader->SetPlayFlags(MovieClip::kLoadComplete, 0);
      request->TakeLoaderClip();
      // A movie that took a clip's place (not a level) starts as a placed clip does: its
      // placeholder was set up before the movie arrived, so it joins the clips that advance
      // and shows its first frame now.
      DisplayObject* placed = loader->Object();
      if (placed && placed->parent && m_Display && placed->parent != m_Display->Root() && loader->FrameCount() &&
          loader->CurrentFrame() < 0) {
        m_Display->AddActiveClip(loader);
        loader->GotoFrame(0, false);
      }
      // An image loaded into a text field's image clip: the field takes its size.
      DisplayObject* node = loader->Object();
      if (node && node->parent && node->parent->textField) {
        const Rect& frame = loader->FrameRect();
        const s32 width = frame.IsEmpty() ? 0 : (frame.xmax - frame.xmin) / 20;
        const s32 height = frame.IsEmpty() ? 0 : (frame.ymax - frame.ymin) / 20;
        node->parent->textField->OnImageLoaded(node, width, height);
      }
    }
  }
  const bool objectLoad = (request->RequestFlags() & LoadRequest::kObjectTarget) != 0;
  target.Release(heap);
  request->FreeData();
  if (objectLoad) CollectIfDue(false);
  return used;
}

void Player::CompleteRequest(LoadRequest* request) {
  if (!request || request->IsFinished()) return;
  Value target;
  request->GetTarget(target);
  if (target.GetType() == Value::kString)
    if (MovieClip* clip = FindClip(nullptr, target.GetStringText()))
      SetVariableText(clip, "_movieClipLoaded", "true", 0);
  target.Release(GetContext());
  request->BindLoaderClip();
  const bool success = DeliverLoad(request, request->IsHttpSuccess());
  if (request->Listener()) request->SendLoaderEvent(success ? LoadRequest::kEventComplete : LoadRequest::kEventError);
  LoaderFinished(request);
  request->Finish();
}

void Player::CancelRequest(LoadRequest* request) {
  if (!request || request->IsFinished()) return;
  if (!request->LoaderClip() && !request->TargetsLevelZero()) request->BindLoaderClip();
  DeliverLoad(request, false);
  if (m_ResetReason != 0 && request->LoaderClip() && request->LoaderClip() == FindLevel(0)) m_ResetReason = 3;
  if (request->Listener()) {
    m_ScriptActivity = ScriptMilliseconds();
    request->SendLoaderEvent(LoadRequest::kEventError);
  }
  request->FreeData();
  request->Finish();
}

}  // namespace Wisp

namespace Wisp {

SecurityScope* Player::SandboxHolder(MovieClip* clip) {
  if (!clip || !clip->SandboxType() || !clip->GetUrl()) return nullptr;
  if (clip->Depth() == MovieClip::kNoLevel || clip->Depth() >= kFirstReservedLevel) return nullptr;
  SecurityManager* security = Security();
  return security ? security->GetScope(clip->GetUrl()->Text(), clip->SandboxType(), 1) : nullptr;
}

void Player::SandboxChosen(MovieClip* clip, u32 type) {
  if (ScriptObject* object = clip ? clip->GetScriptObject() : nullptr)
    if (SecurityScope* holder = SandboxHolder(clip)) object->SetHolder(holder);
  if (type != SecurityDomain::kLocalWithFile && type != SecurityDomain::kLocalWithNetwork) return;
  LoadRequest* request = FindLoadRequest(this, clip);
  if (!request || !request->AsClipLoader() || !request->Listener() || !request->GetUrl().IsLocal()) return;
  const SecurityDomain* domain = HolderDomain(request->Holder());
  const u32 other = type == SecurityDomain::kLocalWithFile ? SecurityDomain::kLocalWithNetwork
                                                           : SecurityDomain::kLocalWithFile;
  if (domain && domain->Type() == other) request->Cancel();
}

}  // namespace Wisp
