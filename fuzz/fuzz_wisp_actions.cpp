// Runs arbitrary bytes as the action block of a one-frame movie played as level 0 of a
// display list, inside a frame update, under a script time limit of 20 ms: every action of
// the set (calls, jumps, exceptions, with blocks, frames entered by Call, arithmetic,
// strings, objects, clips, URL requests and host commands) over whatever the bytes say. With
// QEX_FUZZ_SEEDS=<folder> set, a few assembled blocks go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/memory/globalservices.h"
#include "fuzz/modifierfile_seeds.h"
#include "wisp/core/actionassembler.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/moviewriter.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/memory.h"
#include "wisp/script/listplayer.h"
#include "wisp/script/player.h"

namespace {

void* FuzzAllocate(u32 size, u32 alignment, Wisp::HeapOwner*, const u32*) {
  return mem::GetGlobalAllocator()->AllocateAlignedPlain(size, alignment < 8 ? 8 : alignment);
}
void FuzzFree(void* block) { mem::GetGlobalAllocator()->FreeAligned(block); }

void WriteSeeds(const char* folder) {
  const char* const sources[] = {
      "DefineFunction s:f w:0 w:@e\nPush b:7 i:3\nReturn\ne:\nPush b:0 s:r b:7 i:0 b:0 s:f\nCallFunction\nSetVariable",
      "Try b:3 w:@c-@t w:@f-@c w:@x-@f s:e\nt:\nPush b:0 s:boom\nThrow\nc:\nPush b:0 s:e\nGetVariable\nPop\nf:\nx:",
      "ConstantPool w:2 s:a s:b\nPush b:8 b:0 b:8 b:1\nSetVariable\nPush b:0 s:this\nGetVariable\nWith w:@w\nStop\nw:",
      "top:\nPush b:7 i:1\nStoreRegister b:0\nPop\nJump @top",
      "l:\nPush b:4 b:0 b:7 i:5\nLess2\nNot\nIf @e\nPush b:4 b:1 b:4 b:0 b:7 i:3\nMultiply\nAdd2\nPush b:7 i:7\n"
      "Modulo\nStoreRegister b:1\nPush b:6 i:1071644672 i:0\nGreater\nIf @s\ns:\nPush b:4 b:0\nIncrement\n"
      "StoreRegister b:0\nPop\nJump @l\ne:",
      "Push b:7 i:7 b:7 i:3\nModulo\nPush b:0 s:1\nAdd2\nPush b:7 i:2\nLess2\nNot\nIf @e\nPush b:7 i:0\nDivide\ne:",
      "Push b:0 s:hello b:7 i:2 b:7 i:3\nMBStringExtract\nPush b:0 s:k b:7 i:1 b:7 i:1\nInitObject\nEnumerate2",
      "Push b:0 s:http://a.example b:0 s:/\nGetURL2 b:65\nPush b:0 s:a%20b b:0 s:unescape b:7 i:2\nFSCommand2",
  };
  std::vector<std::vector<uint8_t>> seeds;
  for (const char* source : sources) {
    std::vector<u8> code;
    if (Wisp::AssembleActions(source, code, nullptr)) seeds.emplace_back(code.begin(), code.end());
  }
  modfuzz::WriteSeeds(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    Wisp::g_HostHooks.allocate = &FuzzAllocate;
    Wisp::g_HostHooks.free = &FuzzFree;
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteSeeds(folder);
    return true;
  }();
  (void)ready;
  if (size > 1 << 12) return 0;
  Wisp::MovieWriter writer;
  writer.Begin(Wisp::Rect{0, 2000, 0, 2000}, 0x0C00, 1);
  writer.OpenTag(12, true);
  writer.Bytes(data, static_cast<u32>(size));
  writer.U8(0);
  writer.CloseTag();
  writer.OpenTag(1, false);
  writer.CloseTag();
  const std::vector<u8> movie = writer.Finish();

  Wisp::Context context;
  Wisp::ListPlayer served(&context);
  Wisp::Player& player = served.player;
  Wisp::DisplayList& list = served.list;
  if (player.Aborted()) return 0;
  Wisp::MovieClip root;
  if (!root.LoadFromMemory(movie.data(), static_cast<u32>(movie.size()), 0)) return 0;
  root.AttachRoot(&list, 0);
  if (root.GotoFrame(0, false) != 0) return 0;
  player.SetScriptTimeLimit(20);
  player.SetInUpdate(true);
  player.DoActions(true, 0);
  player.SetInUpdate(false);
  while (player.StackDepth()) player.DropValue();
  return 0;
}
