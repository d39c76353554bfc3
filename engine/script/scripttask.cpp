/*
 * Keeps a tree of tasks on each script instance and picks the one to run in a scheduler pass.
 * Scripts add and query tasks through the SCR_ functions; the installed hook calls Run, which asks
 * each task's signal whether the task still holds, re-evaluates the due ones and delivers the run
 * event to the cheapest candidate leaf. Questions and answers travel in the task's own stock
 * words. Deletion during a pass only marks a record, and phase 2 frees it. A reset from a called
 * script frees at once and raises g_TaskAbort, after which the pass must return without touching a
 * task.
 */
#include "engine/script/scripttask.h"

#include <cmath>
#include <cstring>

#include "engine/base/containers/inthashmap.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/timer/timer.h"
#include "engine/script/scriptadapter.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/trackrunner.h"

namespace {

// Ids start at 1 because SCR_TaskIDGet answers 0 for a handle that is not live.
u32 g_TaskNextId = 1;
// Outcome of the latest SCR_TaskAdd. Each call clears both values first, so a script must read
// them before it adds again.
s32 g_TaskAddError = 0;
ScriptTask* g_TaskAddErrorTask = nullptr;
// Raised when tasks are freed while a pass may be walking them. Run tests it after each call into
// script and leaves at once when it is set.
bool g_TaskAbort = false;
ScriptTasks::ComLinkRelease g_TaskComLinkRelease = nullptr;

// Handles of the live tasks (value unused). Never freed: tasks may outlive static
// destruction order.
IntHashMap& TaskLiveTable() {
  static IntHashMap* table = [] {
    auto* t = new IntHashMap;
    t->Init();
    return t;
  }();
  return *table;
}

// Gives null for a null target and for a modifier that is not a ScrModifier; the SCR_ functions
// then return 0 or do nothing.
ScrModifier* TaskTargetScript(Modifier* target) { return target ? dynamic_cast<ScrModifier*>(target) : nullptr; }

f32 TaskStockFloat(const ScriptStock& s, u32 word) {
  f32 v;
  // The bits are copied rather than the pointer cast, which keeps the read within the aliasing
  // rules.
  std::memcpy(&v, &s.words[word], 4);
  return v;
}

// The tolerance absorbs rounding in values that scripts recompute: 1.0 and 1.0005 match, 1.0 and
// 1.01 do not. A NaN on either side compares false, so it never matches.
bool TaskFloatsMatch(f32 a, f32 b) { return std::fabs(a - b) <= 0.001f; }

// The duplicate test's selectors: flag bit, stock byte offset, kind (0 integer, 1 float,
// 2 vector).
struct TaskSelector {
  u32 bit;
  u32 offset;
  u32 kind;
};
// The selector bits share the flags word with the task's state bits, so an entry's bit must not
// collide with another flag. Offsets must be multiples of 4, since they are turned into word
// indices.
constexpr TaskSelector kTaskSelectors[] = {
    {0x4000, 12, 0},      {0x8000, 16, 0},      {0x40000000, 24, 1}, {0x80000000, 28, 1}, {0x1000, 32, 1},
    {0x2000, 36, 1},      {0x200000, 40, 0},    {0x400000, 44, 0},   {0x800000, 48, 0},   {0x1000000, 52, 0},
    {0x2000000, 56, 0},   {0x4000000, 64, 0},   {0x8000000, 68, 0},  {0x10000000, 72, 0}, {0x20000000, 76, 0},
    {0x10000, 80, 2},     {0x20000, 92, 2},     {0x40000, 104, 2},   {0x80000, 116, 2},   {0x100000, 128, 2},
};

// Only the fields whose bits are set in flags are compared, so with no selector bit any two stocks
// match; SCR_TaskAdd therefore looks for duplicates only when kSelectors bits are present.
bool TaskStocksMatch(const ScriptStock& a, const ScriptStock& b, u32 flags) {
  for (const TaskSelector& sel : kTaskSelectors) {
    if (!(flags & sel.bit)) continue;
    // For example, offset 92 gives word 23, and its kind 2 compares words 23, 24 and 25.
    const u32 w = sel.offset / 4;
    if (sel.kind == 0) {
      if (a.words[w] != b.words[w]) return false;
    } else {
      const u32 n = sel.kind == 1 ? 1 : 3;
      for (u32 i = 0; i < n; ++i)
        if (!TaskFloatsMatch(TaskStockFloat(a, w + i), TaskStockFloat(b, w + i))) return false;
    }
  }
  return true;
}

bool TaskIsDuplicate(const ScriptTask* t, s32 command, const ScriptSignal& signal, const ScriptStock& stock,
                     u32 flags) {
  // A task marked deleted is about to be freed, so it must not block the adding of an equal one.
  if (t->flags & ScriptTask::kDeleted) return false;
  if (t->signal.function.GetRef() != signal.function.GetRef()) return false;
  if (t->signal.instance.GetRef() != signal.instance.GetRef()) return false;
  if (t->command != command) return false;
  return TaskStocksMatch(t->stock, stock, flags);
}

// True when task is ancestor or reached from it by its mothers... from task upward.
bool TaskIsAtOrBelow(const ScriptTask* task, const ScriptTask* ancestor) {
  // The walk starts at task itself, so a task counts as being below itself.
  for (const ScriptTask* t = task; t; t = t->mother)
    if (t == ancestor) return true;
  return false;
}

// Clears the old state bit before setting the new one, so that one state bit at most is set;
// SubTreeState and TaskChildValue rely on that.
void TaskSetState(ScriptTask* t, u32 bit) { t->flags = (t->flags & ~ScriptTask::kStateBits) | bit; }

// The own value of a child in its mother's summary.
s32 TaskChildValue(u32 f) {
  // The order of the tests matters. 0 means failed, 1 satisfied, 2 undecided. A due task is
  // normally undecided, but one whose last state was 0 stays failed until its new evaluation says
  // otherwise.
  if ((f & ScriptTask::kDue) && (f & ScriptTask::kState0)) return 0;
  if (f & (ScriptTask::kDue | ScriptTask::kState2)) return 2;
  if ((f & ScriptTask::kDone) && (f & ScriptTask::kState1)) return 1;
  return 0;
}

void TaskReleaseRecord(ScriptTask* t) {
  // The com link and the user ints belong to the record, so they go with it.
  if (t->comLink && g_TaskComLinkRelease) g_TaskComLinkRelease(t->comLink);
  if (t->userInts) mem::AllocatorFree(t->userInts);
  // Once the handle is out of the table, FromHandle answers null for it instead of a pointer to
  // freed memory.
  TaskLiveTable().Remove(ScriptTasks::Handle(t));
  // Without this, SCR_TaskAddErrorTaskGet could hand out the handle of a freed record.
  if (g_TaskAddErrorTask == t) g_TaskAddErrorTask = nullptr;
  mem::AllocatorFree(t);
}

// Insertion into the owner's flat list before task (null: at the head).
void TaskInsertBefore(ScrModifier* m, ScriptTask* t, ScriptTask* before) {
  // A before that is itself the head has no previous and falls through to the head insertion,
  // which gives the same place.
  if (before && before->previous) {
    t->previous = before->previous;
    t->next = before;
    before->previous->next = t;
    before->previous = t;
    return;
  }
  t->previous = nullptr;
  t->next = m->tasks;
  if (m->tasks) m->tasks->previous = t;
  m->tasks = t;
}

// Stamps the words the scheduler hands over with every call.
void TaskStampStock(ScriptTask* t, ScrModifier* instance) {
  // Stamped anew before each delivery, because the stock persists between calls and both callbacks
  // and SCR_TaskStockSet can overwrite these words.
  t->stock.words[ScriptTask::kTaskWord] = ScriptTasks::Handle(t);
  t->stock.words[ScriptTask::kCommandWord] = static_cast<u32>(t->command);
  t->stock.words[ScriptTask::kInstanceWord] = Keel::ToRef32(instance);
}

// Delivers a scheduler event to the instance's callbacks with the task's stock.
void TaskDeliver(ScrModifier* instance, ScriptTask* t, u32 event) {
  t->flags |= ScriptTask::kEvaluating;
  // The stock is passed by address, so what the callbacks write into the answer and cost words is
  // there for Run to read afterwards.
  instance->CallCallbacks(event, &t->stock);
  // The callback may have reset the tasks (abort word): t is then freed.
  if (!g_TaskAbort) t->flags &= ~ScriptTask::kEvaluating;
}

}  // namespace

