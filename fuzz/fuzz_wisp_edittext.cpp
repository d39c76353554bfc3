// Feeds arbitrary bytes to the UI player as the body of a DefineEditText record after its
// id and bounds: the movie defines the edit text, places it on level 0 under a name and
// lets the player serve it. The field reads its definition (flags, font, colour, maximum
// length, layout, variable, initial text), enters the variable watch, syncs from its
// variable; an assignment then reaches it, its text is written back, it is moved to another
// variable, laid out and read as script reads it, and removed, after which an assignment of
// its old variable must find no field. With QEX_FUZZ_SEEDS=<folder> set, a few complete
// records go there first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/wisp_fuzzhooks.h"
// The text cell before the field that keeps its lines as vectors of them.
#include "wisp/text/textrenderer.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/moviewriter.h"
#include "wisp/runtime/memory.h"
#include "wisp/script/listplayer.h"
#include "wisp/script/player.h"

namespace {

std::vector<u8> Movie(const u8* body, u32 length) {
  Wisp::MovieWriter w;
  w.Begin(Wisp::Rect{0, 4000, 0, 4000}, 0x0C00, 1);
  w.OpenTag(37, true);
  w.U16(1);
  w.RectRecord(Wisp::Rect{0, 2000, 0, 400});
  w.Bytes(body, length);
  w.CloseTag();
  w.OpenTag(26, true);  // PlaceObject2: character 1 at depth 1, named "field"
  w.U8(0x22);
  w.U16(1);
  w.U16(1);
  w.String("field");
  w.CloseTag();
  w.OpenTag(1, false);
  w.CloseTag();
  return w.Finish();
}

void WriteSeeds(const char* folder) {
  std::vector<std::vector<u8>> seeds;
  auto record = [&](u16 flags, auto&& rest) {
    Wisp::MovieWriter w;
    w.U16(flags);
    rest(w);
    seeds.push_back(w.Take());
  };
  // Font, colour, maximum length, layout, variable and initial text.
  record(0x2087 | 0x0004, [](Wisp::MovieWriter& w) {
    w.U16(2);
    w.U16(240);
    w.Rgba(0xFF0000FFu, true);
    w.U16(8);
    w.U8(2);
    w.U16(40), w.U16(40), w.U16(0), w.U16(static_cast<u16>(-40));
    w.String("score");
    w.String("hello");
  });
  // An HTML field bound to a path with its initial text as HTML.
  record(0x0280, [](Wisp::MovieWriter& w) {
    w.String("_root.notice");
    w.String("<p align=\"center\"><b>x</b></p>");
  });
  // Cut short after the font id.
  record(0x0001, [](Wisp::MovieWriter& w) { w.U8(2); });
  wispfuzz::WriteSeedFiles(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wispfuzz::InstallHooks(&WriteSeeds);
  if (size > 1 << 14) return 0;
  const std::vector<u8> bytes = Movie(data, static_cast<u32>(size));
  Wisp::Context context;
  Wisp::ListPlayer served(&context);
  Wisp::Player& player = served.player;
  if (player.Aborted()) return 0;
  Wisp::MovieClip root;
  if (!root.LoadFromMemory(bytes.data(), static_cast<u32>(bytes.size()), 0)) return 0;
  root.AttachRoot(&served.list, 0);
  if (root.GotoFrame(0, false) != 0) return 0;
  player.DoActions(true, 0);
  Wisp::DisplayObject* node = Wisp::DisplayList::FindChild(root.Object(), 1);
  if (!node || !node->textField) return 0;
  Wisp::TextField& field = *node->textField;
  const std::string variable = field.Variable();
  if (!variable.empty()) {
    player.SetVariableText(&root, variable.c_str(), "assigned", 0);
    player.UpdateAllBoundTextFields();
    field.SyncFromVariable(&player);
    field.WriteVariable(&player);
  }
  field.UpdateTransform();
  (void)field.GetTextWidth();
  (void)field.GetTextHeight();
  (void)field.GetText();
  field.SetVariable("moved");
  player.SetVariableText(&root, "moved", "again", 0);
  player.UpdateAllBoundTextFields();
  served.list.RemoveObjectAtDepth(root.Object(), 1);
  if (Wisp::DisplayList::FindChild(root.Object(), 1)) return 0;  // waiting for its unload
  // The removed field left the watch: the assignments touch no field.
  if (!variable.empty()) player.SetVariableText(&root, variable.c_str(), "late", 0);
  player.SetVariableText(&root, "moved", "late", 0);
  player.UpdateAllBoundTextFields();
  if (player.VariableStamp(&root, "moved") != -1) __builtin_trap();
  return 0;
}
