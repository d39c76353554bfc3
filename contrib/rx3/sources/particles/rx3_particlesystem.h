// The particle system object: one running instance of a particle generator (see
// rx3_particles.h for the definition record and the particle operations).
// Threads: changed by the thread that runs the renderer's frame (under its lock); other
// threads post commands. A sprite job reads the system and writes only its own vertices.
#pragma once

#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "engine/base/command/commandbuffer.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/transform.h"
#include "keel/core/types.h"

class RX3_MaterialSet;
class RX3_MeshList;
class RX3_ParticleGenerator;
class RX3_RangeList;
class RX3_Texture;
struct GRD_GeometryBinding;
struct RX3_GeometryChunk;
struct RX3_ParticleDrawBinding;
struct RX3_ParticleField;
struct RX3_ParticleModifier;
struct RX3_ParticlePhase;

// One recorded point of a trail ring (nine words): position, the velocity it still moves by
// (cleared when the point is written), colour, size and roll angle at the time it was written.
struct RX3_ParticleTrailPoint {
  mth::Vector3 position;
  mth::Vector3 velocity;
  u32 colour;
  f32 size;
  f32 roll;
};
static_assert(sizeof(RX3_ParticleTrailPoint) == 36, "a trail point is nine words");

// The local-space record of one particle (render mode 1) and its trail ring of recorded
// points (RX3_ParticleTrailPoint, the generator's trail length of them).
struct RX3_ParticleTrailRecord {
  mth::Vector3 localPosition;
  mth::Vector3 localVelocity;
  f32 age;
  u16 head;
  u16 tail;
  void* ring;  // engine allocator block, or none
  f32 length;  // the trail's total length, head to tail
};

// The triangles a caller hands a render-mode-3 system to draw: vertex records and 16-bit
// indices, three a triangle. The system only reads it; its owner keeps it alive.
struct RX3_ParticleSurfaceBuilder {
  struct Vertex {
    mth::Vector3 position;
    mth::Vector3 normal;
    f32 tangent[4];
    f32 uv[2];
    u32 colour;
  };
  u32 vertexCount = 0;
  const Vertex* vertices = nullptr;
  u32 indexCount = 0;
  const u16* indices = nullptr;
};

// The eight-word draw state of a particle: sizes, colour (A in the top byte) and UV corners.
struct RX3_ParticleState {
  f32 size[3];
  u32 colour;
  f32 u0, v0, u1, v1;
};

// One pool entry.
struct RX3_Particle {
  static constexpr u32 kNewFlag = 0x1;  // link byte 0 bit 0 while live
  s32 phase;   // -1: a free slot
  u32 link;    // free: next free slot (-1 ends); live: new flag, mesh-visual index in byte 1
  f32 inversePhaseLife;
  f32 age;
  mth::Vector3 position;
  f32 angle0;
  RX3_ParticleState current;
  mth::Vector3 velocity;
  mth::Vector3 direction;
  mth::Vector3 axisA;
  mth::Vector3 axisB;
  mth::Vector3 orbitAxis;
  mth::Vector3 acceleration;
  f32 remainingPhaseTime;  // -1: the kill mark
  f32 phaseAge;
  RX3_ParticleState start;
  RX3_ParticleState end;
  f32 angle1;
  f32 angle2;
  mth::Vector3 spin;
  u32 colourKeys[8];
  f32 sortKey;
  f32 transferClock;
  f32 transferAccumulator;
  mth::Vector3 pendingVelocity;
  f32 speedFactor;
  mth::Vector3 initialVelocity;
  f32 previousSpeedFactor;
};

// One event queued for a child system: a copy of the parent particle and its trail record
// (ring pointer cleared) and the event direction.
struct RX3_ParticleTransfer {
  RX3_Particle particle;
  RX3_ParticleTrailRecord trail;
  mth::Vector3 direction;
};

