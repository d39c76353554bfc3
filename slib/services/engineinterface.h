// The sound engine's service "slib::EngineInterface" (class slib::EngineImplementation): what
// the engine's own clients ask of the sound engine besides start-up, the frame and shutdown.
// The video player takes the XAudio2 object; sound areas and sound banks set the levels and
// positions of single channels of multi-channel sounds; and the world, the application shell
// and the game objects report pauses and the life of the objects that sounds follow through
// Notify. The service holds no state: every operation reads the engine pointer when called
// and does nothing without an engine. Main thread.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/math/vector.h"

namespace SLib {
class SoundObject;
}

namespace slib {

// The operations in their slot order (after the three of com::Interface).
class EngineInterface : public com::Interface {
 public:
  // Notification kinds.
  enum NotifyKind : u32 {
    kFadeOutLevel0 = 0,  // pause level 0 fades out and pauses
    kFadeInLevel0 = 1,
    kFadeOutLevel1 = 2,
    kFadeInLevel1 = 3,
    kFocusSet = 4,       // the object is the focus: everything else pauses (reason 2)
    kFocusCleared = 5,
    kPauseAll = 6,       // 6, 8, 10, 12 pause by reasons 0x100, 0x20, 0x40, 0x80; 7 to 13 resume
    kObjectDestroyed = 14,
    kParentSuspended = 15,
    kParentResumed = 16,
    kParentSuspendedBySector = 17,
    kParentResumedBySector = 18,
  };
  // The published service, or null.
  static EngineInterface* Get();

  // The XAudio2 object (for the video player); null without a usable engine or device.
  virtual void* GetXAudio2();
  virtual void NoOperation(u32) {}
  virtual u32 ReservedConstant() { return 2; }
  // Adds millibels to one channel of an audible sound (data kinds 3, 4, 10 and 12): to the
  // channel record's six micro outputs for a sound of several channels, to the volume offset
  // of a one-channel sound for channel 0. Anything else, or a channel without a record, is
  // ignored.
  virtual void AddChannelVolume(SLib::SoundObject* object, u32 channel, s32 millibels);
  // The position of one channel (the object's own position for a one-channel sound).
  virtual void SetChannelPosition(SLib::SoundObject* object, u32 channel, const mth::Vector3& position);
  virtual void ReservedNoOperation() {}
  virtual bool ReservedTrue() { return true; }
  virtual void ReservedNoOperation2() {}
  // Kinds 0 to 18 above; other kinds do nothing. Kinds 14 to 18 concern only objects that
  // sounds count in the engine's object reference registry.
  virtual void Notify(u32 kind, void* object, u32 argument);
  // Releases every object under the priority (unclamped), while the engine is started.
  virtual void ReleaseLowPriority(s32 priority);
};

class EngineImplementation final : public EngineInterface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  u32 GetInterfaceVersion() const override { return 5; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
};

}  // namespace slib
