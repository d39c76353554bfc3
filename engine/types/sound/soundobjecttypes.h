// What the engine shell reaches of the sound object types: their registration at
// engine creation (with the global sound areas' record), the release of their tables at
// shutdown (the record too) and the sound areas' frame update (the record's update). The
// types' own tables and areas come with the sound object items. Main thread only.
#pragma once

#include "keel/core/types.h"

namespace mth {
struct Vector3;
}

class SoundObjectTypes {
 public:
  static void Register();
  static void ReleaseTables();
  static bool IsRegistered();
};

class SoundAreas {
 public:
  // Frame step 23: the global sound areas' update.
  static void Update();
  // The areas' occlusion settings: the filter frequency (set truncated toward zero and
  // clamped to 50..20000) and the occlusion cache lifetime in frames.
  static void SetOcclusionFrequency(f32 frequency);
  static f32 GetOcclusionFrequency();
  static void SetOcclusionUpdatePeriod(s32 frames);
  static s32 GetOcclusionUpdatePeriod();
};

// The operations of the sound object types that the sound services ("snl::Interface",
// "snf::Interface", "snk::Interface") forward to; the types implement them.
namespace snd {

// A sound linker: plays one entry at a time with a current and a next slot.
class LinkerOperations {
 public:
  // The instance started for the entry, or null.
  virtual void* Start(u32 entry) = 0;
  virtual void Stop() = 0;
  // Instances held in the current and in the next slot.
  virtual u32 CurrentCount() const = 0;
  virtual u32 NextCount() const = 0;
  // Stores the position and applies it.
  virtual void SetPosition(const mth::Vector3& position) = 0;

 protected:
  ~LinkerOperations() = default;
};

// The linker service ("snl::Interface") as the SNL_ library reaches it: engine creation installs
// the calls into the published service; without them the library answers 0 and does nothing.
struct LinkerService {
  u32 (*start)(LinkerOperations* linker, u32 entry);
  u32 (*stop)(LinkerOperations* linker);
  u32 (*status)(LinkerOperations* linker);
  void (*setPosition)(LinkerOperations* linker, const mth::Vector3& position);
};
void SetLinkerService(const LinkerService* service);
const LinkerService* GetLinkerService();

// A sound area with its two channels (0 and 1).
class AreaOperations {
 public:
  virtual s32 AreaGet(u32 channel) = 0;
  virtual s32 BindGet(u32 channel) = 0;
  // Writes up to four target ids; answers how many.
  virtual u32 TargetGet(u32 channel, s32* targets) = 0;
  virtual f32 ProgressionGet(u32 channel) = 0;
  // The aperture of the channel's bind with that id (set clamped to 0..1); nothing, and 0,
  // without such a bind.
  virtual void BindApertureSet(u32 channel, u32 bindId, f32 value) = 0;
  virtual f32 BindApertureGet(u32 channel, u32 bindId) = 0;
  virtual s32 FloorAreaBelow(u32 channel, const mth::Vector3& point) = 0;
  virtual s32 BindAtPoint(u32 channel, const mth::Vector3& point, f32 tolerance) = 0;
  // The channel's bank word.
  virtual u32 GetBank(u32 channel) = 0;

 protected:
  ~AreaOperations() = default;
};

// A sound-bank holder: its list of banks.
class BankListOperations {
 public:
  virtual u32 GetBankCount() const = 0;
  // The bank at an index below the count.
  virtual void* GetBankAt(u32 index) const = 0;

 protected:
  ~BankListOperations() = default;
};

}  // namespace snd
