// Thin services of the main group that forward to the world manager and the sound object
// types: "loading::Interface" (world loads), "worldquery::
// WorldQueryInterface" (the object list), "gamenet::Private" (message values) and the
// sound services "snl::Interface", "snf::Interface" and "snk::Interface". Published at
// engine creation; main thread only.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/reflx/classregistrator.h"
#include "engine/base/reflx/identifiableservices.h"

namespace mth {
struct Vector3;
}
namespace snd {
class LinkerOperations;
class AreaOperations;
class BankListOperations;
}  // namespace snd

namespace loading {
// "loading::Interface": the world loads of the world manager.
class wogLoader : public com::Interface {
 public:
  COM_CLASS_BASICS(3)

  // 3: asks the loader's unload step to flush the object lists.
  virtual void RequestListFlush();
  // 4: resets streaming and requests an asynchronous load of the keys that keeps the
  // current worlds; restartCount becomes count. False when the request was refused.
  virtual bool Load(const u32* keys, u32 count);
  // 5: force set: cancels the running load and runs its steps to the end; otherwise asks
  // the load to cancel.
  virtual void Cancel(bool force);
  // 6: the load state, 0 (none) to 4.
  virtual u32 GetLoadState();
  // 7, 8: the world manager's requested world keys; the null key beyond the list.
  virtual u32 GetWorldKeyCount();
  virtual u32 GetWorldKey(u32 index);
};
}  // namespace loading

namespace worldquery {
// "worldquery::WorldQueryInterface": the world manager's object list.
class objCounter : public com::Interface {
 public:
  COM_CLASS_BASICS(1)

  // 3: the number of objects in the world.
  virtual u32 GetObjectCount();
  // 4: the object at an index below the count (not range-checked).
  virtual void* GetObject(u32 index);
};
}  // namespace worldquery

namespace gamenet {

// A message being written or read: a value goes at the position, which then advances by
// the value's size. mode 1 writes, any other mode reads. size is the buffer's size: a
// value that would not fit is neither written nor read and the position stays.
struct Message {
  u8* buffer;
  u32 position;
  u32 size;
  u32 mode;
};
constexpr u32 kMessageWrite = 1;

// "gamenet::Private": the serialisation operations of the online layer's messages. Each
// answers false when the value did not fit.
class PrivateImplementation : public com::Interface {
 public:
  COM_CLASS_BASICS(1)

  // 3 to 6: the online layer's, empty here.
  virtual void Reserved3() {}
  virtual void Reserved4() {}
  virtual void Reserved5() {}
  virtual void Reserved6() {}
  virtual bool SerializeVector4(Message* message, void* value) { return Serialize(message, value, 16); }  // 7
  virtual bool SerializeVector3(Message* message, void* value) { return Serialize(message, value, 12); }  // 8
  virtual bool SerializeFloat(Message* message, void* value) { return Serialize(message, value, 4); }     // 9
  virtual bool SerializeS32(Message* message, void* value) { return Serialize(message, value, 4); }       // 10
  virtual bool SerializeS16(Message* message, void* value) { return Serialize(message, value, 2); }       // 11
  virtual bool SerializeS8(Message* message, void* value) { return Serialize(message, value, 1); }        // 12
  virtual bool SerializeU64(Message* message, void* value) { return Serialize(message, value, 8); }       // 13
  virtual bool SerializeU32(Message* message, void* value) { return Serialize(message, value, 4); }       // 14
  virtual bool SerializeU16(Message* message, void* value) { return Serialize(message, value, 2); }       // 15
  virtual bool SerializeU8(Message* message, void* value) { return Serialize(message, value, 1); }        // 16
  virtual bool SerializeBool32(Message* message, void* value) { return Serialize(message, value, 4); }    // 17
  virtual bool SerializeBool(Message* message, void* value) { return Serialize(message, value, 1); }      // 18

  // One value of size bytes in either direction.
  static bool Serialize(Message* message, void* value, u32 size);
};

}  // namespace gamenet

namespace snk {
// "snk::Interface": a sound-bank holder's banks.
class Implementation : public com::Interface {
 public:
  COM_CLASS_BASICS(2)

  virtual u32 GetBankCount(snd::BankListOperations* holder);             // 3
  // The bank at the index, null at or beyond the count.
  virtual void* GetBank(snd::BankListOperations* holder, u32 index);     // 4
};
}  // namespace snk

namespace snf {
// "snf::Interface": a sound area's channels (0 or 1) and the areas' occlusion settings.
class Implementation : public com::Interface {
 public:
  COM_CLASS_BASICS(6)

  virtual s32 AreaGet(snd::AreaOperations* area, u32 channel);                           // 3
  virtual s32 BindGet(snd::AreaOperations* area, u32 channel);                           // 4
  virtual u32 TargetGet(snd::AreaOperations* area, u32 channel, s32* targets);           // 5
  virtual f32 ProgressionGet(snd::AreaOperations* area, u32 channel);                    // 6
  // Sets the aperture of the bind with that id when the area has one.
  virtual void BindApertureSet(snd::AreaOperations* area, u32 channel, u32 bindId, f32 value);  // 7
  // The bind's aperture, 0 without such a bind.
  virtual f32 BindApertureGet(snd::AreaOperations* area, u32 channel, u32 bindId);       // 8
  virtual s32 FloorAreaBelow(snd::AreaOperations* area, u32 channel, const mth::Vector3& point);  // 9
  virtual s32 BindAtPoint(snd::AreaOperations* area, u32 channel, const mth::Vector3& point,
                          f32 tolerance);                                                 // 10
  virtual void OcclusionFrequencySet(f32 frequency);                                     // 11
  virtual f32 OcclusionFrequencyGet();                                                   // 12
  virtual void OcclusionUpdatePeriodSet(s32 frames);                                     // 13
  virtual s32 OcclusionUpdatePeriodGet();                                                // 14
  // Writes the channel's bank word into out; answers out.
  virtual u32* GetBank(u32* out, snd::AreaOperations* area, u32 channel);                // 15
};
}  // namespace snf

namespace snl {
// "snl::Interface": a sound linker's playback.
class Implementation : public com::Interface {
 public:
  COM_CLASS_BASICS(1)

  // 1 when the linker started an instance for the entry, else 0.
  virtual u32 Start(snd::LinkerOperations* linker, u32 entry);                   // 3
  // Stops the linker; 0.
  virtual u32 Stop(snd::LinkerOperations* linker);                               // 4
  // 1 while the current or the next slot holds an instance.
  virtual u32 GetStatus(snd::LinkerOperations* linker);                          // 5
  virtual void SetPosition(snd::LinkerOperations* linker, const mth::Vector3& position);  // 6
};
}  // namespace snl

// The empty operation of three arguments several classes share.
void DoNothing3Args(void*, void*, void*);
