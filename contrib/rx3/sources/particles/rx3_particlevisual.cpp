/*
 * Steps the particle systems of one visual, keeps their common bounds and lights their render
 * elements. Simulate runs the bounds step on the calling thread, then queues the systems' step as
 * a job or, when that fails, runs it in place. Both ways go through AdvanceSystems, which raises
 * the flag PushBounds later takes. WaitUpdateJob is where the job is joined: it returns the
 * descriptor and turns the job's result into m_Dirty, so code that touches state shared with the
 * job calls it first. The work on a single system goes through a table of operations, where a
 * missing entry is skipped.
 */
#include "contrib/rx3/sources/particles/rx3_particlevisual.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "contrib/rx3/sources/rx3_jobbodies.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visuals/lighting/rx3_objectlighting.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/math/tables.h"
#include "engine/base/math/transform.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_renderelement.h"
#include "keel/memory/ref32.h"

namespace {

// Entry i belongs to m_Declarations[i]. ComputeVertexFormat fills all three, InitDrawObject only
// the first when it is still null.
constexpr u32 kParticleVisualFormats[3] = {59, 0x800F, 0x20B};

// Null when the renderer, its format cache or the format is missing. ComputeVertexFormat stores
// that null and still answers 1, so a declaration has to be tested before use.
GRD_VertexDeclaration* ParticleVisualDeclaration(u32 flags) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_VertexFormatCache* formats = renderer ? renderer->GetVertexFormats() : nullptr;
  RX3_VertexFormat* format = formats ? formats->FindOrCreate(flags) : nullptr;
  return format ? format->GetDeclaration(0) : nullptr;
}

// The previous-position record: header, three floats, padded to 32 bytes.
struct ParticlePositionRecord {
  RX3_Renderer::CommandHeader header;
  f32 position[3];
  u32 pad[2];
};
static_assert(sizeof(ParticlePositionRecord) == 32, "the position record is 32 bytes");

// The render element of the object at the index when it was prepared in this frame.
GRD_RenderElement* ParticleFrameElement(const RX3_SceneObject* object, u32 index, u32 stamp) {
  GRD_RenderElement* element = index < object->GetRenderElementCount() ? object->GetRenderElement(index) : nullptr;
  return element && element->preparedStamp == stamp ? element : nullptr;
}

}  // namespace

RX3_PARticule::RX3_PARticule() {
  m_Kind = kKindPlain;
  m_DrawObject.SetVisual(this);
  m_Bounds3.SetUnit();
  if (OOBox* box = NewPooledVolume<OOBox>()) {
    SetBoundingVolume(box);
    // The box is used again two lines down, so this release relies on the visual holding its own
    // reference from the call above.
    box->Release();
    m_DrawObject.SetBoundingVolume(box);
  }
  m_DrawObject.SetRenderMask(kRenderMask);
}

RX3_PARticule::~RX3_PARticule() { Clear(); }

// Waits first, because the job reads m_Systems and writes to this visual. Only the slot array is
// freed, not the systems it points to. The pointers are nulled, so the destructor can run this
// again after Release has done so.
void RX3_PARticule::Clear() {
  WaitUpdateJob();
  if (m_Systems) mem::AllocatorFree(m_Systems);
  m_Systems = nullptr;
  m_SystemCount = 0;
  m_Declarations[0] = m_Declarations[1] = m_Declarations[2] = nullptr;
  SetBoundingVolume(nullptr);
  if (RX3_MultiMaterial* multiMaterial = m_DrawObject.GetOverride()) {
    // Detached before its reference is dropped, so the draw object does not keep a pointer to a
    // released multi-material.
    m_DrawObject.SetMultiMaterial(nullptr);
    RX3_MultiMaterial::Release(multiMaterial);
  }
  m_DrawObject.SetBoundingVolume(nullptr);
}

// When a loader is present and its Release answers false, the call ends here and nothing is torn
// down. Otherwise the particle state goes first and the base class finishes.
void RX3_PARticule::Release() {
  if (loa::Interface* loader = loa::GetInterface())
    if (!loader->Release(this)) return;
  Clear();
  RX3_Visual::Release();
}

