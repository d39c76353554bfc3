// The support routines of the classes: the movie header check, the sound MIME types, named
// sources shared by name over a fake platform object's requests, the task tree with its
// depth bound, and the scratch arena's mark and release.
#include "engine/ui/classes/playersupport.h"

#include <cstring>

#include "engine/ui/classes/tests/classfixture.h"
#include "wisp/player/playerinstance.h"
#include "wisp/runtime/scratcharena.h"

namespace ClassTesting {
namespace {

// The result is 8 + extra bytes long: three signature bytes, the version, the stored length with
// its low byte first, then zeros. A stored length of 100 becomes 100, 0, 0, 0.
std::vector<u8> Header(const char* signature, u8 version, u32 stored, u32 extra) {
  std::vector<u8> bytes(signature, signature + 3);
  bytes.push_back(version);
  for (u32 i = 0; i < 4; ++i) bytes.push_back(static_cast<u8>(stored >> (8 * i)));
  bytes.resize(bytes.size() + extra, 0);
  return bytes;
}

TEST(MovieHeaderCheck, AnswersOfTheHeaderCases) {
  struct Case {
    const char* what;
    std::vector<u8> bytes;
    s32 answer;
  };
  // No case reaches answer 0. Each pins one refusal, and the pairs tell the checks apart: UEF
  // answers 1 like a version of 0 or 10, while ABC answers 2, and a stored length of 16 answers 2
  // where 7 answers 3. The last case holds 9 bytes, one past the fixed part, which is too little
  // for a rectangle.
  const Case cases[] = {
      {"7 bytes", std::vector<u8>{'F', 'W', 'S', 8, 100, 0, 0}, 3},
      {"FWS 10", Header("FWS", 10, 100, 20), 1},
      {"FWS 0", Header("FWS", 0, 100, 20), 1},
      {"UEF 9", Header("UEF", 9, 100, 20), 1},
      {"CWS 6", Header("CWS", 6, 100, 20), 5},
      {"stored 16", Header("FWS", 8, 16, 20), 2},
      {"stored 7", Header("FWS", 8, 7, 20), 3},
      {"another signature", Header("ABC", 8, 100, 20), 2},
      {"the rectangle cut short", Header("FWS", 8, 100, 1), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MovieHeaderInfo info;
    EXPECT_EQ(CheckMovieHeader(c.bytes.data(), static_cast<u32>(c.bytes.size()), info), c.answer);
  }
  MovieHeaderInfo info;
  // The length claims 100 bytes, so the null pointer itself has to be noticed before any byte is
  // read.
  EXPECT_EQ(CheckMovieHeader(nullptr, 100, info), 3);
  // A whole movie: its rectangle, rate and frame count.
  Wisp::MovieWriter w;
  w.Begin(Wisp::Rect{0, 6400, 0, 4800}, 0x1E00, 3);
  const std::vector<u8> movie = w.Finish();
  ASSERT_EQ(CheckMovieHeader(movie.data(), static_cast<u32>(movie.size()), info), 0);
  EXPECT_EQ(info.xmax, 6400);
  EXPECT_EQ(info.ymax, 4800);
  EXPECT_EQ(info.frameRate, 0x1E00);
  EXPECT_EQ(info.frameCount, 3);
}

TEST_F(ClassTest, SoundTypesTranslateWithoutCaseAndTheFlagAddsBit31) {
  const char* types[] = {"AUDIO/MP3", "audio/x-mfi-sony", "application/vnd.smaf-7", "audio/ogg"};
  Wisp::Context* context = Player().GetContext();
  // The returned array belongs to the caller and goes back through Context::Free with the same
  // context.
  u32* codes = Wisp::MapSoundTypes(context, types, 4, 0);
  ASSERT_NE(codes, nullptr);
  EXPECT_EQ(codes[0], 0x50000u);
  EXPECT_EQ(codes[1], 0x10031u);
  EXPECT_EQ(codes[2], 0x40007u);
  EXPECT_EQ(codes[3], 0x2000000u);
  Wisp::Context::Free(context, codes);
  codes = Wisp::MapSoundTypes(context, types, 1, 1);
  // This is the code of the first call with bit 31 set: 0x50000 | 0x80000000 = 0x80050000.
  EXPECT_EQ(codes[0], 0x80050000u);
  Wisp::Context::Free(context, codes);
  EXPECT_EQ(Wisp::MapSoundTypes(context, types, 0, 0), nullptr);
}

TEST_F(ClassTest, TwoPreloadsShareOneSourceAndAfterAFailureFailAtOnce) {
  // The fake reads this answer when a source is opened, so it has to be set before the first
  // preload.
  m_Platform.openAnswer = 7;
  {
    // The scope destroys the three owner tasks before the table is counted below, so none of them
    // can still hold the source.
    LoadTask first, second;
    NamedSource* a = PreloadNamed(Handle(), &first, u"menu.dat", 4);
    NamedSource* b = PreloadNamed(Handle(), &second, u"menu.dat", 4);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(m_Platform.requestsMade, 1u);
    EXPECT_EQ(a->GetState(), LoadTask::kRunning) << "the open goes on";
    EXPECT_EQ(first.ChildCount(), 1u);
    // The request fails: the next run of the owner sees it.
    static_cast<FakeRequest*>(a->Request())->failed = true;
    // Setting the flag changes no state by itself. Running the first owner is what carries the
    // failure from the request to the source and on to the task.
    RunTask(&first, nullptr);
    EXPECT_EQ(a->GetState(), LoadTask::kFailed);
    EXPECT_EQ(first.GetState(), LoadTask::kFailed) << "a failed child fails its owner";
    LoadTask third;
    // The failed source is still in the table, so the same pointer comes back, no second request
    // is made and the third task fails without being run.
    EXPECT_EQ(PreloadNamed(Handle(), &third, u"menu.dat", 4), a);
    EXPECT_EQ(third.GetState(), LoadTask::kFailed) << "a failed source fails the next owner at once";
    EXPECT_EQ(m_Platform.requestsMade, 1u);
    // Each of the three preloads gave the caller a reference of its own, so the one source is
    // released three times, though a and b are equal.
    for (NamedSource* s : {a, b, a}) s->Release();
  }
  EXPECT_EQ(NamedSource::TableCount(), 0u) << "the last use takes the source out of the table";
  EXPECT_EQ(m_Platform.requestsReleased, 1u);
  // An open answered at once completes the source.
  m_Platform.openAnswer = 0;
  LoadTask fourth;
  // The table is empty by now, so this makes a new source. It is finished before the call returns
  // and is therefore not added as a child to wait for.
  NamedSource* c = PreloadNamed(Handle(), &fourth, u"menu.dat", 4);
  EXPECT_EQ(c->GetState(), LoadTask::kDone);
  EXPECT_EQ(fourth.ChildCount(), 0u);
  c->Release();
}

// A task whose every step adds a child below it, as deep as the tree lets it.
struct Digger : LoadTask {
  explicit Digger(u32& made) : made(made) {}
  void Step(void*) override {
    // A task digs once. Its later steps report no progress, so it can end as soon as its child
    // allows.
    if (dug) return;
    dug = true;
    ++made;
    auto* child = new Digger(made);
    AddChild(child);
    // This gives back the reference from new; from here on only the tree keeps the child.
    child->Release();
    Progress();
  }
  // One counter is shared by the whole tree, so the test can count tasks it holds no pointer to.
  u32& made;
  bool dug = false;
};

TEST(LoadTasks, ATreeDeeperThanTheBoundFailsInsteadOfRecursingOn) {
  u32 made = 0;
  Digger root(made);
  // The limit of 100 runs makes a tree that never settles fail the check below instead of hanging
  // the test.
  for (u32 run = 0; run < 100 && root.GetState() <= LoadTask::kRunning; ++run) RunTask(&root, nullptr);
  EXPECT_EQ(root.GetState(), LoadTask::kFailed);
  // The root counts once and each permitted level below it at most once.
  EXPECT_LE(made, LoadTask::kMaxDepth + 1);
}

TEST(LoadTasks, AStepWithoutProgressEndsTheTask) {
  // The base class's step never calls Progress, so a single run is enough to end the task.
  LoadTask plain;
  RunTask(&plain, nullptr);
  EXPECT_EQ(plain.GetState(), LoadTask::kDone);
}

TEST_F(ClassTest, ReleasingToAMarkRestoresTheArena) {
  Wisp::ScratchArena arena(nullptr, 4096);
  void* before = arena.Allocate(100);
  const Wisp::ScratchArena::Mark mark = arena.GetMark();
  const u32 blocks = arena.BlockCount();
  void* first = arena.Allocate(64);
  // 10000 bytes do not fit the 4096 given to the arena, so this forces another block. The next
  // check makes sure of that, as otherwise the release would have no block to give back.
  arena.Allocate(10000);
  EXPECT_GT(arena.BlockCount(), blocks);
  arena.Release(mark);
  EXPECT_EQ(arena.BlockCount(), blocks);
  EXPECT_EQ(arena.Allocate(64), first) << "the same place is handed out again";
  EXPECT_NE(before, nullptr);
}

}  // namespace
}  // namespace ClassTesting