// ---- The record -----------------------------------------------------------------------

f32 ScriptTask::OwnCost() const { return TaskStockFloat(stock, kCostWord); }

// The cost lives as float bits in a stock word, where an evaluating callback can set it. This
// changes the word alone; costSum is adjusted separately by ShiftCost.
void ScriptTask::SetOwnCost(f32 cost) { std::memcpy(&stock.words[kCostWord], &cost, 4); }

s32 ScriptTask::SubTreeState() const {
  if (flags & kState0) return 0;
  if (flags & kState1) return 1;
  return 2;
}

ScriptTask* ScriptTasks::FromHandle(u32 handle) {
  // The live table is asked before the handle becomes a pointer, so a handle of a freed task gives
  // null and is not dereferenced.
  if (!handle || !TaskLiveTable().Get(handle)) return nullptr;
  return static_cast<ScriptTask*>(Keel::FromRef32(handle));
}

u32 ScriptTasks::Handle(const ScriptTask* task) { return task ? Keel::ToRef32(task) : 0; }

bool ScriptTasks::Aborted() { return g_TaskAbort; }
void ScriptTasks::SetAbort(bool on) { g_TaskAbort = on; }
void ScriptTasks::SetComLinkRelease(ComLinkRelease release) { g_TaskComLinkRelease = release; }