// Answers 1 for a record it handled and 0 for one it did not. The wait comes before the record is
// examined, so even a refused record has joined the update job.
u32 RX3_PARticule::Execute(CommandRecord* record) {
  const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
  if (!header) return 0;
  WaitUpdateJob();  // the update job reads the previous position
  if (header->kind == RX3_Renderer::kRecordCommand) return 1;
  if (header->kind != RX3_Renderer::kRecordSet || header->id != kSetPreviousPosition) return 0;
  // A record too short for its three floats is not handled.
  if (header->dataOffset < sizeof(*header) || header->length < header->dataOffset + 3 * sizeof(f32)) return 0;
  std::memcpy(&m_PreviousPosition, reinterpret_cast<const u8*>(record) + header->dataOffset, 3 * sizeof(f32));
  return 1;
}

void RX3_PARticule::SetDirty(RX3_SceneObject* object) {
  RX3_Visual::SetDirty(object);
  if (object) object->UpdatePassMask();
}

u32 RX3_PARticule::ComputeVertexFormat() {
  for (u32 i = 0; i < 3; ++i) m_Declarations[i] = ParticleVisualDeclaration(kParticleVisualFormats[i]);
  return 1;
}

void RX3_PARticule::CopyFrom(const RX3_Visual& other) {
  RX3_Visual::CopyFrom(other);
  InitDrawObject();
  // The same template on both sides is what the cast below rests on. With different templates the
  // draw object keeps its own order and pass mask.
  if (other.GetTemplate() != GetTemplate()) return;
  const auto& source = static_cast<const RX3_PARticule&>(other);
  m_DrawObject.SetDrawOrder(source.m_DrawObject.GetDrawOrder());
  m_DrawObject.SetPassMask(source.m_DrawObject.GetPassMask());
}

// Can be called repeatedly: the override and the first declaration are made only when missing,
// while the matrix and bounding volume are set again each time. Clear releases the multi-material
// created here.
void RX3_PARticule::InitDrawObject() {
  if (!m_DrawObject.GetOverride()) m_DrawObject.SetMultiMaterial(new RX3_MultiMaterial());
  m_DrawObject.SetMatrixFromTransform(mth::IdentityTransform);
  m_DrawObject.SetBoundingVolume(m_Bounds);
  if (!m_Declarations[0]) m_Declarations[0] = ParticleVisualDeclaration(kParticleVisualFormats[0]);
}

// Changing the count drops the old pointers without carrying them over or destroying the systems.
// The new slots start null, which the loops over them test for. The count is set only after the
// allocation succeeded, so a nonzero m_SystemCount means m_Systems can be indexed.
void RX3_PARticule::SetSlotCount(u32 n) {
  if (n == m_SystemCount && m_Systems) return;
  if (m_Systems) mem::AllocatorFree(m_Systems);
  m_Systems = nullptr;
  m_SystemCount = 0;
  if (!n) return;
  m_Systems = static_cast<RX3_ParticleSystem**>(mem::AllocatorAlloc(n * sizeof(RX3_ParticleSystem*), 16));
  if (!m_Systems) return;
  std::memset(m_Systems, 0, n * sizeof(RX3_ParticleSystem*));
  m_SystemCount = n;
}

void RX3_PARticule::AttachSystemObjects(RX3_ParticleSystem* system) {
  if (!system) return;
  for (u32 i = 0; i < system->objectCount; ++i) m_DrawObject.AddChild(system->objects[i]);
}

// Undoes AttachSystemObjects only if the system's object array is the same as it was then, so it
// has to run before that array changes.
void RX3_PARticule::DetachSystemObjects(RX3_ParticleSystem* system) {
  if (!system) return;
  for (u32 i = 0; i < system->objectCount; ++i) m_DrawObject.RemoveChild(system->objects[i]);
}

void RX3_PARticule::SetRenderMaskBits(u32 value, u32 mask) {
  RX3_PushObjectCommand(&m_DrawObject, value, mask);
  const RX3_ParticleOperations& ops = RX3_GetParticleOperations();
  for (u32 i = 0; i < m_SystemCount; ++i)
    if (m_Systems[i] && ops.setRenderMaskBits) ops.setRenderMaskBits(m_Systems[i], value, mask);
}

