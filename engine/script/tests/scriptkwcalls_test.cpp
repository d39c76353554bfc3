/*
 * Runs small assembled node lists on script instances and checks how calls by name, track
 * execution and signal creation find their target and leave the interpreter's state. The fixtures
 * first put function tables, tracks and models under keys, then create instances from those
 * models, so the Put calls must come before Instance. Most functions under test store a distinct
 * number in a global, which shows which one ran. Errors and probes pile up within a test, so the
 * expected counts depend on the order of the runs and on where the lists are cleared.
 */
#include <string>
#include <tuple>
#include <vector>

#include "engine/script/testsupport/scriptrun.h"
#include "engine/script/tests/scriptcallfixture.h"

namespace calltest {
namespace {

using scripttest::Errors;

// The root's table "F" stores 1, the derived model's "F" stores 2 (into the called
// instance's mark).
class BindingTest : public CallTest {
 protected:
  // PutModels takes the root's references first and the derived model's second. In these fixtures
  // a reference ends in -2 for a function table and in -1 for a track.
  void SetUp() override {
    CallTest::SetUp();
    PutTable(kRootTable, {Fn("F", StoreList(kMark, 1))});
    PutTable(kDerivedTable, {Fn("F", StoreList(kMark, 2))});
    PutModels({{kRootTable, 0, -2}}, {{kDerivedTable, 0, -2}});
    root = Instance(kRoot);
    derived = Instance(kDerived);
    ASSERT_TRUE(root && derived);
  }
  // Repeats the model's own choice of bucket, the node's address modulo the bucket count, and must
  // stay in step with it. The lists passed here start with their call node, so the list's address
  // is also the node's address.
  ScriptCallSiteBucket& BucketOf(ScrModifier* s, const u8* node) {
    return s->Model()->callSites[reinterpret_cast<Keel::uptr>(node) % ScriptModel::kCallSiteBuckets];
  }
  ScrModifier* root = nullptr;
  ScrModifier* derived = nullptr;
};

// Runs one node list on instances of two models, so a binding kept by node alone would send the
// derived instance to the root's function. Renaming the function afterwards tells a recorded
// binding from a fresh search by name.
TEST_F(BindingTest, VcallBindsOncePerTargetModelAndCallBindsEveryTime) {
  ScriptAssembler v;
  v.Named("vcall", {0xFFFFFFFF}, "F");
  u8* vcall = Build(v);
  ScriptFunction* rootF = FunctionOf(root->Model(), 0, 0);
  ScriptFunction* derivedF = FunctionOf(derived->Model(), 0, 0);

  RunOn(root, vcall);
  EXPECT_EQ(1u, Global(root, kMark));
  EXPECT_EQ(rootF, ScriptCall::LookupCallSite(root->Model(), vcall));
  RunOn(derived, vcall);
  EXPECT_EQ(2u, Global(derived, kMark));
  EXPECT_EQ(derivedF, ScriptCall::LookupCallSite(derived->Model(), vcall));
  SetGlobal(root, kMark, 0);
  RunOn(root, vcall);
  EXPECT_EQ(1u, Global(root, kMark));
  // Two runs on the root leave one entry. A count of 2 would mean that the second run had searched
  // again and recorded the same binding twice.
  EXPECT_EQ(1u, BucketOf(root, vcall).count) << "the second run found the first binding";
  EXPECT_EQ(1u, BucketOf(derived, vcall).count);

  ScriptAssembler c;
  c.Named("call", {0xFFFFFFFF}, "F");
  u8* call = Build(c);
  SetGlobal(root, kMark, 0);
  RunOn(root, call);
  EXPECT_EQ(1u, Global(root, kMark));
  EXPECT_EQ(nullptr, ScriptCall::LookupCallSite(root->Model(), call)) << "call records nothing";

  // The function renamed: call binds by name again and finds nothing; vcall keeps its
  // recorded binding until the binding generation moves on.
  rootF->name[0] = 'X';
  // The mark is still 1 from the run before. It has to be cleared, or a call that binds nothing
  // could not be told from one that ran F.
  SetGlobal(root, kMark, 0);
  RunOn(root, call);
  EXPECT_EQ(0u, Global(root, kMark));
  ASSERT_EQ(1u, Errors().size());
  EXPECT_NE(std::string::npos, Errors()[0].find("\"F\"")) << Errors()[0];
  RunOn(root, call);
  EXPECT_EQ(1u, Errors().size()) << "reported once per node";
  RunOn(root, vcall);
  EXPECT_EQ(1u, Global(root, kMark));
  // Makes the recorded binding stale without touching the bucket. The vcall then searches for "F",
  // finds the table's function named "X", and reports for its own node, which brings the errors
  // from 1 to 2.
  ScriptModel::AdvanceBindingGeneration();
  SetGlobal(root, kMark, 0);
  RunOn(root, vcall);
  EXPECT_EQ(0u, Global(root, kMark));
  EXPECT_EQ(2u, Errors().size());
  rootF->name[0] = 'F';
}

// The binding is also written into the node itself: the second 64-bit unit holds the function's
// address and the low half of the third holds the stamp. From the top, the stamp has 8 bits of
// model address, 8 bits of generation and a 16-bit field that is 1 here.
TEST_F(BindingTest, TheStampCarriesGenerationAndModelBits) {
  ScriptAssembler v;
  v.Named("vcall", {0xFFFFFFFF}, "F");
  u8* vcall = Build(v);
  RunOn(derived, vcall);
  const u64* units = reinterpret_cast<const u64*>(vcall);
  EXPECT_EQ(reinterpret_cast<Keel::uptr>(FunctionOf(derived->Model(), 0, 0)), units[1]);
  const u32 stamp = static_cast<u32>(units[2]);
  EXPECT_EQ(1u, stamp & 0xFFFF);
  EXPECT_EQ(ScriptModel::BindingGeneration(), (stamp >> 16) & 0xFF);
  // The low four address bits are dropped before 8 bits are kept. A model at 0x12345670 gives
  // 0x1234567 after the shift and 0x67 in the stamp.
  EXPECT_EQ((reinterpret_cast<Keel::uptr>(derived->Model()) >> 4) & 0xFF, stamp >> 24);
}

// The derived model's table holds "F" twice, the 0x80 one first; the root's two tables
// (native ids 7 and 8) hold only 0x80 functions; the library holds "F" too.
class KeyedCallTest : public CallTest {
 protected:
  // The stored numbers identify the function: 3 and 4 for the root's tables 7 and 8, 5 and 6 for
  // the derived table, 9 for the library. No case expects 5, the derived function with bit 0x80,
  // so a search that ignores the bit and takes the first match is caught.
  void SetUp() override {
    CallTest::SetUp();
    PutTable(kRootTable, {Fn("F", StoreList(kMark, 3), 0x81)}, 7);
    PutTable(kRootTable2, {Fn("F", StoreList(kMark, 4), 0x81)}, 8);
    PutTable(kDerivedTable, {Fn("F", StoreList(kMark, 5), 0x81), Fn("F", StoreList(kMark, 6))});
    PutTable(kLibraryTable, {Fn("F", StoreList(kMark, 9))});
    PutModels({{kRootTable, 0, -2}, {kRootTable2, 0, -2}}, {{kDerivedTable, 0, -2}});
    PutLibrary({kLibraryTable});
    derived = Instance(kDerived);
    ASSERT_NE(nullptr, derived);
  }
  // Clears the mark first, so a result of 0 means that no function stored anything.
  u32 Mark(ScriptAssembler& a) {
    SetGlobal(derived, kMark, 0);
    RunOn(derived, a);
    return Global(derived, kMark);
  }
  ScrModifier* derived = nullptr;
};

TEST_F(KeyedCallTest, ModelAndTableKeysChooseWhereTheNameIsSought) {
  struct Case {
    const char* keyword;
    std::vector<u32> head;
    u32 mark;
  };
  // The words before the closing 0xFFFFFFFF are the search keys: none for vcall, a model key for
  // mcall, a model key and a table's native id for mmcall. A model key of 0 in mmcall keeps the
  // search to the instance's own model before the library is tried.
  const std::vector<Case> cases = {
      {"vcall", {0xFFFFFFFF}, 6},                 // functions without 0x80 first
      {"mcall", {kRoot, 0xFFFFFFFF}, 3},          // from the root on: its first 0x80 "F"
      {"mcall", {0x0A0009FF, 0xFFFFFFFF}, 9},     // no model has the key: the library
      {"mmcall", {kRoot, 8, 0xFFFFFFFF}, 4},      // the root's table 8 only
      {"mmcall", {kRoot, 7, 0xFFFFFFFF}, 3},
      {"mmcall", {0, 7, 0xFFFFFFFF}, 9},          // own model only: no table 7 there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + " " + std::to_string(c.head[0]) + " " + std::to_string(c.head[1]));
    ScriptAssembler a;
    if (c.head.size() == 1) a.Named(c.keyword, {c.head[0]}, "F");
    else if (c.head.size() == 2) a.Named(c.keyword, {c.head[0], c.head[1]}, "F");
    else a.Named(c.keyword, {c.head[0], c.head[1], c.head[2]}, "F");
    Store(a, kExtra, 1);  // the node after the call runs
    SetGlobal(derived, kExtra, 0);
    EXPECT_EQ(c.mark, Mark(a));
    // The heads are one, two or three words long, so the next node starts at a different distance
    // from each keyword. The extra store runs only if the interpreter steps over the right length.
    EXPECT_EQ(1u, Global(derived, kExtra));
  }
  EXPECT_TRUE(Errors().empty());
}

// Root functions: "Stop" ends the instance, "Wait" waits half a second, "Twice" returns
// twice its argument, "Pair" stores 10 a + b, "Bump" adds 5 through a reference, "Elem"
// writes 9 into element 2 of an array passed by reference, "Probe" notes its frame.
class FrameTest : public CallTest {
 protected:
  // Function bodies are written before the table that holds them, and the table's order matters:
  // the wait test fetches Wait by its index 1.
  void SetUp() override {
    CallTest::SetUp();
    ScriptAssembler stop, wait, twice, pair, bump, elem, probe, down, downStop;
    stop.Keyword("returninstance");
    wait.Float(0.5f).Keyword("wait");
    Store(wait, kMark, 7);
    twice.Keyword("popproc", {4, 0}).Keyword("localvar", {0}).Int(2).Keyword("intmul").Keyword("returnpp", {4});
    // Arguments come off the stack last first, so b goes to byte offset 4 and then a to offset 0.
    // The popproc operand is a byte offset while localvar counts words, which is why b is read
    // back as localvar 1.
    pair.Keyword("popproc", {4, 4}).Keyword("popproc", {4, 0}).Word(kProbeId);
    pair.Keyword("globalvar", {kMark, 4}).Keyword("localvar", {0}).Int(10).Keyword("intmul");
    pair.Keyword("localvar", {1}).Keyword("intplus").Keyword("affect4");
    pair.Named("vcall", {0xFFFFFFFF}, "Probe").Keyword("return");
    bump.Keyword("poppproc", {4, 0}).Keyword("localvar", {0}).Int(5).Keyword("intplusaffect").Keyword("return");
    // The index 2 is pushed before the array reference that localvar_a1 works on. The list has no
    // return keyword; running off its end finishes the function.
    elem.Keyword("poppproc", {16, 0}).Int(2).Keyword("localvar_a1", {0}).Int(9).Keyword("affect4");
    probe.Word(kProbeId);
    // Down and DownStop: depth = depth - 1 and a call of themselves until depth is 0, then
    // extra + 1 after each call; DownStop ends the instance at the bottom.
    for (auto [a, self, bottom] : {std::tuple{&down, "Down", "return"}, std::tuple{&downStop, "DownStop", "returninstance"}}) {
      // While depth is not 0 the comparison is false and control jumps to the recursive part. Down
      // from depth 2 makes three calls, at depths 2, 1 and 0; the last returns at once and the
      // other two each add 1 to extra, so extra ends at 2.
      a->Keyword("globalvar", {kDepth, 4}).Int(0).Keyword("intequal").Jump("jumpfalsesp", "deeper");
      a->Keyword(bottom).Label("deeper");
      a->Keyword("globalvar", {kDepth, 4}).Keyword("globalvar", {kDepth, 4}).Keyword("intminus_cst", {1});
      a->Keyword("affect4").Named("vcall", {0xFFFFFFFF}, self);
      a->Keyword("globalvar", {kExtra, 4}).Keyword("globalvar", {kExtra, 4}).Keyword("intplus_cst", {1});
      a->Keyword("affect4");
    }
    const ScriptVarBlockSpec one = ScriptVarBlockSpec::Ints({{"p", 0}});
    const ScriptVarBlockSpec two = ScriptVarBlockSpec::Ints({{"a", 0}, {"b", 0}});
    ScriptVarBlockSpec byRef = ScriptVarBlockSpec::Ints({{"r", 0}});
    // Bit 0x2000 marks a parameter passed by reference, and 0x4000 below marks an array passed by
    // reference.
    byRef.entries[0].flags = 0x2000;
    ScriptVarBlockSpec array = ScriptVarBlockSpec::Ints({{"arr", 0}});
    array.entries[0].flags = 0x4000;
    PutTable(kRootTable, {Fn("Stop", stop.Words()), Fn("Wait", wait.Words()), Fn("Twice", twice.Words(), 1, one),
                          Fn("Pair", pair.Words(), 1, two), Fn("Bump", bump.Words(), 1, byRef),
                          Fn("Elem", elem.Words(), 1, array), Fn("Probe", probe.Words()),
                          Fn("Down", down.Words()), Fn("DownStop", downStop.Words())});
    PutModels({{kRootTable, 0, -2}});
    me = Instance(kRoot);
    other = Instance(kRoot);
    ASSERT_TRUE(me && other);
    // A script word holds an instance as a 32-bit reference. With the other instance stored in a
    // global of me, ultramdfglobal can redirect a call to it.
    SetGlobal(me, kOtherRef, Keel::ToRef32(other));
  }
  static constexpr s32 kDepth = 28;  // g7, past the array
  ScrModifier* me = nullptr;
  ScrModifier* other = nullptr;
};

// A normal return must resume each caller, whereas a stop or a fault at the bottom must unwind the
// whole chain without running what follows any call. In both outcomes the context has to be back
// at frame 0 with me as its instance and target.
TEST_F(FrameTest, DeepCallChainsGoOnAfterEachCallAndAStopOrAFaultEndsThemAll) {
  // Deeper than the calls one interpreter loop keeps itself, and past the 256 frames.
  struct Case {
    const char* name;
    u32 depth;
    bool ends;
    u32 extra;
  };
  // The faulting case must stay last: errors are not cleared between cases, and the first two
  // expect none. Depth 300 needs 301 nested calls, more than the 256 frames, while depth 40 needs
  // 41.
  for (const Case& c : {Case{"Down", 40, false, 40}, Case{"DownStop", 40, true, 0}, Case{"Down", 300, true, 0}}) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.depth));
    SetGlobal(me, kDepth, c.depth);
    SetGlobal(me, kExtra, 0);
    ScriptAssembler a;
    a.Named("vcall", {0xFFFFFFFF}, c.name).Word(kProbeId);
    const u8* r = RunOn(me, a);
    EXPECT_EQ(c.ends, r == ScriptStatusResult(kScriptStatusStop));
    EXPECT_EQ(c.extra, Global(me, kExtra));
    // The probe word sits after the call in the outer list, so it is reached only when the chain
    // returns normally.
    EXPECT_EQ(c.ends ? 0u : 1u, Probes().size());
    EXPECT_EQ(c.depth > 255, !Errors().empty()) << "only the frames running out is a fault";
    EXPECT_EQ(0u, ScriptVm::Context()->frameIndex);
    EXPECT_EQ(me, ScriptVm::Context()->meInstance);
    EXPECT_EQ(ScriptObjectRef::Of(me), ScriptVm::Context()->targetInstance);
    Probes().clear();
  }
}