// Summarises the children of s into its state, then climbs to the mothers. Any failed child gives
// 0, otherwise any undecided one gives 2, otherwise 1. Child values 1, 2, 1 give 2, and 1, 2, 0
// give 0. Without live children the result is 1.
void ScriptTasks::RecomputeStates(ScriptTask* s) {
  for (; s; s = s->mother) {
    // A deleted task is leaving the tree and is itself skipped in its mother's summary, so nothing
    // above it depends on its state.
    if (s->flags & ScriptTask::kDeleted) return;
    s32 b = 1;
    for (ScriptTask* c = s->firstChild; c; c = c->nextSibling) {
      // The mark keeps a ring from being counted again when several of its members are children of
      // s.
      if (c->flags & (ScriptTask::kDeleted | ScriptTask::kMark)) continue;
      s32 d = TaskChildValue(c->flags);
      c->flags |= ScriptTask::kMark;
      // A ring counts as one child and takes its best member: satisfied beats undecided, which
      // beats failed. Members valued 0, 2 and 1 make the group 1. The null test covers a child
      // without a ring.
      for (ScriptTask* r = c->alternative; r && r != c; r = r->alternative) {
        if (r->flags & ScriptTask::kDeleted) continue;
        r->flags |= ScriptTask::kMark;
        const u32 f = r->flags;
        if ((f & ScriptTask::kDue) && (f & ScriptTask::kState0)) continue;
        if (f & (ScriptTask::kDue | ScriptTask::kState2)) {
          if (d == 0) d = 2;
        } else if ((f & ScriptTask::kDone) && (f & ScriptTask::kState1)) {
          d = 1;
        }
      }
      if (d == 0)
        b = 0;
      else if (d == 2 && b != 0)
        b = 2;
    }
    // The mark is cleared on every task the walk touched: the children and the members
    // of their rings (which need not be children of s).
    for (ScriptTask* c = s->firstChild; c; c = c->nextSibling) {
      c->flags &= ~ScriptTask::kMark;
      for (ScriptTask* r = c->alternative; r && r != c; r = r->alternative) r->flags &= ~ScriptTask::kMark;
    }
    const u32 bit = b == 0 ? ScriptTask::kState0 : b == 1 ? ScriptTask::kState1 : ScriptTask::kState2;
    // With its state unchanged, s looks the same to its mother, so the climb can stop here.
    if (s->flags & bit) return;
    TaskSetState(s, bit);
  }
}

void ScriptTasks::MarkDescendantsDeleted(ScriptTask* task) {
  for (ScriptTask* c = task->firstChild; c; c = c->nextSibling) {
    // A child already marked had its descendants marked along with it, so its subtree is not
    // walked again.
    if (c->flags & ScriptTask::kDeleted) continue;
    c->flags |= ScriptTask::kDeleted;
    MarkDescendantsDeleted(c);
  }
}

void ScriptTasks::MarkDeleted(ScriptTask* task) {
  // The mark comes before the recompute so that the mother's summary already leaves this task out.
  // The record stays linked until phase 2 of a pass frees it.
  task->flags |= ScriptTask::kDeleted;
  MarkDescendantsDeleted(task);
  RecomputeStates(task->mother);
}

// ---- The scheduler --------------------------------------------------------------------

void ScriptTaskScheduler::ShiftCost(ScriptTask* task, f32 oldCost, f32 newCost) {
  // costSum holds a task's own cost plus that of its mothers, so a change applies to the whole
  // subtree. If the own cost goes from 2 to 5, the task and each descendant gain 3.
  const f32 delta = newCost - oldCost;
  if (delta == 0.0f) return;
  task->costSum += delta;
  for (ScriptTask* c = task->firstChild; c; c = c->nextSibling) ShiftCost(c, oldCost, newCost);
}

void ScriptTaskScheduler::DeleteAll(ScrModifier* instance) {
  if (!instance) return;
  // The list is detached and the instance emptied before any record is released, so the com link
  // callback finds no half-freed list on the instance. Links between records need no repair, since
  // all of them go.
  ScriptTask* t = instance->tasks;
  instance->tasks = nullptr;
  instance->currentTask = nullptr;
  instance->taskCount = 0;
  while (t) {
    ScriptTask* next = t->next;
    TaskReleaseRecord(t);
    t = next;
  }
}

// Unlinks one task from each structure that can point at it, then releases it. The caller must
// have taken the cost out of the descendants first, because their links to this task are cut here.
void ScriptTaskScheduler::Free(ScriptTask* task) {
  if (!task) return;
  ScrModifier* m = task->adder;
  if (m && m->currentTask == task) m->currentTask = nullptr;
  // The flat list.
  if (task->previous)
    task->previous->next = task->next;
  else if (m && m->tasks == task)
    m->tasks = task->next;
  if (task->next) task->next->previous = task->previous;
  if (m && m->taskCount) --m->taskCount;
  // The children lose their mother.
  for (ScriptTask* c = task->firstChild; c;) {
    ScriptTask* next = c->nextSibling;
    // The orphans keep their place in the flat list, but each becomes a root without siblings.
    c->mother = nullptr;
    c->nextSibling = nullptr;
    c = next;
  }
  // The ring of alternatives.
  if (task->alternative) {
    // The ring is singly linked, so the predecessor is found by walking round it. When B leaves a
    // ring of A and B, A ends up pointing at itself, which the ring walks treat as the end.
    for (ScriptTask* r = task->alternative; r && r != task; r = r->alternative) {
      if (r->alternative == task) {
        r->alternative = task->alternative;
        break;
      }
    }
  }
  // The mother's child list.
  if (ScriptTask* mother = task->mother) {
    ScriptTask* before = nullptr;
    for (ScriptTask* c = mother->firstChild; c; before = c, c = c->nextSibling) {
      if (c != task) continue;
      if (before)
        before->nextSibling = c->nextSibling;
      else
        mother->firstChild = c->nextSibling;
      if (mother->lastChild == task) mother->lastChild = before;
      break;
    }
  }
  TaskReleaseRecord(task);
}

