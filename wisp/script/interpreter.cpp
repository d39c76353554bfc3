// The action interpreter: runs queued blocks of action code, their callees and the frames
// that Call enters as entries of contexts on the display list's context stack, without
// recursing on the native stack for script calls. Every action's length is checked
// against its block before its operands are read, and jumps that leave the block end it.
#include "wisp/script/interpreter.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "wisp/core/displaylist.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptfunction.h"
#include "wisp/core/scriptobject.h"
#include "wisp/core/streamreader.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/text.h"
#include "wisp/script/hostbridge.h"
#include "wisp/script/intervaltimers.h"
#include "wisp/script/player.h"
#include "wisp/script/playerstate.h"
#include "wisp/text/textchangehooks.h"

namespace Wisp {

namespace {

// Caps nested InterpretActions calls, which do use the native stack: the call that brings the
// depth to 256 aborts the player instead of running its block.
constexpr u32 kMaxRuns = 256;

// The 16-bit little-endian length word of an action of code 0x80 or above.
u32 ActionLength(const u8* action) { return action[1] | (static_cast<u32>(action[2]) << 8); }

}  // namespace

// The player's side.

InterpreterState* Player::Interpreter() {
  // Made on first use, but not once the player is torn down, so that late calls cannot bring the
  // state back after FreeInterpreter. Null is a normal result here and in the getters below, and
  // callers must test for it.
  if (!m_Interpreter && !m_TornDown) m_Interpreter = new (std::nothrow) InterpreterState();
  return m_Interpreter;
}

IntervalTimers* Player::Timers() {
  if (!m_Timers && !m_TornDown) m_Timers = new (std::nothrow) IntervalTimers(this);
  return m_Timers;
}

ExtendedEvents* Player::Events(bool create) {
  // With create false this is a plain lookup, for callers that have nothing to do when no events
  // object was ever needed.
  if (!m_Events && create && !m_TornDown) m_Events = new (std::nothrow) ExtendedEvents(*this);
  return m_Events;
}

TextChangeHooks* Player::TextHooks(bool create) {
  if (!m_TextHooks && create && !m_TornDown) m_TextHooks = new (std::nothrow) TextChangeHooks(*this);
  return m_TextHooks;
}

SecurityManager* Player::Security() {
  if (!m_Security && !m_TornDown) m_Security = new (std::nothrow) SecurityManager(this);
  return m_Security;
}

void Player::SetCurrentScope(SecurityScope* scope) { SetGlobalHolder(scope); }

void Player::SetGlobalHolder(SecurityScope* holder) {
  // The new holder is counted before the old one is let go, so setting the current holder again
  // cannot drop its last count.
  if (holder) holder->AddRef();
  SecurityScope* old = m_Scope;
  m_Scope = holder;
  // The arguments accessors run inside whichever holder is current.
  if (ScriptObject* getter = m_ArgumentsGetter.AsObject()) getter->SetHolder(holder);
  if (ScriptObject* setter = m_ArgumentsSetter.AsObject()) setter->SetHolder(holder);
  // Released last, when neither m_Scope nor the arguments accessors are still set to the old
  // holder.
  SecurityScope::Release(old);
}

SecurityScope* Player::EnsureGlobalHolder() {
  // A holder already set is kept. Otherwise the scope is looked up by the base path, or by "."
  // when there is none; the result can still be null when no security manager could be made.
  if (!m_Scope)
    if (SecurityManager* security = Security()) SetGlobalHolder(security->GetScope(m_BasePath ? m_BasePath : ".", 1, 1));
  return m_Scope;
}

SecurityDomain* Player::HolderDomain(SecurityScope* holder) { return holder ? holder->Domain() : nullptr; }

bool Player::GlobalObjectReady() const {
  const SecurityDomain* domain = HolderDomain(m_Scope);
  return domain && domain->GetGlobalObject();
}

void Player::FreeInterpreter() {
  // The current scope is let go while the security manager still exists, and this also takes the
  // holder off the arguments accessors.
  SetCurrentScope(nullptr);
  delete m_Security;
  m_Security = nullptr;
  delete m_Timers;
  m_Timers = nullptr;
  delete m_Events;
  m_Events = nullptr;
  delete m_TextHooks;
  m_TextHooks = nullptr;
  if (!m_Interpreter) return;
  // The values set aside are released against the player's context before the state that stores
  // them is deleted.
  for (Value& value : m_Interpreter->saved) value.Release(GetContext());
  delete m_Interpreter;
  m_Interpreter = nullptr;
}

void Player::SetInUpdate(bool on) {
  if (InterpreterState* state = Interpreter()) state->inUpdate = on;
}

bool Player::InUpdate() const { return m_Interpreter && m_Interpreter->inUpdate; }

void Player::SetScriptClock(u32 (*clock)(void* user), void* user) {
  if (InterpreterState* state = Interpreter()) {
    state->clock = clock;
    state->clockUser = user;
  }
}

u32 Player::ScriptMilliseconds() const {
  // The mask keeps 31 bits, so the time stays non-negative as a signed number and wraps to 0 after
  // 2^31 milliseconds, about 24.8 days. Code that measures spans must allow for the wrap.
  if (m_Interpreter && m_Interpreter->clock) return m_Interpreter->clock(m_Interpreter->clockUser) & 0x7FFFFFFF;
  return static_cast<u32>(GetTimeMicroseconds() / 1000) & 0x7FFFFFFF;
}

void Player::SetScriptLimits(u32 depth, u32 seconds) {
  // A depth of zero or above kCallDepthLimit leaves the current limit as it is.
  if (depth && depth <= kCallDepthLimit) m_CallDepthLimit = depth;
  if (seconds && seconds * 1000u <= kScriptTimeLimit) m_ScriptTimeLimit = seconds * 1000u;
}

bool Player::CheckTimeLimit() { return CheckScriptTime(); }

// Actions that a push handler ran itself are counted apart, so the total needs both counters.
u64 Player::ActionsRun() const { return m_Interpreter ? m_Interpreter->actionsRun + m_Interpreter->actionsTaken : 0; }

void Player::Fail(s32 code) {
  // The flag makes RunEntry stop after the current handler and Run leave its loop. It stays set
  // until the next outermost InterpretActions clears it, so a failure in a nested run ends the
  // runs around it too.
  if (InterpreterState* state = Interpreter()) state->failed = true;
  ReportErrorCode(code);
}

bool Player::InterpretActions(const FrameQueueItem& item) {
  if (m_Aborted) return false;
  InterpreterState* state = Interpreter();
  // Outside a frame update the block is consumed without running.
  if (!state || !state->inUpdate || !m_Display) return true;
  // Queued actions run inside the global holder they were queued with.
  ScopeGuard guard(this);
  guard.Enter(item.holder);
  // An item without code is either an event entry, marked by a kind of zero or more, or nothing to
  // do, which counts as success.
  if (!item.data) return item.kind >= 0 ? RunEventEntry(item) : true;
  Context* heap = GetContext();
  // Only the outermost call sets up and clears what nested runs share: the spares, the start of
  // the script's activity time and the failed flag.
  if (m_InterpreterDepth == 0) {
    if (heap) heap->BeginKeepingSpares();
    FunctionContext::BeginKeepingSpares();
    m_ScriptActivity = ScriptMilliseconds();
    state->failed = false;
  }
  if (++m_InterpreterDepth >= kMaxRuns) Abort();
  // The bytes the block may read: its tracked length, or up to the end of the movie data
  // that holds it.
  u32 end = item.remaining;
  // An untracked block may read up to the end of the root clip's filled data: a block 100 bytes
  // into 1000 filled bytes gets 900. A pointer outside that data leaves 0, and then no action is
  // read.
  if (end == kUntracked) {
    end = 0;
    const MovieClip* root = item.clip ? item.clip->Root() : nullptr;
    const u8* data = root ? root->Data() : nullptr;
    if (data && item.data >= data && item.data < data + root->Filled())
      end = static_cast<u32>(data + root->Filled() - item.data);
  }
  bool ran = true;
  {
    // The inner block destroys the run before the cleanup below, so its remaining entries are
    // ended and its registers released while the stack and contexts are still in place.
    ActionRun run(this);
    if (!m_Aborted) ran = run.Run(item.data, end, item.clip);
  }
  if (m_InterpreterDepth == 1) {
    // After an abort, contexts, stack values and event arguments may be left half used, so all
    // three are emptied before the next block can start.
    if (m_Aborted) {
      m_Display->AbortActions();
      ClearStack();
      DropEventArguments(EventArgumentCount());
    }
    // Nothing stays pending once the outermost code is done.
    state->unwinding = InterpreterState::kNormal;
    // A thrown value or kept return value that no code took back is released here.
    for (Value& value : state->saved) value.Release(GetContext());
    state->saved.clear();
    UpdateAllBoundTextFields();
    if (heap) heap->EndKeepingSpares();
    FunctionContext::EndKeepingSpares();
  }
  --m_InterpreterDepth;
  if (state->failed) ran = false;
  return ran && !m_Aborted;
}

// A run.

ActionRun::ActionRun(Player* player) : m_Player(player) {}

// Entries are still here when an abort or a failure stopped the run. They end innermost first, so
// that each switched global holder is put back in the reverse of the order it was set.
ActionRun::~ActionRun() {
  while (!m_Entries.empty()) EndEntry(m_Entries.back());
  // Ending entries puts them among the spares, so the spares can only be deleted after that loop.
  for (u32 i = 0; i < m_SpareCount; ++i) delete m_Spares[i];
  for (LiteralSlot& slot : m_Literals) StringNode::Release(slot.node);
  for (Value& r : m_Registers) r.Release(m_Player->GetContext());
  delete[] m_Numbers;
}

ActionEntry* ActionRun::NewEntry() {
  if (!m_SpareCount) return new (std::nothrow) ActionEntry();
  // A spare still carries the fields of the block it last ran, so it is reset to the defaults
  // before use.
  ActionEntry* entry = m_Spares[--m_SpareCount];
  *entry = ActionEntry();
  return entry;
}

void ActionRun::RetireEntry(ActionEntry* entry) {
  // The flag, not the pointer, says whether to restore: a null savedHolder with the flag set means
  // that no holder was current before. SetGlobalHolder takes its own count, so the entry's count
  // is released after it.
  if (entry->holderSwitched) {
    entry->holderSwitched = false;
    m_Player->SetGlobalHolder(entry->savedHolder);
    SecurityScope::Release(entry->savedHolder);
    entry->savedHolder = nullptr;
  }
  if (m_SpareCount < kMaxSpares)
    m_Spares[m_SpareCount++] = entry;
  else
    delete entry;
}

StringNode* ActionRun::LiteralNode(const u8* text, u32 length) {
  LiteralSlot& slot = m_Literals[(reinterpret_cast<std::uintptr_t>(text) >> 1) % kLiteralSlots];
  // The address alone does not prove a match, since the memory may hold other text by now, so the
  // bytes are compared too. The comparison includes the NUL, so length must be at least 1. A slot
  // with a matching address has a node, as both are set together.
  if (slot.at == text && slot.node->text && std::memcmp(slot.node->text, text, length) == 0) return slot.node;
  StringNode* node = StringNode::Create(m_Player->GetContext(), reinterpret_cast<const char*>(text), length - 1);
  // On no memory the slot keeps its old address and node, which still belong together.
  if (!node) return nullptr;
  StringNode::Release(slot.node);
  slot.at = text;
  slot.node = node;
  return node;
}

InterpreterState& ActionRun::State() { return *m_Player->m_Interpreter; }

Value* ActionRun::Registers(ActionEntry& entry, u32& count) {
  FunctionContext* context = entry.context;
  // A context with local registers hides the four global ones completely: with 2 local registers,
  // number 3 gives null from Register, not global register 3.
  if (context && context->registerCount) {
    count = context->registerCount;
    return context->registers;
  }
  count = 4;
  return m_Registers;
}

Value* ActionRun::Register(ActionEntry& entry, u32 number) {
  u32 count = 0;
  Value* registers = Registers(entry, count);
  return number < count ? registers + number : nullptr;
}

// When targetSet is true a null setTarget is returned as it is, with no fallback to the entry's
// clip, so callers must handle a null target.
MovieClip* ActionRun::Target(ActionEntry& entry) const { return entry.targetSet ? entry.setTarget : entry.clip; }

void ActionRun::SaveValue(Value& value) {
  // The value is moved, not copied: ownership passes to the saved list, whose last element is the
  // next one PopSavedValue returns.
  State().saved.emplace_back();
  State().saved.back().Move(m_Player->GetContext(), value);
}

bool ActionRun::PopSavedValue(Value& out) {
  std::vector<Value>& saved = State().saved;
  // Released before the empty check, so out never keeps an old value when nothing was saved.
  out.Release(m_Player->GetContext());
  if (saved.empty()) return false;
  out.Move(m_Player->GetContext(), saved.back());
  saved.pop_back();
  return true;
}

void ActionRun::DropSavedValue() {
  Value dropped;
  PopSavedValue(dropped);
  dropped.Release(m_Player->GetContext());
}

bool ActionRun::Run(const u8* code, u32 end, MovieClip* clip) {
  Player& p = *m_Player;
  DisplayList& list = *p.m_Display;
  // The code runs as its movie's version: the version byte of the clip's movie header.
  struct VersionScope {
    // A destructor restores the version, so each return path of Run gives the caller its own
    // version back.
    Player& player;
    u32 saved;
    ~VersionScope() { player.SetScriptVersion(saved); }
  } version{p, p.ScriptVersion()};
  if (MovieClip* root = clip ? clip->Root() : nullptr) p.SetScriptVersion(root->MovieVersion());
  m_BaseContexts = list.ContextCount();
  // The body of a call the caller set up runs in the call's context; other code gets a
  // frame-code context of its own.
  FunctionContext* context = nullptr;
  bool owns = false;
  // The running flag tells a call context just pushed for this block from one whose body is
  // already executing. Without it, a nested run started inside a function would take over that
  // function's context.
  if (ActionContext* top = list.TopContext(); top && top->callKind && !static_cast<FunctionContext*>(top)->running) {
    context = static_cast<FunctionContext*>(top);
  } else {
    context = new (std::nothrow) FunctionContext(&p, p.GetContext());
    if (!context) return false;
    list.PushContext(context);
    owns = true;
  }
  if (!StartEntry(context, owns, code, end, clip)) return false;
  // The innermost entry runs until it ends or calls. A call leaves it in place and starts the
  // callee's entry above it; when that ends, the loop finds the caller on top again and goes on
  // from its saved position.
  while (!m_Entries.empty() && !p.m_Aborted && !State().failed) {
    ActionEntry* entry = m_Entries.back();
    const Stop stop = RunEntry(*entry);
    if (stop == Stop::kFailed) break;
    if (stop == Stop::kCalled) {
      // Cleared before the callee starts, or the caller would stop again as calling after its
      // first action on resuming.
      entry->called = false;
      if (!TakeQueuedEntry()) return false;
      continue;
    }
    EndEntry(entry);
  }
  return !State().failed;
}

bool ActionRun::StartEntry(FunctionContext* context, bool owns, const u8* code, u32 end, MovieClip* clip) {
  Player& p = *m_Player;
  Context* heap = p.GetContext();
  ActionEntry* entry = NewEntry();
  if (!entry) {
    // A context the run was to own goes at once.
    if (owns && p.m_Display->TopContext() == context) p.m_Display->PopContext();
    return false;
  }
  // Counted before use, so no entry has serial 0, which is the serial of an empty FusedPush slot.
  if (++m_Serial == 0) {
    // After 2^32 starts a serial comes round again: nothing decoded before may stand.
    for (FusedPush& slot : m_Fused) slot = FusedPush();
    m_Serial = 1;
  }
  entry->serial = m_Serial;
  entry->context = context;
  entry->ownsContext = owns;
  entry->code = code;
  // Without code the entry gets an end of 0, so RunEntry ends it at once and EndEntry does the
  // usual work on its context.
  entry->end = code ? end : 0;
  entry->clip = clip;
  context->running = true;
  m_Entries.push_back(entry);
  // A call context only needs what comes from its callee: the constant pool, counted so that it
  // lasts as long as the entry, and the global holder.
  if (context->callKind) {
    if (ScriptFunction* function = context->callee ? context->callee->AsScriptFunction() : nullptr) {
      entry->pool = function->Pool();
      if (entry->pool) entry->pool->AddRef();
    }
    SecurityScope* holder = context->callee ? context->callee->Holder() : nullptr;
    // The holder is switched only when it differs from the current one. The old one is counted
    // before SetGlobalHolder, which releases the player's count on it.
    if (holder && holder != p.CurrentScope()) {
      entry->savedHolder = p.CurrentScope();
      if (entry->savedHolder) entry->savedHolder->AddRef();
      entry->holderSwitched = true;
      p.SetGlobalHolder(holder);
    }
    return true;
  }
  // Frame code: a fresh activation holding this, under the global object and the clip's
  // object.
  ScriptObject* activation = context->EnsureActivation();
  // Without an activation the code cannot run, but the entry still ends the normal way instead of
  // failing the run.
  if (!activation) {
    entry->end = 0;
    return true;
  }
  ScriptObject* clipObject = clip ? p.ClipObjectOf(clip) : nullptr;
  if (clipObject) {
    Value self;
    self.InitObject(heap, clipObject);
    activation->SetMember(p.Name(ScriptCore::kThis), self, false, ScriptObject::kHidden, 0);
    self.Release(heap);
  }
  context->chain.Clear();
  context->chain.Init(heap);
  // The order of the pushes is the nesting: the global object outermost, then the clip's object,
  // then the activation.
  if (ScriptObject* global = p.GlobalObject()) context->chain.PushObject(global, false);
  if (clipObject) context->chain.PushObject(clipObject, false);
  context->chain.PushObject(activation, true);
  return true;
}

bool ActionRun::TakeQueuedEntry() {
  Player& p = *m_Player;
  ActionContext* top = p.m_Display->TopContext();
  auto* context = static_cast<FunctionContext*>(top);
  if (!top || top->Queue() == nullptr) return false;
  FrameQueue& queue = *top->Queue();
  // A body without code still ends its context (a call leaves its result).
  const FrameQueueItem* item = queue.Head();
  // Items whose clip is gone are dropped without running.
  while (item && !item->clip) {
    queue.PopFront();
    item = queue.Head();
  }
  if (!item) return StartEntry(context, true, nullptr, 0, nullptr);
  // Copied because item points into the queue, and PopFront removes it before StartEntry reads it.
  const FrameQueueItem copy = *item;
  queue.PopFront();
  // No movie data is searched for a bound here, so an untracked length becomes 0 and none of its
  // code is read.
  return StartEntry(context, true, copy.data, copy.remaining == kUntracked ? 0 : copy.remaining, copy.clip);
}

void ActionRun::RemoveTry(ActionEntry& entry) {
  TryRecord* record = entry.tries;
  if (!record) return;
  // Unlinked first, so entry.tries already names the outer record when this one is deleted.
  entry.tries = record->next;
  InternedName::Release(record->catchName);
  delete record;
}

void ActionRun::EndEntry(ActionEntry* entry) {
  Player& p = *m_Player;
  InterpreterState& state = State();
  FunctionContext* context = entry->context;
  // After an abort or failure, no more queued code is started and no results are pushed or
  // dropped; only what the entry holds is cleaned up.
  const bool stopped = p.m_Aborted || state.failed;
  while (entry->tries) RemoveTry(*entry);
  ConstantPool::Release(entry->pool);
  entry->pool = nullptr;
  m_Entries.pop_back();
  const bool last = m_Entries.empty();
  // Frame code drops an exception nobody caught, and each of its entries gets a fresh
  // activation object.
  if (!context->callKind) {
    if (state.unwinding == InterpreterState::kException) {
      state.unwinding = InterpreterState::kNormal;
      DropSavedValue();
    }
    if (entry->returned && !stopped && p.StackDepth()) p.DropValue();  // frame code returns nothing
    context->ReleaseObjects();
  }
  // More frame code queued on the context runs before the context ends.
  if (!stopped && entry->ownsContext && context->Queue() && !context->Queue()->Empty() &&
      p.m_Display->TopContext() == context) {
    // Read before RetireEntry, which may delete the entry. Retiring also puts the old global
    // holder back before StartEntry looks at the current one.
    const bool owns = entry->ownsContext;
    RetireEntry(entry);
    const FrameQueueItem copy = *context->Queue()->Head();
    context->Queue()->PopFront();
    StartEntry(context, owns, copy.clip ? copy.data : nullptr, copy.remaining == kUntracked ? 0 : copy.remaining,
               copy.clip);
    return;
  }
  // Kind 1 must leave one value for its caller, so a body that ended without a return pushes a
  // default Value. Kind 2 wants none, so a returned value is dropped. While an exception travels
  // there is no result to settle.
  if (!stopped && state.unwinding != InterpreterState::kException) {
    if (context->callKind == 1 && !entry->returned) p.PushValue(Value());
    if (context->callKind == 2 && entry->returned) p.DropValue();
  }
  // Only the last entry of the outermost run discards an uncaught exception. In a nested run it
  // stays pending, so that the run around it can still catch it.
  if (last && state.unwinding == InterpreterState::kException && p.m_InterpreterDepth <= 1) {
    state.unwinding = InterpreterState::kNormal;
    DropSavedValue();
  }
  context->running = false;
  // The check of the top keeps the run from popping a context that is not its own.
  if (entry->ownsContext && p.m_Display->TopContext() == context) p.m_Display->PopContext();
  RetireEntry(entry);
}

// Try records.

void ActionRun::EnterFinally(ActionEntry& entry, TryRecord* record) {
  Player& p = *m_Player;
  InterpreterState& state = State();
  Value kept;
  // The return value lies on top of the stack, so it is lifted out while the stack is cut to its
  // depth at the Try, then put back. With depth 2 and 5 values, one is kept, two are dropped and
  // the push leaves 3.
  const bool returning = state.unwinding == InterpreterState::kReturn;
  if (returning) p.PopValue(kept);
  entry.next = entry.position = record->finallyStart;
  while (p.StackDepth() > record->depth) p.DropValue();
  if (returning) p.PushValueMove(kept);
  kept.Release(p.GetContext());
  record->inFinally = true;
  // The finally body runs as normal code. The exception or return that led here waits in
  // savedState until TryBookkeeping sees the position leave the finally range.
  record->savedState = state.unwinding;
  state.unwinding = InterpreterState::kNormal;
}

void ActionRun::EnterCatch(ActionEntry& entry, TryRecord* record) {
  Player& p = *m_Player;
  Context* heap = p.GetContext();
  InterpreterState& state = State();
  entry.position = record->catchStart;
  Value thrown;
  PopSavedValue(thrown);
  ScriptObject* scope = p.CreateObject();
  if (record->catchRegister >= 0) {
    if (Value* r = Register(entry, static_cast<u32>(record->catchRegister))) r->Assign(heap, thrown);
  } else if (scope && record->catchName) {
    scope->SetMember(record->catchName, thrown, false, 0, 1);
  }
  thrown.Release(heap);
  if (scope) {
    if (ScriptObjectHandle* handle = ScriptObjectHandle::Create(&p, scope)) {
      // The catch scope is bound to the address range of the catch block, so that Prune in
      // RunEntry can take it off the chain once the position leaves the block.
      handle->rangeStart = entry.Address(record->catchStart);
      handle->rangeEnd = entry.Address(record->catchEnd);
      entry.context->chain.PushHandle(handle);
      ScriptObjectHandle::Release(handle);
    }
    scope->Release();
  }
  // A record with a finally is turned into a try over its own catch block: try 10 to 50 with catch
  // 50 to 80 becomes try 50 to 80 without a catch. The catch cannot be entered twice, and the
  // stack is cut later, by EnterFinally.
  if (record->finallyStart) {
    // An exception inside the catch block still reaches the finally.
    record->tryStart = record->catchStart;
    record->tryEnd = record->catchEnd;
    record->catchStart = record->catchEnd = 0;
  } else {
    while (p.StackDepth() > record->depth) p.DropValue();
    // Without a finally the record has done its work, and a new exception in the catch block must
    // go to the outer record.
    RemoveTry(entry);
  }
  state.unwinding = InterpreterState::kNormal;
}

bool ActionRun::TryBookkeeping(ActionEntry& entry) {
  InterpreterState& state = State();
  const u32 at = entry.position;
  // This comes before the switch, because leaving a finally restores the exception or return that
  // was waiting, and the switch must then carry it on to the outer records.
  if (TryRecord* r = entry.tries; r && r->inFinally && (at < r->finallyStart || at >= r->finallyEnd)) {
    state.unwinding = r->savedState;
    RemoveTry(entry);
  }
  switch (state.unwinding) {
    case InterpreterState::kNormal:
      // A loop, as one position can lie past the end of several nested try blocks. Once its record
      // is gone, a finally reached in the ordinary way runs as plain code.
      while (entry.tries && !entry.tries->inFinally && (at < entry.tries->tryStart || at >= entry.tries->tryEnd))
        RemoveTry(entry);
      return true;
    case InterpreterState::kReturn:
      for (;;) {
        TryRecord* r = entry.tries;
        // Only when no record is left does the return take effect; until then each finally on the
        // way out gets its turn.
        if (!r) {
          entry.returned = true;
          state.unwinding = InterpreterState::kNormal;
          return false;
        }
        // A return is not caught, so a record with only a catch is skipped.
        if (!r->finallyStart) {
          RemoveTry(entry);
          continue;
        }
        if (!r->inFinally) EnterFinally(entry, r);
        return true;
      }
    default:
      for (;;) {
        TryRecord* r = entry.tries;
        if (!r) return false;  // the exception travels to the caller's context
        // The catch comes before the finally of the same record. Records that offer neither are
        // removed, and the search goes on outward.
        if (r->catchStart && !r->inFinally) {
          EnterCatch(entry, r);
          return true;
        }
        if (r->finallyStart) {
          if (!r->inFinally) EnterFinally(entry, r);
          return true;
        }
        RemoveTry(entry);
      }
  }
}

// The action loop.

ActionRun::Stop ActionRun::RunEntry(ActionEntry& entry) {
  Player& p = *m_Player;
  InterpreterState& state = State();
  ActionHandler* const handlers = ActionHandlers();
  // What no action changes while the entry runs.
  const u8* const code = entry.code;
  const u32 end = entry.end;
  ScopeChain& chain = entry.context->chain;
  // A local copy of entry.position. The two must be kept equal, since TryBookkeeping reads and
  // moves the entry's field; hence the reload after it.
  u32 at = entry.position;
  // An abort ends the entry: checked here, after the try bookkeeping and after each action.
  if (p.m_Aborted) return Stop::kEnded;
  for (;;) {
    // Try records and unwinding only matter when there are any.
    if (entry.tries || state.unwinding != InterpreterState::kNormal) {
      if (!TryBookkeeping(entry) || p.m_Aborted) return Stop::kEnded;
      at = entry.position;
    }
    // Done before the action runs, so that a name is not looked up in a scope whose range the
    // position has left.
    if (chain.RangedCount()) chain.Prune(entry.Address(at));
    if (at >= end) return Stop::kEnded;
    const u8* action = code + at;
    const u8 op = *action;
    if (!op) return Stop::kEnded;
    u32 length = 0;
    u32 data = at + 1;
    if (op >= 0x80) {
      // The length word and the operands must lie inside the block.
      if (end - at < 3) return Stop::kEnded;
      length = ActionLength(action);
      data = at + 3;
      // Written as a subtraction because data + length could wrap; data is at most end here, so
      // end - data cannot.
      if (length > end - data) return Stop::kEnded;
    }
    // Set before the handler is called, as a handler branches by changing next.
    entry.next = data + length;
    // A skipped action is decoded only for its length: it is not run and not counted.
    if (entry.skip) {
      --entry.skip;
      entry.position = at = entry.next;
      continue;
    }
    // The time limit is checked every 65536 actions.
    const u64 run = ++state.actionsRun;
    if (op == 0x99 && length >= 2) {
      // A jump moves the position and nothing else: no handler call, no checks after it.
      const s64 target = static_cast<s64>(entry.next) + static_cast<s16>(code[data] | (code[data + 1] << 8));
      entry.position = at = target < 0 || target > static_cast<s64>(end) ? end : static_cast<u32>(target);
      if ((run & 0xFFFF) == 0) {
        p.CheckTimeLimit();
        if (p.m_Aborted) return Stop::kEnded;
      }
      continue;
    }
    // A code without a handler does nothing, and the position still moves past its operands.
    if (ActionHandler handler = handlers[op]) handler(*this, entry, code + data, length);
    if (state.failed) return Stop::kFailed;
    if ((run & 0xFFFF) == 0) p.CheckTimeLimit();
    if (entry.called || entry.returned || p.m_Aborted) {
      // Tested before the plain end, because a calling entry has to save its resume position;
      // otherwise it would repeat the call when the callee ends.
      if (entry.called) {
        entry.SaveResume();
        return Stop::kCalled;
      }
      return Stop::kEnded;
    }
    entry.position = at = entry.next;
  }
}

bool ActionRun::CallAndNote(ActionEntry& entry, ScriptObject* thisObject, InternedName* name, s32 count,
                            bool construct, ScriptObject* function) {
  Player& p = *m_Player;
  // Whether a callee's body is waiting shows only in the context count. A call that finished on
  // the spot leaves the count as it was, and the entry simply goes on.
  const u32 before = p.m_Display->ContextCount();
  const bool called =
      p.CallFunction(thisObject, Target(entry), name, count, construct, function, Player::kAllowResolve, false, 0);
  if (p.m_Display->ContextCount() > before) entry.called = true;
  return called;
}

void ActionRun::EnterQueue(ActionEntry& entry, ActionContext* context) {
  m_Player->m_Display->PushContext(context);
  // The same flag as for a call: the entry stops after this action, and Run takes the first item
  // from the pushed context's queue.
  entry.called = true;
}

}  // namespace Wisp
