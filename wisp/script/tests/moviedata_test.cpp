// The bytes of loaded movies and who holds them: functions defined in a level's movie when
// the level unloads, loaded movies copied as roots of their own over the same bytes, and the
// clips that carry the target of a load into an object.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "wisp/core/scriptobject.h"
#include "wisp/core/security.h"
#include "wisp/script/tests/moviefixture.h"

namespace Wisp {
namespace {

class WispMovieData : public Testing::MoviePlayerTest {
 protected:
  Player& P() { return *m_Player; }
  Context* C() { return &m_Context; }

  // A function whose body is the level's frame action, defined in place in its bytes (with
  // found set, in the data the player finds for them, as the interpreter defines one).
  ScriptFunction* DefineFrameAction(MovieClip* clip, u32* offset, u32* length, bool found = false) {
    StreamReader r(clip->Data(), nullptr, clip->TagsStart(), static_cast<u32>(clip->DeclaredLength()), 8);
    for (s32 code; (code = r.ReadTagHeader(clip->Filled())) > 0; r.ToTagEnd())
      if (code == 12) {
        *offset = r.Position();
        *length = r.TagRemaining();
        ScriptFunction* f = ScriptFunction::Create(&P());
        MovieData* defining = found ? P().FindLoadedMovie(clip->Data() + *offset, *length) : clip->DataRecord();
        f->SetBody(clip->Data() + *offset, 0, static_cast<s32>(*length), nullptr, defining, nullptr, 0, &P());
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

  // The level's variables and class.
  ASSERT_EQ(level->GotoFrame(0, false), 0);
  ScriptObject* object = P().ClipObjectOf(level);
  ASSERT_NE(object, nullptr);
  object->SetNumberMember("score", 7);
  ASSERT_TRUE(P().SetProtoFromConstructor(object, "MovieClip", true));
  ScriptObject* proto = object->GetPrototype();
  ASSERT_NE(proto, nullptr);

  // Loading into the level again unloads it: the function takes a copy before the bytes go,
  // the old movie's variables go, the class stays.
  EXPECT_EQ(P().GetOrCreateLevel(1, false, false), level);
  EXPECT_EQ(level->GetScriptObject(), object);
  EXPECT_EQ(object->FindMemberByText("score"), nullptr);
  EXPECT_EQ(object->GetPrototype(), proto);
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

TEST_F(WispMovieData, FunctionsInARootTheDisplayListPlaysStayInItsBytesUntilItUnloads) {
  // The fixture's level 0 is a root of the display list over the caller's bytes, which the
  // player keeps no record of: its data is found all the same.
  u32 offset = 0, length = 0;
  ScriptFunction* f = DefineFrameAction(m_Root.get(), &offset, &length, true);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Body(), m_Root->Data() + offset);
  EXPECT_EQ(f->Body(), m_Bytes.data() + offset) << "in place in the borrowed bytes";
  ASSERT_NE(m_Root->Keeper(), nullptr);
  EXPECT_EQ(f->RegisteredLength(), length);

  // A root that keeps its functions in place through an unload is not offered: its bytes
  // are the caller's and would go first. Functions defined in it are copied instead.
  std::vector<u8> kept = m_Bytes, other = m_Bytes;
  MovieClip keeping;
  keeping.InitMovieRoot(false);
  ASSERT_TRUE(keeping.LoadFromMemory(kept.data(), static_cast<u32>(kept.size()), 0));
  keeping.AttachRoot(m_List.get(), 3);
  EXPECT_EQ(P().FindLoadedMovie(kept.data() + offset, length), nullptr);
  // One that detaches them is, for the bytes it holds.
  MovieClip second;
  ASSERT_TRUE(second.LoadFromMemory(other.data(), static_cast<u32>(other.size()), 0));
  second.AttachRoot(m_List.get(), 4);
  EXPECT_EQ(P().FindLoadedMovie(other.data() + offset, length), second.DataRecord());
  EXPECT_EQ(P().FindLoadedMovie(other.data() + offset, static_cast<u32>(other.size())), nullptr) << "past the end";
  second.Unload();
  EXPECT_EQ(P().FindLoadedMovie(other.data() + offset, length), nullptr);

  // The root unloads: the function runs on from a copy of its body.
  m_Root->Unload();
  EXPECT_EQ(m_Root->Keeper(), nullptr);
  ASSERT_TRUE(f->IsPrivateCopy());
  EXPECT_NE(f->Body(), m_Bytes.data() + offset);
  EXPECT_EQ(std::memcmp(f->Body(), m_Bytes.data() + offset, length), 0);
  f->Release();
}

TEST_F(WispMovieData, AResetTakesDownTheRootsTheDisplayListPlays) {
  u32 offset = 0, length = 0;
  ScriptFunction* f = DefineFrameAction(m_Root.get(), &offset, &length, true);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->Body(), m_Bytes.data() + offset);
  ASSERT_EQ(P().FindLevel(0), m_Root.get());
  ASSERT_FALSE(m_List->ActionQueue().Empty()) << "the first frame's actions wait";

  // Removing level 0 resets the root: the stage is read from the level 0 that shows (550 x
  // 400 pixels) and it tells its version again.
  ScriptObject* object = P().ClipObjectOf(m_Root.get());
  ASSERT_NE(object, nullptr);
  object->SetStringMember("$version", "old");
  P().RemoveLevel(0);
  EXPECT_EQ(P().LastStageWidth(), 550);
  EXPECT_EQ(P().LastStageHeight(), 400);
  char* version = P().GetVariableText(m_Root.get(), "$version");
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version, Player::kVersionText);
  MemFree(version);
  EXPECT_EQ(m_Root->Data(), m_Bytes.data()) << "removing level 0 leaves the list's roots";