// Picks the leaf with the lowest costSum that is done and a candidate, and whose mothers are all
// done with state 1. Stores the result as currentTask, null when none qualifies.
ScriptTask* ScriptTaskScheduler::ChooseCurrent(ScrModifier* instance) {
  ScriptTask* best = nullptr;
  for (ScriptTask* t = instance->tasks; t; t = t->next) {
    const u32 f = t->flags;
    // A child that is marked deleted but not yet freed still counts here, so its mother is not
    // taken as a leaf until the child is gone.
    if (!(f & ScriptTask::kDone) || !(f & ScriptTask::kCandidate) || (f & ScriptTask::kDeleted) || t->firstChild)
      continue;
    // The strict comparison keeps the earlier task in the list on a tie. Testing the cost first
    // saves the walk up the mothers for tasks that cannot win.
    if (best && !(t->costSum < best->costSum)) continue;
    bool chainOk = true;
    for (const ScriptTask* m = t->mother; m && chainOk; m = m->mother)
      chainOk = (m->flags & ScriptTask::kDone) && (m->flags & ScriptTask::kState1);
    if (chainOk) best = t;
  }
  instance->currentTask = best;
  return best;
}

void ScriptTaskScheduler::Run(ScrModifier* instance) {
  if (!instance) return;
  // A reset made outside a pass leaves the flag up; without clearing it, this pass would end after
  // its first call.
  g_TaskAbort = false;
  bool chooseAgain = false;
  if (ScriptVm::Context()) {
    ScriptFrame& f = ScriptVm::Frame();
    f.trackSlot = -1;
    f.ruleIndex = -1;
  }

  // Phase 1: does every task still hold?
  for (ScriptTask* t = instance->tasks; t; t = t->next) {
    t->flags |= ScriptTask::kEvaluating;
    t->stock.words[ScriptTask::kCommandWord] = static_cast<u32>(t->command);
    // Preset to 0, so a signal that writes no answer keeps the task; only 1 removes it.
    t->stock.words[ScriptTask::kAnswerWord] = 0;
    t->stock.words[ScriptTask::kTaskWord] = ScriptTasks::Handle(t);
    TrackRunner::CallSignal(&t->signal, &t->stock, true);
    // The records, t included, have been freed, so not even t->next may be read.
    if (g_TaskAbort) {
      g_TaskAbort = false;
      return;
    }
    t->flags &= ~ScriptTask::kEvaluating;
    if (t->stock.words[ScriptTask::kAnswerWord] != 1) continue;
    if (t->mother) {
      // Makes a mother with a period due in phase 2 of this same pass, so that it reacts at once
      // to the child's end. A period of 0 is not timed, so this has no effect there.
      t->mother->timeLeft = 0.0f;
      chooseAgain = true;
    }
    // Marked rather than freed because the loop still needs t->next. Phase 2 frees the task and
    // its marked descendants in this same pass.
    t->flags |= ScriptTask::kDeleted;
    for (ScriptTask* c = t->firstChild; c; c = c->nextSibling) {
      if (c->flags & ScriptTask::kDeleted) continue;
      c->flags |= ScriptTask::kDeleted;
      ScriptTasks::MarkDescendantsDeleted(c);
    }
    ScriptTasks::RecomputeStates(t->mother);
  }

  // Phase 2: evaluation and freeing.
  const f32 dt = FrameTimer::GetDeltaTime();
  for (ScriptTask* t = instance->tasks, *next = nullptr; t; t = next) {
    // Read first because t may be freed below. Tasks that t's callback inserts directly before t
    // or before next are not visited until a later pass.
    next = t->next;
    t->flags &= ~ScriptTask::kTried;
    // The bit is still set, so no SCR_TaskAdd has renewed this child since
    // SCR_TaskChildMustMaintain marked it.
    if (t->flags & ScriptTask::kMustMaintain) {
      t->flags &= ~ScriptTask::kMustMaintain;
      ScriptTasks::MarkDeleted(t);
    }
    if (t->flags & ScriptTask::kDeleted) {
      if (instance->currentTask == t) instance->currentTask = nullptr;
      // Must precede Free, which cuts the children loose and would leave this task's cost in their
      // sums.
      ShiftCost(t, t->OwnCost(), 0.0f);
      Free(t);
      continue;
    }
    // Taken before the timer can set kDue, so that answer 3 can restore the flags as they stood
    // before this evaluation.
    const u32 before = t->flags;
    // With a period of 0 the timer never sets kDue; such a task is evaluated only if the bit is
    // already there.
    if (t->period != 0.0f) {
      t->timeLeft -= dt;
      if (t->timeLeft <= 0.0f) t->flags |= ScriptTask::kDue;
    }
    if (!(t->flags & ScriptTask::kDue)) continue;
    const f32 oldCost = t->OwnCost();
    t->flags &= ~(ScriptTask::kDone | ScriptTask::kDue | ScriptTask::kCandidate);
    t->timeLeft = t->period;
    // Preset to 1: a task whose callbacks write no answer counts as done, but not as a candidate
    // to run.
    t->stock.words[ScriptTask::kAnswerWord] = 1;
    // The cost starts from zero so that the callback states it afresh; oldCost is kept to shift
    // the sums by the difference.
    t->SetOwnCost(0.0f);
    TaskStampStock(t, instance);
    // A new evaluation can change the current task's cost or standing, so the choice is reopened.
    if (t == instance->currentTask) chooseAgain = true;
    TaskDeliver(instance, t, kEventEvaluate);
    if (g_TaskAbort) {
      g_TaskAbort = false;
      return;
    }
    switch (t->stock.words[ScriptTask::kAnswerWord]) {
      case 0:
        ShiftCost(t, oldCost, t->OwnCost());
        // Only a leaf takes its state from its own answer; with children, the state is the summary
        // made by RecomputeStates.
        if (!t->firstChild) TaskSetState(t, ScriptTask::kState0);
        if (before & (ScriptTask::kDone | ScriptTask::kDue)) ScriptTasks::RecomputeStates(t->mother);
        break;
      case 2:
        t->flags |= ScriptTask::kCandidate;
        [[fallthrough]];
      case 1:
        t->flags |= ScriptTask::kDone;
        ShiftCost(t, oldCost, t->OwnCost());
        if (!t->firstChild) TaskSetState(t, ScriptTask::kState1);
        if (!((before & ScriptTask::kDone) && !(before & ScriptTask::kDue))) ScriptTasks::RecomputeStates(t->mother);
        break;
      case 3:
        // Answer 3 postpones the decision: cost and flags go back to what they were, and the zero
        // timer makes a periodic task due again in the next pass.
        t->SetOwnCost(oldCost);
        t->timeLeft = 0.0f;
        t->flags = before;
        if (t == instance->currentTask) chooseAgain = false;
        break;
      case 4:
        // This loop has already passed the deletion test for t, so the record is freed in a later
        // pass.
        ScriptTasks::MarkDeleted(t);
        break;
      default:
        break;
    }
  }

  // Phase 3: the current task.
  if (!instance->tasks) {
    instance->currentTask = nullptr;
    return;
  }
  ScriptTask* current = instance->currentTask;
  // Otherwise the current task carries over from pass to pass, even if a cheaper one has turned up
  // meanwhile.
  if (current && (chooseAgain || (current->flags & (ScriptTask::kDropCurrent | ScriptTask::kDeleted)))) {
    current->flags &= ~ScriptTask::kDropCurrent;
    instance->currentTask = current = nullptr;
  }
  if (!current && !(current = ChooseCurrent(instance))) return;
  ScriptTask* first = current;
  bool retryAllowed = true;
  bool retried = false;
  for (;;) {
    // Phase 2 of the next pass clears this bit, so each pass starts with all candidates untried.
    current->flags |= ScriptTask::kTried;
    current->stock.words[ScriptTask::kAnswerWord] = 0;
    TaskStampStock(current, instance);
    TaskDeliver(instance, current, kEventRun);
    if (g_TaskAbort) {
      g_TaskAbort = false;
      return;
    }
    const u32 answer = current->stock.words[ScriptTask::kAnswerWord];
    if (answer == 1) {
      ScriptTasks::MarkDeleted(current);
      instance->currentTask = nullptr;
      return;
    }
    // Answer 2 means this task could not run now, so another candidate is tried in the same pass.
    // Any other answer except 1 leaves it current.
    if (answer == 2 && retryAllowed) {
      retried = true;
      ScriptTask* pick = nullptr;
      for (ScriptTask* t = instance->tasks; t; t = t->next) {
        const u32 f = t->flags;
        if (!(f & ScriptTask::kCandidate) || (f & (ScriptTask::kTried | ScriptTask::kDeleted))) continue;
        // Unlike ChooseCurrent, this takes the later task on a tie and asks neither for a leaf nor
        // for satisfied mothers.
        if (!pick || t->costSum <= pick->costSum) pick = t;
      }
      if (!pick) {
        // With no untried candidate left, the first choice runs once more. Its answer 2 is then no
        // longer followed, which ends the loop.
        pick = first;
        retryAllowed = false;
      }
      instance->currentTask = current = pick;
      continue;
    }
    // A task reached through retries is a stopgap; the bit makes the next pass choose afresh.
    if (retried) current->flags |= ScriptTask::kDropCurrent;
    return;
  }
}