// Turning volumes off passes a null list with count 0. The count is handed on as 16 bits, so it
// must not exceed 65535.
void RX3_PARticule::SetVolumes(bool on, const u16* volumes, u32 count) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (RX3_VisibilityManager* manager = renderer ? renderer->GetVisibilityManager() : nullptr)
    manager->SetObjectVolumes(&m_DrawObject, on ? volumes : nullptr, on ? static_cast<u16>(count) : 0);
  const RX3_ParticleOperations& ops = RX3_GetParticleOperations();
  for (u32 i = 0; i < m_SystemCount; ++i)
    if (m_Systems[i] && ops.setVolumes) ops.setVolumes(m_Systems[i], on);
}

// The next step measures its movement from here and finds none, yet m_Moved is raised so that the
// jump itself still counts as a move.
void RX3_PARticule::ResetPreviousPosition() {
  m_PreviousPosition = m_DrawObject.GetWorldMatrix().GetRow(3);
  m_Moved = 1;
}

void RX3_PARticule::PushPreviousPosition(RX3_PARticule* visual, const mth::Vector3& position) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !visual) return;
  ParticlePositionRecord record = {};
  // The data offset is the header size and the length is the whole 32 bytes, so the three floats
  // pass the length test in Execute. The padding is not read there.
  record.header = {visual, kSetPreviousPosition, RX3_Renderer::kRecordSet,
                   static_cast<u8>(sizeof(RX3_Renderer::CommandHeader)), static_cast<u16>(sizeof(record))};
  record.position[0] = position.x;
  record.position[1] = position.y;
  record.position[2] = position.z;
  renderer->PushCommand(reinterpret_cast<const CommandRecord*>(&record));
}

// The wait at the top keeps one update job per visual at most and settles m_Dirty from the
// previous step, even when the tests below then end the call. For a queued step m_Dirty is cleared
// later, in WaitUpdateJob; only a step run in place clears it here.
void RX3_PARticule::Simulate(RX3_SceneObject* object, f32 step) {
  WaitUpdateJob();
  const RX3_RendererSeams& seams = RX3_GetRendererSeams();
  if ((seams.cameraTrackerActive && seams.cameraTrackerActive()) || !m_SystemCount || !m_Systems) return;
  // The bounds step reads the scene object and runs here, on the thread that advances the
  // visual; the systems' step that follows may go to the job worker.
  if (!RunBoundsStep(object, step)) return;
  if (PostUpdateJob(this, object, step)) return;
  if (AdvanceSystems(step)) m_Dirty = 0;
}

bool RX3_PARticule::Update(RX3_SceneObject* object, f32 step) {
  return RunBoundsStep(object, step) && AdvanceSystems(step);
}

// A nonzero answer from updateBounds stops the step, so the result is inverted: true means go on.
// Without that operation the step goes on.
bool RX3_PARticule::RunBoundsStep(RX3_SceneObject* object, f32 step) {
  const RX3_ParticleOperations& ops = RX3_GetParticleOperations();
  return !(ops.updateBounds && ops.updateBounds(this, object, step) != 0);
}

bool RX3_PARticule::AdvanceSystems(f32 step) {
  // Runs before m_PreviousPosition is replaced, because the warm-up inside takes the old and the
  // new position.
  const bool finished = StepSystems(step);
  if (step > 0.0f) {
    const mth::Vector3 translation = m_DrawObject.GetWorldMatrix().GetRow(3);
    // Each axis is compared on its own, and the stored position stays put until one passes the
    // threshold, so slow drift adds up. With moves of 0.4 thresholds along x, two steps change
    // nothing and the third, at 1.2, raises m_Moved.
    if (std::fabs(translation.x - m_PreviousPosition.x) > kMoveThreshold ||
        std::fabs(translation.y - m_PreviousPosition.y) > kMoveThreshold ||
        std::fabs(translation.z - m_PreviousPosition.z) > kMoveThreshold) {
      m_Moved = 1;
      m_PreviousPosition = translation;
    }
  }
  m_BoundsChanged.store(1, std::memory_order_release);
  return finished;
}