  // A whole reset takes down the list: its roots unload (the function detached), its
  // queues empty, and level 0 is the player's own again.
  P().UnloadAll();
  EXPECT_EQ(m_Root->Data(), nullptr);
  EXPECT_EQ(m_Root->Object(), nullptr);
  EXPECT_EQ(m_List->Root()->firstChild, nullptr);
  EXPECT_TRUE(m_List->ActionQueue().Empty());
  EXPECT_EQ(P().FindLevel(0), &P().Level0());
  EXPECT_TRUE(f->IsPrivateCopy());
  EXPECT_EQ(std::memcmp(f->Body(), m_Bytes.data() + offset, length), 0);
  f->Release();
  // The list plays a movie again afterwards.
  ASSERT_TRUE(m_Root->LoadFromMemory(m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0));
  ASSERT_EQ(m_Root->GotoFrame(0, false), 0);
  EXPECT_NE(DisplayList::FindChild(m_Root->Object(), 1), nullptr);
  EXPECT_FALSE(m_List->ActionQueue().Empty());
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
  ASSERT_TRUE(holder->ReceiveDataCopy(reinterpret_cast<const u8*>(text), 10, &suggested));
  ASSERT_TRUE(holder->ReceiveDataCopy(reinterpret_cast<const u8*>(text) + 10, sizeof(text) - 11, &suggested));
  EXPECT_EQ(holder->ContentKind(), 1);
  EXPECT_FALSE(holder->Flags() & MovieClip::kIsMovie);
  auto member = [&](const char* name) {
    Value v;
    const bool found = P().GetMemberByName(target, name, v, 0);
    const double n = found && v.IsNumber() ? v.GetNumber() : -1;
    v.Release(C());
    return n;
  };
  EXPECT_EQ(member("_bytesLoaded"), sizeof(text) - 1.0);
  EXPECT_EQ(member("_bytesTotal"), -1) << "until the transfer ends";
  holder->FinishData();
  EXPECT_EQ(member("_bytesTotal"), sizeof(text) - 1.0) << "no total was announced: what arrived";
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

TEST_F(WispMovieData, ContentThatIsNoMovieMarksTheClipsGlobalHolder) {
  SecurityScope* scope = P().Security()->GetScope("http://example.com/a.swf", 3, 1);
  ASSERT_NE(scope, nullptr);
  scope->AddRef();
  const char xml[] = "<?xml version=\"1.0\"?><a/>";
  for (u8 flags : {u8{0}, u8{0x80}}) {
    MovieClip clip;
    ScriptObject* object = P().CreateObject();
    object->SetHolder(scope);
    clip.SetScriptObject(object);
    object->Release();
    clip.SetRequestFlags(flags);
    u32 suggested = 0;
    ASSERT_TRUE(clip.ReceiveDataCopy(reinterpret_cast<const u8*>(xml), sizeof(xml) - 1, &suggested));
    EXPECT_EQ(clip.ContentKind(), flags ? 0 : 2);
    EXPECT_EQ((scope->Flags() & MovieClip::kHolderOtherContent) != 0, flags == 0) << "a variables load is text";
    scope->SetFlags(MovieClip::kHolderOtherContent, false);
    clip.SetScriptObject(nullptr);
  }
  SecurityScope::Release(scope);
}

// A library that exports sprite 1 as "Btn" and "Other", with init actions for it.
std::vector<u8> LibraryMovie() {
  MovieWriter w;
  w.Begin(Rect{0, 2000, 0, 2000}, 0x0C00, 1);
  MovieWriter inner;
  Testing::Tag(inner, 1);
  Testing::Tag(inner, 0);
  const std::vector<u8> sprite = inner.Take();
  Testing::Tag(w, 39, [&](MovieWriter& t) {
    t.U16(1);
    t.U16(1);
    t.Bytes(sprite.data(), static_cast<u32>(sprite.size()));
  });
  Testing::Tag(w, 56, [](MovieWriter& t) {
    t.U16(2);
    t.U16(1);
    t.String("Btn");
    t.U16(1);
    t.String("Other");
  });
  Testing::Tag(w, 59, [](MovieWriter& t) {
    t.U16(1);
    t.U8(0x07);
    t.U8(0);
  });
  Testing::Tag(w, 1);
  return w.Finish();
}

// Defines shape 6, queues a frame action, imports "Btn" as 5, "Other" as 6 (defined
// here) and "Missing" as 7 from "lib.uef", and places 5 as "imported".
std::vector<u8> ImportingMovie() {
  MovieWriter w;
  w.Begin(Rect{0, 2000, 0, 2000}, 0x0C00, 1);
  Testing::Tag(w, 2, [](MovieWriter& t) {
    t.U16(6);
    t.RectRecord(Rect{0, 100, 0, 100});
    t.U8(0);
    t.U8(0);
    t.U8(0);
    t.U8(0);
  });
  Testing::DoAction(w);
  Testing::Tag(w, 71, [](MovieWriter& t) {
    t.String("lib.uef");
    t.U8(1);
    t.U8(0);
    t.U16(3);
    t.U16(5);
    t.String("Btn");
    t.U16(6);
    t.String("Other");
    t.U16(7);
    t.String("Missing");
  });
  Testing::PlaceNamed(w, 1, 5, "imported");
  Testing::Tag(w, 1);
  return w.Finish();
}

u32 ItemsOf(const FrameQueue& queue, const MovieClip* clip) {
  u32 n = 0;
  for (const FrameQueueItem* item = queue.Head(); item; item = item->next) n += item->clip == clip;
  return n;
}

TEST_F(WispMovieData, ImportsWaitForTheirLibraryAndBindItsExports) {
  const std::vector<u8> importing = ImportingMovie();
  auto movie = std::make_unique<MovieClip>();
  ASSERT_TRUE(movie->LoadFromMemory(importing.data(), static_cast<u32>(importing.size()), 0));
  movie->AttachRoot(m_List.get(), 2);

  // The library starts loading; the movie waits, its queued frame action parked.
  EXPECT_EQ(movie->GotoFrame(0, false), 1);
  EXPECT_EQ(movie->CurrentFrame(), -1);
  MovieClip* library = P().FindImportedMovieByUrl("lib.uef");
  ASSERT_NE(library, nullptr);
  EXPECT_TRUE(library->Flags() & MovieClip::kLibraryMode);
  EXPECT_EQ(movie->ImportLevel(), library->Depth());
  EXPECT_EQ(ItemsOf(m_List->ActionQueue(), movie.get()), 0u);
  EXPECT_EQ(movie->GotoFrame(0, false), 1) << "still no bytes";
  const std::vector<u8> bytes = LibraryMovie();
  u32 suggested = 0;
  ASSERT_TRUE(library->ReceiveDataCopy(bytes.data(), static_cast<u32>(bytes.size()) - 1, &suggested));
  EXPECT_EQ(movie->GotoFrame(0, false), 1) << "the library is not complete";
  ASSERT_TRUE(library->ReceiveDataCopy(bytes.data() + bytes.size() - 1, 1, &suggested));

  // Complete: the names bind, the frame action comes back, the library's init actions
  // are queued once, and the imported sprite is placed.
  EXPECT_EQ(movie->GotoFrame(0, false), 0);
  EXPECT_EQ(movie->ImportLevel(), -1);
  EXPECT_EQ(ItemsOf(m_List->ActionQueue(), movie.get()), 1u);
  const Character* button = movie->FindCharacter(5);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button, library->FindExport("Btn"));
  EXPECT_EQ(library->FindExport("Other"), button) << "one character exported under two names";
  EXPECT_EQ(button->root, library);
  ASSERT_NE(movie->FindExport("Btn"), nullptr);
  EXPECT_EQ(movie->FindExport("Btn")->aliasOf, button) << "the alias goes into the export map";
  EXPECT_EQ(movie->FindCharacter(6)->kind, Character::kShape) << "an id defined here stays";
  EXPECT_EQ(movie->FindCharacter(6)->root, movie.get());
  EXPECT_EQ(movie->FindCharacter(7), nullptr) << "not exported";
  ASSERT_EQ(ItemsOf(m_List->InitQueue(), movie.get()), 1u);
  const FrameQueueItem* init = m_List->InitQueue().Head();
  while (init->clip != movie.get()) init = init->next;
  EXPECT_GE(init->data, library->Data());
  EXPECT_EQ(init->remaining, 2u);
  DisplayObject* placed = DisplayList::FindChild(movie->Object(), 1);
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->character, button);
  ASSERT_NE(placed->OwnClip(), nullptr);
  EXPECT_EQ(placed->OwnClip()->Root(), library) << "its timeline is the library's";

