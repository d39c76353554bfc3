// The particle visual (kind byte 0): a list of particle systems stepped every frame with
// the emitter's motion, drawn through an embedded draw object whose visual is the visual
// itself; the particle code builds one render element per system. What the systems
// compute runs through the particle operations (rx3_particles.h).
// Threads: the thread that draws, or under the renderer lock; the emitter update also runs
// as a job on a worker (UpdateEmitters), touching only the visual and its systems.
#pragma once

#include <atomic>

#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/math/intersect.h"

class GRD_VertexDeclaration;

class RX3_PARticule final : public RX3_Visual {
 public:
  static constexpr f32 kWarmUpStep = 1.0f / 30.0f;  // longest warm-up step, seconds
  static constexpr u32 kRenderMask = 0x014E4231u;
  static constexpr u32 kStateFinished = 5;
  static constexpr f32 kMoveThreshold = 1e-6f;
  static constexpr u32 kPassForwardLit = 0x20000000u;
  static constexpr u32 kModeDataWordFlags = 0x20000008u;
  // Set record id: the previous emitter position.
  static constexpr u32 kSetPreviousPosition = 0;

  RX3_PARticule();
  ~RX3_PARticule() override;

  // ---- visual operations ----
  u32 Execute(CommandRecord* record) override;
  void SetDirty(RX3_SceneObject* object) override;
  RX3_VisualTemplate* GetTemplate() const override {
    return RX3_GetVisualKindTemplate(RX3_VisualKindId::kPARticule);
  }
  // Fetches the declarations of the formats 59, 0x800F and 0x20B; answers 1.
  u32 ComputeVertexFormat() override;
  void Release() override;
  void CopyFrom(const RX3_Visual& other) override;
  void Simulate(RX3_SceneObject* object, f32 step) override;
  void PrepareDraw(RX3_SceneObject* object, u32 argument) override;
  bool NeedsUpdate() const override { return true; }
  u32 GetMaterialFlags(RX3_MultiMaterial* multiMaterial, RX3_SceneObject* object) override;

  // The job-side update (the visual-update job's routine): the systems' step over the time
  // step (see AdvanceSystems), its answer kept for WaitUpdateJob. The first word (the scene
  // object the job was posted for) is not read. Answers 1 when every system is finished.
  u32 UpdateEmitters(u32 unused, f32 timeStep);

  // An empty multi-material when the draw object has none; identity matrix; the visual's
  // volume; the format-59 declaration when missing.
  void InitDrawObject();
  // Frees the systems array and the declarations, releases the volumes and the draw
  // object's multi-material.
  void Clear();
  // n zeroed system slots (nothing when the count is n and the array exists).
  void SetSlotCount(u32 n);
  void SetSystem(u32 index, RX3_ParticleSystem* system) {
    if (index < m_SystemCount) m_Systems[index] = system;
  }
  RX3_ParticleSystem* GetSystem(u32 index) const { return index < m_SystemCount ? m_Systems[index] : nullptr; }
  u32 GetSystemCount() const { return m_SystemCount; }
  // The slots that hold a system (kept by the owner of the slot table).
  u32 GetActiveSlotCount() const { return m_ActiveSlots; }
  void SetActiveSlotCount(u32 n) { m_ActiveSlots = n; }
  void AttachSystemObjects(RX3_ParticleSystem* system);
  void DetachSystemObjects(RX3_ParticleSystem* system);
  // Queues the draw object's masked render-mask change and passes it to each system.
  void SetRenderMaskBits(u32 value, u32 mask);
  void SetVolumes(bool on, const u16* volumes, u32 count);
  void ResetPreviousPosition();
  // Queues the set record that stores the previous emitter position.
  static void PushPreviousPosition(RX3_PARticule* visual, const mth::Vector3& position);

