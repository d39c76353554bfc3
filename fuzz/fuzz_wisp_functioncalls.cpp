// Feeds arbitrary bytes to the UI player's function calls: the bytes after the first two
// are a function body (parameter count, DefineFunction2 register count and flags, the
// parameters, the code size and the code) in an exactly sized heap copy; the first byte
// says whether it has the DefineFunction2 header, the second how many arguments are
// pushed (some of them missing from the stack). The call is set up on a player serving a
// display list, its arguments object read, and its context dropped again. With
// QEX_FUZZ_SEEDS=<folder> set, a few bodies go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/modifierfile_seeds.h"
#include "fuzz/wisp_fuzzhooks.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/scriptfunction.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/memory.h"
#include "wisp/script/listplayer.h"
#include "wisp/script/player.h"

namespace {

void WriteSeeds(const char* folder) {
  const std::vector<std::vector<uint8_t>> seeds = {
      {1, 0, 0, 0, 3, 0x01, 0x01, 2, 0, 0, 0},
      {0, 1, 2, 0, 'a', 0, 'b', 0, 1, 0, 0},
      {1, 3, 2, 0, 4, 0xFF, 0x01, 1, 'x', 0, 0, 'y', 0, 1, 0, 7},
      {0, 9, 5, 0, 'a'},
  };
  modfuzz::WriteSeeds(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wispfuzz::InstallHooks(&WriteSeeds);
  if (size < 3 || size > 1 << 12) return 0;
  Wisp::Context context;
  Wisp::ListPlayer served(&context);
  Wisp::Player& player = served.player;
  Wisp::DisplayList& list = served.list;
  if (player.Aborted()) return 0;
  const auto count = static_cast<uint32_t>(size - 2);
  auto* bytes = static_cast<uint8_t*>(context.Allocate(count));
  if (!bytes) return 0;
  std::memcpy(bytes, data + 2, count);
  Wisp::MovieData movie;
  movie.start = bytes;
  movie.length = count;
  if (Wisp::ScriptFunction* function = Wisp::ScriptFunction::Create(&player)) {
    // Defined at the data's start, the body is a private copy of exactly these bytes.
    function->SetBody(bytes, 0, static_cast<s32>(count), nullptr, &movie, nullptr,
                      (data[0] & 1) ? Wisp::Player::kDefineFunction2 : 0, &player);
    const uint32_t arguments = data[1] & 15;
    for (uint32_t i = 0; i < arguments / 2; ++i) player.PushNumber(i);
    Wisp::ScriptObject* self = player.CreateObject();
    if (player.CallFunction(self, nullptr, nullptr, static_cast<s32>(arguments), false, function, 0, false, 0)) {
      if (Wisp::ActionContext* call = list.TopContext()) {
        Wisp::Value value;
        player.GetMemberByName(call->Activation(), "arguments", value, 0);
        value.Release(&context);
      }
    }
    if (self) self->Release();
    list.ClearContexts();
    function->Release();
  }
  Wisp::MemFree(bytes);
  return 0;
}