// Stop ends whichever instance it runs on. Called on me, it also ends the calling list, so the
// store after it is skipped; called on the other instance, it leaves the caller running.
TEST_F(FrameTest, AStopEndsTheCallerOnlyWhenTheCalleeRanOnMe) {
  ScriptAssembler onMe;
  onMe.Named("vcall", {0xFFFFFFFF}, "Stop");
  Store(onMe, kExtra, 1);
  EXPECT_EQ(ScriptStatusResult(kScriptStatusStop), RunOn(me, onMe));
  EXPECT_EQ(0u, Global(me, kExtra));

  ScriptAssembler onOther;
  // The redirect makes the instance held in the global the target of the call that follows.
  onOther.Keyword("ultramdfglobal", {kOtherRef, 4}).Named("vcall", {0xFFFFFFFF}, "Stop");
  Store(onOther, kExtra, 1);
  EXPECT_FALSE(ScriptIsStatus(RunOn(me, onOther)));
  EXPECT_EQ(1u, Global(me, kExtra));
  EXPECT_EQ(me, ScriptVm::Context()->meInstance) << "the me state comes back after the call";
  EXPECT_EQ(ScriptObjectRef::Of(me), ScriptVm::Context()->targetInstance);
}

// The caller goes on at once and gets no wait status, while the rest of Wait is left pending in
// the instance's slot 0.
TEST_F(FrameTest, AWaitInAFunctionYieldsOnlyTheFunction) {
  ScriptAssembler a;
  a.Named("vcall", {0xFFFFFFFF}, "Wait");
  Store(a, kExtra, 1);
  EXPECT_FALSE(ScriptIsStatus(RunOn(me, a)));
  EXPECT_EQ(1u, Global(me, kExtra));
  EXPECT_EQ(0u, Global(me, kMark));
  const ScriptFunction* wait = FunctionOf(me->Model(), 0, 1);
  const u8* first = reinterpret_cast<const u8*>(wait->nodes);
  // The float and wait nodes take up 24 bytes, so the resume point is the store of 7. That store
  // has not run yet, which is why the mark is still 0.
  EXPECT_EQ(first + 24, me->resumeNodes[0]) << "after the wait node, in the function's list";
  EXPECT_EQ(0.5f, me->waitTimers[0]);
}

