// The UI player service "Wisp::Wisp_Interface" (class Wisp::Wisp_Implementation):
// eight player slots, all empty at construction, and the free slot numbers 0 to 7 in
// order. Every operation after the three of com::Interface belongs to the UI
// integration. Main thread only. The service starts the player system with the
// engine's hooks (64 KiB chunks, the engine allocator's aligned allocate and free) and
// stops it again at its end.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/containers/array.h"
#include "wisp/api/playerhandle.h"
#include "wisp/api/resultcodes.h"

// The UI player's log verbosity, from "WSP_LogVerbosityLevel" (default 2).
extern s32 WispLogVerbosity;

namespace Wisp {

class Wisp_Implementation : public com::Interface {
 public:
  static constexpr u32 kChunkSize = 0x10000;
  static constexpr u32 kUnsupportedHooks = 4;
  // The answers of the player system's set-up calls, in the order they were made.
  struct SystemStart {
    ResultCode pageHooks = kResultFailed;
    ResultCode hooks[kUnsupportedHooks] = {kResultFailed, kResultFailed, kResultFailed, kResultFailed};
    ResultCode memoryHooks = kResultFailed;
    ResultCode platformObject = kResultFailed;
    ResultCode initialize = kResultFailed;
  };

  static constexpr u32 kPlayerSlots = 8;
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  Wisp_Implementation();
  // Closes its players, then stops the player system when this service started it.
  ~Wisp_Implementation() override;
  const SystemStart& StartResults() const { return m_Start; }

  u32 GetInterfaceVersion() const override { return 6; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  PlayerHandle* Player(u32 slot) const { return slot < kPlayerSlots ? m_Players[slot] : nullptr; }
  // A player handle in the first free slot drawing through the render host (null: the null
  // host); null when no slot is free or the handle has no implementation record.
  PlayerHandle* OpenPlayer(RenderHost* host);
  // Destroys the slot's handle and frees the slot again.
  void ClosePlayer(u32 slot);
  const Array<u32>& FreeSlots() const { return m_FreeSlots; }


 private:
  PlayerHandle* m_Players[kPlayerSlots] = {};
  Array<u32> m_FreeSlots;
  SystemStart m_Start;
};

using Wisp_Interface = Wisp_Implementation;

}  // namespace Wisp
