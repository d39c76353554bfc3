/*
 * Builds small SWF movies in memory, plays them through a real MovieClip and DisplayList, and
 * checks the resulting object tree, the action queues and the calls that reach the player. The Tag
 * helpers write the tags, Movie wraps them in a file, and Play loads the bytes as level 0 and runs
 * frame 0. Actions wait in the list's queues until DoActions hands them to FakePlayer, which
 * records a marker byte and executes nothing. A test therefore reads its effects from the tree at
 * once, but those of queued scripts after DoActions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "wisp/core/bitmapstream.h"
#include "wisp/core/bitmapsurface.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/moviewriter.h"
#include "wisp/core/scriptcore.h"
#include "wisp/core/valuestack.h"
#include "wisp/player/playerinstance.h"
#include "wisp/runtime/counted.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"

namespace Wisp {
namespace {

using Body = std::function<void(MovieWriter&)>;

// Records what the display list hands to the player.
class FakePlayer : public PlayerServices {
 public:
  // Notes the block's first byte and its byte limit, then reports success without running it. An
  // item with no data or no bytes left is noted as 0, so markers should be other values than 0.
  bool InterpretActions(const FrameQueueItem& item) override {
    blocks.push_back(item.data && item.remaining ? item.data[0] : 0);
    limits.push_back(item.remaining);
    return true;
  }
  void CreateClipObject(MovieClip* clip) override { created.push_back(clip); }
  void ReportError(s32 code) override { errors.push_back(code); }
  // One variable exists, "title" with the text "Hello"; for other names the caller's text is left
  // untouched and the answer is false. The deep tree test binds its text field to this name.
  bool ReadVariable(MovieClip*, const char* name, std::string& text) override {
    if (std::string(name) != "title") return false;
    text = "Hello";
    return true;
  }
  Rect Viewport() const override { return Rect{0, 639, 0, 479}; }
  // Host fonts by name: the state the host answers and, once ready, its bytes.
  struct HostFontEntry : CountedObject {
    void DestroyAndFree() override { freed = true; }
    u32 state = 0;
    std::vector<u8> bytes;
    bool freed = false;
  };
  // Hands out a counted reference even when the entry's state is 0, so the receiver has to give
  // back a font that failed. That is why the font test expects a count of 0 for "Gone". An unknown
  // name gives null and state 0.
  CountedObject* RequestHostFont(const char* name, u32& state) override {
    auto found = fonts.find(name);
    state = found == fonts.end() ? 0 : found->second->state;
    if (found == fonts.end()) return nullptr;
    found->second->AddRef();
    return found->second;
  }
  // The length is set in every state, but the pointer is null until the state is 2 and there are
  // bytes. The pointer leads into the entry's vector, so a change to that vector would invalidate
  // it.
  const u8* HostFontBytes(CountedObject* font, u32& length) override {
    auto* entry = static_cast<HostFontEntry*>(font);
    length = static_cast<u32>(entry->bytes.size());
    return entry->state == 2 && length ? entry->bytes.data() : nullptr;
  }
  std::map<std::string, HostFontEntry*> fonts;
  u32 TrackerState(const MovieClip*) override { return tracker; }
  // Keeps the id rather than the pointer, because the character is on its way out when this call
  // arrives.
  void CharacterReleased(const Character* character) override { released.push_back(character->id); }
  void StartSound(SoundRecord* sound, s32 loops, MovieClip* clip) override {
    started.push_back({sound, loops, clip});
  }
  void StopSound(SoundRecord* sound) override { stopped.push_back(sound); }

  struct Started {
    SoundRecord* sound;
    s32 loops;
    MovieClip* clip;
  };
  std::vector<Started> started;
  std::vector<SoundRecord*> stopped;

  std::vector<u16> released;  // shapes and texts released, by id
  std::vector<u8> blocks;  // the first byte of each block run
  std::vector<u32> limits;
  std::vector<MovieClip*> created;
  std::vector<s32> errors;
  u32 tracker = 0;  // what the host's load tracker keeps for every clip
};

// Without a body the tag is empty, as for ShowFrame (code 1) and End (code 0). The empty function
// is tested first because calling it would throw.
void Tag(MovieWriter& w, u16 code, const Body& body = {}) {
  w.OpenTag(code, false);
  if (body) body(w);
  w.CloseTag();
}

void ShowFrame(MovieWriter& w) { Tag(w, 1); }

// A square of 200 by 200 twips, which is 10 by 10 pixels at 20 twips to the pixel. It has no fill
// styles, no line styles and no index bits, and the six zero bits end the shape records, so the
// bounds are all there is to measure or hit.
void DefineShape(MovieWriter& w, u16 id) {
  Tag(w, 2, [id](MovieWriter& t) {
    t.U16(id);
    t.RectRecord(Rect{0, 200, 0, 200});
    t.U8(0);
    t.U8(0);
    t.U8(0);
    t.Bits(0, 6);
  });
}

// A sprite whose timeline the body writes (an End tag is added).
void DefineSprite(MovieWriter& w, u16 id, u16 frames, const Body& body) {
  MovieWriter inner;
  body(inner);
  Tag(inner, 0);
  const std::vector<u8> bytes = inner.Take();
  Tag(w, 39, [&](MovieWriter& t) {
    t.U16(id);
    t.U16(frames);
    t.Bytes(bytes.data(), static_cast<u32>(bytes.size()));
  });
}

// Fields left at their defaults are not written. The pointers are read during the PlaceObject2
// call, so a matrix local to the lambda that builds the movie is enough.
struct Place {
  u16 depth;
  u16 id = 0;  // 0: no character (a move)
  const Matrix* matrix = nullptr;
  const char* name = nullptr;
  std::vector<u8> clipActions = {};
};

void PlaceObject2(MovieWriter& w, const Place& p) {
  Tag(w, 26, [&](MovieWriter& t) {
    // Each optional part has a bit here and must follow in the order used below: depth, character,
    // matrix, name, clip actions. A placement with an id and clip actions gives 0x82, and a move
    // with a matrix gives 0x05. A part written without its bit would shift what the reader takes
    // for the next one.
    u32 flags = p.id ? 0x02 : 0x01;
    if (p.matrix) flags |= 0x04;
    if (p.name) flags |= 0x20;
    if (!p.clipActions.empty()) flags |= 0x80;
    t.U8(flags);
    t.U16(p.depth);
    if (p.id) t.U16(p.id);
    if (p.matrix) t.MatrixRecord(*p.matrix);
    if (p.name) t.String(p.name);
    if (!p.clipActions.empty()) t.Bytes(p.clipActions.data(), static_cast<u32>(p.clipActions.size()));
  });
}

// A DoAction block whose first byte tells blocks apart.
void DoAction(MovieWriter& w, u8 marker) {
  Tag(w, 12, [marker](MovieWriter& t) {
    t.U8(marker);
    t.U8(0);
  });
}

// Names sound 9, which the movies using this helper do not define. They look at the clip's
// SoundsStarted counter, which goes up even so.
void StartSound(MovieWriter& w) {
  Tag(w, 15, [](MovieWriter& t) {
    t.U16(9);
    t.U8(0);
  });
}

// onClipEvent records: each (mask, first action byte).
std::vector<u8> ClipActions(std::initializer_list<std::pair<u32, u8>> records) {
  MovieWriter w;
  w.U16(0);
  u32 all = 0;
  for (const auto& r : records) all |= r.first;
  w.U32(all);
  for (const auto& r : records) {
    w.U32(r.first);
    w.U32(2);
    w.U8(r.second);
    w.U8(0);
  }
  w.U32(0);
  return w.Take();
}

// The default frame is 11000 by 8000 twips, which GetMovieSize reports as 550 by 400 pixels. The
// frames argument goes to the header and does not add frames: the body writes each ShowFrame
// itself.
std::vector<u8> Movie(const Body& body, u16 frames = 1, const Rect& frame = Rect{0, 11000, 0, 8000}) {
  MovieWriter w;
  w.Begin(frame, 0x0C00, frames);
  body(w);
  return w.Finish();
}

class WispDisplayList : public Testing::ToolHooks {
 protected:
  // The core and the list are both given the address of m_Context, and the list also gets the core
  // and the player, so the core has to be made first.
  void SetUp() override {
    ToolHooks::SetUp();
    m_Core = std::make_unique<ScriptCore>(&m_Context);
    m_List = std::make_unique<DisplayList>(&m_Context, m_Core.get(), &m_Player);
  }
  // Goes in the reverse order of creation: the clip is attached to the list and the list was built
  // on the core. The base class comes last, once the objects of this fixture are gone.
  void TearDown() override {
    m_Root.reset();
    m_List.reset();
    m_Core.reset();
    ToolHooks::TearDown();
  }

  // Loads the movie as level 0 and runs its first frame.
  MovieClip& Play(const std::vector<u8>& bytes) {
    // The clip is handed a pointer and a length, so the bytes are copied into the fixture, where
    // they last as long as the clip does.
    m_Bytes = bytes;
    m_Root = std::make_unique<MovieClip>();
    EXPECT_TRUE(m_Root->LoadFromMemory(m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0));
    m_Root->AttachRoot(m_List.get(), 0);
    // GotoFrame gives 0 when the frame was reached. The test about waiting tags shows the other
    // answer, 1, when the clip has to stop before it.
    EXPECT_EQ(m_Root->GotoFrame(0, false), 0);
    return *m_Root;
  }
  DisplayObject* Level() { return m_Root->Object(); }
  // Gives null both for a missing object and for one without a name. A test that expects null
  // should first make sure that the object is there if the difference matters.
  static const char* NameOf(const DisplayObject* o) { return o && o->name ? o->name->GetText() : nullptr; }
  // Follows the sibling chain from the first child, so the result shows the order of the list as
  // well as its contents. Tests compare it with ascending depths.
  static std::vector<s32> Depths(const DisplayObject* parent) {
    std::vector<s32> out;
    for (const DisplayObject* c = parent->firstChild; c; c = c->next) out.push_back(c->depth);
    return out;
  }

  Context m_Context;
  std::unique_ptr<ScriptCore> m_Core;
  FakePlayer m_Player;
  std::unique_ptr<DisplayList> m_List;
  std::vector<u8> m_Bytes;
  std::unique_ptr<MovieClip> m_Root;
};

TEST_F(WispDisplayList, HostFontsDefineTheirCharactersWhenReadyTheLastPendingFirst) {
  // A DefineFont3 body after its id: flags (0x80 wide codes), language, name "abc", 2 glyphs.
  const std::vector<u8> body = {0x80, 0, 3, 'a', 'b', 'c', 2, 0, 0xAA, 0xBB};
  FakePlayer::HostFontEntry ready, slow, later, failed;
  ready.state = 2;
  ready.bytes = body;
  slow.state = later.state = 1;
  failed.state = 0;
  m_Player.fonts = {{"Ready", &ready}, {"Slow", &slow}, {"Later", &later}, {"Gone", &failed}};
  MovieClip& root = Play(Movie([](MovieWriter& w) {
    // Tag 251 carries a style name and a style byte after the font name, while 252 and 253 end
    // with the name. Requests made with those two are looked up further down with style 0.
    auto hostFont = [&w](u16 code, u16 id, const char* name) {
      Tag(w, code, [&](MovieWriter& t) {
        t.U16(id);
        t.String(name);
        if (code == 251) {
          t.String("Regular");
          t.U8(0x03);  // bold and italic
        }
      });
    };
    hostFont(251, 4, "Ready");
    // Ids 4 and 6 get one request each, but id 5 is asked for twice. Both of its fonts are still
    // loading, so which one gets the id is settled when the pending requests are completed.
    hostFont(252, 5, "Slow");
    hostFont(253, 5, "Later");
    hostFont(252, 6, "Gone");
    Tag(w, 48, [](MovieWriter& t) {  // a movie font without glyphs, id 7
      t.U16(7), t.U8(0), t.U8(1), t.U8(1), t.U8('d'), t.U16(0);
    });
    hostFont(253, 7, "Ready");  // attached to the movie's font
    hostFont(253, 7, "Ready");  // it has one: released
    ShowFrame(w);
  }));
  const Character* movieFont = root.FindCharacter(7);
  ASSERT_NE(movieFont, nullptr);
  EXPECT_EQ(movieFont->tagCode, 48);
  EXPECT_EQ(movieFont->hostFont, &ready) << "tag 253 gives a movie font without one its host font";
  const Character* font = root.FindFont("Ready", 0x03);
  ASSERT_NE(font, nullptr) << "a ready host font is defined at once, bold and italic from the tag";
  EXPECT_EQ(font->id, 4);
  EXPECT_EQ(font->glyphCount, 2);
  EXPECT_EQ(font->fontFlags, 0x83);
  EXPECT_EQ(font->language, 1);
  ASSERT_EQ(font->length, 2u);
  EXPECT_EQ(font->data[0], 0xAA);
  EXPECT_EQ(font->hostFont, &ready) << "the character keeps the host object";
  // "Ready" is asked for three times: id 4 keeps one count, the movie font with id 7 keeps one,
  // and the repeat for id 7 is given back.
  EXPECT_EQ(ready.RefCount(), 2) << "one count for each font character";
  ASSERT_EQ(root.PendingHostFonts().size(), 2u);
  EXPECT_EQ(root.PendingHostFonts()[0].tagCode, 252);
  EXPECT_EQ(root.FindCharacter(5), nullptr) << "still loading";
  EXPECT_EQ(failed.RefCount(), 0) << "a failed request keeps nothing";

  slow.state = later.state = 2;
  slow.bytes = later.bytes = body;
  // The pending list holds "Slow" and then "Later", both for id 5. Completion takes the last
  // first, so "Later" becomes the character; "Slow" finds the id in use and loses its count.
  Core::CompletePendingFonts(&root);
  EXPECT_TRUE(root.PendingHostFonts().empty());
  ASSERT_NE(root.FindFont("Later", 0), nullptr) << "the last requested is defined first";
  EXPECT_EQ(root.FindFont("Slow", 0), nullptr) << "its id was taken";
  EXPECT_EQ(slow.RefCount(), 0);
  EXPECT_TRUE(slow.freed) << "released unused";
  EXPECT_EQ(later.RefCount(), 1) << "kept for the character";
  Core::CompletePendingFonts(nullptr);
  // The font entries are locals of this test, while the fixture's clip would live on until
  // TearDown. The clip has to go here, as it gives back counts on entries that must still exist.
  m_Root.reset();
  EXPECT_TRUE(ready.freed && later.freed) << "the clip gives its host fonts back";
}

// The two unnamed sprites take the numbers 1 and 2. The shape and the sprite named "menu" take
// none, so the next automatic name is instance3 even after instance1 has been removed.
TEST_F(WispDisplayList, AutomaticNamesCountPerPlayerAndSkipShapes) {
  MovieClip& root = Play(Movie([](MovieWriter& w) {
    DefineShape(w, 1);
    DefineSprite(w, 2, 1, [](MovieWriter& s) { ShowFrame(s); });
    PlaceObject2(w, {.depth = 1, .id = 2});
    PlaceObject2(w, {.depth = 2, .id = 2});
    PlaceObject2(w, {.depth = 3, .id = 1});
    PlaceObject2(w, {.depth = 4, .id = 2, .name = "menu"});
    ShowFrame(w);
  }));
  DisplayObject* level = root.Object();
  EXPECT_STREQ(NameOf(DisplayList::FindChild(level, 1)), "instance1");
  EXPECT_STREQ(NameOf(DisplayList::FindChild(level, 2)), "instance2");
  EXPECT_EQ(NameOf(DisplayList::FindChild(level, 3)), nullptr) << "an unnamed shape stays unnamed";
  EXPECT_STREQ(NameOf(DisplayList::FindChild(level, 4)), "menu");

  // Removals never give a number back.
  EXPECT_TRUE(m_List->RemoveObjectAtDepth(level, 1));
  PlacementRecord p;
  p.character = root.FindCharacter(2);
  p.flags = PlacementRecord::kHasCharacter;
  p.depth = 9;
  EXPECT_STREQ(NameOf(m_List->PlaceObject(level, p)), "instance3");

  // An occupied depth: nothing changes, no object, the counter untouched.
  const std::vector<s32> before = Depths(level);
  p.depth = 2;
  // The refusal has to come before a name is made. Otherwise the counter would read 4 here, and
  // later automatic names would depend on failed placements.
  EXPECT_EQ(m_List->PlaceObject(level, p), nullptr);
  EXPECT_EQ(Depths(level), before);
  EXPECT_EQ(m_List->InstanceCounter(), 3u);
  // A placement without a character stops the player.
  p.character = nullptr;
  p.depth = 20;
  // Depth 20 is free, so the missing character is what fails here. This differs from the occupied
  // depth above, which leaves the player running.
  EXPECT_EQ(m_List->PlaceObject(level, p), nullptr);
  EXPECT_TRUE(m_List->Stopped());
}

// Unloading the root releases its characters: the player hears of the shapes and texts (the
// renderer's helpers go with them), not of the sprites.
TEST_F(WispDisplayList, UnloadingTheRootTellsThePlayerOfItsReleasedShapes) {
  MovieClip& root = Play(Movie([](MovieWriter& w) {
    DefineShape(w, 1);
    DefineSprite(w, 2, 1, [](MovieWriter& s) { ShowFrame(s); });
    DefineShape(w, 3);
    ShowFrame(w);
  }));
  root.Unload();
  // Nothing was placed in this movie: being defined is enough for a release to be reported. The
  // list is sorted because the order of release is not part of what is checked.
  std::vector<u16> released = m_Player.released;
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<u16>{1, 3}));
}

// StartSound plays a host sound (tag 248) through the player with its SOUNDINFO's loop count,
// over one record made at the first start; a DefineSound has no playable data; the root's
// unload stops the record before it goes.
TEST_F(WispDisplayList, StartSoundPlaysAHostSoundThroughThePlayerUntilTheRootUnloads) {
  const u8 samples[6] = {1, 2, 3, 4, 5, 6};
  // The low three flag bits announce an in point, an out point and a loop count, in that order.
  // With 0x07 the loop count 3 stands behind two 32-bit words, so it is read correctly when both
  // are skipped first.
  auto start = [](MovieWriter& w, u16 id, u8 flags, u16 loops) {
    Tag(w, 15, [&](MovieWriter& t) {
      t.U16(id);
      t.U8(flags);
      if (flags & 0x01) t.U32(0);
      if (flags & 0x02) t.U32(0);
      if (flags & 0x04) t.U16(loops);
    });
  };
  MovieClip& root = Play(Movie([&](MovieWriter& w) {
    Tag(w, 248, [&](MovieWriter& t) {
      t.U16(7);
      t.Bytes(samples, sizeof samples);
    });
    Tag(w, 14, [](MovieWriter& t) {
      t.U16(8);
      t.U8(0);
      t.U32(0);
      t.U8(0);
    });
    start(w, 7, 0x07, 3);
    start(w, 8, 0x00, 0);
    ShowFrame(w);
    start(w, 7, 0x00, 0);
    ShowFrame(w);
  }));
  ASSERT_EQ(m_Player.started.size(), 1u) << "the DefineSound is not played";
  // Copied rather than referenced, because the second start appends to the same vector and may
  // move its elements.
  const FakePlayer::Started first = m_Player.started[0];
  ASSERT_NE(first.sound, nullptr);
  EXPECT_EQ(first.loops, 3);
  EXPECT_EQ(first.clip, &root);
  EXPECT_EQ(first.sound->kind, -1) << "an event sound";
  // The data begins behind the two bytes of the id, so the eight-byte tag body leaves a length of
  // 6 and 1 as the first byte.
  EXPECT_EQ(first.sound->length, sizeof samples);
  EXPECT_EQ(first.sound->data[0], 1);
  root.AdvanceFrame(1, true);
  ASSERT_EQ(m_Player.started.size(), 2u);
  EXPECT_EQ(m_Player.started[1].sound, first.sound) << "one record per sound";
  EXPECT_EQ(m_Player.started[1].loops, 0);
  root.Unload();
  // Compares addresses without following them, as the record may no longer exist after the unload.
  // The one entry also shows that a record started twice is stopped once.
  EXPECT_EQ(m_Player.stopped, (std::vector<SoundRecord*>{first.sound}));
}

// A decoder that tells when it is destroyed.
class WatchedDecoder : public BitmapStreamDecoder {
 public:
  // Holds a reference to the caller's flag, so the flag has to outlive the decoder. In the test
  // below the decoder goes with the removal, while the flag is still in scope.
  explicit WatchedDecoder(bool& gone) : m_Gone(gone) {}
  ~WatchedDecoder() override { m_Gone = true; }
  BitmapRecord* FrameBitmap() override { return nullptr; }

 private:
  bool& m_Gone;
};

TEST_F(WispDisplayList, RemovingABitmapStreamDestroysItsDecoder) {
  MovieClip& root = Play(Movie([](MovieWriter& w) { ShowFrame(w); }));
  bool gone = false;
  // The character is filled in by hand instead of being read from a tag. It owns the decoder
  // through a unique_ptr, and its use count follows placements.
  Character* stream = root.DefineCharacter(7);
  ASSERT_NE(stream, nullptr);
  stream->kind = Character::kBitmapStream;
  stream->bounds = Rect{0, 2000, 0, 1000};
  stream->decoder = std::make_unique<WatchedDecoder>(gone);
  PlacementRecord p;
  p.character = stream;
  p.flags = PlacementRecord::kHasCharacter;
  p.depth = 5;
  ASSERT_NE(m_List->PlaceObject(root.Object(), p), nullptr);
  EXPECT_EQ(stream->useCount, 1u);
  EXPECT_FALSE(gone);
  // The last placement goes, so the count falls from 1 to 0 and the decoder is destroyed with it.
  // The character itself stays defined, which is why its fields can still be read afterwards.
  EXPECT_TRUE(m_List->RemoveObjectAtDepth(root.Object(), 5));
  EXPECT_TRUE(gone);
  EXPECT_EQ(stream->decoder, nullptr);
  EXPECT_EQ(stream->useCount, 0u);
}

TEST_F(WispDisplayList, UnloadHandlersDeferRemovalUntilPendingRemovalsRun) {
  const std::vector<u8> unload = ClipActions({{kClipEventUnload, 0x55}});
  MovieClip& root = Play(Movie([&](MovieWriter& w) {
    DefineSprite(w, 2, 1, [](MovieWriter& s) { ShowFrame(s); });
    PlaceObject2(w, {.depth = 3, .id = 2, .clipActions = unload});
    PlaceObject2(w, {.depth = 5, .id = 2});
    ShowFrame(w);
  }));
  DisplayObject* level = root.Object();
  DisplayObject* sprite = DisplayList::FindChild(level, 3);
  ASSERT_NE(sprite, nullptr);
  // The removal succeeds, yet the object stays in the tree under a negative depth: 3 becomes -1 -
  // 3 = -4. That frees depth 3 while the clip still exists for its unload actions.
  ASSERT_TRUE(m_List->RemoveObjectAtDepth(level, 3));
  EXPECT_EQ(sprite->depth, -4);
  EXPECT_EQ(DisplayList::FindChild(level, -4), sprite);
  EXPECT_TRUE(m_List->GetFlags() & DisplayList::kRemovalsPending);
  EXPECT_TRUE(sprite->OwnClip()->PlayFlags() & MovieClip::kUnloadPending);

  // A second removal meanwhile does nothing.
  EXPECT_FALSE(m_List->RemoveObjectAtDepth(level, 3));
  // The chain is sorted by depth, so the sprite at -4 is now the first child and this link leads
  // to it. Removing it through the link must also leave it alone while its unload is pending.
  DisplayObject** link = &level->firstChild;
  m_List->RemoveObject(link);
  EXPECT_EQ(DisplayList::FindChild(level, -4), sprite);

  // A sprite without handlers goes at once.
  EXPECT_TRUE(m_List->RemoveObjectAtDepth(level, 5));
  EXPECT_EQ(Depths(level), std::vector<s32>{-4});

  m_Player.blocks.clear();
  // Runs the unload block straight away, without a DoActions call, and then removes the clip. The
  // sprite pointer must not be used after this.
  m_List->ProcessPendingRemovals();
  EXPECT_EQ(m_Player.blocks, std::vector<u8>{0x55}) << "the unload block runs before the clip goes";
  EXPECT_TRUE(Depths(level).empty());
  EXPECT_FALSE(m_List->GetFlags() & (DisplayList::kRemovalsPending | DisplayList::kForcedRemoval));
}

TEST_F(WispDisplayList, RemovingChildrenKeepsTheSpritesWithUnloadActionsAndWhatHoldsThem) {
  const std::vector<u8> unload = ClipActions({{kClipEventUnload, 0x66}});
  Matrix moved;
  moved.tx = 100;
  MovieClip& root = Play(Movie([&](MovieWriter& w) {
    DefineShape(w, 1);
    DefineSprite(w, 2, 1, [](MovieWriter& s) { ShowFrame(s); });
    // The holder has no handler of its own, but its child at depth 1 has one. Its other child, the
    // shape, gives it bounds to measure.
    DefineSprite(w, 3, 1, [&](MovieWriter& s) {
      PlaceObject2(s, {.depth = 1, .id = 2, .clipActions = unload});
      PlaceObject2(s, {.depth = 2, .id = 1});
      ShowFrame(s);
    });
    PlaceObject2(w, {.depth = 1, .id = 3, .matrix = &moved});  // holds a sprite with onUnload
    PlaceObject2(w, {.depth = 2, .id = 1});
    PlaceObject2(w, {.depth = 3, .id = 2});
    ShowFrame(w);
  }));
  DisplayObject* level = root.Object();
  DisplayObject* holder = DisplayList::FindChild(level, 1);
  ASSERT_NE(holder, nullptr);
  DisplayObject* inner = DisplayList::FindChild(holder, 1);
  ASSERT_NE(inner, nullptr);
  DisplayObject* shape = DisplayList::FindChild(holder, 2);
  ASSERT_NE(shape, nullptr);

  // Script clips, the parent world state and focus bounds.
  EXPECT_EQ(shape->GetScriptClip(), holder->OwnClip()) << "a shape runs under its sprite";
  EXPECT_EQ(holder->GetScriptClip(), holder->OwnClip());
  EXPECT_EQ(m_List->Root()->GetScriptClip(), nullptr);
  // The world state of the shape's parent carries the holder's shift of 100 twips. The shape spans
  // 0 to 200, so the holder's bounds come out as 100 to 300 across and 0 to 200 down.
  EXPECT_EQ(shape->GetParentWorldState().tx, 100);
  const Rect focus = holder->GetFocusBounds();
  EXPECT_EQ(std::vector<s32>({focus.xmin, focus.xmax, focus.ymin, focus.ymax}), std::vector<s32>({100, 300, 0, 200}));
  EXPECT_TRUE(shape->GetFocusBounds().IsEmpty());
  const Rect local = holder->GetBounds();
  EXPECT_EQ(local.xmin, 100);
  EXPECT_EQ(local.xmax, 300);
  EXPECT_EQ(holder->tabIndex, -1);
  holder->SetTabIndex(4);
  EXPECT_EQ(holder->tabIndex, 4);

  // The answer true means that something was kept. The holder stays because its inner sprite must
  // still run its unload actions. The shape inside the holder goes, so the shape pointer is dead
  // from here on.
  EXPECT_TRUE(level->RemoveChildrenKeepingUnload());
  EXPECT_EQ(Depths(level), std::vector<s32>{1}) << "the shape and the sprite without handlers go";
  EXPECT_EQ(Depths(holder), std::vector<s32>{1});
  EXPECT_TRUE(inner->OwnClip()->PlayFlags() & MovieClip::kUnloadPending);
  EXPECT_FALSE(m_List->ActionQueue().Empty()) << "the unload actions are queued";

  // Unlike the call above this takes the children whatever they are waiting for, including the
  // sprite whose unload is still queued.
  holder->DestroyChildren();
  EXPECT_EQ(holder->firstChild, nullptr);
  EXPECT_FALSE(holder->RemoveChildrenKeepingUnload()) << "nothing left to keep";
}

TEST_F(WispDisplayList, SwapIntoAnEmptyDepthReinsertsInOrderAndTakesTheObjectFromTheTimeline) {
  Matrix moved;
  moved.tx = 400;
  MovieClip& root = Play(Movie([&](MovieWriter& w) {
    DefineShape(w, 1);
    for (u16 depth : {1, 3, 5, 9}) PlaceObject2(w, {.depth = depth, .id = 1});
    ShowFrame(w);
  }));
  DisplayObject* level = root.Object();
  DisplayObject* first = DisplayList::FindChild(level, 1);
  // Depth 7 is empty, so this is a move: the object leaves the front of the chain and goes in
  // between 5 and 9. Changing the depth in place would break the ascending order.
  m_List->SwapDepths(level, 1, level, 7);
  EXPECT_EQ(Depths(level), (std::vector<s32>{3, 5, 7, 9}));
  EXPECT_EQ(DisplayList::FindChild(level, 7), first);
  EXPECT_TRUE(first->flags & DisplayObject::kScriptPlaced);
  PlacementRecord move;
  move.depth = 7;
  move.flags = PlacementRecord::kHasMatrix;
  move.matrix = moved;
  // The object is at depth 7 and the record is valid, but its script-placed mark makes the
  // timeline's move miss it. The matrix keeps tx 0 instead of taking 400.
  EXPECT_EQ(m_List->ModifyObject(level, move), nullptr) << "the timeline no longer moves it";
  EXPECT_EQ(first->transform.matrix.tx, 0);

  // Two occupied depths exchange places, each taking the other's depth.
  DisplayObject* three = DisplayList::FindChild(level, 3);
  DisplayObject* nine = DisplayList::FindChild(level, 9);
  m_List->SwapDepths(level, 3, level, 9);
  EXPECT_EQ(Depths(level), (std::vector<s32>{3, 5, 7, 9}));
  EXPECT_EQ(DisplayList::FindChild(level, 3), nine);
  EXPECT_EQ(DisplayList::FindChild(level, 9), three);
}

TEST_F(WispDisplayList, BackwardJumpKeepsScriptClipsAndSpritesAndReplacesChangedShapes) {
  Matrix a, b;
  a.tx = 100;
  b.tx = 900;
  MovieClip& root = Play(Movie(
      [&](MovieWriter& w) {
        // Frame 0 places three objects at tx 100, and frame 1 moves depths 2 and 3 to 900. Depth 4
        // is left alone, so going back to frame 0 meets a changed shape, a changed sprite and an
        // unchanged shape.
        DefineShape(w, 1);
        DefineSprite(w, 2, 1, [](MovieWriter& s) { ShowFrame(s); });
        PlaceObject2(w, {.depth = 2, .id = 1, .matrix = &a});
        PlaceObject2(w, {.depth = 3, .id = 2, .matrix = &a});
        PlaceObject2(w, {.depth = 4, .id = 1, .matrix = &a});
        ShowFrame(w);
        PlaceObject2(w, {.depth = 2, .matrix = &b});
        PlaceObject2(w, {.depth = 3, .matrix = &b});
        ShowFrame(w);
      },
      2));
  DisplayObject* level = root.Object();
  PlacementRecord script;
  script.character = root.FindCharacter(2);
  script.flags = PlacementRecord::kHasCharacter;
  // This clip is placed directly through the list and appears in no frame of the movie, so
  // replaying frame 0 cannot bring it back if the merge drops it.
  script.depth = 16384;
  script.scriptByte = 1;
  DisplayObject* attached = m_List->PlaceObject(level, script);
  ASSERT_NE(attached, nullptr);
  root.GotoAndStop(1);
  DisplayObject* shape = DisplayList::FindChild(level, 2);
  DisplayObject* sprite = DisplayList::FindChild(level, 3);
  DisplayObject* still = DisplayList::FindChild(level, 4);
  ASSERT_EQ(shape->placementMatrix.tx, 900);

  root.GotoAndStop(0);
  EXPECT_EQ(root.CurrentFrame(), 0);
  EXPECT_EQ(Depths(level), (std::vector<s32>{2, 3, 4, 16384}));
  EXPECT_EQ(DisplayList::FindChild(level, 16384), attached) << "a script clip survives the merge";
  EXPECT_NE(DisplayList::FindChild(level, 2), shape) << "a changed shape is replaced";
  EXPECT_EQ(DisplayList::FindChild(level, 2)->placementMatrix.tx, 100);
  EXPECT_EQ(DisplayList::FindChild(level, 3), sprite) << "a sprite keeps its instance";
  EXPECT_EQ(sprite->placementMatrix.tx, 100);
  // The sprite keeps its instance, and with it its own timeline and variables, so the old
  // placement is put back onto it and marked as changed. A shape has no such state and can be made
  // anew.
  EXPECT_TRUE(sprite->placementFlags & DisplayObject::kPlacementChanged);
  EXPECT_EQ(DisplayList::FindChild(level, 4), still) << "an unchanged shape stays";
  // The rebuild collects frame 0's placements before they are merged. Its target has to be cleared
  // at the end, or later placements would go to the wrong tree.
  EXPECT_EQ(m_List->RebuildTarget(), nullptr);
}

// Frames 0..2 of a root, each with a DoAction marked by its frame and a StartSound.
std::vector<u8> ThreeFrames() {
  return Movie(
      [](MovieWriter& w) {
        for (u8 frame = 0; frame < 3; ++frame) {
          DoAction(w, static_cast<u8>(0xA0 + frame));
          StartSound(w);
          ShowFrame(w);
        }
      },
      3);
}

TEST_F(WispDisplayList, TimelinePlayState) {
  // Each case gets a fresh movie of the given number of empty frames. After act has run, the
  // current frame and the playing bit are compared.
  struct Case {
    const char* what;
    u16 frames;
    std::function<void(MovieClip&)> act;
    s32 frame;
    bool playing;
  };
  const Case kCases[] = {
      {"a looping two-frame clip at its End goes back to frame 0", 2,
       [](MovieClip& c) {
         c.AdvanceFrame(1, true);
         c.AdvanceFrame(1, true);
       },
       0, true},
      {"a one-frame clip stops at its End", 1, [](MovieClip& c) { c.AdvanceFrame(1, true); }, 0, false},
      {"GotoAndStop(-1) goes to frame 0", 2,
       [](MovieClip& c) {
         c.AdvanceFrame(1, true);
         c.GotoAndStop(-1);
       },
       0, false},
      {"Play with rewind at the last frame of a clip that does not loop restarts", 2,
       [](MovieClip& c) {
         // SetPlayFlags takes the bits to set and then the bits to clear. With looping off, the
         // first advance reaches frame 1 and the second meets the End and stops, which is the
         // state Play(true) has to restart from.
         c.SetPlayFlags(0, MovieClip::kLoop);
         c.AdvanceFrame(1, true);
         c.AdvanceFrame(1, true);
         EXPECT_FALSE(c.PlayFlags() & MovieClip::kPlaying);
         c.Play(true);
       },
       0, true},
      {"Play without rewind stays at the last frame", 2,
       [](MovieClip& c) {
         c.SetPlayFlags(0, MovieClip::kLoop);
         c.AdvanceFrame(1, true);
         c.Play(false);
       },
       1, true},
  };
  for (const Case& c : kCases) {
    MovieClip& root = Play(Movie(
        [&](MovieWriter& w) {
          for (u16 i = 0; i < c.frames; ++i) ShowFrame(w);
        },
        c.frames));
    c.act(root);
    EXPECT_EQ(root.CurrentFrame(), c.frame) << c.what;
    EXPECT_EQ((root.PlayFlags() & MovieClip::kPlaying) != 0, c.playing) << c.what;
  }
}

TEST_F(WispDisplayList, SeekingRunsOnlyTheTargetFramesActionsAndSounds) {
  // Playing frame 0 queues its block and counts its sound at once, before DoActions is called. The
  // block itself reaches the player with DoActions.
  MovieClip& root = Play(ThreeFrames());
  EXPECT_EQ(m_List->ActionQueue().Count(), 1u);
  m_List->DoActions();
  EXPECT_EQ(m_Player.blocks, std::vector<u8>{0xA0});
  EXPECT_EQ(root.SoundsStarted(), 1u);

  root.GotoAndStop(2);  // forward over frame 1
  m_List->DoActions();
  EXPECT_EQ(m_Player.blocks, (std::vector<u8>{0xA0, 0xA2}));
  EXPECT_EQ(root.SoundsStarted(), 2u);

  // To go back, the clip starts over from frame 0 and replays up to frame 1. Only the target's
  // marker 0xA1 and one more sound may appear: without the suppression 0xA0 would run again and
  // the counter would read 4.
  root.GotoAndStop(1);  // back: frame 0 replays silently
  m_List->DoActions();
  EXPECT_EQ(m_Player.blocks, (std::vector<u8>{0xA0, 0xA2, 0xA1}));
  EXPECT_EQ(root.SoundsStarted(), 3u);
  EXPECT_EQ(m_Player.limits.back(), 2u) << "a block may read its own tag only";
}

TEST_F(WispDisplayList, ALoadingRootWaitsAtItsLastLoadedFrame) {
  const std::vector<u8> bytes = ThreeFrames();
  // The bytes up to and including the first ShowFrame, and the next tag's first byte.
  u32 cut = 0;
  for (u32 i = 30; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0x40 && bytes[i + 1] == 0x00) {
      cut = i + 3;
      break;
    }
  ASSERT_GT(cut, 0u);
  auto root = std::make_unique<MovieClip>();
  u32 next = 0;
  ASSERT_TRUE(root->ReceiveDataCopy(bytes.data(), cut, &next));
  EXPECT_EQ(root->LastLoadedFrame(), 0);
  root->AttachRoot(m_List.get(), 0);
  EXPECT_EQ(root->GotoFrame(0, false), 0);
  // Running out of data is not the same as reaching the End. The clip neither loops nor stops: it
  // stays on frame 0 with its playing bit set, so it can go on once more bytes arrive.
  for (int i = 0; i < 4; ++i) root->AdvanceFrame(1, true);
  EXPECT_EQ(root->CurrentFrame(), 0);
  EXPECT_TRUE(root->PlayFlags() & MovieClip::kPlaying);
  // The second piece begins with the other half of the split header, so the clip must join it to
  // the byte it already has. One advance is then enough to reach frame 1.
  root->ReceiveDataCopy(bytes.data() + cut, static_cast<u32>(bytes.size()) - cut, &next);
  root->AdvanceFrame(1, true);
  EXPECT_EQ(root->CurrentFrame(), 1);
  m_Root = std::move(root);
}

// While the host loads resources for a clip, its tags wait: host bitmaps only for an image
// atlas, definitions other than the host tags for anything the clip's placeholder holds.
TEST_F(WispDisplayList, TagsWaitWhileTheHostLoadsResourcesForTheirClip) {
  const std::vector<u8> bytes = Movie(
      [](MovieWriter& w) {
        ShowFrame(w);
        Tag(w, 245, [](MovieWriter& t) {
          t.U16(5);
          t.U16(4);
          t.U16(4);
          t.String("icon");
        });
        DefineShape(w, 3);
        ShowFrame(w);
      },
      2);
  struct Case {
    u32 tracker;
    s32 result;
    bool bitmap, shape;
  };
  const Case cases[] = {
      {0, 0, true, true},
      {PlayerServices::kHasPlaceholder, 1, true, false},
      {PlayerServices::kHasPlaceholder | PlayerServices::kWaitsForAtlas, 1, false, false},
  };
  for (const Case& c : cases) {
    // Frame 0 has to run without a wait, so the tracker is cleared before Play and set to the
    // case's value just before frame 1 is asked for.
    m_Player.tracker = 0;
    MovieClip& root = Play(bytes);
    m_Player.tracker = c.tracker;
    // Tag 245 comes before the shape. With the placeholder alone the bitmap is defined and the
    // clip stops at the shape; waiting for the atlas stops it at the bitmap, so neither exists.
    // Both give 1 and leave the clip on frame 0.
    EXPECT_EQ(root.GotoFrame(1, false), c.result) << c.tracker;
    EXPECT_EQ(root.CurrentFrame(), c.result ? 0 : 1) << c.tracker;
    EXPECT_EQ(root.FindCharacter(5) != nullptr, c.bitmap) << c.tracker;
    EXPECT_EQ(root.FindCharacter(3) != nullptr, c.shape) << c.tracker;
    // Once the host has them the clip goes on from the tag it waited at.
    m_Player.tracker = 0;
    EXPECT_EQ(root.GotoFrame(1, false), 0) << c.tracker;
    EXPECT_NE(root.FindCharacter(3), nullptr) << c.tracker;
    m_Root.reset();
  }
}

TEST_F(WispDisplayList, FrameLabelsIgnoreCaseAndCountFromTheFirstFrameAsked) {
  MovieClip& root = Play(Movie(
      [](MovieWriter& w) {
        ShowFrame(w);
        Tag(w, 43, [](MovieWriter& t) { t.String("Intro"); });
        ShowFrame(w);
        ShowFrame(w);
      },
      3));
  // The label follows the first ShowFrame and so belongs to frame 1, which has not been played
  // yet: the search looks through the loaded movie rather than the frames already run. Starting at
  // frame 2 misses it and gives -1.
  EXPECT_EQ(root.FindFrameLabel("INTRO", 0), 1);
  EXPECT_EQ(root.FindFrameLabel("intro", 2), -1);
  EXPECT_EQ(root.FindFrameLabel("outro", 0), -1);
}

TEST_F(WispDisplayList, QueuesDrainInitActionsThenLoadsThenFrameActions) {
  MovieClip& root = Play(Movie([](MovieWriter& w) {
    DefineSprite(w, 2, 1, [](MovieWriter& s) {
      DoAction(s, 0xB2);
      ShowFrame(s);
    });
    DoAction(w, 0xB1);
    PlaceObject2(w, {.depth = 1, .id = 2});
    // Tag 59 names the sprite it belongs to and then holds its action block. It stands last in the
    // frame, yet its marker 0xB0 comes first in the result, as the init queue is emptied before
    // the others.
    Tag(w, 59, [](MovieWriter& t) {
      t.U16(2);
      t.U8(0xB0);
      t.U8(0);
    });
    ShowFrame(w);
  }));
  EXPECT_EQ(m_List->InitQueue().Count(), 1u);
  EXPECT_EQ(m_List->LoadQueue().Count(), 1u);
  EXPECT_TRUE(m_List->DoActions());
  EXPECT_EQ(m_Player.blocks, (std::vector<u8>{0xB0, 0xB1, 0xB2}));
  ASSERT_EQ(m_Player.created.size(), 1u);
  // The load queue produces a call to CreateClipObject rather than a marker, so the created list
  // shows that it ran. The sprite's own frame block 0xB2 follows the root's 0xB1.
  EXPECT_EQ(m_Player.created[0], DisplayList::FindChild(root.Object(), 1)->OwnClip());

  // Items of a clip hidden in the tree are dropped unless hidden clips run.
  DisplayObject* sprite = DisplayList::FindChild(root.Object(), 1);
  sprite->flags &= ~DisplayObject::kVisible;
  m_List->ActionQueue().Append(sprite->character->data, -1, sprite->OwnClip(), -1, nullptr, 1);
  // The call still empties the item from the queue, but the block does not reach the player, so
  // the count stays at the three markers from before.
  m_List->DoActions();
  EXPECT_EQ(m_Player.blocks.size(), 3u);
}

TEST_F(WispDisplayList, AClipThatPlacesItselfStopsNestingAndReportsOnce) {
  MovieClip& root = Play(Movie([](MovieWriter& w) {
    DefineSprite(w, 2, 1, [](MovieWriter& s) {
      PlaceObject2(s, {.depth = 1, .id = 2});
      ShowFrame(s);
    });
    PlaceObject2(w, {.depth = 1, .id = 2});
    ShowFrame(w);
  }));
  u32 levels = 0;
  // Follows the child at depth 1 downwards until there is none. The sprite contains itself, so
  // without a limit placing it would not end.
  for (DisplayObject* o = DisplayList::FindChild(root.Object(), 1); o; o = DisplayList::FindChild(o, 1)) ++levels;
  EXPECT_EQ(levels + 1, DisplayList::kMaxClipNesting) << "the level's own clip counts too";
  EXPECT_EQ(m_Player.errors, std::vector<s32>{DisplayList::kErrorNestingTooDeep});
}

// Two copies per level double the clips with every step, so a limit on nesting alone would still
// allow an enormous tree. The total number of clips is limited as well, and both limits report the
// same error, once.
TEST_F(WispDisplayList, AClipThatPlacesItselfTwiceStopsAtTheClipBudget) {
  Play(Movie([](MovieWriter& w) {
    DefineSprite(w, 2, 1, [](MovieWriter& s) {
      PlaceObject2(s, {.depth = 1, .id = 2});
      PlaceObject2(s, {.depth = 2, .id = 2});
      ShowFrame(s);
    });
    PlaceObject2(w, {.depth = 1, .id = 2});
    ShowFrame(w);
  }));
  EXPECT_EQ(m_List->ClipCount(), DisplayList::kMaxClips);
  EXPECT_EQ(m_Player.errors, std::vector<s32>{DisplayList::kErrorNestingTooDeep});
  EXPECT_TRUE(m_List->DoActions());
  // The level's own clip is part of ClipCount but was not created through the load queue, hence
  // one fewer.
  EXPECT_EQ(m_Player.created.size(), DisplayList::kMaxClips - 1) << "every sprite's load ran once";
}

TEST_F(WispDisplayList, EnterFrameHandlersRunEachAdvance) {
  const std::vector<u8> events = ClipActions({{kClipEventEnterFrame, 0xE0}, {kClipEventLoad, 0xE1}});
  MovieClip& root = Play(Movie([&](MovieWriter& w) {
    DefineSprite(w, 2, 1, [](MovieWriter& s) { ShowFrame(s); });
    PlaceObject2(w, {.depth = 1, .id = 2, .clipActions = events});
    ShowFrame(w);
  }));
  MovieClip* clip = DisplayList::FindChild(root.Object(), 1)->OwnClip();
  m_List->DoActions();
  // The load event is queued by the placement, while the enter-frame event waits for an advance.
  // The sprite has a single frame, so the two later markers do not depend on it reaching a new
  // frame.
  EXPECT_EQ(m_Player.blocks, std::vector<u8>{0xE1});
  clip->AdvanceFrame(1, true);
  clip->AdvanceFrame(1, true);
  m_List->DoActions();
  EXPECT_EQ(m_Player.blocks, (std::vector<u8>{0xE1, 0xE0, 0xE0}));
}

TEST_F(WispDisplayList, DeepTreesAreWalkedWithoutRecursion) {
  MovieClip& root = Play(Movie([](MovieWriter& w) {
    DefineShape(w, 1);
    Tag(w, 37, [](MovieWriter& t) {
      t.U16(3);
      t.RectRecord(Rect{0, 2000, 0, 400});
      t.U8(0);
      t.U8(0);
    });
    ShowFrame(w);
  }));
  PlacementRecord shape;
  shape.character = root.FindCharacter(1);
  shape.flags = PlacementRecord::kHasCharacter;
  // The next placement uses the object just made as its parent, which gives a chain of 50,000
  // levels with one child each. A walk that called itself once per level could exhaust the
  // thread's stack.
  DisplayObject* o = root.Object();
  for (int i = 0; i < 50000; ++i) {
    o = m_List->PlaceObject(o, shape);
    ASSERT_NE(o, nullptr);
    // Any pointer that is not null will do: the test needs something that ReleaseRenderStateTree
    // has to clear at every level.
    o->renderState = o;
  }
  PlacementRecord text;
  text.character = root.FindCharacter(3);
  text.flags = PlacementRecord::kHasCharacter;
  DisplayObject* field = m_List->PlaceObject(o, text);
  ASSERT_NE(field, nullptr);
  ASSERT_NE(field->textField, nullptr);
  // The refresh must reach the field at the very bottom, ask the player for "title" and store the
  // answer, so the text "Hello" proves that the whole chain was walked.
  field->textField->SetVariable("title");
  m_List->RefreshTextFields(root.Object());
  EXPECT_EQ(field->textField->Text(), "Hello");
  m_List->ReleaseRenderStateTree();
  EXPECT_EQ(o->renderState, nullptr);
  EXPECT_EQ(m_List->FindTextFieldEntry(o, 0), nullptr) << "a parent without a text field";
}

TEST(WispMovieClip, SelfReferencesOutliveTheirClip) {
  auto clip = std::make_unique<MovieClip>();
  ClipSelfReference* first = clip->GetSelfReference();
  ClipSelfReference* second = clip->GetSelfReference();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->clip, clip.get());
  // Both calls return the same reference and each adds a count: 1 for the clip and 2 for the
  // callers. After one Release and the end of the clip 1 is left, so the holder can still read
  // that the clip pointer is null.
  EXPECT_EQ(first->count, 3) << "the clip's own and two handed out";
  ClipSelfReference::Release(second);
  clip.reset();
  EXPECT_EQ(first->clip, nullptr) << "the clip is gone";
  EXPECT_EQ(first->count, 1);
  // Gives back the last count, so first must not be used after this.
  ClipSelfReference::Release(first);
}

TEST_F(WispDisplayList, EditTextsWithoutOutlinesAskForDeviceFonts) {
  auto editText = [](MovieWriter& w, u16 id, u8 second) {
    Tag(w, 37, [=](MovieWriter& t) {
      t.U16(id);
      t.RectRecord(Rect{0, 2000, 0, 400});
      t.U8(0);
      t.U8(second);
    });
  };
  Play(Movie([&](MovieWriter& w) {
    editText(w, 1, 0x01);  // embedded outlines
    ShowFrame(w);
    // The value 0x80 leaves bit 0x01 clear, so this text has no embedded outlines. It is defined
    // in frame 1, which is why the flag is still off after Play and goes on when that frame is
    // reached.
    editText(w, 2, 0x80);
    ShowFrame(w);
  }, 2));
  EXPECT_FALSE(m_List->GetFlags() & DisplayList::kDeviceFonts);
  m_Root->GotoFrame(1, false);
  EXPECT_TRUE(m_List->GetFlags() & DisplayList::kDeviceFonts);
}

TEST_F(WispDisplayList, ScriptSideClipOperations) {
  const std::vector<u8> construct = ClipActions({{kClipEventConstruct, 0xC0}});
  Matrix at;
  at.tx = 300;
  MovieClip& root = Play(Movie([&](MovieWriter& w) {
    DefineShape(w, 1);
    DefineSprite(w, 2, 1, [](MovieWriter& s) {
      PlaceObject2(s, {.depth = 1, .id = 1});
      ShowFrame(s);
    });
    Tag(w, 37, [](MovieWriter& t) {
      t.U16(3);
      t.RectRecord(Rect{0, 2000, 0, 400});
      t.U8(0);
      t.U8(0);
    });
    PlaceObject2(w, {.depth = 1, .id = 2, .matrix = &at, .clipActions = construct});
    PlaceObject2(w, {.depth = 2, .id = 3});
    PlaceObject2(w, {.depth = 5, .id = 1});
    ShowFrame(w);
  }));
  s32 width = 0, height = 0;
  EXPECT_TRUE(root.GetMovieSize(width, height));
  EXPECT_EQ(width, 550);
  EXPECT_EQ(height, 400);
  DisplayObject* level = root.Object();
  DisplayObject* sprite = DisplayList::FindChild(level, 1);
  MovieClip* clip = sprite->OwnClip();

  // The construct handler runs at once, in a context of its own that is gone afterwards.
  m_Player.blocks.clear();
  // The handler goes to the player directly, with no DoActions call in between. The context made
  // for it must be off the stack again when the call returns, so the count is back at 0.
  clip->SendConstruct();
  EXPECT_EQ(m_Player.blocks, std::vector<u8>{0xC0});
  EXPECT_EQ(m_List->ContextCount(), 0u);

  // A duplicate replaces what held its depth and copies character, matrix and actions.
  DisplayObject* copy = root.Duplicate(sprite, "copy", 5, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(DisplayList::FindChild(level, 5), copy);
  EXPECT_EQ(copy->character, sprite->character);
  EXPECT_EQ(copy->transform.matrix.tx, 300);
  EXPECT_STREQ(NameOf(copy), "copy");
  EXPECT_EQ(copy->ratio, 0xFFFF);
  EXPECT_TRUE(copy->OwnClip()->Events().Handled() & kClipEventConstruct);
  EXPECT_EQ(Depths(level), (std::vector<s32>{1, 2, 5}));

  // Scales and rotation rebuild the matrix; the cached values follow the matrix.
  clip->CacheTransform(sprite);
  EXPECT_DOUBLE_EQ(clip->XScale(), 100.0);
  // Property 2 is the horizontal scale in percent. The matrix is in 16.16 fixed point, so 50
  // percent turns a from 0x10000 into 0x8000, while d and the translation are not affected.
  clip->SetTransformProperty(2, 50.0, 0.0);
  EXPECT_EQ(sprite->transform.matrix.a, 0x8000);
  EXPECT_EQ(sprite->transform.matrix.d, 0x10000);
  EXPECT_EQ(sprite->transform.matrix.tx, 300) << "the translation stays";
  clip->SetTransformProperty(10, 90.0, 0.0);
  // Turning by 90 degrees takes the cosine terms to 0. The horizontal scale 0.5 moves into b as
  // 0x8000 and the vertical scale 1 into c as -0x10000. The tolerance of 2 allows for rounding in
  // the fixed-point steps.
  EXPECT_NEAR(sprite->transform.matrix.a, 0, 2);
  EXPECT_NEAR(sprite->transform.matrix.b, 0x8000, 2);
  EXPECT_NEAR(sprite->transform.matrix.c, -0x10000, 2);
  // Reads rotation and scale back out of the matrix. They must match what was set, or later
  // property changes would start from wrong values.
  clip->CacheTransform(sprite);
  EXPECT_NEAR(clip->Rotation(), 90.0, 0.01);
  EXPECT_NEAR(clip->XScale(), 50.0, 0.01);
  // The rotation is taken back first, so that the width lies along the x axis. A width of 20
  // pixels over a 10 pixel child then gives 200 percent.
  clip->SetTransformProperty(10, 0.0, 0.0);
  clip->SetTransformProperty(8, 20.0, 0.0);  // the child shape is 10 pixels wide
  EXPECT_NEAR(clip->XScale(), 200.0, 0.01);
  // Width 0 gives a horizontal scale of 0. The matrix can no longer be inverted after this, so the
  // steps below do not measure this sprite again.
  clip->SetTransformProperty(8, 0.0, 0.0);
  EXPECT_EQ(sprite->transform.matrix.a, 0);

  // _width of an edit text changes the field's bounds only.
  DisplayObject* field = DisplayList::FindChild(level, 2);
  MovieClip* fieldClip = field->OwnClip();
  ASSERT_NE(fieldClip, nullptr);
  const Matrix before = field->transform.matrix;
  fieldClip->SetTransformProperty(8, 50.0, 0.0);
  // The width of 50 pixels is kept as 50 * 20 = 1000 twips, measured from a left edge at 0.
  EXPECT_EQ(field->textField->Bounds().xmax, 1000);
  EXPECT_EQ(field->transform.matrix, before);

  // With keep, this movie's timeline takes the target's place, name and matrix; without,
  // the target is only removed.
  DisplayObject* replaced = root.ReplaceTarget(copy->OwnClip(), true);
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(DisplayList::FindChild(level, 5), replaced);
  EXPECT_EQ(replaced->character->id, 0xFFFC);
  EXPECT_STREQ(NameOf(replaced), "copy");
  EXPECT_EQ(replaced->transform.matrix.tx, 300);
  EXPECT_EQ(Depths(replaced), (std::vector<s32>{1, 2, 5})) << "the movie's first frame plays inside it";
  // Without keep there is no new object to return, so null is the expected result here and not a
  // failure.
  EXPECT_EQ(root.ReplaceTarget(replaced->OwnClip(), false), nullptr);
  EXPECT_EQ(DisplayList::FindChild(level, 5), nullptr);
}

TEST_F(WispDisplayList, ActionContextsOwnTheirPartsAndForgetDyingClips) {
  MovieClip& root = Play(Movie([](MovieWriter& w) {
    DefineSprite(w, 2, 1, [](MovieWriter& s) { ShowFrame(s); });
    PlaceObject2(w, {.depth = 1, .id = 2});
    ShowFrame(w);
  }));
  MovieClip* clip = DisplayList::FindChild(root.Object(), 1)->OwnClip();
  // Both are made with new and not deleted here: SetQueue with true gives the queue to the
  // context, and PushContext gives the context to the list.
  auto* context = new ActionContext(m_Core.get());
  auto* queue = new FrameQueue();
  const u8 code[2] = {0x07, 0};
  queue->Append(code, 0, clip, -1, nullptr, 2);
  context->SetQueue(queue, true);
  context->target = clip;
  context->targetValid = true;
  context->scope = clip;
  ScriptObject* activation = context->EnsureActivation();
  ASSERT_NE(activation, nullptr);
  EXPECT_EQ(context->EnsureActivation(), activation) << "made once";
  // A raw block handed over to the context, which has to free it along with its other parts.
  context->AddNode(::operator new(16));
  m_List->PushContext(context);
  EXPECT_EQ(m_List->ContextCount(), 1u);

  // The context must already be pushed at this point, since the dying clip's removal reaches it
  // through the list. Any pointer left behind would lead to a freed clip.
  EXPECT_TRUE(m_List->RemoveObjectAtDepth(root.Object(), 1));
  EXPECT_EQ(context->target, nullptr);
  EXPECT_FALSE(context->targetValid);
  EXPECT_EQ(context->scope, nullptr);
  EXPECT_EQ(queue->Head()->clip, nullptr) << "the context's own queue forgets the clip";
  m_List->ClearContexts();  // frees the queue, the node and the activation (ASan, block count)
  EXPECT_EQ(m_List->ContextCount(), 0u);
}

TEST_F(WispDisplayList, StageTransform) {
  m_List->SetStageTransform(Rect{0, 11000, 0, 8000}, Rect{0, 1100, 0, 400}, 0, 0);
  // The movie fits the width at 1100 / 11000 = 0.1 and the height at 400 / 8000 = 0.05, and the
  // smaller scale is used: 0.05 * 65536 = 3276.8, cut to 3276. The movie is then 550 wide, so half
  // of the remaining 550 gives tx 275.
  EXPECT_EQ(m_List->StageMatrix(), (Matrix{3276, 0, 0, 3276, 275, 0}));
  EXPECT_TRUE(m_List->GetFlags() & DisplayList::kStageChanged);
  m_List->SetStageTransform(Rect{0, 11000, 0, 8000}, Rect{0, 1100, 0, 400}, 2, 3);
  // The scale is now four times as large for smoothing: 0.2 * 65536 = 13107.2, cut to 13107. The
  // translation has to be a multiple of 4 so that it falls on a whole target pixel.
  EXPECT_EQ(m_List->StageMatrix().a, 13107);
  EXPECT_EQ(m_List->StageMatrix().d, 13107);
  EXPECT_TRUE(m_List->Smoothing());
  EXPECT_EQ(m_List->StageMatrix().tx % 4, 0);

  // Bounds of a 640 x 480 target under factor 4.
  EXPECT_TRUE(m_List->TargetBounds().IsEmpty());
  std::vector<u32> pixels(640 * 480);
  BitmapSurface surface;
  surface.Init(nullptr, pixels.data(), 640, 480, 640 * 4, false);
  m_List->SetRenderTarget(&surface);
  // The bounds are in the enlarged coordinates, 640 * 4 and 480 * 4. The factor is the one left by
  // the last SetStageTransform call, so that call has to come first.
  EXPECT_EQ(m_List->TargetBounds().xmax, 2560);
  EXPECT_EQ(m_List->TargetBounds().ymax, 1920);
  EXPECT_EQ(m_List->TargetBounds().xmin, 0);
  // A degenerate movie cannot divide by zero; an unset viewport takes the movie's size.
  m_List->SetStageTransform(Rect{0, 0, 0, 0}, Rect{}, 0, 2);
  // With nothing to divide by, the scale falls back to 1.0, which is 0x10000 in fixed point.
  EXPECT_EQ(m_List->StageMatrix().a, 0x10000);
  m_List->RenderFrame();
  EXPECT_EQ(m_List->FramesRendered(), 1u);
}

// A value pushed from the stack's own top while the stack grows is copied before the array
// moves: the copy reads the old slot, never the freed array.
TEST_F(WispDisplayList, AValueStackPushesItsOwnTopAcrossAGrowth) {
  ValueStack stack;
  Value v;
  for (u32 i = 0; i < ValueStack::kFirstCapacity; ++i) {
    // The last value is 31.5, reached at i = 31, so the first capacity is 32 and the stack is
    // exactly full after the loop.
    v.SetNumber(&m_Context, 0.5 + i);
    ASSERT_TRUE(stack.Push(&m_Context, v));
  }
  ASSERT_EQ(stack.Count(), stack.Capacity());
  // The argument is a reference into the array that this push has to replace. If the old array
  // were freed before the copy, the new top would be read from freed memory.
  ASSERT_TRUE(stack.Push(&m_Context, stack.FromTop(0)));
  EXPECT_EQ(stack.Capacity(), 2 * ValueStack::kFirstCapacity);
  EXPECT_EQ(stack.FromTop(0).GetNumber(), 31.5);
  EXPECT_EQ(stack.FromTop(1).GetNumber(), 31.5);
  // The local value holds its own share of what SetNumber made, separate from the copies on the
  // stack, so it is released as well.
  v.Release(&m_Context);
  stack.Clear(&m_Context);
  EXPECT_EQ(stack.Count(), 0u);
}

TEST_F(WispDisplayList, BackgroundValueStackAndHitTests) {
  MovieClip& root = Play(Movie([](MovieWriter& w) {
    Tag(w, 9, [](MovieWriter& t) { t.Rgba(0x112233, false); });
    Tag(w, 9, [](MovieWriter& t) { t.Rgba(0x445566, false); });
    DefineShape(w, 1);
    PlaceObject2(w, {.depth = 1, .id = 1});
    ShowFrame(w);
  }));
  EXPECT_EQ(m_List->BackgroundColor(), 0x112233u) << "the first background tag wins";

  Value out;
  out.SetInteger(&m_Context, 5);
  // An empty stack gives false but still writes to out: the old 5 is replaced by undefined, so a
  // caller that ignores the answer does not go on with a stale value.
  EXPECT_FALSE(m_List->PopValue(out));
  EXPECT_EQ(out.word, static_cast<u32>(Value::kUndefined));
  Value v;
  for (s32 i = 0; i < 33; ++i) {
    v.SetInteger(&m_Context, i);
    ASSERT_TRUE(m_List->PushValue(v));
  }
  EXPECT_TRUE(m_List->PopValue(out));
  EXPECT_EQ(out.GetInteger(), 32);
  m_List->ClearValues();
  EXPECT_EQ(m_List->ValueCount(), 0u);

  // The shape spans 0..10 pixels at the identity stage.
  m_List->SetStageTransform(Rect{0, 12800, 0, 9600}, Rect{0, 640, 0, 480}, 0, 2);
  DisplayObject* shape = DisplayList::FindChild(root.Object(), 1);
  EXPECT_EQ(m_List->HitTestHostPoint(Point{5, 5}, 0), shape);
  EXPECT_EQ(m_List->HitTestHostPoint(Point{50, 5}, 0), nullptr);
  EXPECT_EQ(m_List->HitTestHostPoint(Point{700, 5}, 0), nullptr) << "outside the viewport";
}

TEST(WispFrameQueue, QueueOperations) {
  MovieClip a, b, child;
  // Makes a the parent of child. This is why the child's item travels with those of a when
  // MoveClipItems is called for a.
  child.Bind(nullptr, &child, &a, nullptr, 1);
  const u8 code[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  auto clips = [](const FrameQueue& q) {
    std::vector<MovieClip*> out;
    for (FrameQueueItem* i = q.Head(); i; i = i->next) out.push_back(i->clip);
    return out;
  };
  FrameQueue q, other, moved;
  EXPECT_EQ(q.Append(code, 0, nullptr, -1, nullptr, 8), nullptr) << "no clip, nothing queued";
  q.Append(code, 0, &a, -1, nullptr, 8);
  q.Append(code, 0, &b, -1, nullptr, 8);
  q.Append(code, 0, &child, -1, nullptr, 8);
  q.Append(code, 0, &a, -1, nullptr, 8);
  other.Append(code, 0, &b, -1, nullptr, 8);
  // The items of other go in front and other is left empty, so no item belongs to two queues.
  q.Prepend(other);
  EXPECT_TRUE(other.Empty());
  EXPECT_EQ(clips(q), (std::vector<MovieClip*>{&b, &a, &b, &child, &a}));

  // The items of a and of its child leave in their old order, and the two for b stay behind.
  q.MoveClipItems(&a, moved, false);
  EXPECT_EQ(clips(q), (std::vector<MovieClip*>{&b, &b})) << "the first item stays";
  EXPECT_EQ(clips(moved), (std::vector<MovieClip*>{&a, &child, &a}));
  // Here the head of the queue belongs to a, and it goes too. The three items join the end of q,
  // which makes b, b, a, child, a: five items with a at the tail.
  moved.MoveClipItems(&a, q, true);
  EXPECT_TRUE(moved.Empty());
  EXPECT_EQ(q.Tail()->clip, &a);

  // The items for b lose their clip but keep their places, so the links and the count stay as they
  // were while the queue may be in use.
  q.DropClip(&b, false);
  EXPECT_EQ(q.Count(), 5u) << "dropped items stay, neutralised";
  EXPECT_EQ(q.Head()->clip, nullptr);
  EXPECT_EQ(q.Head()->kind, -1);

  FrameQueueItem item;
  item.data = code;
  item.position = 10;
  item.remaining = 8;
  u32 consumed = 3;
  // Moves the item past 3 bytes: the data pointer and position go up by 3, and 8 - 3 leaves 5. The
  // consumed count is set back to 0, so the same bytes are not counted again by the next call.
  item.Advance(consumed);
  EXPECT_EQ(item.data, code + 3);
  EXPECT_EQ(item.position, 13u);
  EXPECT_EQ(item.remaining, 5u);
  EXPECT_EQ(consumed, 0u);
  item.remaining = kUntracked;
  consumed = 2;
  // kUntracked means that no limit is known, so it must not be reduced. Taking 2 from it would
  // turn it into an ordinary count.
  item.Advance(consumed);
  EXPECT_EQ(item.remaining, kUntracked);

  // Closing refuses new items but keeps those already queued, so Clear is still needed to empty
  // the queue.
  q.Close();
  EXPECT_EQ(q.Append(code, 0, &a, -1, nullptr, 8), nullptr);
  q.Clear();
  EXPECT_TRUE(q.Empty());
}

TEST(WispFrameQueue, EditTextDefinitionsGiveTheVariableAndTheInitialText) {
  // The bytes start at the two flag bytes, behind the id and the bounds. In the first case 0x81
  // announces a text and a font: the font id 1 and the height 0x0168 = 360 have to be skipped
  // before the variable name begins.
  struct Case {
    std::vector<u8> bytes;
    const char* variable;
    const char* text;
    bool html;
  } const kCases[] = {
      {{0x81, 0x00, 1, 0, 0x68, 1, 't', 'i', 't', 'l', 'e', 0, 'M', 'a', 'i', 'n', 0}, "title", "Main", false},
      {{0x00, 0x02, 'v', 0}, "v", "", true},
      {{0x80, 0x00, 'v', 'a', 'r'}, "", "", false},             // the variable runs past the tag
      {{0x85, 0x20, 1, 0, 2, 0, 0xFF, 0xFF}, "", "", false},    // the layout runs past it
      {{0x80, 0x80, 'F', 0, 'x', 0, 'y', 0}, "x", "y", false},  // a font class first
  };
  for (const Case& c : kCases) {
    TextField field(nullptr, Rect{});
    field.InitFromDefinition(c.bytes.data(), static_cast<u32>(c.bytes.size()));
    EXPECT_EQ(field.Variable(), c.variable);
    EXPECT_EQ(field.Text(), c.text);
    EXPECT_EQ(field.IsHtml(), c.html);
  }
}

TEST(WispFrameQueue, FilterListsAreMeasured) {
  // One byte for the count, one for the filter's kind and nine for the blur itself make 11, which
  // is the length returned. One byte fewer cuts the filter off, and the result is 0 rather than a
  // partial length.
  const u8 blur[] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x20};
  EXPECT_EQ(ParseFilterList(blur, sizeof(blur)), sizeof(blur));
  EXPECT_EQ(ParseFilterList(blur, sizeof(blur) - 1), 0u) << "a filter past the bytes";
  // The length of a filter depends on its kind, so after an unknown one the end of the list cannot
  // be found. The whole list is refused with 0.
  const u8 unknown[] = {1, 9};
  EXPECT_EQ(ParseFilterList(unknown, sizeof(unknown)), 0u);
}

}  // namespace
}  // namespace Wisp