// Twice is called while Pair's argument list is still open. If its return did not put back the
// base of the outer list, Pair would pop the wrong words or start its locals in the wrong place.
TEST_F(FrameTest, NestedArgumentCallsRestoreTheOuterCalleesBase) {
  // Pair(3, Twice(4)), the result discarded; the track has 12 bytes of locals.
  ScriptAssembler a;
  // Each inprocstack opens an argument list. The value Twice returns, 8, stays on the stack as
  // Pair's second argument after the 3.
  a.Keyword("inprocstack").Int(3).Keyword("inprocstack").Int(4).Named("vcall", {0xFFFFFFFF}, "Twice");
  a.Named("vcall", {0xFFFFFFFF}, "Pair").Keyword("outprocstack").Word(kProbeId);
  EXPECT_FALSE(ScriptIsStatus(RunOn(me, a, 12)));
  // Pair stores 10 * 3 + 8. Swapped arguments would give 10 * 8 + 3 = 83.
  EXPECT_EQ(38u, Global(me, kMark));
  ASSERT_EQ(3u, Probes().size());
  const Probe& pair = Probes()[0];
  EXPECT_EQ(1u, pair.frameIndex);
  EXPECT_EQ(12u, pair.localsBase) << "the caller's base plus its track's locals";
  EXPECT_EQ(0u, pair.statementByteTop) << "Pair's base is where its arguments began";
  EXPECT_EQ(0u, pair.byteTop);
  const Probe& nested = Probes()[1];
  EXPECT_EQ(2u, nested.frameIndex);
  // The outer track has 12 bytes of locals and Pair has two 4-byte parameters, so the function
  // called from Pair starts at 12 + 8 = 20.
  EXPECT_EQ(20u, nested.localsBase) << "Pair's base plus Pair's 8 bytes";
  const Probe& after = Probes()[2];
  EXPECT_EQ(0u, after.frameIndex);
  EXPECT_EQ(0u, after.byteTop);
  EXPECT_EQ(0u, after.count);
  EXPECT_EQ(0u, ScriptVm::Context()->frames[1].nesting);
}