// One running instance of a particle generator: the particle pool, the per-frame geometry
// buffers and the draw state of that generator's particles, and the target of the render
// commands through which game code changes it. Main-thread changes are posted as records
// (Post*) and applied by Execute on the thread that runs the renderer's frame.
struct RX3_ParticleSystem : public CommandTarget {
  static constexpr u32 kParticleRecordSize = 304;  // bytes a particle record

  // Flags.
  static constexpr u32 kFlagDrawn = 0x1;
  static constexpr u32 kFlagUpdated = 0x2;
  static constexpr u32 kFlagFullTransform = 0x100;
  static constexpr u32 kFlagLocalSpace = 0x200;
  static constexpr u32 kInitialFlags = 0x107;
  // Command ids.
  enum Command : u32 {
    kCmdRebuildMeshSlots = 0,
    kCmdFlags = 1,
    kCmdIntParam = 2,
    kCmdFloatParam = 3,
    kCmdVectorParam = 4,
    kCmdMultiMaterial = 5,
    kCmdRestart = 6,
  };
  static constexpr u32 kChildSystems = 4;
  static constexpr u32 kCapacityLimit = 1000;
  static constexpr u32 kMeshCapacityLimit = 255;
  static constexpr u32 kQuadElementRanges = 20;
  static constexpr u32 kBuiltGeometryIndices = 3000;
  static constexpr u32 kStaleStamp = 0x3FFFFFFF;
  static constexpr const char* kQuadElementName = "Internal/Particules";

  const RX3_ParticleDefinition* definition = nullptr;
  u32 kind = 0;   // the emitter's kind: selects its end-of-update step
  f32 age = 0.0f;  // seconds the emitter has run, warm-up included: the system's elapsed time
  RX3_MultiMaterial* multiMaterial = nullptr;
  RX3_InstanceMaterialList* instanceMaterials = nullptr;  // the per-instance list, or none
  RX3_Object** objects = nullptr;                         // the objects the system places
  u32 objectCount = 0;
  // The particle records (capacity of them) and, with depth sorting, the second sort
  // array, which the vertex builds read in place of the records. Both are the system's own
  // (engine allocator, 16-byte aligned) and freed by it.
  u8* particles = nullptr;
  u8* sortedParticles = nullptr;
  u32 capacity = 0;
  bool depthSort = false;

  // ---- identity and links ----
  RX3_PARticule* owner = nullptr;
  u32 bindA = 1;
  s32 bindB = 0;
  f32 bindC = 0.5f;
  RX3_ParticleGenerator* generator = nullptr;
  RX3_Texture* texture = nullptr;
  RX3_ParticleSystem* children[kChildSystems] = {};

  // ---- flags and scales ----
  u32 flags = kInitialFlags;
  u32 initialFlags = kInitialFlags;
  f32 initialRateScale = 1.0f;
  f32 rateScale = 1.0f;
  f32 lifeScale = 1.0f;
  f32 delayScale = 1.0f;
  f32 scales[3] = {1.0f, 1.0f, 1.0f};
  f32 sizeScale = 1.0f;
  f32 trailSizeScale = 1.0f;
  u32 instanceColour = 0xFFFFFFFFu;
  u8 finite = 0;

  // ---- pool ----
  u8* sortKeys = nullptr;  // the first sort array (with depth sorting)
  RX3_ParticleTrailRecord* trailRecords = nullptr;
  u32 activeLimit = 0;
  u32 bufferCapacity = 0;  // the capacity when the buffers were made
  u32 liveCount = 0;
  u32 highWater = 0;
  s32 freeHead = -1;
  u16* phaseLiveCounts = nullptr;
  u32 phaseLiveCountLength = 0;

  // ---- emission state ----
  f32 emissionAge = 0.0f;
  f32 rateClock = 0.0f;
  u32 emitted = 0;
  f32 preSimulated = 0.0f;
  f32 fraction = 0.0f;
  f32 inverseEmitterLife = 1.0f;
  u32 ringLength = 0;
  u32 ringWrite = 0;
  u32 ringFull = 0;
  mth::Vector3* ring = nullptr;
  u32 transferCount = 0;
  u32 transferQueueCapacity = 0;
  RX3_ParticleTransfer* transfers = nullptr;  // engine allocator, 16-byte aligned
  u32 state = 0;  // 1 emitting, 4 emission over, 5 finished

