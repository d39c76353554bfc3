/*
 * Walks a fixed table of number ranges and calls each range's registrar, which can pass its whole
 * record list to RegisterPairs and let the bounds pick the part that is due. A library that owns
 * several ranges is therefore called once for each of them. A refusal is carried in the result and
 * does not stop the walk.
 */
#include "engine/script/scriptlibraries.h"

namespace ScriptLibraries {
namespace {

// Some libraries own several number ranges; the blocks run in this order.
constexpr Block kBlocks[] = {
    {"DBG_", 6001, 6056, &RegisterDbg},
    {"STR_", 6060, 6096, &RegisterStr},
    {"SF_", 6100, 6104, &RegisterSf},
    {"SCR_", 7100, 7149, &RegisterScr},
    {"TIME_", 7150, 7161, &RegisterTime},
    {"SCR_", 7170, 7199, &RegisterScr},
    {"COLOR_", 7200, 7207, &RegisterColor},
    {"CAM_", 7300, 7306, &RegisterCam},
    {"DBG_", 7307, 7307, &RegisterDbg},
    {"CAM_", 7309, 7420, &RegisterCam},
    {"SCR_", 7800, 7879, &RegisterScr},
    {"MTH_", 8150, 8372, &RegisterMth},
    {"PHOTO_", 8400, 8437, &RegisterPhoto},
    {"TGA_", 8500, 8503, &RegisterTga},
    {"SCR_", 8600, 8751, &RegisterScr},
    {"OBJ_", 8752, 8752, &RegisterObj},
    {"SCR_", 8753, 8753, &RegisterScr},
    {"OBJ_", 8754, 8754, &RegisterObj},
    {"SCR_", 8800, 8800, &RegisterScr},
    {"MTH_", 8801, 8801, &RegisterMth},
    {"SCR_", 8802, 8812, &RegisterScr},
    {"BB_", 8900, 8907, &RegisterBb},
    {"PPF_", 8908, 8918, &RegisterPpf},
    {"BB_", 8949, 8949, &RegisterBb},
    {"KVLConfig_", 9000, 9017, &RegisterKvlConfig},
    {"DBG_", 9100, 9101, &RegisterDbg},
};

}  // namespace

const Block* Blocks() { return kBlocks; }
u32 BlockCount() { return sizeof(kBlocks) / sizeof(kBlocks[0]); }

bool RegisterPairs(const ScriptFunctionRecord* records, u32 count, u32 first, u32 last) {
  bool ok = true;
  for (u32 i = 0; i < count; ++i) {
    const u32 number = ScriptRegistry::EntryOf(records[i].id);
    // The registration stands left of &&, so it still runs after an earlier refusal. Both bounds
    // are inclusive: the block 8752 to 8752 takes exactly one number.
    if (number >= first && number <= last) ok = ScriptRegistry::Register(records[i]) && ok;
  }
  return ok;
}

bool Register() {
  bool ok = true;
  for (const Block& block : kBlocks) ok = block.registrar(block.first, block.last) && ok;
  return ok;
}

}  // namespace ScriptLibraries