TEST_F(FrameTest, ReturnedValuesAndReferenceParametersKeepTheStacksBalanced) {
  // extra = Twice(Twice(5)); Bump(&mark); Elem(&array).
  ScriptAssembler a;
  // The destination is pushed before the argument lists open and must still lie under the result
  // when affect4 stores it. The value goes 5, 10, 20. Calls whose value is used have no
  // outprocstack; it closes those whose result is dropped.
  a.Keyword("globalvar", {kExtra, 4}).Keyword("inprocstack").Keyword("inprocstack").Int(5);
  a.Named("vcall", {0xFFFFFFFF}, "Twice").Named("vcall", {0xFFFFFFFF}, "Twice").Keyword("affect4");
  a.Word(kProbeId);
  a.Keyword("inprocstack").Keyword("globalvar", {kMark, 4}).Named("vcall", {0xFFFFFFFF}, "Bump");
  a.Keyword("outprocstack");
  a.Keyword("inprocstack").Keyword("globalvar", {kArray, 16}).Named("vcall", {0xFFFFFFFF}, "Elem");
  a.Keyword("outprocstack").Word(kProbeId);
  SetGlobal(me, kMark, 30);
  EXPECT_FALSE(ScriptIsStatus(RunOn(me, a)));
  EXPECT_EQ(20u, Global(me, kExtra));
  EXPECT_EQ(35u, Global(me, kMark));
  // Element 2 of 4-byte words lies 8 bytes into the array. The check of element 1 shows that the
  // write did not spill over or use the wrong index.
  EXPECT_EQ(9u, Global(me, kArray + 8));
  EXPECT_EQ(0u, Global(me, kArray + 4));
  ASSERT_EQ(2u, Probes().size());
  for (const Probe& p : Probes()) {
    EXPECT_EQ(0u, p.byteTop);
    EXPECT_EQ(0u, p.count);
  }
  EXPECT_TRUE(Errors().empty());
}