void ScriptTaskScheduler::InstallHooks() {
  ScriptInstanceHooks& hooks = ScrModifier::Hooks();
  hooks.taskPass = &ScriptTaskScheduler::Run;
  hooks.deleteTasks = [](ScrModifier* instance, bool restart) {
    DeleteAll(instance);
    // The tasks are gone by now, and a restarted instance must not inherit the abort.
    if (restart) g_TaskAbort = false;
  };
}

// ---- The SCR_Task functions -----------------------------------------------------------

u32 SCR_TaskAdd(Modifier* target, u32 motherHandle, u32 alternativeHandle, s32 command, ScriptSignal* signal,
                ScriptStock* stock, f32 timer, u32 flags) {
  g_TaskAddError = ScriptTasks::kErrorNone;
  g_TaskAddErrorTask = nullptr;
  ScrModifier* m = TaskTargetScript(target);
  if (!m || !signal || !stock) return 0;
  // The arguments lie above the stack top: a script call would write over them.
  const ScriptSignal sig = *signal;
  const ScriptStock st = *stock;
  // Mother and alternative must be live tasks of the same instance; others count as none.
  ScriptTask* mother = ScriptTasks::FromHandle(motherHandle);
  // A link across instances would leave dangling pointers when one of the two instances deletes
  // its tasks.
  if (mother && mother->adder != m) mother = nullptr;
  ScriptTask* alternative = ScriptTasks::FromHandle(alternativeHandle);
  if (alternative && alternative->adder != m) alternative = nullptr;

  if (m->taskCount >= ScriptTasks::kMaxTasks) {
    // Reaching the limit costs the instance all its tasks, not just the new one.
    g_TaskAddError = ScriptTasks::kErrorLimit;
    // A scheduler pass in progress must not go on over the freed tasks.
    g_TaskAbort = true;
    ScriptTaskScheduler::DeleteAll(m);
    return 0;
  }
  if (flags & ScriptTask::kPreTest) {
    // Asks the signal the question phase 1 would ask, on copies so that the script cannot alter
    // what gets stored. Answer 1 means the task would be removed at once, so it is not added.
    ScriptStock copy = st;
    ScriptSignal call = sig;
    copy.words[ScriptTask::kAnswerWord] = 0;
    copy.words[ScriptTask::kCommandWord] = static_cast<u32>(command);
    TrackRunner::CallSignal(&call, &copy, false);
    if (copy.words[ScriptTask::kAnswerWord] == 1) return 0;
    // The called script may have reset the tasks or freed the mother.
    if (mother && !ScriptTasks::FromHandle(motherHandle)) mother = nullptr;
    if (alternative && !ScriptTasks::FromHandle(alternativeHandle)) alternative = nullptr;
  }
  if (flags & ScriptTask::kSelectors) {
    for (ScriptTask* t = m->tasks; t; t = t->next) {
      if (!TaskIsDuplicate(t, command, sig, st, flags)) continue;
      if (t->mother == mother) {
        // Adding an equal task under the same mother renews the existing one and saves it from the
        // phase 2 sweep. The call still returns 0; its handle comes from SCR_TaskAddErrorTaskGet.
        t->flags &= ~ScriptTask::kMustMaintain;
        g_TaskAddErrorTask = t;
        g_TaskAddError = ScriptTasks::kErrorDuplicate;
        return 0;
      }
      // The same task among the mothers would make the tree repeat itself, as when A needs B and B
      // needs A. A match in another branch does not stop the add.
      if (mother && TaskIsAtOrBelow(mother, t)) {
        g_TaskAddErrorTask = t;
        g_TaskAddError = ScriptTasks::kErrorDuplicateAbove;
        return 0;
      }
    }
  }
  auto* t = static_cast<ScriptTask*>(mem::AllocatorAlloc(sizeof(ScriptTask), 16));
  if (!t) return 0;
  std::memset(static_cast<void*>(t), 0, sizeof(ScriptTask));
  t->command = command;
  t->id = g_TaskNextId++;
  t->stock = st;
  // The caller's stock may carry any value in the cost word, and costSum below is built from it.
  t->SetOwnCost(0.0f);
  t->signal = sig;
  t->flags = flags | ScriptTask::kCreationBits;
  t->period = timer;
  t->timeLeft = timer;
  t->adder = m;
  TaskLiveTable().Insert(ScriptTasks::Handle(t), 1);
  if (alternative) {
    // Puts t into the ring right after alternative. Adding C beside A in the ring A, B gives A, C,
    // B; a lone A gives the ring A, C.
    t->alternative = alternative->alternative ? alternative->alternative : alternative;
    alternative->alternative = t;
  }
  if (mother) {
    t->mother = mother;
    t->costSum = mother->costSum + t->OwnCost();
    if (mother->lastChild)
      mother->lastChild->nextSibling = t;
    else
      mother->firstChild = t;
    mother->lastChild = t;
    ScriptTasks::RecomputeStates(mother);
  }
  // A child goes before its mother, so phase 2 reaches children first and a mother is evaluated
  // after them.
  TaskInsertBefore(m, t, mother ? mother : alternative);
  ++m->taskCount;
  ScriptTasks::RecomputeStates(t->mother);
  return ScriptTasks::Handle(t);
}