// The result is left in m_JobFinished instead of clearing m_Dirty directly; the thread that waits
// for the job does that.
u32 RX3_PARticule::UpdateEmitters(u32, f32 timeStep) {
  const bool finished = AdvanceSystems(timeStep);
  CompleteUpdateJob(finished);
  return finished ? 1 : 0;
}

// A null answer means nothing was queued and the descriptor, if there was one, went back to the
// pool, so the caller has to do the step itself. On success m_UpdateJob holds the descriptor until
// WaitUpdateJob returns it.
JobDesc* RX3_PARticule::PostUpdateJob(RX3_PARticule* visual, RX3_SceneObject* sceneObject, f32 timeStep) {
  if (!visual) return nullptr;
  JobDesc* desc = JobScheduler::AllocJobDesc();
  if (!desc) return nullptr;
  std::memset(static_cast<void*>(desc), 0, sizeof(JobDesc));
  desc->Init(&RX3_RunParticleVisualUpdateJob, 4, 0, 0, 0, kUpdateJobScratch, 0);
  RX3_SetJobParameter(desc, 0, Keel::ToRef32(visual), sizeof(RX3_PARticule));
  RX3_SetJobParameter(desc, 1, Keel::ToRef32(sceneObject), sizeof(RX3_SceneObject));
  // The step travels as its raw bits, 0.5 as 0x3F000000, and has to be cast back the same way by
  // the job.
  RX3_SetJobParameter(desc, 2, std::bit_cast<u32>(timeStep), sizeof(f32));
  JobList* jobs = RX3_Renderer::GetCurrentJobList();
  if (!jobs || !jobs->HasRoomForJob()) {
    JobScheduler::ReleaseJobDesc(desc);
    return nullptr;
  }
  // The visual owns the descriptor until it has waited for the job.
  visual->WaitUpdateJob();
  visual->m_UpdateJob = desc;
  // Must come before the push: the job may finish at once, and a reset made afterwards would wipe
  // out its result. The fence keeps these writes ahead of the push.
  visual->m_JobFinished.store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!jobs->PushJob(desc)) {
    // Cleared before the release, or the next WaitUpdateJob would wait for a job that was not
    // queued, through a descriptor already given back.
    visual->m_UpdateJob = nullptr;
    JobScheduler::ReleaseJobDesc(desc);
    return nullptr;
  }
  jobs->Kick();
  return desc;
}

void RX3_PARticule::CompleteUpdateJob(bool finished) {
  m_JobFinished.store(finished ? 1 : 0, std::memory_order_release);
}

// Returns at once when no job is outstanding, so callers need not check.
void RX3_PARticule::WaitUpdateJob() {
  JobDesc* desc = m_UpdateJob;
  if (!desc) return;
  JobScheduler::WaitJobDone(desc);
  m_UpdateJob = nullptr;
  JobScheduler::ReleaseJobDesc(desc);
  // The flag is exchanged and not just read, so one job's result is applied once and cannot count
  // for the next job. The acquire side pairs with the release store in CompleteUpdateJob.
  if (m_JobFinished.exchange(0, std::memory_order_acq_rel)) m_Dirty = 0;
}