// A call that cannot be made must still consume its arguments and close its list, or the stacks
// would grow with every run of the node.
TEST_F(FrameTest, UnboundSitesAndTargetsWithoutScriptReportOnceAndDropTheArguments) {
  auto* plain = new Modifier;  // in the engine arena, so that a script word can name it
  SetGlobal(me, kExtra, Keel::ToRef32(plain));
  struct Case {
    std::vector<s32> redirect;  // ultramdfglobal offset, or none
    const char* name;
    const char* error;
  };
  const std::vector<Case> cases = {
      {{}, "Missing", "no function of that name"},
      {{kExtra, 4}, "Probe", "no script instance"},
      {{kArray, 4}, "Probe", "no target instance"},  // the word there is 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both lists are cleared so that the counts below belong to this case alone.
    Errors().clear();
    Probes().clear();
    ScriptAssembler a;
    if (!c.redirect.empty()) a.Keyword("ultramdfglobal", {c.redirect[0], c.redirect[1]});
    a.Keyword("inprocstack").Int(1).Int(2).Named("vcall", {0xFFFFFFFF}, c.name).Word(kProbeId);
    // Built once and run twice, because the error is reported once per node. Assembling the list
    // again for the second run would make a new node.
    u8* list = Build(a);
    for (int run = 0; run < 2; ++run) EXPECT_FALSE(ScriptIsStatus(RunOn(me, list)));
    ASSERT_EQ(1u, Errors().size());
    EXPECT_NE(std::string::npos, Errors()[0].find(c.error)) << Errors()[0];
    ASSERT_EQ(2u, Probes().size());
    // The second run's probe is the one checked, so words left behind by either run would show.
    EXPECT_EQ(0u, Probes()[1].count) << "the arguments are dropped";
    EXPECT_EQ(0u, Probes()[1].byteTop);
    EXPECT_EQ(0u, ScriptVm::Context()->frames[1].nesting);
    // The redirect must not outlive the failed call, or later nodes would act on the wrong target.
    EXPECT_EQ(ScriptObjectRef::Of(me), ScriptVm::Context()->targetInstance);
  }
  delete plain;
}