void SCR_TaskReset(Modifier* target) {
  // Raised before the records go, so a pass that called this script stops instead of reading them.
  g_TaskAbort = true;
  ScriptTaskScheduler::DeleteAll(TaskTargetScript(target));
}

s32 SCR_HasTask(Modifier* target) {
  const ScrModifier* m = TaskTargetScript(target);
  return m && m->tasks ? 1 : 0;
}

s32 SCR_TaskNbGet(Modifier* target) {
  const ScrModifier* m = TaskTargetScript(target);
  return m ? static_cast<s32>(m->taskCount) : 0;
}

u32 SCR_TaskCurGet(Modifier* target) {
  const ScrModifier* m = TaskTargetScript(target);
  return m ? ScriptTasks::Handle(m->currentTask) : 0;
}

s32 SCR_TaskAddErrorGet() { return g_TaskAddError; }

u32 SCR_TaskAddErrorTaskGet() { return ScriptTasks::Handle(g_TaskAddErrorTask); }

s32 SCR_TaskIsValid(Modifier* target, u32 task) {
  const ScrModifier* m = TaskTargetScript(target);
  if (!m || !task) return 0;
  // Searches this instance's list instead of the live table, so a live task of another instance is
  // not valid here. A task marked deleted still is, until it is freed.
  for (const ScriptTask* t = m->tasks; t; t = t->next)
    if (ScriptTasks::Handle(t) == task) return 1;
  return 0;
}

