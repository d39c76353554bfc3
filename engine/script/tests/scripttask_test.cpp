/*
 * Drives the script task scheduler through the SCR_Task functions and checks the tree, list and
 * rings of tasks it keeps on one instance. Tests add tasks with Add and run one scheduler pass
 * with Pass. During a pass the scheduler reaches the test in two ways: the tasks' signal runs a
 * script node that calls g_TaskSignal, and the instance's callbacks call g_TaskEvent for evaluate
 * and run events. Both get the task's stock, and a handler answers by writing word 0 of it.
 * Handlers capture locals of their test by reference, so the fixture clears both globals between
 * tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "engine/script/scriptlibraries.h"
#include "engine/script/scripttask.h"
#include "engine/script/tests/runnerfixture.h"

namespace scripttest {
namespace {

constexpr u32 kTaskSignalNode = 0x7102;

// What the tasks' signal does with the stock it is given, and what the instance's
// callbacks answer to the scheduler's events.
std::function<void(ScriptStock*)> g_TaskSignal;
std::function<void(u32 event, ScriptStock*)> g_TaskEvent;

// [tasksignal]: pops the stock, hands it to g_TaskSignal, returns 0.
u8* EvalTaskSignal(u8*) {
  // The 140 bytes are taken as one ScriptStock. The handler gets a pointer to them and not a copy,
  // since what it writes into word 0 is the answer that the pre-test and the maintenance step act
  // on.
  auto* stock = static_cast<ScriptStock*>(ScriptStack::Pop(140));
  if (g_TaskSignal) g_TaskSignal(stock);
  // The pushed result is 0 on each call, so a refusal or a finished task can come only from word 0
  // of the stock.
  ScriptStack::PushWord(0);
  return ScriptStatusResult(kScriptStatusReturn);
}

// One function serves both registrations made in SetUp; node->event is what lets a handler tell an
// evaluation from a run.
void TaskEventCallback(ModifierCallback* node, void* data) {
  if (g_TaskEvent) g_TaskEvent(node->event, static_cast<ScriptStock*>(data));
}

// Copies the bits of a 32-bit word without converting the number: the word 0x3F800000 reads as
// 1.0f, not as a large integer. memcpy keeps this legal where a pointer cast would break the
// aliasing rules.
f32 StockFloat(const ScriptStock& s, u32 word) {
  f32 v;
  std::memcpy(&v, &s.words[word], 4);
  return v;
}
void SetStockFloat(ScriptStock* s, u32 word, f32 v) { std::memcpy(&s->words[word], &v, 4); }

// Tasks made by Add share one signal and one function, so two of them can differ only in mother,
// alternative, command, stock, timer and flags. That is what makes the duplicate tests exact.
class TasksTest : public RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    // A failed ASSERT leaves SetUp here with function still null, which the delete in TearDown
    // accepts.
    ASSERT_TRUE(ScriptRegistry::Register(
        {&EvalTaskSignal, nullptr, TestId(kTaskSignalNode), 0, kScriptKindKeyword, "tasksignal", 0}));
    g_TaskSignal = nullptr;
    g_TaskEvent = nullptr;
    function = new ScriptFunction{};
    // The function only points into the list's vector of units; that vector must neither die nor
    // grow while a task can still run its signal.
    function->nodes = List({{kTaskSignalNode}})->units.data();
    signal.function = function;
    ScriptTaskScheduler::InstallHooks();
    // Evaluate and run are separate events, so the same callback has to be added once for each.
    instance->AddCallback(&TaskEventCallback, ScriptTaskScheduler::kEventEvaluate, nullptr, nullptr, nullptr, nullptr, 0);
    instance->AddCallback(&TaskEventCallback, ScriptTaskScheduler::kEventRun, nullptr, nullptr, nullptr, nullptr, 0);
    TrackRunner::BeginInstance(instance);
  }
  // Tasks go first, while the function and the signal they were created with still exist; the
  // function is deleted before the base fixture is torn down.
  void TearDown() override {
    ScriptTaskScheduler::DeleteAll(instance);
    g_TaskSignal = nullptr;
    g_TaskEvent = nullptr;
    delete function;
    RunnerTest::TearDown();
  }

  // Goes through SCR_TaskAdd with handles, as a script would. A refused add returns handle 0,
  // which comes back as null here; SCR_TaskAddErrorGet then tells why.
  ScriptTask* Add(ScriptTask* mother = nullptr, ScriptTask* alternative = nullptr, u32 flags = 0, s32 command = 1,
                  u32 word3 = 0, f32 timer = 0.0f) {
    ScriptStock stock{};
    stock.words[3] = word3;
    return ScriptTasks::FromHandle(SCR_TaskAdd(instance, ScriptTasks::Handle(mother), ScriptTasks::Handle(alternative),
                                               command, &signal, &stock, timer, flags));
  }
  static u32 H(const ScriptTask* t) { return ScriptTasks::Handle(t); }
  // The scheduler puts the task's handle into the stock, so one handler can tell which task is
  // being asked.
  static ScriptTask* Of(const ScriptStock* stock) { return ScriptTasks::FromHandle(stock->words[ScriptTask::kTaskWord]); }
  void Pass() {
    TrackRunner::BeginInstance(instance);
    ScriptTaskScheduler::Run(instance);
  }
  // Lists the tasks from the head of the instance's list. Tasks marked as deleted still appear
  // until a later pass frees them.
  std::vector<ScriptTask*> Tasks() const {
    std::vector<ScriptTask*> list;
    for (ScriptTask* t = instance->tasks; t; t = t->next) list.push_back(t);
    return list;
  }

  ScriptFunction* function = nullptr;
  ScriptSignal signal{};
};

// ---- Creation --------------------------------------------------------------------------

TEST_F(TasksTest, The501stTaskDeletesEveryTaskAndLeavesStaleHandlesHarmless) {
  std::vector<u32> handles;
  // Handles are kept instead of pointers: the pointers dangle once the limit wipes the list, while
  // a handle can still be looked up.
  for (u32 i = 0; i < ScriptTasks::kMaxTasks; ++i) handles.push_back(H(Add()));
  ScriptTask* t = ScriptTasks::FromHandle(handles[10]);
  ASSERT_NE(t, nullptr);
  // Gives the task 4 user integers, so that the 0 read from its stale handle below can't be
  // mistaken for the count of a live task.
  SCR_TaskUserIntsMaxSet(handles[10], 4);
  EXPECT_EQ(SCR_TaskNbGet(instance), 500);
  // Task 501 is not merely refused: the 500 existing ones are freed with it and the count drops to
  // 0.
  EXPECT_EQ(Add(), nullptr);
  EXPECT_EQ(SCR_TaskAddErrorGet(), ScriptTasks::kErrorLimit);
  EXPECT_EQ(SCR_TaskNbGet(instance), 0);
  EXPECT_EQ(SCR_HasTask(instance), 0);
  EXPECT_EQ(instance->tasks, nullptr);
  // Every function ignores the freed tasks' handles.
  const u32 stale = handles[10];
  EXPECT_EQ(SCR_TaskIsValid(instance, stale), 0);
  EXPECT_EQ(SCR_TaskIDGet(stale), 0);
  EXPECT_EQ(SCR_TaskUserIntsMaxGet(stale), 0);
  EXPECT_EQ(SCR_TaskAdderMdfGet(stale), nullptr);
  SCR_TaskUserIntsSet(stale, 0, 5);
  SCR_TaskCommandSet(stale, 3);
  SCR_TaskDeleteAllChilds(stale);
  EXPECT_EQ(SCR_TaskIDGet(0), 0);
  // A new task can be added again.
  EXPECT_NE(Add(), nullptr);
}

// A selector flag names the stock field that, with the command, identifies a task. Here top is
// (command 1, value 7) and child is (2, 8), and each further add is compared with those pairs.
TEST_F(TasksTest, DuplicatesUnderTheSameMotherOrAboveIt) {
  constexpr u32 kSel = 0x4000;  // integer at byte 12 (word 3)
  ScriptTask* top = Add(nullptr, nullptr, kSel, 1, 7);
  ScriptTask* child = Add(top, nullptr, kSel, 2, 8);
  // Marks the children as having to be added again. The refused duplicate add below counts as that
  // and clears the mark.
  SCR_TaskChildMustMaintain(H(top));
  EXPECT_TRUE(child->flags & ScriptTask::kMustMaintain);
  // The same task under the same mother: the existing one is kept and maintained.
  EXPECT_EQ(Add(top, nullptr, kSel, 2, 8), nullptr);
  EXPECT_EQ(SCR_TaskAddErrorGet(), ScriptTasks::kErrorDuplicate);
  // The caller got no task back, but can find the existing one through this handle.
  EXPECT_EQ(SCR_TaskAddErrorTaskGet(), H(child));
  EXPECT_FALSE(child->flags & ScriptTask::kMustMaintain);
  // The top task again, under its own child: found up the mother chain.
  EXPECT_EQ(Add(child, nullptr, kSel, 1, 7), nullptr);
  EXPECT_EQ(SCR_TaskAddErrorGet(), ScriptTasks::kErrorDuplicateAbove);
  EXPECT_EQ(SCR_TaskAddErrorTaskGet(), H(top));
  // A different selected field, a different command or no selector at all: created.
  EXPECT_NE(Add(top, nullptr, kSel, 2, 9), nullptr);
  EXPECT_EQ(SCR_TaskAddErrorGet(), 0);
  EXPECT_EQ(SCR_TaskAddErrorTaskGet(), 0u);
  EXPECT_NE(Add(top, nullptr, kSel, 3, 8), nullptr);
  EXPECT_NE(Add(top, nullptr, 0, 2, 8), nullptr);
  EXPECT_NE(Add(top, nullptr, 0, 2, 8), nullptr);
  // top, child and the four accepted adds make 6; the two refused ones left nothing behind.
  EXPECT_EQ(SCR_TaskNbGet(instance), 6);
}

// A difference of 0.0005 counts as the same value and one of 0.01 as another, so the tolerance
// lies between them.
TEST_F(TasksTest, FloatSelectorsMatchWithinATolerance) {
  constexpr u32 kSel = 0x40000000;  // float at byte 24 (word 6)
  auto add = [&](f32 v) {
    ScriptStock stock{};
    SetStockFloat(&stock, 6, v);
    // Calls SCR_TaskAdd directly because Add can fill only word 3, while this selector reads word
    // 6.
    return SCR_TaskAdd(instance, 0, 0, 1, &signal, &stock, 0.0f, kSel);
  };
  EXPECT_NE(add(1.0f), 0u);
  EXPECT_EQ(add(1.0005f), 0u);
  EXPECT_EQ(SCR_TaskAddErrorGet(), ScriptTasks::kErrorDuplicate);
  EXPECT_NE(add(1.01f), 0u);
}

// With kPreTest the signal runs before the task exists, and answer 1 refuses it. Such a refusal
// reports error 0, so handle 0 without an error is how a caller recognises it.
TEST_F(TasksTest, PreTestRefusalConsumesNoId) {
  const u32 before = static_cast<u32>(SCR_TaskIDGet(H(Add())));
  std::vector<u32> seen;
  g_TaskSignal = [&](ScriptStock* s) {
    seen = {s->words[0], s->words[2]};
    s->words[0] = 1;
  };
  ScriptStock stock{};
  // The value 55 shows two things: the signal sees word 0 preset to 0 instead, and its answer 1 is
  // not written back to the caller's stock.
  stock.words[0] = 55;
  EXPECT_EQ(SCR_TaskAdd(instance, 0, 0, 9, &signal, &stock, 0.0f, ScriptTask::kPreTest), 0u);
  EXPECT_EQ(SCR_TaskAddErrorGet(), 0);
  EXPECT_EQ(seen, (std::vector<u32>{0, 9}));
  EXPECT_EQ(stock.words[0], 55u);  // the test ran on a copy
  // Without a handler word 0 stays 0, which lets the task be created with the very next id.
  g_TaskSignal = nullptr;
  ScriptTask* t = ScriptTasks::FromHandle(SCR_TaskAdd(instance, 0, 0, 9, &signal, &stock, 0.0f, ScriptTask::kPreTest));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->id, before + 1);
  EXPECT_EQ(t->flags, ScriptTask::kPreTest | ScriptTask::kCreationBits);
  EXPECT_EQ(StockFloat(t->stock, ScriptTask::kCostWord), 0.0f);
}

TEST_F(TasksTest, QueriesAndUserIntegers) {
  ScriptTask* a = Add();
  ScriptTask* b = Add(a);
  // A task counts as a child of itself.
  EXPECT_EQ(SCR_TaskIsChildOf(H(a), H(a)), 1);
  EXPECT_EQ(SCR_TaskIsChildOf(H(b), H(a)), 1);
  EXPECT_EQ(SCR_TaskIsChildOf(H(a), H(b)), 0);
  EXPECT_EQ(SCR_TaskMotherGet(H(b)), H(a));
  EXPECT_EQ(SCR_TaskHasChild(H(a)), 1);
  EXPECT_EQ(SCR_TaskAdderMdfGet(H(a)), instance);
  EXPECT_EQ(SCR_TaskIsValid(instance, H(b)), 1);
  SCR_TaskDBGNameSet(H(a), "name");
  SCR_TaskDeleteAllChilds(H(a));
  EXPECT_EQ(SCR_TaskHasChild(H(a)), 0);
  EXPECT_EQ(SCR_TaskNbGet(instance), 2);  // deleted tasks count until freed

  // The request is clamped to 1000, so the valid indices are 0 to 999.
  SCR_TaskUserIntsMaxSet(H(a), 5000);
  EXPECT_EQ(SCR_TaskUserIntsMaxGet(H(a)), 1000);
  EXPECT_EQ(SCR_TaskUserIntsGet(H(a), 999), 0);  // new integers start at 0
  SCR_TaskUserIntsSet(H(a), 3, 42);
  SCR_TaskUserIntsSet(H(a), 1000, 1);  // out of range: ignored
  SCR_TaskUserIntsSet(H(a), -1, 1);
  EXPECT_EQ(SCR_TaskUserIntsGet(H(a), 1000), 0);
  EXPECT_EQ(SCR_TaskUserIntsGet(H(a), -1), 0);
  // Shrinks the array from 1000 to 4 integers; index 3 is the last one that survives.
  SCR_TaskUserIntsMaxSet(H(a), 4);
  EXPECT_EQ(SCR_TaskUserIntsGet(H(a), 3), 42);  // kept on resizing
  SCR_TaskUserIntsMaxSet(H(a), 0);
  EXPECT_EQ(SCR_TaskUserIntsMaxGet(H(a)), 0);
  EXPECT_EQ(a->userInts, nullptr);
}

TEST_F(TasksTest, InsertionOrderAndRingsOfAlternatives) {
  ScriptTask* x = Add();
  ScriptTask* y = Add();
  // A new top-level task goes to the head of the list, so the newest comes first.
  EXPECT_EQ(Tasks(), (std::vector<ScriptTask*>{y, x}));
  ScriptTask* c = Add(x);
  EXPECT_EQ(Tasks(), (std::vector<ScriptTask*>{y, c, x}));  // before its mother
  ScriptTask* z = Add(nullptr, c);
  EXPECT_EQ(Tasks(), (std::vector<ScriptTask*>{y, z, c, x}));  // before its alternative
  EXPECT_EQ(c->alternative, z);
  EXPECT_EQ(z->alternative, c);
  // A new member is linked directly after the task it names: c, w, z and back to c.
  ScriptTask* w = Add(nullptr, c);
  EXPECT_EQ(c->alternative, w);
  EXPECT_EQ(w->alternative, z);
  EXPECT_EQ(z->alternative, c);
  // Freed, a member leaves its ring.
  ScriptTaskScheduler::Free(w);
  EXPECT_EQ(c->alternative, z);
  EXPECT_EQ(SCR_TaskNbGet(instance), 4);
  // Cost sums follow the mother's.
  x->costSum = 2.0f;
  // The child starts with its mother's sum of 2.0, its own cost being 0.
  EXPECT_EQ(Add(x)->costSum, 2.0f);
}

TEST_F(TasksTest, SubTreeStates) {
  ScriptTask* leaf = Add();
  EXPECT_EQ(SCR_TaskSubTreeStateGet(H(leaf)), 2);  // set at creation
  ScriptTasks::RecomputeStates(leaf);
  // Recomputing a task without children turns its state from 2 into 1.
  EXPECT_EQ(leaf->flags & ScriptTask::kStateBits, ScriptTask::kState1);
  EXPECT_EQ(SCR_TaskSubTreeStateGet(H(leaf)), 1);

  // A mother whose children answer 0 and 1: a child of value 0 decides.
  ScriptTask* mother = Add();
  ScriptTask* zero = Add(mother);
  ScriptTask* one = Add(mother);
  EXPECT_EQ(SCR_TaskSubTreeStateGet(H(mother)), 2);  // due children
  // The mother answers 1 like the others, so the 0 expected of her below can come only from her
  // child.
  g_TaskEvent = [&](u32 event, ScriptStock* s) {
    if (event == ScriptTaskScheduler::kEventEvaluate) s->words[0] = Of(s) == zero ? 0 : 1;
  };
  Pass();
  EXPECT_EQ(SCR_TaskSubTreeStateGet(H(zero)), 0);
  EXPECT_EQ(SCR_TaskSubTreeStateGet(H(one)), 1);
  EXPECT_EQ(SCR_TaskSubTreeStateGet(H(mother)), 0);
  // kMark must not outlast the pass.
  for (ScriptTask* t : Tasks()) EXPECT_FALSE(t->flags & ScriptTask::kMark);
}

// ---- The scheduler -----------------------------------------------------------------------

TEST_F(TasksTest, EvaluationPeriods) {
  // 0.25 and 0.5 are exact in binary, so two frames reach the half-second period without rounding
  // error.
  SetFrameTime(0.25f);
  // A timer of 0 gives one evaluation after creation and none later.
  ScriptTask* never = Add(nullptr, nullptr, 0, 1, 0, 0.0f);
  ScriptTask* half = Add(nullptr, nullptr, 0, 2, 0, 0.5f);
  std::vector<std::pair<int, ScriptTask*>> evaluations;
  // Declared outside the loop because the handler captures it by reference and records the current
  // pass number.
  int pass = 0;
  g_TaskEvent = [&](u32 event, ScriptStock* s) {
    if (event != ScriptTaskScheduler::kEventEvaluate) return;
    EXPECT_EQ(s->words[0], 1u);  // preset
    EXPECT_EQ(s->words[ScriptTask::kCommandWord], static_cast<u32>(Of(s)->command));
    EXPECT_EQ(s->words[ScriptTask::kInstanceWord], Keel::ToRef32(instance));
    EXPECT_TRUE(Of(s)->flags & ScriptTask::kEvaluating);
    evaluations.push_back({pass, Of(s)});
    s->words[0] = 0;
  };
  for (pass = 1; pass <= 7; ++pass) Pass();
  // In pass 1 half precedes never because it was added later and stands nearer the head. After
  // that it is due every second pass.
  EXPECT_EQ(evaluations, (std::vector<std::pair<int, ScriptTask*>>{
                             {1, half}, {1, never}, {3, half}, {5, half}, {7, half}}));
}

TEST_F(TasksTest, MaintenanceAnswerOneFreesTheSubTreeInTheSamePass) {
  ScriptTask* keep = Add();
  ScriptTask* mother = Add();
  ScriptTask* child = Add(mother);
  Add(child);
  // Taken before the pass, since mother is freed in it and the pointer can't be used afterwards.
  const u32 motherHandle = H(mother);
  std::vector<u32> asked;
  g_TaskSignal = [&](ScriptStock* s) {
    asked.push_back(s->words[ScriptTask::kTaskWord]);
    EXPECT_EQ(s->words[0], 0u);
    if (s->words[ScriptTask::kTaskWord] == motherHandle) s->words[0] = 1;
  };
  Pass();
  // Four tasks are asked: keep, mother, child and grandchild. Mother's answer does not spare her
  // sub-tree the question.
  EXPECT_EQ(asked.size(), 4u);
  EXPECT_EQ(Tasks(), std::vector<ScriptTask*>{keep});
  EXPECT_EQ(SCR_TaskNbGet(instance), 1);
  EXPECT_EQ(ScriptTasks::FromHandle(motherHandle), nullptr);
}

TEST_F(TasksTest, LowestCostSumBecomesCurrent) {
  ScriptTask* a = Add();
  ScriptTask* b = Add();
  std::vector<ScriptTask*> runs;
  g_TaskEvent = [&](u32 event, ScriptStock* s) {
    if (event == ScriptTaskScheduler::kEventEvaluate) {
      // Answer 2 makes the task a candidate for running; the cost then decides between candidates.
      s->words[0] = 2;
      SetStockFloat(s, ScriptTask::kCostWord, Of(s) == a ? 2.0f : 1.0f);
    } else {
      // A run starts with word 0 at 0, unlike an evaluation, which starts at 1.
      EXPECT_EQ(s->words[0], 0u);
      runs.push_back(Of(s));
    }
  };
  Pass();
  EXPECT_EQ(a->costSum, 2.0f);
  EXPECT_EQ(b->costSum, 1.0f);
  EXPECT_EQ(SCR_TaskCurGet(instance), H(b));
  EXPECT_EQ(runs, std::vector<ScriptTask*>{b});
  // A run answering 1 finishes the task: deleted, freed at the next pass.
  g_TaskEvent = [&](u32 event, ScriptStock* s) {
    // The timers are 0, so neither task is evaluated again and b is still current when it answers
    // 1.
    if (event == ScriptTaskScheduler::kEventRun) s->words[0] = 1;
  };
  Pass();
  EXPECT_TRUE(b->flags & ScriptTask::kDeleted);
  EXPECT_EQ(SCR_TaskCurGet(instance), 0u);
  Pass();
  // a has also finished by now, but stays listed until a further pass frees it.
  EXPECT_EQ(Tasks(), std::vector<ScriptTask*>{a});
  EXPECT_EQ(SCR_TaskCurGet(instance), 0u);  // a ran and finished in that pass
}

TEST_F(TasksTest, RefusalsHandOverThenTheFirstRunsOnceMore) {
  ScriptTask* c = Add();
  ScriptTask* b = Add();
  ScriptTask* a = Add();
  const std::pair<ScriptTask*, f32> costs[] = {{a, 1.0f}, {b, 2.0f}, {c, 3.0f}};
  std::vector<ScriptTask*> runs;
  ScriptTask* accepts = b;
  g_TaskEvent = [&](u32 event, ScriptStock* s) {
    if (event == ScriptTaskScheduler::kEventEvaluate) {
      s->words[0] = 2;
      for (const auto& [t, cost] : costs)
        if (Of(s) == t) SetStockFloat(s, ScriptTask::kCostWord, cost);
      return;
    }
    runs.push_back(Of(s));
    // For a run, 0 accepts, 2 refuses and passes the turn on.
    s->words[0] = Of(s) == accepts ? 0 : 2;
  };
  Pass();
  // a refuses and hands over to b, the untried candidate with the lowest cost sum; after
  // a refusal the task that took over is dropped at the next pass.
  EXPECT_EQ(runs, (std::vector<ScriptTask*>{a, b}));
  EXPECT_EQ(SCR_TaskCurGet(instance), H(b));
  EXPECT_TRUE(b->flags & ScriptTask::kDropCurrent);

  // Every task refuses: each untried candidate once, then the first again, which keeps
  // 0x200 and is dropped at the next pass.
  accepts = nullptr;
  runs.clear();
  Pass();
  // b was dropped at the start of this pass, so the choice begins again at the lowest cost: a
  // (1.0), b (2.0), c (3.0), then a once more.
  EXPECT_EQ(runs, (std::vector<ScriptTask*>{a, b, c, a}));
  EXPECT_EQ(SCR_TaskCurGet(instance), H(a));
  EXPECT_TRUE(a->flags & ScriptTask::kDropCurrent);
  accepts = a;
  runs.clear();
  Pass();
  EXPECT_EQ(runs, std::vector<ScriptTask*>{a});  // dropped, then chosen again by cost
  EXPECT_FALSE(a->flags & ScriptTask::kDropCurrent);
  EXPECT_EQ(SCR_TaskCurGet(instance), H(a));
}

TEST_F(TasksTest, MustMaintainTasksNotAddedAgainAreFreedInTheSamePass) {
  constexpr u32 kSel = 0x4000;
  ScriptTask* mother = Add();
  ScriptTask* kept = Add(mother, nullptr, kSel, 1, 1);
  Add(mother, nullptr, kSel, 1, 2);
  SCR_TaskChildMustMaintain(H(mother));
  // Returns null as a duplicate, yet saves the task with value 1; the one with value 2 keeps its
  // mark and is freed.
  EXPECT_EQ(Add(mother, nullptr, kSel, 1, 1), nullptr);
  Pass();
  EXPECT_EQ(Tasks(), (std::vector<ScriptTask*>{kept, mother}));
  EXPECT_EQ(mother->firstChild, kept);
  EXPECT_EQ(mother->lastChild, kept);
}

// The reset frees the second task before its turn, so the pass must stop instead of walking on
// through freed tasks.
TEST_F(TasksTest, ResetInsideAnEvaluationStopsThePass) {
  Add();
  Add();
  int evaluations = 0;
  g_TaskEvent = [&](u32 event, ScriptStock*) {
    if (event != ScriptTaskScheduler::kEventEvaluate) return;
    ++evaluations;
    SCR_TaskReset(instance);
  };
  Pass();
  EXPECT_EQ(evaluations, 1);
  EXPECT_EQ(SCR_TaskNbGet(instance), 0);
  EXPECT_FALSE(ScriptTasks::Aborted());
}

TEST_F(TasksTest, TheTaskLimitReachedInsideAPassStopsIt) {
  // Fills the instance exactly to the limit, so one add from inside a handler overruns it.
  for (u32 i = 0; i < ScriptTasks::kMaxTasks; ++i) Add();
  int evaluations = 0;
  g_TaskEvent = [&](u32 event, ScriptStock* s) {
    if (event != ScriptTaskScheduler::kEventEvaluate) return;
    ++evaluations;
    EXPECT_EQ(SCR_TaskAdd(instance, 0, 0, 1, &signal, s, 0.0f, 0), 0u);
  };
  Pass();
  EXPECT_EQ(evaluations, 1);
  EXPECT_EQ(SCR_TaskAddErrorGet(), ScriptTasks::kErrorLimit);
  EXPECT_EQ(instance->tasks, nullptr);
  EXPECT_FALSE(ScriptTasks::Aborted());
  // The same from the maintenance call of phase 1.
  for (u32 i = 0; i < ScriptTasks::kMaxTasks; ++i) Add();
  int asked = 0;
  g_TaskSignal = [&](ScriptStock* s) {
    ++asked;
    SCR_TaskAdd(instance, 0, 0, 1, &signal, s, 0.0f, 0);
  };
  Pass();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(SCR_TaskNbGet(instance), 0);
}

TEST_F(TasksTest, RestartDeletesTheTasksAndClearsTheAbortWord) {
  Add();
  ScriptTasks::SetAbort(true);
  // Called through the hook to check that InstallHooks connected it; true asks for the restart
  // form.
  ScrModifier::Hooks().deleteTasks(instance, true);
  EXPECT_EQ(SCR_HasTask(instance), 0);
  EXPECT_FALSE(ScriptTasks::Aborted());
}

TEST_F(TasksTest, ScriptsReachTheTaskFunctionsThroughTheRegistry) {
  ASSERT_TRUE(ScriptLibraries::RegisterScr(7850, 7879));
  Add();
  Add();
  TrackRunner::BeginInstance(instance);
  CallLibraryFunction(7853);  // SCR_TaskNbGet on the target instance
  EXPECT_EQ(ScriptStack::PopWord(), 2u);
  ScriptTask* t = Tasks()[0];
  ScriptStack::PushWord(H(t));
  CallLibraryFunction(7862);  // SCR_TaskStockGet
  auto* stock = static_cast<ScriptStock*>(ScriptStack::Pop(140));
  EXPECT_EQ(stock->words[3], 0u);
  // Both arguments are the same handle, so their order can't matter, and a task counts as its own
  // child.
  ScriptStack::PushWord(H(t));
  ScriptStack::PushWord(H(t));
  CallLibraryFunction(7869);  // SCR_TaskIsChildOf
  EXPECT_EQ(ScriptStack::PopWord(), 1u);
  // A function that took or left a wrong number of words would show here.
  ExpectStacksEmpty();
}

}  // namespace
}  // namespace scripttest