  // A second movie importing the same library finds it at once and queues no init
  // actions again.
  const std::vector<u8> again = ImportingMovie();
  auto second = std::make_unique<MovieClip>();
  ASSERT_TRUE(second->LoadFromMemory(again.data(), static_cast<u32>(again.size()), 0));
  second->AttachRoot(m_List.get(), 3);
  EXPECT_EQ(second->GotoFrame(0, false), 0);
  EXPECT_EQ(second->FindCharacter(5), button);
  EXPECT_EQ(ItemsOf(m_List->InitQueue(), second.get()), 0u);
  second.reset();
  movie.reset();
}

TEST_F(WispMovieData, AStreamedClipGetsOnLoadOnceItsFirstFrameArrives) {
  MovieClip* level = P().GetOrCreateLevel(4, false, false);
  ASSERT_NE(level, nullptr);
  // Everything up to the first ShowFrame, less its last byte.
  const u32 firstFrame = static_cast<u32>(m_Bytes.size()) - 2;  // the End tag is the last 2 bytes
  u32 suggested = 0;
  ASSERT_TRUE(level->ReceiveDataCopy(m_Bytes.data(), firstFrame - 1, &suggested));
  level->CheckProgress();
  EXPECT_FALSE(level->Flags() & MovieClip::kOnLoadGiven);
  ASSERT_TRUE(level->ReceiveDataCopy(m_Bytes.data() + firstFrame - 1, 1, &suggested));
  EXPECT_EQ(level->LastLoadedFrame(), 0);
  level->CheckProgress();
  EXPECT_TRUE(level->Flags() & MovieClip::kOnLoadGiven);
  // The main movie is the player's to start.
  m_Root->CheckProgress();
  EXPECT_FALSE(m_Root->Flags() & MovieClip::kOnLoadGiven);
}

}  // namespace
}  // namespace Wisp
