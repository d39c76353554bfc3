// One display object of a player's movie addressed by its target path: the engine sets its
// properties directly (the UI module service) or through property records in the renderer's
// command lists, which run when the lists execute. Held in its player's element list
// (WispPlayer::CreateElement); destroying it hides the object and purges its queued records.
#pragma once

#include "engine/base/command/commandbuffer.h"
#include "engine/base/math/matrix.h"
#include "keel/core/types.h"
#include "wisp/api/elementhandle.h"

class WispPlayer;

class WispElement : public CommandTarget {
 public:
  // Property numbers of the records (kind byte 1 = set; the number in the record's word, the
  // value at the record's data offset).
  enum Property : u32 {
    kPosition = 0, kX, kY, kWorldPosition, kScale, kXScale, kYScale, kSize, kWidth, kHeight, kAlpha,
    kVisible, kRotation, kBlendMode, kColorTransform, kText, kGotoFrame, kGotoFrameLabel,
    kVariableNumber, kVariableString, kVariableBoolean, kPropertyCount
  };
  static constexpr u8 kSetRecord = 1;

  // A text handed over in a record: a heap record holding one text from the engine allocator
  // (null: empty); the element frees both after the operation.
  struct StringObject {
    char16_t* text;
  };
  static StringObject* NewString(const char16_t* text);
  static void FreeString(StringObject* string);

  WispElement(WispPlayer* player, const char16_t* path);
  // Hides the object, purges the records still queued for it.
  ~WispElement() override;

  Wisp::ElementHandle& Handle() { return m_Handle; }
  const Wisp::ElementHandle& Handle() const { return m_Handle; }

  // Runs one property record; 0 for another kind or number, else 1.
  u32 Execute(CommandRecord* record) override;
  void Discard(CommandRecord*) override {}
  // Writes a set record for this element: the header, then the value bytes.
  static u32 WriteRecord(u8* out, u32 capacity, WispElement* element, u32 property, const void* value, u32 bytes);

  // Projects the world position through the view of the player's viewport and places the
  // object there; -1 without that view.
  s32 SetWorldPosition(const mth::Vector3& position);
  // What finds the viewport of an index (the world manager's views by default).
  using ViewportLookup = const class RX3_Viewport* (*)(u32 index);
  static void SetViewportLookup(ViewportLookup lookup);

 private:
  Wisp::ElementHandle m_Handle;
  WispPlayer* m_Player;
};