  // ---- transforms: owner, offset (placement relative to the owner) and system, with the
  // previous frame's copies ----
  ObjectTransform ownerTransform;
  ObjectTransform offsetTransform;
  ObjectTransform systemTransform;
  ObjectTransform previousTransforms[3];
  u32 previousValid = 0;

  // ---- draw state ----
  mth::Vector3 cameraAxes[6] = {};  // right, up, forward, then their negations
  f32 distanceKey = 0.0f;
  RX3_GeometryChunk* vertexChunk = nullptr;
  const void* passKey = nullptr;
  RX3_RangeList* ownIndices = nullptr;  // render modes 1 and 3
  u16* phaseDrawInfo = nullptr;         // two u16 a phase; the second is the material index
  s32* phaseBase = nullptr;             // base vertex, then fill cursor, a phase each
  // The sprite job queued last for this system (tracked by the renderer's particle vertex
  // buffer); the system's next preparation in the frame waits for it before it changes
  // what the job reads.
  JobDesc* spriteJob = nullptr;
  u32 vertexCount = 0;
  u32 rangeCount = 0;
  u8 trailMode = 0;
  RX3_ParticleDrawBinding* binding = nullptr;
  GRD_GeometryBinding* geometry = nullptr;  // the device form of the binding, built once a frame

  RX3_ParticleSurfaceBuilder* surfaceBuilder = nullptr;  // render mode 3: the caller's, or none
  f32 spriteFrameTime = 0.0f;            // the frame time the sprite writers of this build use
  mth::Vector3 cameraPosition = {};      // the camera's position, refreshed with its axes

  // ---- mesh-instance slots (render mode 2) ----
  u8 meshSlotCount = 0;
  RX3_SceneObject** meshSlotObjects = nullptr;
  RX3_MeshList** meshSlotLists = nullptr;

  // Every transform the identity, flags 0x107, no generator and no buffers.
  RX3_ParticleSystem();
  RX3_ParticleSystem(const RX3_ParticleDefinition* def, u32 emitterKind, f32 startAge);
  explicit RX3_ParticleSystem(RX3_PARticule* ownerVisual);
  // Takes the system's queued records out of the renderer's lists, then resets it.
  ~RX3_ParticleSystem() override;

  // Applies one record: kind 1 by id (unknown ids ignored) answers 0; any other kind is
  // not applied and answers 0 for kind 2, 1 otherwise.
  u32 Execute(CommandRecord* record) override;

  // ---- life cycle ----
  // Binds the generator: its settings, multi-material and texture, the per-phase live
  // counts, then a restart. Null detaches.
  void BindGenerator(RX3_ParticleGenerator* bound);
  void Reset();
  void Restart();
  void ResetToInitial() { Restart(); }
  void DetachGenerator();
  void CopySettings(RX3_ParticleSystem* target) const;
  void CopyStateFrom(const RX3_ParticleSystem& source) { source.CopySettings(this); }
  void SetTexture(RX3_Texture* newTexture);
  void SetActiveLimit(u32 n) { activeLimit = n < capacity ? n : capacity; }
  void SetChildSystem(u32 index, RX3_ParticleSystem* system) {
    if (index < kChildSystems) children[index] = system;
  }
  void SetTransferTarget(u32 index, RX3_ParticleSystem* system) { SetChildSystem(index, system); }
  // The cached material set of an element index; a miss asks the multi-material.
  RX3_MaterialSet* GetMaterialSet(u32 index);
  RX3_MaterialSet* GetInstanceMaterialSet(u32 index) { return GetMaterialSet(index); }
  void ClearMaterialSetCache();
  void PushMeshSlotObjectFlags(u32 value, u32 mask);
  void InvalidateDrawItems();