// Tracks named "T": two of the root (flags 0 and 0x2, storing 1 and 3) and one of the
// derived model (storing 2).
class ExecTrackTest : public CallTest {
 protected:
  static constexpr u32 kPlainTrack = 0x0B000101;
  static constexpr u32 kOverridable = 0x0B000102;
  static constexpr u32 kDerivedTrack = 0x0B000103;
  // The root's track 0 is the plain one and track 1 the one with flag 0x2. The tests pick them by
  // these indices, which follow the order of the references.
  void SetUp() override {
    CallTest::SetUp();
    PutTrack(kPlainTrack, "T", StoreList(kMark, 1));
    PutTrack(kOverridable, "T", StoreList(kMark, 3), 0x2);
    PutTrack(kDerivedTrack, "T", StoreList(kMark, 2));
    PutModels({{kPlainTrack, 0, -1}, {kOverridable, 0, -1}}, {{kDerivedTrack, 0, -1}});
    root = Instance(kRoot);
    derived = Instance(kDerived);
    ASSERT_TRUE(root && derived);
  }
  // Runs exectrack (or exectracksuper with the key) of the root's track i on s; the mark.
  u32 Exec(ScrModifier* s, u32 i, u32 key = 0) {
    SetGlobal(s, kMark, 0);
    // The record always comes from the root's model, even when the list runs on the derived
    // instance. A mark of 2 therefore means that the lookup replaced the given record.
    SetGlobal(s, kOtherRef, Keel::ToRef32(root->Model()->Track(i)));
    ScriptAssembler a;
    a.Keyword("globalvar", {kOtherRef, 4});
    if (key) a.Keyword("exectracksuper", {static_cast<s32>(key)});
    else a.Keyword("exectrack");
    a.Word(kProbeId);
    EXPECT_FALSE(ScriptIsStatus(RunOn(s, a)));
    // Probes pile up over the calls of one test, so the last one belongs to this run. A count of 0
    // shows that the track reference was taken off the stack.
    EXPECT_EQ(0u, Probes().back().count);
    return Global(s, kMark);
  }
  ScrModifier* root = nullptr;
  ScrModifier* derived = nullptr;
};