void RX3_PARticule::UpdateBounds() {
  // The render thread raises the flag when a command changes a generator's bounds (after it
  // wrote them), so the flag is taken atomically, and the bounds read after it are those.
  if (!std::atomic_ref<u32>(m_BoundsUpdate).exchange(0, std::memory_order_acquire)) return;
  if (!m_Systems) {
    m_Bounds3.SetUnit();
    return;
  }
  // Just below the largest float: an empty box.
  const f32 largest = std::bit_cast<f32>(0x7F7FFFF8u);
  m_Bounds3.center = {0.0f, 0.0f, 0.0f};
  // Minimum and maximum start swapped, so the first corner replaces both. If no system has a
  // generator the box stays empty.
  m_Bounds3.min = {largest, largest, largest};
  m_Bounds3.max = {-largest, -largest, -largest};
  for (u32 i = 0; i < m_SystemCount; ++i) {
    const RX3_ParticleSystem* system = m_Systems[i];
    if (!system || !system->generator) continue;
    const mth::Bounds& box = system->generator->bounds;
    // The bits of k choose the corner: 0 is the minimum, 7 the maximum, and 5 (binary 101) takes
    // max x, min y and max z. All eight are needed, since a rotation in the offset transform can
    // make any of them the outermost.
    for (u32 k = 0; k < 8; ++k) {
      const mth::Vector3 corner{(k & 1) ? box.max.x : box.min.x, (k & 2) ? box.max.y : box.min.y,
                                (k & 4) ? box.max.z : box.min.z};
      mth::Vector3 p;
      system->offsetTransform.TransformPoint(p, corner);
      m_Bounds3.min = {std::min(m_Bounds3.min.x, p.x), std::min(m_Bounds3.min.y, p.y), std::min(m_Bounds3.min.z, p.z)};
      m_Bounds3.max = {std::max(m_Bounds3.max.x, p.x), std::max(m_Bounds3.max.y, p.y), std::max(m_Bounds3.max.z, p.z)};
    }
  }
}

void RX3_PARticule::PushBounds() {
  // The volumes are the ones the render thread culls with: threaded, they change under the
  // renderer lock, which the render thread holds for its whole frame. The flag is read under
  // it too: the update job that sets it runs in the render thread's frame, which waits for
  // its jobs before it lets the lock go.
  RX3_Renderer* renderer = RX3_Renderer::Get();
  const bool locked = renderer && renderer->IsThreaded();
  if (locked) renderer->LockRenderer();
  if (m_BoundsChanged != 1) {
    if (locked) renderer->UnlockRenderer();
    return;
  }
  if (BoundingVolume* volume = m_DrawObject.GetBoundingVolume()) volume->SetFromBounds(m_Bounds3);
  for (u32 i = 0; i < m_SystemCount && m_Systems; ++i) {
    const RX3_ParticleSystem* system = m_Systems[i];
    if (!system || !system->generator) continue;
    // Mesh slot objects and lists get the box of the whole visual, not one for their own system.
    for (u32 k = 0; k < system->meshSlotCount; ++k) {
      if (system->meshSlotObjects && system->meshSlotObjects[k])
        if (BoundingVolume* volume = system->meshSlotObjects[k]->GetBoundingVolume()) volume->SetFromBounds(m_Bounds3);
      if (system->meshSlotLists && system->meshSlotLists[k])
        if (BoundingVolume* volume = system->meshSlotLists[k]->GetBoundingVolume()) volume->SetFromBounds(m_Bounds3);
    }
  }
  m_DrawObject.UpdateBounds();
  // Lowered only after the volumes are written and, when threaded, still under the lock, so a flag
  // raised by a later step is not lost.
  m_BoundsChanged.store(0, std::memory_order_release);
  if (locked) renderer->UnlockRenderer();
}

namespace {

// The generator data the visual steps a system by: its definition record, or for a system
// bound to a particle animation model the model's pre-simulation time, render family
// (0 sprites, 1 trail particles, 2 mesh particles, 3 no per-frame geometry) and its phases'
// material indices.
struct ParticleVisualGeneratorData {
  const RX3_ParticleDefinition* definition = nullptr;
  const RX3_ParticleGenerator* model = nullptr;
  f32 warmUpTime = 0.0f;
  // With neither a definition nor a model the mode stays 3, which the switch in StepSystems gives
  // no work.
  u32 mode = 3;
  u32 tintFlag = 0;
  u32 materialIndexCount = 0;

  bool Present() const { return definition || model; }
  // 0xFFFF: none.
  u16 MaterialIndex(u32 k) const { return definition ? definition->materialIndices[k] : model->phases[k].word; }
};

// The definition wins when a system has both. A model sets the tint flag to 1 unconditionally, so
// its trail particles are tinted whenever the operation exists.
ParticleVisualGeneratorData ParticleVisualGeneratorOf(const RX3_ParticleSystem* system) {
  ParticleVisualGeneratorData data;
  if (!system) return data;
  if (const RX3_ParticleDefinition* definition = system->definition) {
    data.definition = definition;
    data.warmUpTime = definition->warmUpTime;
    data.mode = definition->mode;
    data.tintFlag = definition->tintFlag;
    data.materialIndexCount = definition->materialIndexCount;
  } else if (const RX3_ParticleGenerator* model = system->generator) {
    data.model = model;
    data.warmUpTime = model->simTimeInit;
    data.mode = model->renderFamily;
    data.tintFlag = 1;
    data.materialIndexCount = model->phaseCount;
  }
  // A warm-up without end would never return.
  if (!std::isfinite(data.warmUpTime)) data.warmUpTime = 0.0f;
  return data;
}

}  // namespace