s32 SCR_TaskIDGet(u32 task) {
  const ScriptTask* t = ScriptTasks::FromHandle(task);
  return t ? static_cast<s32>(t->id) : 0;
}

u32 SCR_TaskMotherGet(u32 task) {
  const ScriptTask* t = ScriptTasks::FromHandle(task);
  return t ? ScriptTasks::Handle(t->mother) : 0;
}

Modifier* SCR_TaskAdderMdfGet(u32 task) {
  const ScriptTask* t = ScriptTasks::FromHandle(task);
  return t ? t->adder : nullptr;
}

s32 SCR_TaskIsChildOf(u32 task, u32 ancestor) {
  const ScriptTask* t = ScriptTasks::FromHandle(task);
  const ScriptTask* a = ScriptTasks::FromHandle(ancestor);
  return t && a && TaskIsAtOrBelow(t, a) ? 1 : 0;
}

s32 SCR_TaskHasChild(u32 task) {
  const ScriptTask* t = ScriptTasks::FromHandle(task);
  if (!t) return 0;
  // Children marked deleted linger in the list until a pass frees them, so they are skipped.
  for (const ScriptTask* c = t->firstChild; c; c = c->nextSibling)
    if (!(c->flags & ScriptTask::kDeleted)) return 1;
  return 0;
}

s32 SCR_TaskSubTreeStateGet(u32 task) {
  const ScriptTask* t = ScriptTasks::FromHandle(task);
  return t ? t->SubTreeState() : 0;
}

void SCR_TaskCommandSet(u32 task, s32 command) {
  // The stock's command word follows when the scheduler next calls the task.
  if (ScriptTask* t = ScriptTasks::FromHandle(task)) t->command = command;
}

void SCR_TaskStockGet(u32 task, ScriptStock* out) {
  // With a handle that is not live, out is left as it was.
  if (const ScriptTask* t = ScriptTasks::FromHandle(task)) *out = t->stock;
}

void SCR_TaskStockSet(u32 task, ScriptStock* stock) {
  if (ScriptTask* t = ScriptTasks::FromHandle(task); t && stock) t->stock = *stock;
}

u64 SCR_TaskComLinkGet(u32 task) {
  const ScriptTask* t = ScriptTasks::FromHandle(task);
  return t ? t->comLink : 0;
}

void SCR_TaskComLinkSet(u32 task, u64 link) {
  if (ScriptTask* t = ScriptTasks::FromHandle(task)) t->comLink = link;
}

void SCR_TaskEvalTimerSet(u32 task, f32 seconds) {
  // Changes only the current countdown; after the next evaluation the period applies again. It has
  // no effect on a task whose period is 0.
  if (ScriptTask* t = ScriptTasks::FromHandle(task)) t->timeLeft = seconds;
}

void SCR_TaskChildMustMaintain(u32 task) {
  if (ScriptTask* t = ScriptTasks::FromHandle(task))
    for (ScriptTask* c = t->firstChild; c; c = c->nextSibling) c->flags |= ScriptTask::kMustMaintain;
}

void SCR_TaskDeleteAllChilds(u32 task) {
  if (ScriptTask* t = ScriptTasks::FromHandle(task)) {
    // The records remain until a pass frees them. With no live child left, the state of t becomes
    // 1.
    ScriptTasks::MarkDescendantsDeleted(t);
    ScriptTasks::RecomputeStates(t);
  }
}

void SCR_TaskUserIntsMaxSet(u32 task, s32 count) {
  ScriptTask* t = ScriptTasks::FromHandle(task);
  if (!t || count < 0) return;
  if (count > static_cast<s32>(ScriptTask::kMaxUserInts)) count = ScriptTask::kMaxUserInts;
  if (count == 0) {
    if (t->userInts) mem::AllocatorFree(t->userInts);
    t->userInts = nullptr;
    t->userIntCount = 0;
    return;
  }
  auto* ints = static_cast<s32*>(mem::AllocatorAlloc(static_cast<u32>(count) * 4, 16));
  // On a failed allocation the old array and its count stay in force.
  if (!ints) return;
  // Growing from 4 to 6 keeps four values and appends two zeros; shrinking from 6 to 2 keeps the
  // first two.
  const s32 kept = t->userIntCount < count ? t->userIntCount : count;
  // Without an old array there is nothing to copy, and memcpy must not be given a null source.
  if (kept) std::memcpy(ints, t->userInts, static_cast<size_t>(kept) * 4);
  std::memset(ints + kept, 0, static_cast<size_t>(count - kept) * 4);
  if (t->userInts) mem::AllocatorFree(t->userInts);
  t->userInts = ints;
  t->userIntCount = count;
}

