// The bytes of loaded movies and who holds them: functions defined in a level's movie when
// the level unloads, loaded movies copied as roots of their own over the same bytes, and the
// clips that carry the target of a load into an object.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "wisp/core/scriptobject.h"
#include "wisp/script/tests/moviefixture.h"

namespace Wisp {
namespace {

class WispMovieData : public Testing::MoviePlayerTest {
 protected:
  Player& P() { return *m_Player; }
  Context* C() { return &m_Context; }

  // A function whose body is the level's frame action, defined in place in its bytes.
  ScriptFunction* DefineFrameAction(MovieClip* clip, u32* offset, u32* length) {
    StreamReader r(clip->Data(), nullptr, clip->TagsStart(), static_cast<u32>(clip->DeclaredLength()), 8);
    for (s32 code; (code = r.ReadTagHeader(clip->Filled())) > 0; r.ToTagEnd())
      if (code == 12) {
        *offset = r.Position();
        *length = r.TagRemaining();
        ScriptFunction* f = ScriptFunction::Create(&P());
        f->SetBody(clip->Data() + *offset, 0, static_cast<s32>(*length), nullptr, clip->DataRecord(), nullptr, 0, &P());
        return f;
      }
    return nullptr;
  }
};

TEST_F(WispMovieData, AFunctionKeepsItsBodyWhenItsLevelUnloads) {
  MovieClip* level = P().GetOrCreateLevel(1, false, false);
  ASSERT_NE(level, nullptr);
  ASSERT_TRUE(level->LoadFromMemory(m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 1));
  u32 offset = 0, length = 0;
  ScriptFunction* f = DefineFrameAction(level, &offset, &length);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->Body(), level->Data() + offset) << "in place in the level's own copy";
  ASSERT_NE(level->Keeper(), nullptr);
  EXPECT_EQ(level->Keeper()->functionCount, 1);
  EXPECT_EQ(P().FindLoadedMovie(level->Data() + offset, length), level->DataRecord());

  // Loading into the level again unloads it: the function takes a copy before the bytes go.
  EXPECT_EQ(P().GetOrCreateLevel(1, false, false), level);
  EXPECT_EQ(level->Data(), nullptr);
  EXPECT_EQ(level->Keeper(), nullptr);
  EXPECT_TRUE(f->IsPrivateCopy());
  ASSERT_EQ(f->BodyLength(), length);
  EXPECT_EQ(std::memcmp(f->Body(), m_Bytes.data() + offset, length), 0);
  f->Release();
}

TEST_F(WispMovieData, BytesThatFunctionsStillReadStayWithTheKeeper) {
  // A clip that does not manage its data's lifetime registers no functions for a detach:
  // its unload leaves the bytes to the keeper, and the last function frees them.
  MovieClip clip;
  clip.InitMovieRoot(false);
  ASSERT_TRUE(clip.LoadFromMemory(m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 1));
  u32 offset = 0, length = 0;
  ScriptFunction* f = DefineFrameAction(&clip, &offset, &length);
  ASSERT_NE(f, nullptr);
  const u8* body = f->Body();
  MovieDataKeeper* keeper = clip.Keeper();
  ASSERT_NE(keeper, nullptr);
  clip.Unload();
  EXPECT_EQ(clip.Keeper(), nullptr);
  EXPECT_FALSE(f->IsPrivateCopy());
  EXPECT_EQ(f->Body(), body);
  EXPECT_NE(keeper->heldData, nullptr);
  EXPECT_EQ(std::memcmp(f->Body(), m_Bytes.data() + offset, length), 0) << "still readable";
  f->Release();  // the keeper and the bytes go with it
}

TEST_F(WispMovieData, ACopiedLoadedMovieIsARootOfItsOwnOverTheSameBytes) {
  // A loaded movie (its own copy of the bytes) shown in clip "a" at depth 5 as itself.
  auto source = std::make_unique<MovieClip>();
  ASSERT_TRUE(source->LoadFromMemory(m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 1));
  Character* movie = source->DefineCharacter(0xFFF0);
  ASSERT_NE(movie, nullptr);
  movie->kind = Character::kLoadedMovie;
  PlacementRecord p;
  p.character = movie;
  p.flags = PlacementRecord::kHasCharacter;
  p.depth = 5;
  DisplayObject* shown = m_List->PlaceObject(ClipA()->Object(), p);
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->OwnClip(), source.get());