  // ---- buffers ----
  u32 ComputeCapacity() const;
  void AllocateParticles();
  bool CreateBuffers();
  void FreeBuffers();
  void FillQuadIndices();
  void FreeTrailRings();
  void UpdateDrawCounts();
  void RebuildModelBuffers() {
    FreeBuffers();
    AllocateParticles();
    CreateBuffers();
  }
  void ReleaseModel() { Reset(); }
  // The renderer's shared quad index element (6 indices a quad, "Internal/Particules"):
  // made for `quads` quads with the device, grown by CreateBuffers, freed with the device.
  static RX3_RangeList* GetQuadIndexElement();
  static bool CreateQuadIndexElement(u32 quads);
  static void FreeQuadIndexElement();

  // ---- mesh-instance slots ----
  void SetupMeshSlots();
  void RefreshDrawParts() { SetupMeshSlots(); }
  void SetMeshSlotCount(u32 n);
  void PrepareMeshSlotObject(u32 index, RX3_SceneObject* ownerObject);
  void AttachDrawPart(u32 index, RX3_SceneObject* ownerObject) { PrepareMeshSlotObject(index, ownerObject); }
  void AttachToVisual(bool attach);

  // ---- posting (any thread): one record each through the renderer's command list ----
  void PostRebuildMeshSlots();
  void PostRefreshDrawParts() { PostRebuildMeshSlots(); }
  void PostFlags(u32 set, u32 clear);
  void PostIntParam(u32 parameter, u32 index, s32 value);
  void PostFloatParam(u32 parameter, u32 index, f32 value);
  void PostVectorParam(u32 parameter, u32 index, const mth::Vector3& value);
  // changed: the word vector ids 30, 31 and 50 to 52 write 1 into (engine memory), or null.
  void PostVectorParam(u32 parameter, u32* changed, const mth::Vector3& value);
  void PostMultiMaterial(RX3_MultiMaterial* material);
  void PostMaterial(RX3_MultiMaterial* material) { PostMultiMaterial(material); }
  void PostRestart();
  void PostReset() { PostRestart(); }

  // ---- parameter commands (renderer side) ----
  void SetFloatParam(u32 parameter, u32 index, f32 value);
  void SetIntParam(u32 parameter, u32 index, s32 value);
  void ApplyIntParam(u32 parameter, u32 index, s32 value) { SetIntParam(parameter, index, value); }
  void ApplyFloatParam(u32 parameter, u32 index, f32 value) { SetFloatParam(parameter, index, value); }
  // index: the index word; for ids 30, 31 and 50 to 52 the 32-bit reference of the word
  // that is set to 1 (the particle visual's bounds-dirty word), or 0.
  void SetVectorParam(u32 parameter, u32 index, const mth::Vector3& value);
  void ApplyVectorParam(u32 parameter, u32 index, const mth::Vector3& value) { SetVectorParam(parameter, index, value); }
  // The read column of the parameter ids: 0, 0.0 or null for ids the tables do not list and
  // for records (index >> 8, from 1) or blocks (index & 0xFF, from 1) that do not exist.
  s64 GetIntParam(u32 parameter, u32 index) const;
  f32 GetFloatParam(u32 parameter, u32 index) const;
  const mth::Vector3* GetVectorParam(u32 parameter, u32 index) const;
  // False when a record or block parameter (kind 0 integer, 1 float, 2 vector) names a
  // record or block the generator does not have.
  bool HasParamTarget(u32 parameter, u32 index, u32 kind) const;
  RX3_ParticlePhase* PhaseOf(u32 index) const;
  RX3_ParticleModifier* ModifierOf(u32 index) const;
  void SetMultiMaterial(RX3_MultiMaterial* material);
  void SetMaterialOverride(RX3_MultiMaterial* material) { SetMultiMaterial(material); }
  void SetSizeScaleAndColour(f32 scale, u32 colour);
  // The system transform from the offset and the owner's transform: with flag 0x100 the full
  // product, otherwise the offset's orientation placed through the owner.
  void SetTransform(const ObjectTransform& ownerWorld);
  // SetTransform, then the owner's transform is kept as the owner transform.
  void SetWorldTransform(const ObjectTransform& ownerWorld) {
    SetTransform(ownerWorld);
    ownerTransform = ownerWorld;
  }
  void SetTrailSizeScale(f32 scale);