// True when no system holds particles and none is still due to emit, which is also the answer for
// no systems. With a step of 0 or less nothing ages and only the work by mode at the end runs;
// both flags then stay false and the answer is true.
bool RX3_PARticule::StepSystems(f32 step) {
  const RX3_ParticleOperations& ops = RX3_GetParticleOperations();
  const mth::Matrix44& world = m_DrawObject.GetWorldMatrix();
  const mth::Vector3 translation = world.GetRow(3);
  bool alive = false;
  bool unfinished = false;
  for (u32 i = 0; i < m_SystemCount; ++i) {
    RX3_ParticleSystem* system = m_Systems[i];
    const ParticleVisualGeneratorData generator = ParticleVisualGeneratorOf(system);
    if (!generator.Present()) continue;
    if (step > 0.0f) {
      const f32 warmUp = generator.warmUpTime;
      // Catches up to the warm-up time in slices of at most kWarmUpStep: a warm-up of 2.5 slices
      // from age 0 runs two full ones and a half. The age grows here and not in the operation, so
      // the loop ends even when there is no warmUp.
      while (warmUp > system->age) {
        const f32 remaining = warmUp - system->age;
        const f32 slice = remaining < kWarmUpStep ? remaining : kWarmUpStep;
        system->age += slice;
        if (ops.warmUp) ops.warmUp(system, world, translation, m_PreviousPosition, slice);
      }
      // The time scale counts in tenths, and 0 means unscaled, the same as 10. A scale of 5 turns
      // a step of 0.04 into 0.02. The warm-up above is not scaled.
      const f32 t = m_TimeScale ? (static_cast<f32>(m_TimeScale) * 0.1f) * step : step;
      if (ops.updateEmitters) ops.updateEmitters(system, t);
      // Counted after the emitters ran, so particles born in this step are included. An empty
      // system skips the rest, but keeps the visual unfinished until its state is kStateFinished.
      if (!(ops.particleCount ? ops.particleCount(system) : 0)) {
        if ((ops.state ? ops.state(system) : 0) != kStateFinished) unfinished = true;
        continue;
      }
      if (ops.updateParticles) ops.updateParticles(system, t);
      alive = true;
    }
    // Sprites are tinted whatever the tint flag says; trail particles only when it is set.
    switch (generator.mode) {
      case 0:
        if (ops.setTint) ops.setTint(system, m_TintValue, m_TintColour, true);
        break;
      case 1:
        if (generator.tintFlag && ops.setTint) ops.setTint(system, m_TintValue, m_TintColour, false);
        break;
      case 2:
        if (ops.updateAttachments) ops.updateAttachments(system);
        break;
      default:
        break;
    }
  }
  return !alive && !unfinished;
}

