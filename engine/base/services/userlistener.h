// The base of every listener of the frame-event notifier "QexUserManagerInterface".
// A listening object carries it as one of its bases, registers itself with an event
// mask and overrides the handlers it needs; every handler does nothing here.
#pragma once

#include "keel/core/types.h"

class UserListener {
 public:
  UserListener() = default;
  UserListener(const UserListener&) = delete;
  UserListener& operator=(const UserListener&) = delete;
  // Takes the listener out of the notifier when the notifier exists.
  virtual ~UserListener();

  virtual void OnEngineInit() {}                      // 1: bit 0
  virtual void OnEngineShutdown() {}                  // 2: bit 1
  virtual void OnEngineResetBegin() {}                // 3: bit 2
  virtual void OnEngineResetEnd() {}                  // 4: bit 3
  virtual void OnFrameStart() {}                      // 5: bit 4
  virtual void OnWorldLoadRequest(void*) {}           // 6: bit 5
  virtual void OnWorldAdded(void*) {}                 // 7: bit 10
  virtual void OnWorldDestroy(void*) {}               // 8: bit 6
  virtual void OnWorldListsUpdated() {}               // 9: bit 7
  virtual void OnWorldObjectRead(void*) {}            // 10: bit 8
  virtual void OnWorldObjectAdded(void*) {}           // 11: bit 9
  virtual void OnModifierDestroy(void*) {}            // 12: bit 27
  virtual void OnUnused13(u32, u32, u32, u32, u32) {}
  virtual void OnUnused14(u32, u32, u32) {}
  virtual void OnApplyPassBegin() {}                  // 15: bit 12
  virtual void OnApplyPassEnd() {}                    // 16: bit 13
  virtual void OnFrameEnd() {}                        // 17: bit 14
  virtual void OnDrawBegin() {}                       // 18: bit 15
  virtual void OnDrawEnd() {}                         // 19: bit 16
  virtual void OnAfterMediaUpdate() {}                // 20: bit 17
  virtual void OnAfterPhysics() {}                    // 21: bit 18
  virtual void OnShutdownBegin() {}                   // 22: bit 19
  // 23, bit 20: target reference, flag, two values, game object, 0.
  virtual void OnTrackEvent(u32*, u32, f32, f32, void*, u32) {}
  virtual void OnBeforeSoundUpdate() {}               // 24: bit 21
  virtual void OnAfterSoundUpdate() {}                // 25: bit 22
  virtual void OnRenderPassBegin() {}                 // 26: bit 23
  virtual void OnRenderPassEnd() {}                   // 27: bit 24
  virtual void OnUnused28() {}
  virtual void OnUnused29() {}
  virtual void OnUnused30() {}
  virtual void OnUnused31() {}
  virtual void OnUnused32() {}
  virtual void OnUnused33() {}
  virtual void OnUnused34(u32) {}
  virtual void OnUnused35(u32, u32, u32, u32) {}
};
