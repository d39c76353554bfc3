// The pending-action queue: records are appended at the tail by the posters and drained
// from the head at the start of a tick. A record is dispatched once (unless it asks again)
// and released when it reaches the head in dispatched state; a dispatch that leaves a
// script running stops the drain with the record still at the head.
#include <new>

#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/text.h"
#include "wisp/script/player.h"

namespace Wisp {

namespace {

// The cast keeps the low 32 bits and the mask clears bit 31, so a stamp lies in 0 to 2147483647
// and starts again at 0 after about 25 days of clock time.
u32 QueueClockMilliseconds() { return static_cast<u32>(GetTimeMicroseconds() / 1000) & 0x7FFFFFFF; }

// The kinds that count in a loader's pending number: posting a complete or cancel raises it, and
// ReleaseAction lowers it when the record goes. A kind added on one side needs the other side too.
bool IsRequestKind(u32 kind) {
  return kind == ActionRecord::kLoaderReplaced || kind == ActionRecord::kLoaderComplete ||
         kind == ActionRecord::kLoaderCancel;
}

// For these kinds the record's key is a loader key. Other kinds use the same field differently,
// kGotoFrame for a frame number, so LoaderOfRecord must test the kind first.
bool IsLoaderKind(u32 kind) {
  return kind == ActionRecord::kLoaderData || kind == ActionRecord::kLoaderText ||
         kind == ActionRecord::kLoaderBuffer || IsRequestKind(kind);
}

// Frees a host call's argument texts and their array.
void FreeArgumentTexts(void* data, u32 count) {
  auto** texts = static_cast<char**>(data);
  if (!texts) return;
  for (u32 i = 0; i < count; ++i) MemFree(texts[i]);
  MemFree(texts);
}

}  // namespace

ActionRecord::ActionRecord(u32 recordKind, u32 recordKey, ScriptObject* recordObject, u32 recordCount)
    : key(recordKey), object(recordObject), count(recordCount), kind(recordKind) {
  // Only a host call takes a count of its object. PostLoaderBuffer stores an object without one,
  // so the destructor has to make the same kind test before it releases.
  if (kind == kHostCall && object) object->AddRef();
}

ActionRecord::~ActionRecord() {
  if (ownsData) {
    // A host call's data is an array of count texts, so count must still be the number the array
    // was made with; the other kinds own a single block.
    if (kind == kHostCall)
      FreeArgumentTexts(data, count);
    else
      MemFree(data);
  }
  data = nullptr;
  if (kind == kHostCall && object) object->Release();
  object = nullptr;
}

bool Player::IsInputKind(u32 kind) {
  switch (kind) {
    case 8: case 16: case 32: case 64: case 128: case 0x8000: case 0x10000: case 0x20000: case 0x100000:
    case 0x200000: case 0x300000:
      return true;
    default:
      return false;
  }
}

// Takes over the record whatever the result: the queue holds it on true, and it has been released
// on false, so the caller must not touch it then. Null is accepted, which lets a poster pass on a
// failed allocation.
bool Player::QueueAction(ActionRecord* record, bool force) {
  if (!record) return false;
  if (!force && (!m_Started || m_Aborted)) {
    // Going through ReleaseAction instead of a plain delete also undoes what the post did, such as
    // the raised pending number of a loader.
    ReleaseAction(record);
    return false;
  }
  record->next = nullptr;
  if (m_PendingTail)
    m_PendingTail->next = record;
  else
    m_PendingHead = record;
  m_PendingTail = record;
  return true;
}

u32 Player::PendingCount() const {
  u32 n = 0;
  for (const ActionRecord* r = m_PendingHead; r; r = r->next) ++n;
  return n;
}

// Keys must be unique and not 0, since records find their loader by key alone.
bool Player::RegisterLoader(const PendingLoader& loader) {
  if (loader.key == 0) return false;
  for (const PendingLoader& existing : m_Loaders)
    if (existing.key == loader.key) return false;
  m_Loaders.push_back(loader);
  return true;
}

// Records still queued for the key stay in the queue; LoaderOfRecord gives null for them from now
// on, so they drain without effect.
void Player::UnregisterLoader(u32 key) {
  for (size_t i = 0; i < m_Loaders.size(); ++i)
    if (m_Loaders[i].key == key) {
      m_Loaders.erase(m_Loaders.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

// The result points into m_Loaders and holds only until a loader is registered or unregistered.
PendingLoader* Player::LoaderOfRecord(const ActionRecord* record) {
  if (!record || !IsLoaderKind(record->kind)) return nullptr;
  for (PendingLoader& loader : m_Loaders)
    if (loader.key == record->key) return &loader;
  return nullptr;
}

// Carries out one record by its kind and leaves releasing it to ProcessActionQueue. The result
// comes from ScriptsRunning at the end, so a script left running by whichever branch holds the
// queue.
bool Player::DispatchAction(ActionRecord* record) {
  const u32 kind = record->kind;
  if (IsInputKind(kind)) {
    if (m_Input) m_Input->Dispatch(*this, *record);
  } else if (IsLoaderKind(kind)) {
    // A loader destroyed before the drain leaves nothing to act on.
    if (PendingLoader* loader = LoaderOfRecord(record)) {
      switch (kind) {
        case ActionRecord::kLoaderData:
          // The activity time is stamped for the first data record of a loader; later ones find
          // told set and leave the time alone.
          if (!loader->told) {
            loader->told = true;
            m_ScriptActivity = QueueClockMilliseconds();
          }
          break;
        case ActionRecord::kLoaderText: loader->started = true; break;
        case ActionRecord::kLoaderBuffer: loader->started = true; break;
        case ActionRecord::kLoaderComplete:
          loader->complete = true;
          loader->done = true;
          break;
        case ActionRecord::kLoaderCancel: loader->done = true; break;
        default: break;
      }
      // The request's own steps, while it is in the list.
      if (LoadRequest* request = m_LoadRequests.FindActive(record->key)) {
        // The loader's own flags are set by now and its pointer is not used below, so a request
        // step may change m_Loaders without leaving a stale pointer in use.
        switch (kind) {
          case ActionRecord::kLoaderData:
            if (request->BindLoaderClip() && request->Listener() && !request->ListenerStarted())
              request->SendLoaderEvent(LoadRequest::kEventStart);
            break;
          case ActionRecord::kLoaderText: request->MarkStarted(); break;
          case ActionRecord::kLoaderBuffer:
            // A whole buffer: a request that had data reports how much arrived, any other
            // completes with it.
            if (!request->Started())
              request->Complete(request->Status());
            else if (request->Listener())
              request->SendLoaderEvent(LoadRequest::kEventProgress);
            break;
          case ActionRecord::kLoaderComplete: CompleteRequest(request); break;
          case ActionRecord::kLoaderCancel: CancelRequest(request); break;
          default: break;
        }
      }
    }
  } else {
    switch (kind) {
      case ActionRecord::kGotoFrame:
        if (MovieClip* level0 = FindLevel(0)) {
          level0->GotoAndStop(static_cast<s32>(record->key));
          // With an interpreter already active, the new frame's actions stay queued and are not
          // run inside the current script.
          if (!m_InterpreterDepth) RunQueuedActions();
          RequestRender();
          UpdateDisplay();
        }
        break;
      case ActionRecord::kPlay:
        if (MovieClip* level0 = FindLevel(0)) level0->Play(false);
        break;
      case ActionRecord::kStageResize:
        // The broadcast of onResize on the global Stage object waits for the global object.
        if (m_Input) m_Input->StageResized();
        break;
      case ActionRecord::kHostCall:
        if (record->object && !m_Aborted) {
          Value function;
          function.InitObject(GetContext(), record->object);
          auto** texts = static_cast<char**>(record->data);
          const u32 n = texts ? record->count : 0;
          Value* arguments = n ? static_cast<Value*>(GetContext()->Allocate(n * sizeof(Value))) : nullptr;
          // A call without texts goes ahead with a null array and n = 0; a call with texts is
          // skipped when the array can't be allocated.
          if (!n || arguments) {
            for (u32 i = 0; i < n; ++i) {
              // The array is plain allocated memory, so each slot gets a valid word before
              // SetString works on it as a Value.
              arguments[i].word = Value::kUndefined;
              arguments[i].SetString(GetContext(), texts[i] ? texts[i] : "");
            }
            Value result;
            if (record->key == ActionRecord::kCallOnEvent) {
              Value method;
              if (GetMemberByName(record->object, "onEvent", method, 0))
                CallValue(record->object, method, arguments, n, result);
              method.Release(GetContext());
            } else {
              CallFunction(nullptr, function, arguments, n, result);
            }
            result.Release(GetContext());
            // MemFree knows nothing of values, so each argument's count has to go before the block
            // does.
            for (u32 i = 0; i < n; ++i) arguments[i].Release(GetContext());
            MemFree(arguments);
          }
          function.Release(GetContext());
        }
        break;
      case ActionRecord::kCustom: record->Run(HostPlayer()); break;
      default: break;  // markers and unknown kinds
    }
  }
  return !ScriptsRunning();
}

void Player::ReleaseAction(ActionRecord* record) {
  if (!record) return;
  const u32 kind = record->kind;
  // A kept record now belongs to the input side, so nothing below may touch it.
  if (IsInputKind(kind) && m_Input && m_Input->Keep(*record)) return;
  // The loader may have been unregistered since the post, and the test against 0 keeps the number
  // from going negative.
  if (IsRequestKind(kind))
    if (PendingLoader* loader = LoaderOfRecord(record); loader && loader->pending > 0) --loader->pending;
  if (kind == ActionRecord::kStageResize) m_ResizeQueued = false;
  delete record;
}

// False means a record's script is still running. That record stays at the head marked as
// dispatched, so the next call skips its dispatch, unlinks it and goes on with the one behind it.
// A call made while scripts run returns true and drains nothing.
bool Player::ProcessActionQueue(bool inFrame) {
  if (ScriptsRunning()) return true;
  if (!inFrame) m_ScriptActivity = QueueClockMilliseconds();
  while (ActionRecord* record = m_PendingHead) {
    if (!record->dispatched || record->redispatch) {
      record->dispatched = true;
      // Cleared before the dispatch, so a request to run again made during it survives. It takes
      // effect when the drain stops at this record and later returns to it.
      record->redispatch = false;
      if (!DispatchAction(record)) return false;
    }
    // The dispatch may have queued more records behind this one.
    m_PendingHead = record->next;
    if (!m_PendingHead) m_PendingTail = nullptr;
    // The input side may keep the record, and it must not go on pointing into the queue.
    record->next = nullptr;
    ReleaseAction(record);
  }
  ServeUrlQueue(false);
  CollectIfDue(false);
  return true;
}

// The drag is updated after the drain, when the input records of this tick have had their effect.
// On false, code tells the caller how the scripts were left.
bool Player::ProcessActionQueueForFrame(s32& code) {
  code = 0;
  if (ProcessActionQueue(true)) {
    if (m_Input) m_Input->ApplyDragUpdate();
    return true;
  }
  code = ScriptsLeftStatus();
  return false;
}

// Empties the queue without dispatching anything. Each record is unlinked before its release, as
// in ProcessActionQueue, and the counts held by load listeners and stored event arguments are
// given back too.
void Player::FreeActionQueue() {
  while (ActionRecord* record = m_PendingHead) {
    m_PendingHead = record->next;
    if (!m_PendingHead) m_PendingTail = nullptr;
    record->next = nullptr;
    ReleaseAction(record);
  }
  m_PendingTail = nullptr;
  for (LoadInit& init : m_LoadInits)
    if (init.listener) init.listener->Release();
  m_LoadInits.clear();
  DropEventArguments(EventArgumentCount());
}

// At most one resize record waits at a time. While one does, a further call returns true and its
// key is dropped.
bool Player::PostStageResize(u32 key) {
  if (m_ResizeQueued) return true;
  auto* record = new (std::nothrow) ActionRecord(ActionRecord::kStageResize, key, nullptr, 0);
  if (!record) return false;
  if (!QueueAction(record, false)) return false;
  // Set after queueing, because a refused record passes through ReleaseAction, which clears the
  // flag.
  m_ResizeQueued = true;
  return true;
}

// The loader posts. A request record is forced when the player is not running and the
// loader loads level 0.
namespace {

ActionRecord* NewLoaderRecord(u32 kind, u32 key) {
  return new (std::nothrow) ActionRecord(kind, key, nullptr, 0);
}

}  // namespace

bool Player::PostLoaderData(u32 key) {
  if (m_Aborted) return false;
  PendingLoader* loader = nullptr;
  for (PendingLoader& l : m_Loaders)
    if (l.key == key) loader = &l;
  if (!loader) return false;
  const bool force = !m_Started && loader->levelZero;
  return QueueAction(NewLoaderRecord(ActionRecord::kLoaderData, key), force);
}

// Owns the buffer from the moment of the call: the two early returns free it directly, and once
// ownsData is set the record's destructor does.
bool Player::PostLoaderBuffer(u32 key, void* buffer, ScriptObject* object, u32 count) {
  if (m_Aborted) {
    MemFree(buffer);
    return false;
  }
  ActionRecord* record = NewLoaderRecord(ActionRecord::kLoaderBuffer, key);
  if (!record) {
    MemFree(buffer);
    return false;
  }
  // The request keeps the delivered bytes; a buffer given with the record is freed with it.
  record->data = buffer;
  record->ownsData = 1;
  record->object = object;
  record->count = count;
  PendingLoader* loader = LoaderOfRecord(record);
  return QueueAction(record, !m_Started && loader && loader->levelZero);
}

bool Player::PostLoaderComplete(u32 key) {
  PendingLoader* loader = nullptr;
  for (PendingLoader& l : m_Loaders)
    if (l.key == key) loader = &l;
  if (!loader) return false;
  const u32 kind = loader->replacesTarget ? ActionRecord::kLoaderReplaced : ActionRecord::kLoaderComplete;
  ActionRecord* record = NewLoaderRecord(kind, key);
  if (!record) return false;
  // Raised before queueing, because a refusal releases the record and lowers the number again: 0
  // becomes 1, then 0. Raising it afterwards would leave a count with no record behind it.
  ++loader->pending;
  return QueueAction(record, !m_Started && loader->levelZero);
}

bool Player::PostLoaderCancel(u32 key) {
  PendingLoader* loader = nullptr;
  for (PendingLoader& l : m_Loaders)
    if (l.key == key) loader = &l;
  if (!loader) return false;
  ActionRecord* record = NewLoaderRecord(ActionRecord::kLoaderCancel, key);
  if (!record) return false;
  ++loader->pending;
  return QueueAction(record, !m_Started && loader->levelZero);
}

}  // namespace Wisp

namespace Wisp {

// The list holds its own count, so the caller still has to release the value it passed.
bool Player::AppendEventArgument(const Value& value) {
  Value copy;
  copy.Assign(GetContext(), value);
  m_EventArguments.push_back(copy);
  return true;
}

// The old content of out is released first, so out must be a valid Value on entry, even when the
// list turns out to be empty.
bool Player::TakeEventArgument(Value& out) {
  out.Release(GetContext());
  if (m_EventArguments.empty()) return false;
  out = m_EventArguments.back();  // the count moves with the word
  m_EventArguments.pop_back();
  return true;
}

void Player::DropEventArguments(u32 count) {
  while (count-- > 0 && !m_EventArguments.empty()) {
    m_EventArguments.back().Release(GetContext());
    m_EventArguments.pop_back();
  }
}

// False is returned only for an aborted player; a missing object, event name or handler counts as
// handled.
bool Player::RunEventEntry(const FrameQueueItem& item) {
  if (m_Aborted) return false;
  MovieClip* clip = item.clip;
  ScriptObject* object = clip ? ClipObjectOf(clip) : nullptr;
  const u32 index = static_cast<u32>(item.kind);
  const char* name = ClipEventName(index);
  if (!object || !*name) return true;
  Context* heap = GetContext();
  Value arguments[2];
  u32 count = 0;
  if (index == 19 || index == 20) {
    // Text-field events go to the clip's listeners.
    Value target;
    target.SetObject(heap, object);
    BroadcastMessage(object, name, &target, 1, 0);
    target.Release(heap);
    return !m_Aborted;
  }
  if (index == 10 || index == 11 || index == 13 || index == 14) {
    Value mode;
    // The flag was appended last, so it must come off first; left in place it would arrive as
    // argument 1 and push the real arguments down by one.
    TakeEventArgument(mode);  // the alternative-mode flag of the transition
    mode.Release(heap);
    count = 2;
  } else if (index == 12 || index == 15 || index == 16) {
    count = 1;
  }
  // Taken last-appended first: the value appended first becomes argument 0.
  for (u32 i = count; i-- > 0;) TakeEventArgument(arguments[i]);
  Value handler;
  // The arguments are already off the list here, so a clip without a handler uses them up too and
  // the next event finds its own.
  if (GetMemberByName(object, name, handler, 0) && handler.AsObject() && handler.AsObject()->IsCallable()) {
    Value result;
    CallValue(object, handler, arguments, count, result);
    result.Release(heap);
  }
  handler.Release(heap);
  for (Value& v : arguments) v.Release(heap);
  return !m_Aborted;
}

void Player::ObjectPlaced(DisplayObject* object) {
  if (m_Input) m_Input->ObjectPlaced(object);
}

void Player::ObjectRemoved(DisplayObject* object) {
  if (m_Input) m_Input->ObjectRemoved(object);
}

void Player::SubtreeRemoved(DisplayObject* object) {
  if (m_Input) m_Input->SubtreeRemoved(object);
}

}  // namespace Wisp