// Gathers lights and probes once, on the first element that can take them, then prepares each
// system and copies those constants to the other elements. When nothing was gathered the systems
// are still prepared, without the copies.
void RX3_PARticule::PrepareDraw(RX3_SceneObject* object, u32 argument) {
  // The systems are drawn as this frame's update left them.
  WaitUpdateJob();
  if (!object) return;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  const u32 stamp = renderer ? renderer->GetSceneCounter() : 0;
  RX3_ObjectLighting* lighting = RX3_ObjectLighting::Get();
  RX3_ForwardLightSet lights = {};
  GRD_RenderElement* lightElement = nullptr;
  GRD_RenderElement* probeElement = nullptr;
  if (argument && lighting && (object->GetPassMask() & kPassForwardLit)) {
    // One light gathering serves every system element of the frame.
    u32 index = 0;
    for (u32 i = 0; i < m_SystemCount && !lightElement; ++i) {
      if (!m_Systems[i]) continue;
      if (GRD_RenderElement* element = ParticleFrameElement(object, index, stamp)) {
        lighting->PackLightConstants(object, element, &lights);
        lighting->SetLightDefines(element, lights, object->GetLightMask());
        lightElement = element;
      }
      ++index;
    }
    // Probe lighting is refreshed only for an object that moved, and the search stops at the first
    // element that accepts it.
    if (object->GetFlags() & RX3_Object::kFlagMoved) {
      index = 0;
      for (u32 i = 0; i < m_SystemCount && !probeElement; ++i) {
        if (!m_Systems[i]) continue;
        GRD_RenderElement* element = ParticleFrameElement(object, index++, stamp);
        if (element && lighting->UpdateProbeLighting(object, element)) probeElement = element;
      }
      object->SetFlags(0, RX3_Object::kFlagMoved);
    }
  }
  const RX3_ParticleOperations& ops = RX3_GetParticleOperations();
  u32 index = 0;
  for (u32 i = 0; i < m_SystemCount; ++i) {
    RX3_ParticleSystem* system = m_Systems[i];
    if (!system) continue;
    RX3_InstanceMaterialList* own = nullptr;
    // The draw object carries the system's own material instances only during prepareElement, and
    // the previous list is put back so the next system does not inherit them. The operation must
    // leave instanceMaterials set, since the second test decides whether to swap back.
    if (system->instanceMaterials) own = m_DrawObject.SwapMaterialInstances(system->instanceMaterials);
    if (ops.prepareElement) ops.prepareElement(system, object, index);
    if (system->instanceMaterials) m_DrawObject.SwapMaterialInstances(own);
    if (GRD_RenderElement* element = ParticleFrameElement(object, index, stamp)) {
      if (lightElement && element != lightElement)
        lighting->CopyLightConstants(object, element, lightElement, lights);
      if (probeElement && element != probeElement) lighting->CopyProbeConstants(element, probeElement);
    }
    ++index;
  }
}

// Combines the flags of the material sets the systems refer to, falling back to the plain flags
// when nothing contributed.
u32 RX3_PARticule::GetMaterialFlags(RX3_MultiMaterial* multiMaterial, RX3_SceneObject*) {
  if (!m_SystemCount || !m_Systems) return RX3_PlainVisualKind::kPlainMaterialFlags;
  u32 flags = 0;
  for (u32 i = 0; i < m_SystemCount; ++i) {
    RX3_ParticleSystem* system = m_Systems[i];
    const ParticleVisualGeneratorData generator = ParticleVisualGeneratorOf(system);
    if (!generator.Present()) continue;
    // The data-word mode is the definition record's alone.
    if (generator.definition && generator.mode == 4)
      flags |= generator.definition->firstDataWord ? kModeDataWordFlags : RX3_PlainVisualKind::kPlainMaterialFlags;
    // A lasting side effect: a system without a multi-material keeps the one passed in, and later
    // calls use it whatever they pass.
    if (!system->multiMaterial) system->multiMaterial = multiMaterial;
    RX3_MultiMaterial* own = system->multiMaterial;
    if (!own) {
      flags |= RX3_PlainVisualKind::kPlainMaterialFlags;
      continue;
    }
    // Pending changes are worked in before the sets' combined flags are read below.
    if (own->IsChanged()) own->RecomputeMasks();
    const u32 count = own->GetCount();
    for (u32 k = 0; k < generator.materialIndexCount && count; ++k) {
      const u16 index = generator.MaterialIndex(k);
      if (index == 0xFFFF) continue;
      // An index past the end takes the last set: with 3 sets, 7 reads set 2. The skip of 0xFFFF
      // above must come first, or "none" would be clamped to the last set as well. The loop does
      // not run for a count of 0, so count - 1 cannot wrap.
      if (const RX3_MaterialSet* set = own->GetSet(index < count ? index : count - 1u)) flags |= set->GetCombinedFlags();
    }
  }
  return flags ? flags : RX3_PlainVisualKind::kPlainMaterialFlags;
}