s32 SCR_TaskUserIntsMaxGet(u32 task) {
  const ScriptTask* t = ScriptTasks::FromHandle(task);
  return t ? t->userIntCount : 0;
}

void SCR_TaskUserIntsSet(u32 task, s32 index, s32 value) {
  ScriptTask* t = ScriptTasks::FromHandle(task);
  // An index outside 0 to userIntCount - 1 is ignored, which also covers a task without an array,
  // whose count is 0.
  if (t && index >= 0 && index < t->userIntCount) t->userInts[index] = value;
}

s32 SCR_TaskUserIntsGet(u32 task, s32 index) {
  const ScriptTask* t = ScriptTasks::FromHandle(task);
  return t && index >= 0 && index < t->userIntCount ? t->userInts[index] : 0;
}

void SCR_TaskDBGNameSet(u32, const char*) {}

const ScriptFunctionRecord* ScriptTasks::Pairs(u32* count) {
  constexpr u32 kTarget = kScriptAdapterTargetInstance;
  // Ties each function to its number and name. Functions whose first parameter is the target
  // modifier carry kTarget, and SCR_TaskStockGet is marked as returning its result through a
  // pointer; a changed signature needs its flag changed too.
  static const ScriptFunctionRecord kPairs[] = {
      ScriptFunctionPair<&SCR_TaskAdd, kTarget>(7850, 0, "SCR_TaskAdd"),
      ScriptFunctionPair<&SCR_TaskReset, kTarget>(7851, 0, "SCR_TaskReset"),
      ScriptFunctionPair<&SCR_HasTask, kTarget>(7852, 0, "SCR_HasTask"),
      ScriptFunctionPair<&SCR_TaskNbGet, kTarget>(7853, 0, "SCR_TaskNbGet"),
      ScriptFunctionPair<&SCR_TaskCurGet, kTarget>(7855, 0, "SCR_TaskCurGet"),
      ScriptFunctionPair<&SCR_TaskAddErrorGet>(7856, 0, "SCR_TaskAddErrorGet"),
      ScriptFunctionPair<&SCR_TaskIDGet>(7857, 0, "SCR_TaskIDGet"),
      ScriptFunctionPair<&SCR_TaskComLinkGet>(7858, 0, "SCR_TaskComLinkGet"),
      ScriptFunctionPair<&SCR_TaskComLinkSet>(7859, 0, "SCR_TaskComLinkSet"),
      ScriptFunctionPairEmptyNative<&SCR_TaskDBGNameSet>(7860, 0, "SCR_TaskDBGNameSet"),  // inert
      ScriptFunctionPair<&SCR_TaskHasChild>(7861, 0, "SCR_TaskHasChild"),
      ScriptFunctionPair<&SCR_TaskStockGet, kScriptAdapterOutResult>(7862, 0, "SCR_TaskStockGet"),
      ScriptFunctionPair<&SCR_TaskStockSet>(7863, 0, "SCR_TaskStockSet"),
      ScriptFunctionPair<&SCR_TaskIsValid, kTarget>(7864, 0, "SCR_TaskIsValid"),
      ScriptFunctionPair<&SCR_TaskDeleteAllChilds>(7867, 0, "SCR_TaskDeleteAllChilds"),
      ScriptFunctionPair<&SCR_TaskSubTreeStateGet>(7868, 0, "SCR_TaskSubTreeStateGet"),
      ScriptFunctionPair<&SCR_TaskIsChildOf>(7869, 0, "SCR_TaskIsChildOf"),
      ScriptFunctionPair<&SCR_TaskMotherGet>(7870, 0, "SCR_TaskMotherGet"),
      ScriptFunctionPair<&SCR_TaskAddErrorTaskGet>(7871, 0, "SCR_TaskAddErrorTaskGet"),
      ScriptFunctionPair<&SCR_TaskEvalTimerSet>(7872, 0, "SCR_TaskEvalTimerSet"),
      ScriptFunctionPair<&SCR_TaskCommandSet>(7873, 0, "SCR_TaskCommandSet"),
      ScriptFunctionPair<&SCR_TaskAdderMdfGet>(7874, 0, "SCR_TaskAdderMdfGet"),
      ScriptFunctionPair<&SCR_TaskChildMustMaintain>(7875, 0, "SCR_TaskChildMustMaintain"),
      ScriptFunctionPair<&SCR_TaskUserIntsMaxSet>(7876, 0, "SCR_TaskUserIntsMaxSet"),
      ScriptFunctionPair<&SCR_TaskUserIntsMaxGet>(7877, 0, "SCR_TaskUserIntsMaxGet"),
      ScriptFunctionPair<&SCR_TaskUserIntsSet>(7878, 0, "SCR_TaskUserIntsSet"),
      ScriptFunctionPair<&SCR_TaskUserIntsGet>(7879, 0, "SCR_TaskUserIntsGet"),
  };
  return ScriptPairTable(kPairs, count);
}