// With flag 0x2 the record mostly supplies a name, and the first track of that name wins. That is
// why the root's track 1, which stores 3, yields 1 on the root itself: track 0 has the same name
// and comes first. The 3 appears only when the keyed model is not found.
TEST_F(ExecTrackTest, OnlyOverridableTracksResolveThroughTheChain) {
  EXPECT_EQ(1u, Exec(derived, 0)) << "without flag 0x2 exactly that record";
  EXPECT_EQ(2u, Exec(derived, 1)) << "the derived model's track of that name";
  EXPECT_EQ(1u, Exec(derived, 1, kRoot)) << "from the keyed model: its first track of that name";
  EXPECT_EQ(3u, Exec(derived, 1, 0x0A0009FF)) << "no model with the key: the record itself";
  EXPECT_EQ(1u, Exec(root, 1));
}

// One object owns all three script instances, but just the first two are inserted among its
// modifiers, after a plain one. This separates an instance's place among script modifiers from its
// place among all modifiers, and gives a case that is owned but not placed.
class CSignalTest : public CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    const std::string longName(70, 'n');
    PutTable(kRootTable, {Fn("F", {}), Fn(longName.c_str(), {})});
    PutModels({{kRootTable, 0, -2}});
    owner = Object(0x300);
    for (ScrModifier*& s : scripts) {
      s = Instance(kRoot);
      ASSERT_NE(nullptr, s);
      s->flags &= ~Modifier::kWorldLevel;
      s->owner = owner;
    }
    owner->InsertModifier(&plain);
    owner->InsertModifier(scripts[0]);
    owner->InsertModifier(scripts[1]);
  }
  // The signal is left on the script byte stack when the list ends and is copied out from there.
  // The top of 88 bytes shows that it lies there alone, with nothing beneath it.
  ScriptSignal Signal(ScrModifier* s, const std::string& name) {
    ScriptAssembler a;
    a.Named("csignal", {0xFFFFFFFF}, name.c_str());
    EXPECT_FALSE(ScriptIsStatus(RunOn(s, a)));
    EXPECT_EQ(88u, ScriptStack::ByteTop());
    ScriptSignal signal;
    std::memcpy(&signal, ScriptStack::Peek(0), sizeof(signal));
    return signal;
  }
  GameObject* owner = nullptr;
  Modifier plain;
  ScrModifier* scripts[3] = {};
};

TEST_F(CSignalTest, ABoundSignalNamesItsTargetByOwnerAndOccurrence) {
  const ScriptSignal s = Signal(scripts[1], "F");
  EXPECT_EQ(kRootTable, s.tableKey);
  EXPECT_STREQ("F", s.name);
  EXPECT_EQ(0x300u, s.objectKey);
  // The second script modifier is the third modifier overall. The plain one is not counted, and
  // counting starts at 0.
  EXPECT_EQ(1u, s.occurrence);
  EXPECT_EQ(scripts[1], s.instance.Get());
  EXPECT_EQ(FunctionOf(scripts[1]->Model(), 0, 0), s.function.Get());
  EXPECT_EQ(0u, s.native);

  // The name stored in the signal is cut to 63 characters, but the function is still found, so the
  // search uses the full 70.
  const ScriptSignal cut = Signal(scripts[0], std::string(70, 'n'));
  EXPECT_EQ(std::string(63, 'n'), cut.name);
  EXPECT_EQ(0u, cut.occurrence);
  EXPECT_EQ(FunctionOf(scripts[0]->Model(), 0, 1), cut.function.Get());
}

