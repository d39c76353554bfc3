/*
 * Keeps the script's timers and calls those that are due. Add stores an IntervalTimer in m_Table
 * under an integer id, RunAll and RunFast hand the timers to Run in order of id, and Sweep then
 * frees the ones marked as cleared. Clearing thus has two steps: MarkCleared sets a flag at once,
 * even from within the timer's own call, and the memory goes after a pass. m_Fast counts the
 * uncleared timers shorter than a frame, so that RunFast can return at once when there are none.
 */
#include "wisp/script/intervaltimers.h"

#include <algorithm>
#include <new>

#include "wisp/core/displayobject.h"
#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/script/player.h"

namespace Wisp {

namespace {

// Elapsed time is compared in 31 bits, so it stays right when a 31-bit clock wraps: with lastRun
// 0x7FFFFFF0 and now 0x10 the masked difference is 0x20, that is 32 ms.
constexpr u32 kClockMask = 0x7FFFFFFF;

// ToInteger: NaN is 0, other values truncate toward zero.
double ToInteger(Player& player, const Value& value) {
  const double number = player.ToNumber(value);
  if (number != number) return 0;
  // The limit of 9e15 keeps the cast within s64, outside of which its result is undefined. The
  // sign is taken off and put back, so -2.7 gives -2.
  return number < 0 ? -static_cast<double>(static_cast<s64>(-number > 9e15 ? 9e15 : -number))
                    : static_cast<double>(static_cast<s64>(number > 9e15 ? 9e15 : number));
}

IntervalTimers* TableOf(ScriptCore* core) { return static_cast<Player*>(core)->Timers(); }

}  // namespace

IntervalTimers::IntervalTimers(Player* player) : m_Player(player), m_Table(player->GetContext(), 16) {}

IntervalTimers::~IntervalTimers() {
  // The ids are collected before the first Free, because Identifiers reads them out of the stored
  // timers.
  for (s32 id : Identifiers())
    if (IntervalTimer* timer = Find(id)) Free(timer);
  m_Table.Clear();
}

void IntervalTimers::SetInterval(ScriptCore* core, ScriptObject*, ScriptObject*, Value* arguments, u32 count,
                                 Value& result) {
  IntervalTimers* table = TableOf(core);
  // Id 0 means that no timer was made; result is then left as it came in.
  if (const double id = table ? table->Add(arguments, count, true) : 0)
    result.SetNumber(table->m_Player->GetContext(), id);
}

void IntervalTimers::SetTimeout(ScriptCore* core, ScriptObject*, ScriptObject*, Value* arguments, u32 count,
                                Value& result) {
  IntervalTimers* table = TableOf(core);
  if (const double id = table ? table->Add(arguments, count, false) : 0)
    result.SetNumber(table->m_Player->GetContext(), id);
}

void IntervalTimers::ClearInterval(ScriptCore* core, ScriptObject*, ScriptObject*, Value* arguments, u32 count,
                                   Value&) {
  IntervalTimers* table = TableOf(core);
  if (!table || !count || arguments[0].GetType() == Value::kUndefined) return;
  // The id passes through TruncateToInt32 as it does in Add, so the number handed out there finds
  // its timer again.
  table->Clear(Player::TruncateToInt32(ToInteger(*table->m_Player, arguments[0])));
}

// Accepts two forms: function, interval, arguments, or object, method name, interval, arguments.
// Returns the new id, or 0 when nothing was stored; the failing paths after ToObject give back the
// count on target.
double IntervalTimers::Add(const Value* arguments, u32 count, bool repeat) {
  Player& p = *m_Player;
  Context* heap = p.GetContext();
  if (count < 2 || arguments[1].GetType() == Value::kUndefined) return 0;
  const u32 type = arguments[0].Inner().GetType();
  if (type != Value::kObject && type != Value::kClip) return 0;
  ScriptObject* target = p.ToObject(arguments[0]);  // one count
  if (!target) return 0;
  const bool function = target->IsCallable();
  if (!function && (count < 3 || arguments[2].GetType() == Value::kUndefined)) {
    target->Release();
    return 0;
  }
  // Of five arguments, the function form passes on 5 - 2 = 3 and the method form 5 - 3 = 2.
  const u32 first = function ? 2 : 3;  // the call's arguments
  const s32 id = Player::TruncateToInt32(m_Next);
  // An id still in the table is refused, since overwriting the entry would lose the timer stored
  // there.
  if (Find(id)) {
    target->Release();
    return 0;
  }
  auto* timer = new (std::nothrow) IntervalTimer();
  const u32 n = count > first ? count - first : 0;
  Value* copies = n ? static_cast<Value*>(heap->Allocate(sizeof(Value) * n)) : nullptr;
  char* method = nullptr;
  if (!function) {
    char* text = p.ValueToString(arguments[1]);
    method = text;
  }
  // The table entry is made last, so a failure before it leaves nothing to take out. The copies
  // are still raw memory here and are freed without releasing any values.
  if (!timer || (n && !copies) || (!function && !method) || !m_Table.Set(static_cast<HashTable::Word>(id),
                                                                         reinterpret_cast<HashTable::Word>(timer))) {
    delete timer;
    MemFree(copies);
    MemFree(method);
    target->Release();
    return 0;
  }
  for (u32 i = 0; i < n; ++i) {
    // The slot must become a Value before Assign writes to it, as Allocate ran no constructor.
    new (copies + i) Value();
    copies[i].Assign(heap, arguments[first + i]);
  }
  timer->id = id;
  timer->interval = ToInteger(p, arguments[function ? 1 : 2]);
  timer->target = target;
  // The timer takes its own count on the clip reference; Free gives it back.
  if (ClipReference* clip = target->GetClipReference()) {
    clip->AddRef();
    timer->clip = clip;
  }
  timer->method = method;
  timer->arguments = copies;
  timer->count = n;
  timer->repeat = repeat;
  // Counting from now makes the first call wait a whole interval as well.
  timer->lastRun = HostTimeMilliseconds(m_Player);
  // Decided once, so a later change of the frame interval does not upset m_Fast: MarkCleared takes
  // off just what was counted here.
  timer->fast = timer->interval < p.FrameInterval();
  if (timer->fast) ++m_Fast;
  m_Next += 1;
  return id;
}

IntervalTimer* IntervalTimers::Find(s32 identifier) const {
  HashTable::Word value = 0;
  if (!m_Table.Find(static_cast<HashTable::Word>(identifier), &value)) return nullptr;
  return reinterpret_cast<IntervalTimer*>(value);
}

std::vector<s32> IntervalTimers::Identifiers() const {
  std::vector<s32> ids;
  ids.reserve(m_Table.Count());
  m_Table.ForEach(
      [](HashTable::Word value, void* user) {
        static_cast<std::vector<s32>*>(user)->push_back(reinterpret_cast<const IntervalTimer*>(value)->id);
      },
      &ids);
  std::sort(ids.begin(), ids.end());  // in the order the timers were made
  return ids;
}

// The early return makes a timer that is cleared twice lower m_Fast once.
void IntervalTimers::MarkCleared(IntervalTimer* timer) {
  if (timer->cleared) return;
  timer->cleared = true;
  if (timer->fast && m_Fast) --m_Fast;
}

bool IntervalTimers::Clear(s32 identifier) {
  IntervalTimer* timer = Find(identifier);
  if (!timer || timer->cleared) return false;
  MarkCleared(timer);
  return true;
}

// Leaves the table alone: the caller has to remove the entry or clear the table.
void IntervalTimers::Free(IntervalTimer* timer) {
  Context* heap = m_Player->GetContext();
  for (u32 i = 0; i < timer->count; ++i) timer->arguments[i].Release(heap);
  MemFree(timer->arguments);
  MemFree(timer->method);
  if (timer->target) timer->target->Release();
  ClipReference::Release(timer->clip);
  delete timer;
}

void IntervalTimers::Sweep() {
  for (s32 id : Identifiers()) {
    IntervalTimer* timer = Find(id);
    // A running timer is still in use by a Run further up the stack, so it stays for a later
    // Sweep.
    if (!timer || !timer->cleared || timer->running) continue;
    m_Table.Remove(static_cast<HashTable::Word>(id));
    Free(timer);
  }
}

void IntervalTimers::Run(IntervalTimer* timer, bool fastPass) {
  Player& p = *m_Player;
  Context* heap = p.GetContext();
  if (timer->cleared || timer->running || p.Aborted()) return;
  if (fastPass && timer->interval > p.FrameInterval()) return;
  // A clip target is found through its reference; a clip that went clears the timer.
  ScriptObject* target = timer->target;
  if (timer->clip) {
    DisplayObject* node = timer->clip->object;
    target = node ? p.DisplayScriptObject(node) : nullptr;
    if (!target) {
      MarkCleared(timer);
      return;
    }
  }
  const u32 now = HostTimeMilliseconds(&p);
  const double wait = timer->interval < 0 ? 0 : timer->interval;
  if (static_cast<double>((now - timer->lastRun) & kClockMask) < wait) return;
  // Keeps a nested pass from starting this timer again, and Sweep from freeing it while its script
  // runs.
  timer->running = true;
  Value function, result;
  bool called = false;
  if (!timer->method) {
    function.InitObject(heap, timer->target);
    called = p.CallValue(nullptr, function, timer->arguments, timer->count, result);
  } else if (p.GetMemberByName(target, timer->method, function, 0)) {
    called = p.CallValue(target, function, timer->arguments, timer->count, result);
  }
  function.Release(heap);
  result.Release(heap);
  timer->running = false;
  // An abort during the call leaves lastRun alone and a one-shot timer uncleared. A method that
  // was not found still counts as a run.
  if (called && p.Aborted()) return;
  // The time was read before the call: with an interval of 100, a call begun at 1000 that takes 30
  // ms is due again at 1100.
  timer->lastRun = now;
  if (!timer->repeat) MarkCleared(timer);
}

void IntervalTimers::RunPass(bool fastPass) {
  // A snapshot: timers made during the pass run from the next one, and a timer cleared or
  // swept during it is looked up again before it runs.
  for (s32 id : Identifiers()) {
    if (m_Player->Aborted()) break;
    if (IntervalTimer* timer = Find(id)) Run(timer, fastPass);
  }
}

void IntervalTimers::RunAll() {
  RunPass(false);
  Sweep();
}

void IntervalTimers::RunFast() {
  if (!m_Fast) return;
  RunPass(true);
  Sweep();
}

// Cleared timers are reported too until Sweep takes them, as they still hold their target and
// arguments.
void IntervalTimers::Mark(void (*mark)(ScriptObject* object, void* user), void* user) const {
  for (s32 id : Identifiers()) {
    const IntervalTimer* timer = Find(id);
    if (!timer) continue;
    if (timer->target) mark(timer->target, user);
    for (u32 i = 0; i < timer->count; ++i)
      if (ScriptObject* object = timer->arguments[i].AsObject()) mark(object, user);
  }
}

}  // namespace Wisp