  RX3_SceneObject& GetDrawObject() { return m_DrawObject; }
  u32 GetMovedFlag() const { return m_Moved; }
  void SetMovedFlag(u32 moved) { m_Moved = moved; }
  const mth::Vector3& GetPreviousPosition() const { return m_PreviousPosition; }
  void SetTimeScale(u32 scale) { m_TimeScale = scale; }
  u32 GetTimeScale() const { return m_TimeScale; }
  void SetTint(f32 value, u32 colour) {
    m_TintValue = value;
    m_TintColour = colour;
  }
  // The size scale and tint colour handed to every system.
  f32 GetTintValue() const { return m_TintValue; }
  u32 GetTintColour() const { return m_TintColour; }
  u32 GetBoundsUpdateFlag() const {
    return std::atomic_ref<u32>(const_cast<u32&>(m_BoundsUpdate)).load(std::memory_order_acquire);
  }
  // The bounds-dirty word itself, which queued bounds changes set.
  u32* GetBoundsUpdateWord() { return &m_BoundsUpdate; }
  void SetBoundsUpdateFlag(u32 flag) {
    std::atomic_ref<u32>(m_BoundsUpdate).store(flag, std::memory_order_release);
  }
  mth::Bounds& GetBounds() { return m_Bounds3; }
  f32 GetBoundsFactor(u32 i) const { return m_BoundsFactors[i & 1]; }
  void SetBoundsFactor(u32 i, f32 value) { m_BoundsFactors[i & 1] = value; }
  GRD_VertexDeclaration* GetDeclaration(u32 i) const { return i < 3 ? m_Declarations[i] : nullptr; }

  // ---- bounds (main thread) ----
  // With the bounds-dirty word set: the unit bounds without a slot table, else the box over
  // every system's model bounds carried by the system's local transform (empty, min
  // 3.402822e38 and max its negative, when no system has a model); the centre is left at 0.
  // Clears the bounds-dirty word.
  void UpdateBounds();
  // With the bounds-changed word at 1: the draw object's volume and both volumes of every
  // draw part of every system with a model take the local bounds, the draw object's bounds
  // are refreshed, and the word is cleared.
  void PushBounds();
  u32 GetBoundsChangedFlag() const { return m_BoundsChanged.load(std::memory_order_acquire); }
  void SetBoundsChangedFlag(u32 flag) { m_BoundsChanged.store(flag, std::memory_order_release); }

  // ---- the per-frame update ----
  // Hands the visual's update of the scene object over the time step to the frame's job
  // list: a descriptor from the scheduler's pool with the visual, the scene object and the
  // step's bits, appended and kicked. Null when no descriptor is free, there is no list or it
  // lacks room for five more entries (the descriptor then goes back to the pool).
  static JobDesc* PostUpdateJob(RX3_PARticule* visual, RX3_SceneObject* sceneObject, f32 timeStep);
  // The whole update inline: the particle code's bounds step, then (unless it stops the
  // update) the systems' step. Answers true when every system is finished. Simulate runs the
  // bounds step itself and posts the systems' step as a job when it can.
  bool Update(RX3_SceneObject* object, f32 step);
  // Waits for the update job posted last (if any) and gives its descriptor back; applies its
  // result to the dirty byte. Called before the systems are read or changed again.
  void WaitUpdateJob();
  JobDesc* GetUpdateJob() const { return m_UpdateJob; }
  // The job's side: stores the update's answer for WaitUpdateJob.
  void CompleteUpdateJob(bool finished);
  static constexpr u32 kUpdateJobScratch = 8192;  // scratch bytes the update job asks for

 private:
  bool StepSystems(f32 step);
  // The particle code's bounds step (reads the scene object); false when it stops the update.
  bool RunBoundsStep(RX3_SceneObject* object, f32 step);
  // The systems' step (warm-up, emission, particles, per-family work), the moved flag and
  // the bounds-changed word. Touches only the visual and its systems. True when every
  // system is finished.
  bool AdvanceSystems(f32 step);

  RX3_SceneObject m_DrawObject;
  GRD_VertexDeclaration* m_Declarations[3] = {};
  u32 m_BoundsUpdate = 1;
  u32 m_SystemCount = 0;
  u32 m_ActiveSlots = 0;
  RX3_ParticleSystem** m_Systems = nullptr;
  u32 m_Moved = 1;
  f32 m_TintValue = 1.0f;
  u32 m_TintColour = 0xFFFFFFFFu;
  u32 m_TimeScale = 0;
  mth::Vector3 m_PreviousPosition = {0.0f, 0.0f, 0.0f};
  mth::Bounds m_Bounds3;
  f32 m_BoundsFactors[2] = {0.0f, 0.0f};
  // Set by the update, which may run as a job of the render thread's list while the main
  // thread's update pass reads it (PushBounds).
  std::atomic<u32> m_BoundsChanged{0};
  JobDesc* m_UpdateJob = nullptr;     // the update job in flight, the visual's until waited for
  std::atomic<u32> m_JobFinished{0};  // the job's answer: every system finished
};
