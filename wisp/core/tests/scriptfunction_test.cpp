/*
 * Exercises script functions, movie data keepers, constant pools and scope chains by direct calls,
 * without running a script. A function's body is set from a range inside a MovieData, and the
 * keeper hanging off that data counts the clips and functions that use it; the tests let clip,
 * functions and bytes go in different orders and check who still holds what. The fixture provides
 * a started core, a context to allocate from and a directory that knows the built-in block.
 * m_Freed counts runs of the data's free callback, which tells whether the keeper or the test
 * handed the bytes back. The chain tests pass plain structs cast to DisplayObject pointers, which
 * ScopeAccess casts back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "wisp/core/scriptfunction.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"

namespace Wisp {
namespace {

// Display objects as the tests see them: a kind, a level and a script object.
struct ScopeDisplay {
  u32 kind;
  s32 level;
  ScriptObject* object;
};

class ScopeAccess : public DisplayAccess {
 public:
  u32 DisplayKind(DisplayObject* o) override { return Fake(o)->kind; }
  s32 DisplayLevel(DisplayObject* o) override { return Fake(o)->level; }
  ScriptObject* DisplayScriptObject(DisplayObject* o) override { return Fake(o)->object; }
  bool AppendTargetPath(DisplayObject*, StringBuffer&) override { return false; }
  // The tests pass the address of a ScopeDisplay as a DisplayObject pointer, so a real
  // DisplayObject must not reach this class: its fields would be read at the wrong places.
  static ScopeDisplay* Fake(DisplayObject* o) { return reinterpret_cast<ScopeDisplay*>(o); }
};

class BodyDirectory : public MovieDataDirectory {
 public:
  bool InBuiltInMovie(const u8* p, u32 n) override {
    // The null test comes first, so without a built-in block no range counts as inside. The range
    // may end exactly at the block's end: in a 40-byte block, 30 bytes from offset 4 end at 34 and
    // pass.
    return builtIn && p >= builtIn && p + n <= builtIn + builtInLength;
  }
  MovieData* FindLoadedMovie(const u8*, u32) override { return nullptr; }
  const u8* builtIn = nullptr;
  u32 builtInLength = 0;
};

// A clip's script object: follows its clip's reference record.
struct FunctionClipObject : ScriptObject {
  // Stores the record without raising its count; the test that made the record gives up that count
  // itself.
  explicit FunctionClipObject(ScriptCore* core, ClipReference* reference) : ScriptObject(core), clip(reference) {}
  ClipReference* GetClipReference() override { return clip; }
  ClipReference* clip;
};

class WispFunctions : public Testing::ToolHooks {
 protected:
  void SetUp() override {
    ToolHooks::SetUp();
    m_Core = std::make_unique<ScriptCore>(&m_Context);
    ASSERT_TRUE(m_Core->Start());
  }
  void TearDown() override {
    // The core goes while its context and the tool hooks are still up.
    m_Core.reset();
    ToolHooks::TearDown();
  }

  // Movie bytes in the player heap: a 16-byte body at offset 8 and a constant pool at 32.
  u8* MakeMovie(u32 length) {
    auto* data = static_cast<u8*>(m_Context.Allocate(length));
    std::memset(data, 0, length);
    // Each body byte holds its own offset, so a body that starts at offset 8 reads 8 first and a
    // wrong start shows in the value.
    for (u32 i = 8; i < 24; ++i) data[i] = static_cast<u8>(i);
    // A count of 3, low byte first, then the strings. The array has no zero after "x"; it comes
    // from the memset above, at offset 43, so a movie must be at least 44 bytes long.
    const u8 pool[] = {3, 0, 'o', 'n', 'e', 0, 't', 'w', 'o', 0, 'x'};
    std::memcpy(data + 32, pool, sizeof(pool));
    return data;
  }
  // The keeper is left unset here; the tests that need one call Acquire. The result points at
  // m_Freed, so it must not outlive the fixture.
  MovieData Data(u8* bytes, u32 length, bool registers) {
    MovieData data;
    data.start = bytes;
    data.length = length;
    data.registersFunctions = registers;
    data.allocatedForPlayer = true;
    // The lambda captures nothing, so the counter has to come in through freeUser.
    data.freeData = [](const u8* start, void* user) {
      ++*static_cast<int*>(user);
      MemFree(const_cast<u8*>(start));
    };
    data.freeUser = &m_Freed;
    return data;
  }

  Context m_Context;
  std::unique_ptr<ScriptCore> m_Core;
  BodyDirectory m_Directory;
  int m_Freed = 0;
};

TEST_F(WispFunctions, AFunctionOfAnUnloadedClipRunsOnWithItsDetachedBody) {
  u8* bytes = MakeMovie(64);
  MovieData clip = Data(bytes, 64, true);
  // The result is the clip count after the call: 1 for the first clip.
  ASSERT_EQ(MovieDataKeeper::Acquire(&m_Context, &clip.keeper, MovieDataKeeper::kClips), 1);
  ScriptFunction* kept = ScriptFunction::Create(m_Core.get());
  ScriptFunction* other = ScriptFunction::Create(m_Core.get());
  // Base bytes + 4 plus offset 4 puts the body at bytes + 8, and 16 bytes end at offset 24, just
  // the range MakeMovie fills. The base is not the data's start, since such a body would be copied
  // at once.
  kept->SetBody(bytes + 4, 4, 16, nullptr, &clip, nullptr, 3, &m_Directory);
  other->SetBody(bytes + 4, 4, 4, nullptr, &clip, nullptr, 0, &m_Directory);
  EXPECT_EQ(kept->Body(), bytes + 8);
  EXPECT_EQ(kept->Flags(), 3);
  EXPECT_EQ(clip.keeper->functionCount, 2);
  EXPECT_EQ(clip.keeper->registered.Count(), 2u);
  // The clip unloads: its functions take copies, then the data goes.
  ASSERT_TRUE(MovieDataKeeper::DetachAll(clip.keeper, &m_Context));
  bool freed = false;
  // Detaching has already taken both functions off the keeper, so the clip's count is the last one
  // and the caller's pointer is nulled.
  MovieDataKeeper::Drop(&clip.keeper, MovieDataKeeper::kClips, &freed);
  EXPECT_TRUE(freed);
  EXPECT_EQ(clip.keeper, nullptr);
  // Saved before the free below, after which only the functions' own copies may be read.
  std::vector<u8> expected(bytes + 8, bytes + 24);
  MemFree(bytes);
  ASSERT_TRUE(kept->IsPrivateCopy());
  EXPECT_EQ(std::vector<u8>(kept->Body(), kept->Body() + 16), expected);
  // The private copy has a zero byte behind its 16 bytes.
  EXPECT_EQ(kept->Body()[16], 0);
  EXPECT_TRUE(kept->IsCallable());
  kept->Release();
  other->Release();
  // Drop reported through its flag that the data could go but did not call the free callback; the
  // test freed the bytes itself, so a count here would mean a second free.
  EXPECT_EQ(m_Freed, 0);
}

TEST_F(WispFunctions, FunctionsThatCouldNotBeDetachedFromBorrowedBytesLoseTheirBodies) {
  u8* bytes = MakeMovie(64);
  MovieData clip = Data(bytes, 64, true);
  clip.allocatedForPlayer = false;  // the caller's bytes
  ASSERT_EQ(MovieDataKeeper::Acquire(&m_Context, &clip.keeper, MovieDataKeeper::kClips), 1);
  ScriptFunction* first = ScriptFunction::Create(m_Core.get());
  ScriptFunction* second = ScriptFunction::Create(m_Core.get());
  first->SetBody(bytes + 4, 4, 16, nullptr, &clip, nullptr, 0, &m_Directory);
  second->SetBody(bytes + 4, 4, 4, nullptr, &clip, nullptr, 0, &m_Directory);
  ASSERT_EQ(first->Body(), bytes + 8);
  bool freed = false;
  // No DetachAll ran before this, so both functions still count on the keeper and it outlives the
  // clip's count.
  MovieDataKeeper::Drop(&clip.keeper, MovieDataKeeper::kClips, &freed);
  ASSERT_NE(clip.keeper, nullptr) << "the functions still hold it";
  // Takes the address of the pointer because the keeper goes with its last function and the
  // pointer must then be nulled.
  MovieDataKeeper::ReleaseBodies(&clip.keeper);
  EXPECT_EQ(clip.keeper, nullptr) << "gone with the last function";
  MemFree(bytes);
  // The bytes are gone by now, so the functions must have lost their body pointers, not merely
  // their keeper. The function objects themselves live on until released here.
  for (ScriptFunction* f : {first, second}) {
    EXPECT_EQ(f->Body(), nullptr);
    EXPECT_EQ(f->Keeper(), nullptr);
    EXPECT_FALSE(f->IsCallable());
    f->Release();
  }
  EXPECT_EQ(m_Freed, 0) << "borrowed bytes are not handed back";
}

TEST_F(WispFunctions, AnUnregisteredFunctionKeepsTheDataAndFreesItAsTheLastHolder) {
  u8* bytes = MakeMovie(64);
  MovieData clip = Data(bytes, 64, false);
  ASSERT_EQ(MovieDataKeeper::Acquire(&m_Context, &clip.keeper, MovieDataKeeper::kClips), 1);
  ScriptFunction* function = ScriptFunction::Create(m_Core.get());
  function->SetBody(bytes + 4, 4, 16, nullptr, &clip, nullptr, 0, &m_Directory);
  EXPECT_EQ(function->RegisteredLength(), 0u);
  // With registersFunctions off the function is not on the keeper's list, has no registered length
  // and cannot take a copy; it holds the data in place instead.
  EXPECT_FALSE(function->Detach());
  bool freed = false;
  MovieDataKeeper::Drop(&clip.keeper, MovieDataKeeper::kClips, &freed);
  EXPECT_TRUE(freed);  // no clip count left, the keeper stays for the function
  ASSERT_NE(clip.keeper, nullptr);
  EXPECT_EQ(function->Body()[0], 8);  // still in place
  // The function was the last holder, so its release runs the free callback. The test must not
  // call MemFree on the bytes as well.
  function->Release();
  EXPECT_EQ(m_Freed, 1);
}

TEST_F(WispFunctions, BodiesInBuiltInMoviesStayAndBadLengthsLeaveNoBody) {
  u8* bytes = MakeMovie(64);
  u8 builtIn[40] = {};
  m_Directory.builtIn = builtIn;
  m_Directory.builtInLength = sizeof(builtIn);
  MovieData clip = Data(bytes, 64, true);
  ScriptFunction* inBuiltIn = ScriptFunction::Create(m_Core.get());
  inBuiltIn->SetBody(builtIn, 4, 30, nullptr, &clip, nullptr, 0, &m_Directory);
  // Offset 4 with 30 bytes ends at 34, inside the 40-byte block. Such a body is used in place and
  // needs no keeper, so the clip's keeper stays null.
  EXPECT_EQ(inBuiltIn->Body(), builtIn + 4);
  EXPECT_FALSE(inBuiltIn->IsPrivateCopy());
  EXPECT_EQ(clip.keeper, nullptr);

  ScriptFunction* pastEnd = ScriptFunction::Create(m_Core.get());
  // 60 + 16 = 76 runs past the 64 bytes of data.
  pastEnd->SetBody(bytes, 60, 16, nullptr, &clip, nullptr, 0, &m_Directory);
  EXPECT_EQ(pastEnd->Body(), nullptr);
  EXPECT_FALSE(pastEnd->IsCallable());
  // The same function is set again. 30 + 20 = 50 runs past the 40-byte block, so the directory
  // does not claim the range.
  pastEnd->SetBody(builtIn, 30, 20, nullptr, &clip, nullptr, 0, &m_Directory);
  EXPECT_EQ(pastEnd->Body(), nullptr);
  pastEnd->SetBody(bytes, 8, -1, nullptr, &clip, nullptr, 0, &m_Directory);
  EXPECT_EQ(pastEnd->Body(), nullptr);

  // A definition based at the data's very start is not in place: its body is copied.
  ScriptFunction* atStart = ScriptFunction::Create(m_Core.get());
  atStart->SetBody(bytes, 8, 8, nullptr, &clip, nullptr, 0, &m_Directory);
  EXPECT_TRUE(atStart->IsPrivateCopy());
  EXPECT_EQ(atStart->Body()[0], 8);
  for (ScriptFunction* f : {inBuiltIn, pastEnd, atStart}) f->Release();
  // None of the three functions points into these bytes: one body is in the built-in block, one is
  // null and one is a private copy.
  MemFree(bytes);
}

TEST_F(WispFunctions, ASharedPoolKeepsItsStringsAfterTheDataIsFreed) {
  u8* bytes = MakeMovie(64);
  MovieData clip = Data(bytes, 64, true);
  ConstantPool* pool = ConstantPool::Create(m_Core.get());
  // A limit of -1 lets the pool read on to the end of the data.
  ASSERT_TRUE(pool->Parse(&clip, bytes + 32, -1));
  EXPECT_EQ(pool->EntryCount(), 3u);
  ScriptFunction* function = ScriptFunction::Create(m_Core.get());
  function->SetBody(bytes + 4, 4, 16, pool, &clip, nullptr, 0, &m_Directory);
  EXPECT_EQ(pool->RefCount(), 2);
  // Turns the entries into values of their own while the bytes are still there; they are read
  // again only after the data is gone.
  pool->ConvertAll();
  MovieDataKeeper::DetachAll(clip.keeper, &m_Context);
  bool freed = false;
  MovieDataKeeper::Drop(&clip.keeper, MovieDataKeeper::kClips, &freed);
  // Overwritten before the free, so an entry that still pointed into the movie would read as z's
  // instead of its text.
  std::memset(bytes, 'z', 64);
  MemFree(bytes);
  // Gives up the test's count. The function took its own in SetBody, so the pool stays readable
  // through it.
  ConstantPool::Release(pool);
  Value v;
  EXPECT_TRUE(function->Pool()->GetEntry(0, v));
  EXPECT_STREQ(v.GetStringText(), "one");
  EXPECT_TRUE(function->Pool()->GetEntry(1, v));
  EXPECT_STREQ(v.GetStringText(), "two");
  EXPECT_TRUE(function->Pool()->GetEntry(2, v));
  EXPECT_STREQ(v.GetStringText(), "x");
  // An index past the count gives undefined.
  v.SetString(&m_Context, "old");
  // The valid indexes are 0 to 2. The value holds a string beforehand, so a failing read that left
  // it untouched would show.
  EXPECT_FALSE(function->Pool()->GetEntry(3, v));
  EXPECT_EQ(v.word, Value::kUndefined);
  function->Release();
}

TEST_F(WispFunctions, PoolReadsStayInsideTheirLimit) {
  u8* bytes = MakeMovie(64);
  MovieData clip = Data(bytes, 64, false);
  ConstantPool* pool = ConstantPool::Create(m_Core.get());
  // The count takes 2 bytes and "one" with its zero takes 4, which makes 6; the seventh byte is
  // the first letter of "two", whose end lies outside the limit.
  ASSERT_TRUE(pool->Parse(&clip, bytes + 32, 7));  // "one" fits, "two" does not
  Value v;
  EXPECT_TRUE(pool->GetEntry(0, v));
  EXPECT_STREQ(v.GetStringText(), "one");
  // The index is below the count of 3, so the read succeeds although the entry was cut off and
  // gives undefined.
  EXPECT_TRUE(pool->GetEntry(1, v));
  EXPECT_EQ(v.word, Value::kUndefined);
  ASSERT_TRUE(pool->Parse(&clip, bytes + 63, -1));  // one byte left: no count
  EXPECT_EQ(pool->EntryCount(), 0u);
  ConstantPool::Release(pool);
  MemFree(bytes);
}

TEST_F(WispFunctions, ScopeChainsHoldTenEntriesAndPruneWithRanges) {
  ScopeChain chain;
  chain.Init(&m_Context);
  std::vector<ScriptObject*> objects;
  for (int i = 0; i < 11; ++i) objects.push_back(m_Core->CreateObject());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(chain.PushObject(objects[i], false));
  ScriptObjectHandle* ranged = ScriptObjectHandle::Create(m_Core.get(), objects[3]);
  ranged->rangeStart = 100;
  ranged->rangeEnd = 200;
  EXPECT_TRUE(chain.PushHandle(ranged));
  // The chain took its own count in PushHandle, so the test can give up the one from Create.
  ScriptObjectHandle::Release(ranged);
  EXPECT_EQ(chain.RangedCount(), 1u);
  // Three plain pushes and the ranged handle leave six places; objects 4 to 9 take them and object
  // 10 finds the chain full.
  for (int i = 4; i < 11; ++i) chain.PushObject(objects[i], true);
  EXPECT_TRUE(chain.IsFull());
  EXPECT_EQ(chain.Count(), 10u);
  EXPECT_EQ(objects[10]->ScriptCount(), 1);  // the eleventh push was ignored

  ScopeChain copy;
  copy.Init(&m_Context);
  copy.CopyFrom(chain);
  chain.Prune(150);  // inside the range: everything stays
  EXPECT_EQ(chain.Count(), 10u);
  // 201 is past the range's end, so entry 3 is removed and the later ones move down one place. The
  // copy made before keeps its own entry.
  chain.Prune(201);
  EXPECT_EQ(chain.Count(), 9u);
  EXPECT_EQ(chain.RangedCount(), 0u);
  EXPECT_EQ(chain.Entry(3)->object, objects[4]);
  EXPECT_EQ(copy.Entry(3)->object, objects[3]);
  chain.Clear();
  copy.Clear();
  // Both chains have given back the counts their weak and ranged entries held, which leaves each
  // object with its creator's.
  for (ScriptObject* o : objects) EXPECT_EQ(o->ScriptCount(), 1);
  for (ScriptObject* o : objects) o->Release();
}

TEST_F(WispFunctions, ChainEntriesShareTheCachedHandleWhichForgetsAGoneObject) {
  ScopeAccess access;
  const u32 listed = m_Core->Objects().Count();
  ScriptObject* kept = m_Core->CreateObject();
  ScriptObject* activation = m_Core->CreateObject();
  ScopeChain chain;
  chain.Init(&m_Context);
  ASSERT_TRUE(chain.PushObject(kept, false));
  ASSERT_TRUE(chain.PushObject(kept, false));
  ASSERT_TRUE(chain.PushObject(activation, true));
  // Both plain pushes are the object's one cached handle, which keeps no count of it.
  EXPECT_EQ(chain.Entry(0), chain.Entry(1));
  EXPECT_EQ(chain.Entry(0), kept->CachedHandle());
  // Two entries and the object's own cache make 3.
  EXPECT_EQ(chain.Entry(0)->count, 3);
  EXPECT_EQ(kept->ScriptCount(), 1);
  // The weak push owns a count: the activation object outlives its maker's release.
  EXPECT_NE(chain.Entry(2), activation->CachedHandle());
  EXPECT_EQ(activation->ScriptCount(), 2);
  activation->Release();
  EXPECT_EQ(chain.Entry(2)->Resolve(access), activation);

  ScopeChain copy;
  copy.Init(&m_Context);
  copy.CopyFrom(chain);
  ScriptObjectHandle* handle = kept->GetHandle();
  EXPECT_EQ(handle, chain.Entry(0));
  kept->Release();  // the object goes while both chains and the caller hold its handle
  EXPECT_EQ(handle->object, nullptr);
  EXPECT_EQ(chain.Entry(0)->Resolve(access), nullptr);
  EXPECT_EQ(copy.Entry(1)->Resolve(access), nullptr);
  // It was 6 before the object went; the cache's count went with the object.
  EXPECT_EQ(handle->count, 5);  // two entries in each chain and the caller's
  chain.Clear();
  copy.Clear();
  EXPECT_EQ(handle->count, 1);
  ScriptObjectHandle::Release(handle);
  EXPECT_EQ(m_Core->Objects().Count(), listed);  // the activation object went with the last chain
}

TEST_F(WispFunctions, TheTargetClipIsTheInnermostClipOutsideTheLibraryLevel) {
  ScopeAccess access;
  // The records come from the context's heap and start at count 1, which the Release calls at the
  // end give up. The clip objects themselves live on the stack.
  auto* reference = static_cast<ClipReference*>(m_Context.Allocate(sizeof(ClipReference)));
  auto* libraryReference = static_cast<ClipReference*>(m_Context.Allocate(sizeof(ClipReference)));
  FunctionClipObject clipObject(m_Core.get(), reference);
  FunctionClipObject libraryObject(m_Core.get(), libraryReference);
  ScopeDisplay clip{DisplayAccess::kMovieClipKind, 0, &clipObject};
  ScopeDisplay library{DisplayAccess::kMovieClipKind, DisplayAccess::kLibraryLevel, &libraryObject};
  *reference = ClipReference{1, reinterpret_cast<DisplayObject*>(&clip)};
  *libraryReference = ClipReference{1, reinterpret_cast<DisplayObject*>(&library)};
  ScriptObject* plain = m_Core->CreateObject();

  ScopeChain chain;
  chain.Init(&m_Context);
  // Later pushes are further in. The search meets the library clip first and skips it for its
  // level, passes the plain object, which has no clip, and ends at this one.
  chain.PushObject(&clipObject, false);
  chain.PushObject(plain, false);
  chain.PushObject(&libraryObject, false);
  // The entry for a clip holds the clip's reference record, not the script object: one count for
  // the record's maker and one for the chain.
  EXPECT_EQ(reference->count, 2);
  EXPECT_EQ(chain.FindTargetClip(access), reinterpret_cast<DisplayObject*>(&clip));
  EXPECT_EQ(chain.Entry(0)->Resolve(access), &clipObject);

  m_Core->Objects().MarkAll();
  chain.MarkReached(access);
  // MarkAll came first, so this shows that MarkReached got to the plain object through the chain.
  EXPECT_FALSE(plain->State() & ScriptObject::kTornDown);
  // The chain sees the clip only through this record, so clearing it is enough for both lookups to
  // give null. The library clip is still not taken in its place.
  reference->object = nullptr;  // the clip went
  EXPECT_EQ(chain.FindTargetClip(access), nullptr);
  EXPECT_EQ(chain.Entry(0)->Resolve(access), nullptr);
  chain.Clear();
  plain->Release();
  ClipReference::Release(reference);
  ClipReference::Release(libraryReference);
}

}  // namespace
}  // namespace Wisp
