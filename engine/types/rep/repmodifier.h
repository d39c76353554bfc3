// Engine type 45 ("REP"): an object's online replication settings as its data file (".rep")
// gives them. Nothing is replicated: the modifier keeps and copies its settings, raises its
// destruction event, and its REP_ library answers that the object is not replicated. Main
// thread.
#pragma once

#include "engine/base/loa/interface.h"
#include "engine/world/modifier.h"

class alignas(16) RepModifier : public Modifier {
 public:
  static constexpr u32 kType = 45;
  // The modifier callback event Destroy raises (0x0BB80000 + the type).
  static constexpr u32 kEventDestroyed = 0x0BB80000 + kType;
  // The five requested bits of the flags word; each one's current bit is the next bit up.
  static constexpr u32 kRequestedBits = 0x10000 | 0x40000 | 0x100000 | 0x400000 | 0x1000000;
  // What files before version 6 request, and the fifth pair that files before version 9 add
  // to a requested third.
  static constexpr u32 kOldFileBits = 0x3F0000;
  static constexpr u32 kThirdRequested = 0x100000;
  static constexpr u32 kOldFileFifthPair = 0x3000000;

  using UpdateHook = void (*)(RepModifier*);

  // The defaults, and a random byte and phase drawn from the engine's shared generator.
  RepModifier();
  ~RepModifier() override;
  static Modifier* CreatePrototype(u32 index);

  // Nothing while the loading service still counts other users; otherwise the destruction
  // event, the modifier's world callbacks unregistered, the base destroy, and the deletion
  // when flag asks.
  void Destroy(u32 flag) override;
  // The base reinit, the pointer cleared and each requested bit copied into its current bit.
  void Reinit() override;
  u32 TypeFlags() override { return 1; }
  void RegisterScriptLibrary() override;
  // A new modifier with the defaults (or existing) for the owner.
  Modifier* Create(void* owner, Modifier* existing) override;
  // Create, the base and the settings copied, a new random byte and phase drawn.
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;

  // The random byte (the draw over 32767 times 255, kept in 8 bits), then the random phase
  // (the draw over 32767 times period + 1), from two draws of the shared generator.
  void DrawRandom();

  s32 firstSwitch = 0;
  s32 secondSwitch = 0;
  u32 setting1 = 0;
  void* pointer = nullptr;  // cleared by Reinit
  u32 words[2] = {1, 0};
  u8 byteSetting = 1;
  u32 period = 50;
  u8 randomByte = 0;
  f32 randomPhase = 0.0f;
  u32 setting2 = 1;
  u32 setting3 = 0xFFFFFFFF;
  UpdateHook updateHook;
  u32 hookWord = 4;
  u32 hookWords[4] = {};
  u32 tailWord = 32;
  RepModifier* self;
};

// The loader of ".rep" files (the slot's user value is the owner's 32-bit reference): the
// modifier with the fields its file's version carries, or null when the file does not open or
// ends inside them.
void* LoadRepObject(loa::RequestSlot* slot);