  // ---- drawing ----
  // The per-frame draw entry for the owner's draw item `index`.
  void Draw(RX3_SceneObject* ownerObject, u32 index);
  bool PrepareVertices(RX3_SceneObject* object);
  // The owner's render element `index` drawing the binding: the device binding and the
  // element are made once a frame, their vertex stream and ranges follow every call.
  void BindOwnerElement(RX3_SceneObject* ownerObject, u32 index);
  // Drops the owner's render element `index` and the device binding.
  void ReleaseOwnerElement(RX3_SceneObject* ownerObject, u32 index);

  // Most bytes one sprite job reads or writes.
  static constexpr u32 kSpriteJobSliceBytes = 16384;

  // Hands the system's sprite vertex build into destination (outputBytes long) to the
  // renderer's current job list: a descriptor from the scheduler's pool, the particle fill
  // body, the list kicked. Null (nothing queued, the caller builds on its own thread) when
  // no descriptor is free, there is no current list or it has no room; the descriptor then
  // goes back to the pool. With a renderer its particle vertex buffer tracks the job and
  // waits for it and frees the descriptor before it unlocks; without one the caller waits
  // for the job and releases the descriptor. Called inside a frame whose list is published
  // (between the engine frame's flush and its wait, or on the render thread's frame), so
  // that waiting for the job can end.
  JobDesc* QueueSpriteJob(void* destination, u32 outputBytes);

  // The job-side vertex fills, one a vertex layout (44-, 36- and 32-byte vertices): the particle records into the output
  // vertex area. Each answers what the installed operation answers (0 without one).
  static u32 FillJobSingleVertex(RX3_ParticleSystem* system, void* vertices, const void* particles);
  static u32 FillJobAlternate(RX3_ParticleSystem* system, void* vertices, const void* particles);
  static u32 FillJobStandard(RX3_ParticleSystem* system, void* vertices, const void* particles);

  // Installs the operations this class provides (count, state, tint, mask bits, the draw
  // entry) into the particle operations; the renderer's start-up runs it.
  static void InstallOperations();

  // ---- emission (rx3_particleemission.cpp) ----
  static constexpr u32 kFlagEmitting = 0x04;
  static constexpr u32 kFlagStopping = 0x08;
  static constexpr u32 kTransferGrowth = 50;
  RX3_Particle* ParticleAt(u32 slot) const { return reinterpret_cast<RX3_Particle*>(particles) + slot; }
  // Emits this frame's particles; with a transfer exactly one, seeded from it. P and Q: the
  // owner's current and previous world positions.
  void Emit(const RX3_ParticleTransfer* transfer, const mth::Vector3& current, const mth::Vector3& previous, f32 dt);
  f32 GetEmissionRate(f32 dt, const mth::Vector3& current, const mth::Vector3& previous) const;
  f32 EmissionRate(f32 dt, const mth::Vector3& current, const mth::Vector3& previous) const {
    return GetEmissionRate(dt, current, previous);
  }
  s32 CountNewParticles(f32 dt, f32 rate, f32 delay);
  s32 EmissionCount(f32 dt, f32 rate, f32 delay) { return CountNewParticles(dt, rate, delay); }
  RX3_Particle* AllocateParticle();
  void FreeParticle(RX3_Particle* particle);
  void InitPhaseLife(RX3_Particle* particle, u32 phase);
  void InitPhaseState(RX3_ParticleState* out, u32 phase, const RX3_ParticleState* previous);
  void InitVelocity(RX3_Particle* particle, const ObjectTransform& transform, const ObjectTransform& inverse,
                    s32 geometryIndex, const mth::Vector3& current, const mth::Vector3& previous, f32 dt);
  mth::Vector3 GetOriginWorld(const ObjectTransform& transform) const;
  void GetVelocityFrame(const ObjectTransform& transform, mth::Vector3 axes[3]) const;
  // Samples the emission shape in the system's local frame; geometryIndex gets the chosen
  // generation-geometry point (-1 for other shapes).
  mth::Vector3 SampleShape(u32 r, s32& geometryIndex);
  // Queues an event of the parent particle (and its trail record, when it has one) for this system.
  void QueueTransfer(RX3_Particle* parent, const mth::Vector3* direction, f32 dt,
                     const RX3_ParticleTrailRecord* trail = nullptr);
  void UpdateChild(const mth::Vector3& current, const mth::Vector3& previous, f32 dt);
  void FreeTransfers();
  static void InstallEmissionOperations();

