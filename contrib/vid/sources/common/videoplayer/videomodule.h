// The video module ("vip::ManagerInterface"): the list of live video instances, their
// creation for the resource loader, their release and two screen slots whose instances
// the renderer draws over the whole screen instead of into a texture.
//
// The loader may create instances on the loading thread: they wait in the creation queue
// (under its own lock) until the next Tick adopts them. The rest is the main thread's,
// except that the renderer asks about and draws the slots on its own thread and the boot
// sequence plays its logo from its thread; the instance lock (the renderer's lock while a
// renderer exists, recursive) keeps the lists, the slots and the instances they reach
// consistent between them.
#pragma once

#include "contrib/vid/sources/common/videoplayer/vip_videoplayerimpl.h"
#include "engine/base/com/interface.h"
#include "engine/base/containers/pointerarray.h"
#include "keel/thread/criticalsection.h"

namespace com {
struct ClassRecord;
}
namespace loa {
struct RequestSlot;
}

namespace vip {

// What the world above gives the module; null entries do nothing (answer false or 0).
struct ManagerHooks {
  void (*lockWorld)() = nullptr;
  void (*unlockWorld)() = nullptr;
  // Advances the UI player by that many seconds.
  void (*advanceUi)(f32 seconds) = nullptr;
  // The world manager's view step.
  void (*viewStep)() = nullptr;
  // Whether the world's apply pass is paused (the world manager's flag 0x2000).
  bool (*isApplyPaused)() = nullptr;
  // Flags of view 0..3, and their change: flags = set | (flags & ~clear).
  u32 (*getViewFlags)(u32 view) = nullptr;
  void (*setViewFlags)(u32 view, u32 set, u32 clear) = nullptr;
};

class Manager : public com::Interface {
 public:
  static constexpr u32 kVersion = 1;
  static constexpr u32 kSlotCount = 2;
  static constexpr u32 kViewCount = 4;
  // View flags that attaching screen slot 1 sets on view 2 and clears.
  static constexpr u32 kViewFlagSlot1 = 0x800;
  static constexpr u32 kViewFlagCleared = 0x80;
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  // What the loader hands the creation callback: the key and the creation mode (1: the
  // instance stays outside the module's lists, 2: the streaming pack).
  struct KeyRecord {
    u32 key;
    u32 mode;
  };

  Manager();
  ~Manager() override;
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override;

  // The loader's instance of the key, or null.
  virtual VideoPlayerInstance* FindInstance(const u32* key);
  // The instance, now attached to the slot; null for a null instance or a taken slot.
  virtual VideoPlayerInstance* Attach(VideoPlayerInstance* instance, u32 slot);
  // The same for the loader's instance of the key; null when there is none.
  virtual VideoPlayerInstance* AttachByKey(const u32* key, u32 slot);
  virtual bool IsSlotAttached(u32 slot);
  // Takes the instance out of every slot holding it; detaching slot 0 also empties slot 1.
  // False when no slot held it.
  virtual bool Detach(VideoPlayerInstance* instance);
  virtual bool DetachSlot(u32 slot);

  // The module, or null when none exists.
  static Manager* Get();
  // The creation callback: a new instance for the record's key, queued for adoption
  // unless its mode is 1; null without a module. Any thread.
  static VideoPlayerInstance* CreateInstance(const KeyRecord& record);
  // The loader's form of it, mode 0.
  static void* CreateInstanceForSlot(loa::RequestSlot* slot);
  // Whether the world's apply pass is paused (false without a module or hook).
  static bool IsWorldApplyPaused();

  // The boot sequence's play: the key's instance attached to the slot and asked to play.
  // False when the slot is taken or the loader holds no instance of the key.
  bool Play(const u32* key, u32 slot);
  // For threads other than the main one (the boot sequence's): an instance's start, stop
  // (which also detaches it) and state under the instance lock, which the renderer's slot
  // draws take.
  void StartInstance(VideoPlayerInstance* instance);
  void StopInstance(VideoPlayerInstance* instance);
  bool IsInstancePlaying(VideoPlayerInstance* instance);
  bool IsInstanceFinished(VideoPlayerInstance* instance);
  s32 GetFramesShown(VideoPlayerInstance* instance);
  // Slot 1 never counts; slot 0 while its instance plays.
  bool IsPlayerActive(u32 slot);
  // The slot's instance drawn over the screen; nothing for a slot without instance.
  void RenderSlot(u32 slot, const void* drawContext);
  // The instance's frame drawn into the texture.
  void RenderToTarget(VideoPlayerInstance* instance, RX3_Texture* target);
  // Queued for release at the next Tick (null is ignored).
  void QueueRelease(VideoPlayerInstance* instance);
  // An instance that no renderer draws (a movie's host video): while driven and not attached
  // to a slot, every Tick takes its frame step. Any thread.
  void SetDriven(VideoPlayerInstance* instance, bool driven);
  // Runs the operation on the instance under the instance lock, for threads other than the
  // main one (the UI players' advance, which may run on the job worker). Nothing for null.
  void WithInstance(VideoPlayerInstance* instance, void (*operation)(VideoPlayerInstance& instance, void* user),
                    void* user);
  // Each engine frame and at shutdown: adopts the created instances, releases the queued
  // ones, takes the frame step of the driven ones and clears every instance's updated flag.
  void Tick();
  // A whole frame for code that blocks the main loop: under the world lock, the frame
  // timer, the UI player, Tick, the view step and the renderer's frame (waited for).
  // Called with the renderer lock released.
  void Update();

  void SetHooks(const ManagerHooks& hooks) { m_Hooks = hooks; }
  u32 GetInstanceCount() const { return m_Active.Count(); }
  VideoPlayerInstance* GetInstance(u32 index) const {
    return index < m_Active.Count() ? static_cast<VideoPlayerInstance*>(m_Active[index]) : nullptr;
  }
  VideoPlayerInstance* GetSlot(u32 slot) const { return slot < kSlotCount ? m_Slots[slot] : nullptr; }
  u32 GetReleaseQueueCapacity() const { return m_ReleaseQueue.Capacity(); }
  // Instances released so far, and whether one of the last few released had that key.
  u32 GetReleasedCount() const { return m_ReleasedCount; }
  bool WasKeyReleased(u32 key) const;

 private:
  void AdoptCreated();
  void ProcessReleases();
  void ReleaseInstance(VideoPlayerInstance* instance);
  void EmptySlot(u32 slot);
  void SetSlot1ViewFlags();
  void UndoSlot1ViewFlags();

  PointerArray m_Active;
  VideoPlayerInstance* m_Slots[kSlotCount] = {};
  u8 m_SlotAttached[kSlotCount] = {};
  ManagerHooks m_Hooks;
  PointerArray m_ReleaseQueue;
  PointerArray m_CreationQueue;
  Keel::CriticalSection m_CreationLock;
  Keel::CriticalSection m_InstanceLock;
  u8 m_ViewHadSlot1Flag = 0;
  static constexpr u32 kReleasedKeys = 8;
  u32 m_ReleasedKeys[kReleasedKeys] = {};
  u32 m_ReleasedCount = 0;
};

}  // namespace vip
