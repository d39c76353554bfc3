// The physics service, published as "physics::Interface" (class record
// "Implementation"): started at engine creation, stopped at shutdown, stepped once per
// engine frame. Its start starts the physics library (one worker thread beside the
// caller, the engine's allocator service); when the library cannot start, that is said
// once on standard error and the engine runs without physics. Its stop shuts the
// library down. The library running, the start creates the frame world (default
// settings) and the stop destroys it before the library shuts down. A step advances the
// frame world once by the frame time, or by the configured maximum step when that is
// positive and smaller, and counts the steps and their time; nothing steps while
// physics is suspended. The world pause and resume reach
// it as events 0 to 3. The physics worlds and bodies come with the physics types. Main
// thread only.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/types/physics/hostallocator.h"

namespace Motion {
class World;
}

namespace physics {

class Interface : public com::Interface {
 public:
  virtual void Start() = 0;  // slot 3
  virtual void Stop() = 0;   // slot 4
  // The frame's step (flag 1).
  virtual void Step(u32 flag) = 0;
  virtual void ResetCounters() = 0;
  // World pause notifications: 0 pause and 1 resume of channel 0, 2 and 3 of channel 1.
  virtual void Notify(u32 event) = 0;
};

}  // namespace physics

class PhysicsModule : public physics::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  // Shuts the library down when it still runs (a service released without its stop).
  ~PhysicsModule() override { Stop(); }

  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  // Starts the physics library once; nothing while it runs.
  void Start() override;
  // Shuts the library down when this service started it.
  void Stop() override;
  void Step(u32 flag) override;
  void ResetCounters() override;
  void Notify(u32 event) override;

  // Hands a world pause event to the published module; nothing without one.
  static void NotifyPause(u32 event);

  // The ragdoll limit option ("RagdollMaxCount", default 5): engine creation installs
  // the option's variable; the physics types read its current value here.
  static void SetRagdollMaxCountOption(const s32* option);
  static s32 RagdollMaxCount();

  // Seconds; a step longer than a positive maximum is cut to it. 0: no maximum.
  void SetMaxStep(f32 seconds) { m_MaxStep = seconds; }
  f32 MaxStep() const { return m_MaxStep; }
  void SetSuspended(bool suspended) { m_Suspended = suspended; }
  bool IsSuspended() const { return m_Suspended; }
  // Where the frame time comes from: the frame timer's delta by default.
  using FrameTimeSource = f32 (*)();
  void SetFrameTimeSource(FrameTimeSource source) { m_FrameTime = source; }

  // The allocator the next Start hands to the library in place of the host allocator
  // (tests); null: the host allocator.
  static void UseLibraryAllocator(Motion::Allocator* allocator);
  // Whether this service runs the physics library, and the modules of its tree.
  bool IsLibraryRunning() const { return m_LibraryRunning; }
  u32 LibraryModuleCount() const;
  // The joint descriptors' current default limits; false when the library does not run.
  bool JointDefaultLimits(f32* lower, f32* upper) const;

  // The frame world (null while the library does not run) and how many steps the
  // library made on it (a step of no time is none).
  Motion::World* FrameWorld() const { return m_FrameWorld; }
  u32 WorldStepCount() const { return m_WorldSteps; }

  bool IsStarted() const { return m_Started; }
  u32 StepCount() const { return m_Steps; }
  f64 SteppedTime() const { return m_Time; }
  f32 LastStep() const { return m_LastStep; }
  // Bit 0: channel 0 paused; bit 1: channel 1 paused.
  u32 PausedChannels() const { return m_Paused; }

 private:
  physics::HostAllocator m_HostAllocator;
  Motion::World* m_FrameWorld = nullptr;
  u32 m_WorldSteps = 0;
  FrameTimeSource m_FrameTime = nullptr;
  f32 m_MaxStep = 0.0f;
  f32 m_LastStep = 0.0f;
  f64 m_Time = 0.0;
  u32 m_Steps = 0;
  u32 m_Paused = 0;
  bool m_Started = false;
  bool m_LibraryRunning = false;
  bool m_Suspended = false;
};