  // ---- update (rx3_particleupdate.cpp) ----
  // Ages, moves and colours every live particle; ownerPrevious: the owner's previous position.
  void Update(const mth::Vector3& ownerPrevious, f32 dt);
  void EndPhase(RX3_Particle* particle, f32 dt);
  f32 PhaseProgress(const RX3_Particle* particle) const;
  mth::Vector3 IntegrateAcceleration(RX3_Particle* particle, mth::Vector3 a, f32 dt) const;
  mth::Vector3 IntegrateVelocity(RX3_Particle* particle, mth::Vector3 v, f32 dt);
  void UpdateOrbit(RX3_Particle* particle, f32 dt);
  void ApplyPositionCurves(RX3_Particle* particle) const;
  void UpdateSpin(RX3_Particle* particle, f32 dt) const;
  void GetAxisFrame(mth::Vector3& a1, mth::Vector3& a2, mth::Vector3& a3, const mth::Vector3& position, u32 mode) const;
  void UpdateAppearance(RX3_Particle* particle, const RX3_ParticlePhase& phase);
  void UpdateUVTile(RX3_Particle* particle, const RX3_ParticlePhase& phase);
  void UpdateFrameAnimation(RX3_Particle* particle);
  // displacement: the system's movement this frame, added with generator flag 0x1000.
  void UpdateTrail(RX3_Particle* particle, RX3_ParticleTrailRecord* trail, f32 dt, const mth::Vector3& displacement);
  void ApplyModifiers(RX3_Particle* particle, const mth::Vector3& stepStart, f32 dt);
  void EmitTransfersOverTime(RX3_Particle* particle, f32 dt);
  // ---- modifiers, contacts and transfers (rx3_particlemodifiers.cpp) ----
  // slot: the modifier slot that raised the contact, or -1.
  void OnContact(s32 slot, RX3_Particle* particle, const mth::Vector3& normal, f32 dt);
  void Bounce(s32 slot, RX3_Particle* particle, const mth::Vector3& normal, f32 restitution, f32 dt);
  void CollideWithShape(const RX3_ParticleField& collider, const mth::Vector3& stepStart, RX3_Particle* particle,
                        s32 slot, const RX3_ParticleModifier& modifier, f32 radius, f32 height, f32 dt);
  void ApplyForceField(const RX3_ParticleField& field, RX3_Particle* particle, const RX3_ParticleModifier& modifier);
  void ApplyDrag(RX3_Particle* particle, f32 dt) const;
  void ApplyRestThresholds(RX3_Particle* particle) const;
  static void InstallUpdateOperations();
  // ---- geometry (rx3_particlegeometry.cpp, rx3_particletrails.cpp, rx3_particlemeshes.cpp) ----
  // The vertex sizes of the three sprite formats and of ribbons and built geometry.
  static constexpr u32 kStride32 = 32, kStride36 = 36, kStride44 = 44;
  // Most quads the shared quad element draws: 16-bit indices reach 4 x 16384 vertices.
  static constexpr u32 kMaxQuads = 16384;
  // Copies drawn of each particle: the copies table's count when 2 or more, else 1; one
  // in the 44-byte format.
  u32 SpriteCopies() const;
  // 0: nothing can be drawn; 1: already built for this pass in this frame; 2: room for
  // `vertices` vertices of `stride` bytes reserved at *destination.
  u32 ReserveVertices(u32 stride, u32 vertices, u8** destination);
  // Reservation, then the shared quad element's ranges (and, with room, the per-phase bases).
  u32 LayOutPhases(u32 stride, u8** destination);
  void BuildSprites32() { BuildSprites(kStride32); }
  void BuildSprites36() { BuildSprites(kStride36); }
  void BuildSprites44() { BuildSprites(kStride44); }
  void BuildSprites(u32 stride);
  // The vertex writers; particles: the records drawn (the sorted copy with depth sorting).
  void WriteSprites32(void* destination, const void* particles) const;
  void WriteSprites36(void* destination, const void* particles) const;
  void WriteSprites44(void* destination, const void* particles) const;
  // The writer of the system's sprite format; the sprite job's body.
  static u32 WriteSpritesForJob(RX3_ParticleSystem* system, void* destination, const void* particles);
  void GetSpriteAxes(const RX3_Particle& particle, mth::Vector3& x, mth::Vector3& y, mth::Vector3& z) const;
  // The build toggle shared by all systems: set, the next build goes to a job.
  static bool GetSpriteJobToggle();
  static void SetSpriteJobToggle(bool toggle);
  void BuildTrailRibbons();
  void SmoothTrailHead(RX3_ParticleTrailRecord* trail);
  void BuildSurfaceGeometry();
  // Render mode 2: one instance record a live particle into its mesh slot's list.
  void BuildMeshInstances(u32 stamp);
  // Fewer used slots than this take the exchange sort, more the radix sort.
  static constexpr u32 kRadixSortThreshold = 60;
  // Copies the used slots into the sorted array, farthest first (equal keys in pool order).
  void SortParticles();
  void FreeSortBuffers();