TEST_F(CSignalTest, UnboundAndUnplacedSignals) {
  // A signal that binds nothing is zero in every byte and reports no error, unlike a vcall to an
  // unknown name.
  const ScriptSignal none = Signal(scripts[0], "Nope");
  const ScriptSignal zero = {};
  EXPECT_EQ(0, std::memcmp(&none, &zero, sizeof(zero)));

  // Owned by the object but not among its modifiers.
  const ScriptSignal loose = Signal(scripts[2], "F");
  EXPECT_EQ(kRootTable, loose.tableKey);
  EXPECT_EQ(0x300u, loose.objectKey);
  EXPECT_EQ(2u, loose.occurrence) << "the owner's number of script modifiers";
  EXPECT_STREQ("", loose.name);
  EXPECT_EQ(scripts[2], loose.instance.Get());
  EXPECT_NE(nullptr, loose.function.Get());
  EXPECT_TRUE(Errors().empty());
}

// Ties three sources together for each row of the two families: the keyword's name by number, the
// row's record name and the evaluator registered under the keyword's id. A row with a wrong number
// or a mismatched function fails with its number in the trace.
TEST_F(CallTest, EveryCallAndVariableRowIsTheTablesKeyword) {
  for (const ScriptKeyword::Family family : {ScriptKeyword::CallFamily(), ScriptKeyword::VariableFamily()}) {
    for (u32 i = 0; i < family.count; ++i) {
      const ScriptKeyword::Evaluator& row = family.rows[i];
      SCOPED_TRACE(row.number);
      const char* name = ScriptKeyword::NameOf(row.number);
      ASSERT_NE(nullptr, name);
      EXPECT_EQ(std::string("SCR_eval_KEYWORD_") + name, row.recordName);
      const ScriptFunctionRecord* record = ScriptRegistry::Find(ScriptKeyword::Id(row.number));
      ASSERT_NE(nullptr, record);
      EXPECT_EQ(row.evaluate, record->evaluate);
    }
  }
  EXPECT_EQ(ScriptKeyword::FieldEvaluator(), ScriptRegistry::Find(ScriptKeyword::Id(ScriptKeyword::kField))->evaluate);
}

// A whole run: slot 0's track calls its model's function with an argument each frame;
// the function keeps a count in its table variable and the sum in a global.
TEST(ScriptRunCalls, ATrackCallsAFunctionThatKeepsTableAndGlobalVariables) {
  constexpr u32 kModel = 0x0A000201, kTrack = 0x0B000201, kTable = 0x0C000201;
  ScriptAssembler body;
  body.Keyword("popproc", {4, 0});
  // Count lives in the table's variable block and so survives between calls, unlike the parameter
  // n in local 0. The body adds n to the global at offset 0 and copies count to the global at
  // offset 4.
  body.Keyword("fctvar", {0}).Keyword("intincaffect");
  body.Keyword("globalvar", {0, 4}).Keyword("localvar", {0}).Keyword("intplusaffect");
  body.Keyword("globalvar", {4, 4}).Keyword("fctvar", {0}).Keyword("affect4");
  ScriptFunctionTableSpec table;
  table.vars = ScriptVarBlockSpec::Ints({{"count", 0}});
  table.functions = {Fn("Add", body.Words(), 1, ScriptVarBlockSpec::Ints({{"n", 0}}))};
  ScriptAssembler loop;
  loop.Label("top").Keyword("inprocstack").Int(5).Named("vcall", {0xFFFFFFFF}, "Add").Keyword("outprocstack");
  // Even a wait of 0 seconds yields until the next frame, where the list goes on with the jump.
  // This gives one call per frame.
  loop.Float(0.0f).Keyword("wait").Jump("jump", "top");
  ScriptTrackSpec track;
  track.nodes = loop.Words();
  ScriptModelSpec model;
  model.globals = ScriptVarBlockSpec::Ints({{"sum", 0}, {"calls", 0}});
  model.initialTracks = {kTrack};
  // The track named as initial is also listed among the references, next to the function table.
  model.references = {{kTrack, 0, -1}, {kTable, 0, -2}};

  ScriptRun run;
  run.AddFile(kModel, ScriptFileWriter::WriteModel(model));
  run.AddFile(kTrack, ScriptFileWriter::WriteTrack(track));
  run.AddFile(kTable, ScriptFileWriter::WriteFunctionTable(table));
  ASSERT_TRUE(run.Start(kModel));
  for (int frame = 0; frame < 3; ++frame) run.RunFrame(0.02f);
  const std::string report = run.Report();
  // Three frames add 5 each, so sum is 15 and calls is 3. The report prints the bytes in memory
  // order, low byte first, which turns 15 into 0F000000.
  EXPECT_NE(std::string::npos, report.find("globals: 0F000000 03000000\n")) << report;
}

}  // namespace
}  // namespace calltest