  // Its duplicate plays the same bytes in a root of its own; the keeper counts both.
  EXPECT_EQ(P().DuplicateClipAt(source.get(), "again", 6, nullptr), nullptr) << "scripts copy no movie root";
  DisplayObject* again = ClipA()->Duplicate(shown, "again", 6, nullptr);
  ASSERT_NE(again, nullptr);
  MovieClip* copy = again->OwnClip();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, source.get());
  EXPECT_TRUE(copy->IsRoot());
  EXPECT_EQ(copy->Data(), source->Data());
  EXPECT_EQ(source->Object(), shown) << "the source stays where it was";
  ASSERT_NE(copy->Keeper(), nullptr);
  EXPECT_EQ(copy->Keeper(), source->Keeper());
  EXPECT_EQ(copy->Keeper()->clipCount, 2);
  ASSERT_NE(DisplayList::FindChild(copy->Object(), 1), nullptr) << "its frame 0 placed clip a";

  // The source unloads first: the bytes stay with the keeper while the copy plays on.
  MovieDataKeeper* keeper = copy->Keeper();
  source->Unload();
  EXPECT_EQ(source->Data(), nullptr);
  EXPECT_EQ(keeper->clipCount, 1);
  EXPECT_NE(keeper->heldData, nullptr);
  EXPECT_EQ(copy->GotoFrame(0, true), 0) << "the backward jump replays from the kept bytes";
  EXPECT_EQ(P().FindClipFrom(copy, "a.b")->Root(), copy);
  // Removing the copy frees it, the keeper and the bytes.
  EXPECT_TRUE(m_List->RemoveObjectAtDepth(ClipA()->Object(), 6));
  source.reset();
}

TEST_F(WispMovieData, APartlyLoadedMovieIsNotCopied) {
  auto source = std::make_unique<MovieClip>();
  u32 suggested = 0;
  ASSERT_TRUE(source->ReceiveDataCopy(m_Bytes.data(), static_cast<u32>(m_Bytes.size()) - 4, &suggested));
  ASSERT_FALSE(source->IsFullyLoaded());
  Character* movie = source->DefineCharacter(0xFFF0);
  movie->kind = Character::kLoadedMovie;
  PlacementRecord p;
  p.character = movie;
  p.flags = PlacementRecord::kHasCharacter | PlacementRecord::kNewRoot;
  p.depth = 7;
  DisplayObject* shown = m_List->PlaceObject(ClipA()->Object(), p);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->OwnClip(), nullptr) << "no clip until all the bytes are there";
  EXPECT_EQ(source->Keeper(), nullptr);
  EXPECT_TRUE(m_List->RemoveObjectAtDepth(ClipA()->Object(), 7));
}

TEST_F(WispMovieData, DataHolderClipsCarryTheTargetOfTheirLoad) {
  ScriptObject* target = P().CreateObject();
  Value object;
  object.InitObject(C(), target);
  MovieClip* holder = P().CreateDataHolderClip(object);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->LoaderValue().AsObject(), target);
  EXPECT_EQ(holder->LoaderKind(), 1u);
  // Bytes for an object load are data, never a movie, whatever they start with.
  const char text[] = "UEF\x08 not a movie at all, just text";
  u32 suggested = 0;
  ASSERT_TRUE(holder->ReceiveDataCopy(reinterpret_cast<const u8*>(text), sizeof(text) - 1, &suggested));
  EXPECT_EQ(holder->ContentKind(), 1);
  EXPECT_FALSE(holder->Flags() & MovieClip::kIsMovie);
  object.Release(C());

  // A clip as the target of a variables load.
  Value clip;
  clip.InitObject(C(), P().ClipObjectOf(ClipA()));
  MovieClip* variables = P().CreateDataHolderClip(clip);
  ASSERT_NE(variables, nullptr);
  EXPECT_EQ(variables->LoaderKind(), 2u);
  clip.Release(C());
  EXPECT_NE(variables, holder);
  // The player keeps both until it resets; the target lives as long as its holder.
  target->Release();
  EXPECT_EQ(holder->LoaderValue().AsObject(), target);
  P().ResetRoot();
}

}  // namespace
}  // namespace Wisp