 private:
  struct MaterialSetCacheEntry {
    u32 index;
    RX3_MaterialSet* set;
  };
  void InitTransforms();
  void RemoveMeshSlots() { SetMeshSlotCount(0); }
  void FreePool();
  void PostRecord(u32 id, const void* payload, u32 payloadBytes);

  MaterialSetCacheEntry* m_SetCache = nullptr;
  u32 m_SetCacheCount = 0;
  u32 m_SetCacheCapacity = 0;
};

// The depth sort of particle records by their sort keys, farthest first: an exchange sort of
// fewer than 60 records through scratch, and one stable counting pass over a key byte.
void SortParticlesSmall(RX3_Particle* records, RX3_Particle* scratch, u32 n);
void SortParticlesRadixPass(u32 n, const RX3_Particle* from, RX3_Particle* to, u32 byte);

// The instance frame of a direction for orientation modes 11 to 13 (3 x 3 part, translation
// zero): n = the normalised direction, s = N(n x (0, 1, 0)), u = N(n x s); mode 11 puts them in
// columns (s, n, u), mode 12 (n, u, s), mode 13 (s, u, n). Other modes give the identity.
mth::Matrix44 RX3_ParticleDirectionFrame(u32 mode, const mth::Vector3& direction);
// A vector normalised (components exactly 0 stay 0) packed as a vertex normal, the fourth
// byte 255 when its z is 0 or more, else 0.
u32 PackUnitVectorSigned(const mth::Vector3& v);

// What one system draws this frame: the vertex stream, the index element and one range a
// phase (or one for trails and built geometry).
struct RX3_ParticleDrawRange {
  u32 start;
  u32 count;
  u32 baseVertex;
  RX3_MaterialSet* materialSet;
};
struct RX3_ParticleDrawBinding {
  static constexpr u32 kMaxRanges = 32;
  u32 stamp = 0xFFFFFFFFu;  // the device frame it was built in
  u32 vertexFormat = 0;
  RX3_GeometryChunk* vertices = nullptr;
  RX3_RangeList* indices = nullptr;
  u32 indexCount = 0;
  u32 rangeCount = 0;
  f32 fadeFactor = 1.0f;  // with scene-object flag 0x100: 1 - min(0.05 x distance, 0.999)
  RX3_ParticleDrawRange ranges[kMaxRanges] = {};
};
