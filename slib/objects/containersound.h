// The container sound (data kind 7): plays no samples of its own but starts child sounds from its
// container list, one chosen at random, one chosen by a sound variable's value for its owner, the
// next one in sequence, or all of them, and hands its position, links, volume, filter cut-offs,
// parameters and variables down to them. Children are made with the container's end callback,
// belong to it and are released by it; a child that ends by itself detaches through the callback.
// A switch container whose list follows its variable restarts its child when the value changes.
// Main thread only.
#pragma once

#include "keel/core/types.h"
#include "slib/objects/soundobject.h"
#include "slib/objects/soundvariables.h"

namespace SLib {

class ContainerData;

class ContainerSound final : public SoundObject, public VariableFollower {
 public:
  static constexpr u32 kBasePriority = 0x3000;
  // The child request: kept after it stops, started by the hand-down, no global pause mask.
  static constexpr u32 kChildCreation = 0x62;
  // The pause reason a paused container gives its children.
  static constexpr u32 kChildPause = 0x10000000;
  // The list flag that keeps the container playing after its child ends.
  static constexpr u16 kKeepPlaying = 0x80;
  // Containers within containers are counted this deep at most.
  static constexpr u32 kMaxNesting = 16;

  ContainerSound() = default;
  ~ContainerSound() override;

  // One slot in random and switch mode, one per child the list names otherwise; priority 0x3000 + the nesting
  // depth of the list. Fails for data that is not a container list.
  u32 Init(EngineBase* engine, u32 parameter) override;
  // Chooses by the play mode and fills the slots (a child already in a slot is let go first),
  // then the hand-down starts the children.
  void Play(s32 looping) override;
  // State 3 until the children have stopped; the children are asked to stop.
  void Stop() override;
  void SeekSeconds(f32) override {}
  s32 GetPlayedSamples(bool) override { return 0; }
  // The duration of slot 0's child; 0 without one.
  f32 GetDuration() override;
  void SetPosition(const mth::Vector3& position) override;
  void SetOrientation(const f32* rows) override;
  void AttachChained(void* parent, GameObject* positionSource, u32 positionBone, GameObject* orientationSource,
                     u32 orientationBone) override;
  void Attach(void* parent, GameObject* positionSource, u32 positionBone, GameObject* orientationSource,
              u32 orientationBone) override;
  // The root's update, then the children's volume and cut-offs; a stopping container stops once
  // every child is idle, a playing one whose child ended stops (unless its list keeps it playing).
  void Update(EngineBase* engine) override;
  // Clears the child's slot, then the root's detach.
  void DetachChild(SoundObject* child) override;
  void ReleaseChildren() override;
  void SetParameter(u32 index, f32 value) override;
  void SetVariable(u32 index, f32 value) override;
  WaveData* GetWaveData() override { return nullptr; }
  // The activity of the first child that is active (4 paused, 1 waiting to start, else its own).
  u32 GetActivity() override;
  void Pause(u32 mask) override;
  void Resume() override;
  // The root's release, then the children's.
  void Release() override;

  // The switch variable's value for the owner changed.
  void* FollowedOwner() const override { return owner; }
  void OnVariableChanged() override;

  // The end callback the children are made with.
  static void ChildEndedCallback(SoundObject* child, void* container);
  // The nesting depth of a list: 0 without container children, else 1 + the deepest child's.
  static u32 NestingDepth(const ContainerData* list, u32 level = 0);

  SoundObject* Slot(u32 index) const { return index < slotCount && slots ? slots[index] : nullptr; }

  u32 slotCount = 0;
  SoundObject** slots = nullptr;

 private:
  ContainerData* List() const;
  // Makes child i of the list in the container's care; null when it has none or it can't be made.
  SoundObject* CreateChild(u32 index);
  // Lets go of slot i's child (detached and released) and puts child i of the list there.
  void FillSlot(u32 slot, u32 child);
  // The child of the switch variable's current value for the owner, or -1.
  s32 SwitchChoice() const;
  void HandDown(EngineBase* engine);
  void CombineCutoffs(SoundObject* child) const;
  void Unfollow();

  bool m_Following = false;
};

}  // namespace SLib
