// The particle generator: the shared data of one particle sub-effect (emission, emitter shape, speeds,
// angles, colours, curves, drawing, collisions, transfers), loaded from a ".pam" file once and used by
// counted reference. Its phases hold the per-particle ranges and curve slots, baked into sampled tables.
// Resource references (curves, visuals, multi-material, texture) are held as 32-bit arena references that
// the loading service fills.
#pragma once

#include "engine/base/math/intersect.h"
#include "keel/core/types.h"

class StreamReader;
class DataFileHeader;
class RX3_Visual;
class RX3_MultiMaterial;
class RX3_Texture;
namespace loa {
struct RequestSlot;
}
namespace mth {
struct Curve;
}

// A curve sampled at 8 points over its range (a ninth copies the eighth for interpolation), with the
// mapping of a time onto the samples.
struct RX3_BakedCurve {
  f32 samples[9];
  f32 wrapSign;    // 1.0 when the curve repeats past its end, -1.0 when it clamps
  f32 sampleSpan;  // 7.0
  f32 offset;      // -t0 / (t1 - t0)
  f32 scale;       // 1 / (t1 - t0)

  void Build(const mth::Curve& curve);
  // The value at time t: linear between the samples; times before the start read the start.
  f32 Lookup(f32 t) const;
};

// One phase of a particle's life.
struct RX3_ParticlePhase {
  static constexpr u32 kCurveSlots = 22;
  static constexpr u32 kShorts = 10;

  u16 word;
  u16 flags;
  f32 lifeMin;
  f32 lifeMax;
  u32 rampA[8];
  u32 rampB[8];
  f32 triple1[3];
  f32 triple2[3];
  // Slot n (1..22) is at index n - 1: the curve reference, then the baked entry once baked.
  u32 curves[kCurveSlots];
  RX3_BakedCurve* baked[kCurveSlots];
  RX3_BakedCurve* bakedTable;
  u16 shorts[kShorts];

  // Zero with both colour ramps grey opaque.
  void Clear();
  // Allocates the baked table on the first call, then bakes every slot that holds a curve.
  void BakeCurves();
  void Bake() { BakeCurves(); }
  // Frees the baked table and releases the 22 curves.
  void Release();
};

// One behaviour block: a kind word (0 off) and sixteen parameter words.
struct RX3_ParticleModifier {
  u32 kind;
  u32 words[16];
};

// A transfer slot or emitter-point descriptor.
struct RX3_EmitterDescriptor {
  mth::Vector3 posOffset;
  u32 words[4];
};

class RX3_ParticleGenerator {
 public:
  static constexpr u32 kDrawMaskDefault = 0x014E4231;
  static constexpr u32 kModelCurves = 12;
  static constexpr u32 kTransferSlots = 4;
  static constexpr u32 kBlocks = 8;
  static constexpr u32 kMaxBodyVersion = 19;
  // Emitter shape kinds.
  enum ShapeKind : u32 { kPoint = 0, kBox = 1, kCircle = 2, kSphere = 3, kHemisphere = 4, kCylinder = 5, kGenGeometry = 6 };

  RX3_ParticleGenerator();
  ~RX3_ParticleGenerator();
  RX3_ParticleGenerator(const RX3_ParticleGenerator&) = delete;
  RX3_ParticleGenerator& operator=(const RX3_ParticleGenerator&) = delete;

  // Drops one use through the loading service; destroys the generator at the last one.
  void Release();
  // Frees and releases everything the generator holds.
  void Clear();

  // Resizes the phase table; with initialise every entry is cleared. 0 frees it. False without memory.
  bool SetPhaseCount(u32 count, bool initialise);
  bool SetRecordCount(u32 count, bool clear) { return SetPhaseCount(count, clear); }
  // Resizes the visual list: visuals past the new count are released, new entries are null.
  bool SetVisualCount(u32 count);
  void SetBurstPeriod(f32 period);
  void SetEmissionMode(u32 mode) { emissionMode = mode; }
  void SetBurstLimit(u16 count) { burstCount = count; }
  void SetBurstSize(u16 size) { burstSize = size; }
  // Back to the start of a run (a system's restart): the rate to its initial value, the
  // emitter life's working word to the initial life time, every material's UV modifiers
  // refreshed.
  void Restart();
  // Prepares the multi-material and visuals, registers the texture and bakes phases not baked yet.
  void Prepare();

  RX3_MultiMaterial* GetMultiMaterial() const;
  RX3_Texture* GetTexture() const;
  RX3_Visual* GetVisual(u32 index) const;
  RX3_Visual* GetGenGeometry() const;

  // References.
  u32 multiMaterial = 0;
  u32 texture = 0;
  u32 bindA = 1;
  u32 bindB = 0;
  f32 bindC = 0.5f;
  u32 drawMask = kDrawMaskDefault;
  mth::Bounds bounds;
  u32 word8 = 0;
  u32 word19 = 0;
  u32* visuals = nullptr;
  u8 visualCount = 0;
  u8 shapeCode = 0;
  u32 shapeSubKind = 0;
  u32 shapeKind = kPoint;
  u32 curve0 = 0;
  u32 word9 = 0;
  u32 directionMode = 14;
  u32 renderFamily = 0;
  u32 orientationMode = 0;
  u32 collisionResponse = 6;
  u32 transferReceiver = 0;
  u32 transferCapacity = 100;
  u32 transferMode[kTransferSlots] = {};
  u32 transferMdfId[kTransferSlots] = {};
  u8 transferSubEffect[kTransferSlots] = {};
  u32 transferCurves[kTransferSlots] = {};
  f32 transferValues[kTransferSlots] = {1.0f, 1.0f, 1.0f, 1.0f};
  u8 transferBytes1[kTransferSlots] = {};
  u8 transferBytes2[kTransferSlots] = {1, 1, 1, 1};
  u32 word30 = 0;
  f32 boxInnerScale = 0.0f;
  mth::Bounds outerShape;
  mth::Bounds innerShape;
  u32 word34 = 0;
  u32 word35 = 0;
  f32 emissionDelay = 0.0f;
  u32 word37 = 0;
  f32 speedMin = 1.0f;
  f32 speedMax = 1.0f;
  f32 speedAngle1 = 0.0f;
  f32 speedAngle2 = 0.0f;
  f32 angleMin = 0.0f;
  f32 angleMax = 0.0f;
  f32 angle2[2] = {};
  f32 angle3[2] = {};
  f32 angleInitMin = 0.0f;
  f32 angleInitMax = 0.0f;
  mth::Vector3 accMin{};
  mth::Vector3 accMax{};
  u8 flagByte = 0;
  u32 trailNumOlds = 2;
  f32 trailOldTimer = 0.0f;
  u16 short53 = 0;
  u32 trailMode = 0;
  f32 trailFixedFactor = 0.7f;
  f32 trailTgtFixed = 1.0f;
  f32 trailTgtBeg = 1.0f;
  f32 trailTileLength = 0.1f;
  u32 trailColor = 0;
  u32 flagWord = 0;
  u32 word61 = 0;
  f32 value62 = 0.5f;
  mth::Vector3 contactLimitSpeed{};
  f32 spinContactLimit = 0.0f;
  mth::Vector3 speedFrictionOnContact{1.0f, 1.0f, 1.0f};
  f32 spinFrictionOnContact = 1.0f;
  f32 value67 = 0.0f;
  u32 emissionMode = 1;
  f32 emitterLifeTime = 0.0f;
  f32 emitterLifeTimeInit = 0.0f;
  f32 nbPerSecInit = 20.0f;
  f32 nbPerSec = 20.0f;
  u16 burstSize = 1;
  u16 burstCount = 1;
  f32 burstPeriod = 1.0f;
  u32 genOnceValue = 0;
  f32 value77 = 1.0f;
  f32 mulSizeX = 1.0f;
  f32 mulSizeY = 1.0f;
  u32 genGeometry = 0;
  u32 genGeomType = 0;
  f32 rotateOffset = 0.0f;
  mth::Vector3 localPivot{};
  // Model curve n (1..12) at index n - 1.
  u32 curves[kModelCurves] = {};
  f32 values85[6] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  mth::Vector3 axialAcc{};
  mth::Vector3 deltaAxialAcc{};
  f32 values88[4] = {};
  f32 simTimeInit = 0.0f;
  u32 parFlags = 0;
  u32 phaseCount = 0;
  RX3_ParticlePhase* phases = nullptr;
  u32 word93 = 0;
  u32 metaDef = 48;
  f32 metaLevel = 100.0f;
  f32 metaPersp = 0.0f;
  f32 value97 = 1.0f;
  f32 lodDistanceMin = 10.0f;
  f32 lodDistanceMax = 30.0f;
  u32 lodPercent = 50;
  u32 word101 = 0;
  u32 words102[2] = {};
  u32 bytes103[2] = {};
  f32 value104 = 30.0f;
  u16 shorts105[2] = {1, 1};
  u8 emitterPointCount = 1;
  RX3_EmitterDescriptor* emitterPoints = nullptr;
  RX3_ParticleModifier blocks[kBlocks] = {};
};

// The same record under the names the particle effects use.
using ParticleAnimationModel = RX3_ParticleGenerator;
using ParticleRecord = RX3_ParticlePhase;
using ParticleModelBlock = RX3_ParticleModifier;

// Shape code of a file → (kind, sub-kind); codes above 11 leave both unchanged.
void DecodeGenerationType(u32 code, u32& kind, u32& subKind);
inline void MapEmitterShapeCode(u32 code, u32& kind, u32& subKind) { DecodeGenerationType(code, kind, subKind); }
// Combined render code of older files → (orientation mode, render family); codes from 21 leave both.
void MapParticleRenderCode(u32 code, u32& orientation, u32& family);

// Reads a ".pam" body (after its data-file header). False when the body is refused or ends early.
bool ReadParticleAnimationModel(RX3_ParticleGenerator& model, StreamReader& reader, const DataFileHeader& header);
// Opens the key, reads the header and the body, bakes every phase; null when anything fails.
RX3_ParticleGenerator* LoadParticleGenerator(u32 key);
// The loader callback for a ".pam" key.
void* LoadParticleAnimationModel(loa::RequestSlot* slot);

// What the embedded form writes for the owning particle modifier besides the model.
struct RX3_EmbeddedModelExtras {
  u8 drawOrder = 0;
  u8 rawByte = 0;
  bool hasDrawMask = false;
  u32 drawMask = 0;
  u32 rayCastKey = 0;
};

// Reads the model that particle type files of versions 42 to 49 carry inline, in that form's order;
// null when the data is refused or ends early. The scene object, when given, takes the draw-order byte
// and (from version 45) the draw mask; every value is also handed back through extras when given.
class RX3_SceneObject;
RX3_ParticleGenerator* ReadEmbeddedParticleModel(StreamReader& reader, u32 version, RX3_SceneObject* object,
                                                 RX3_EmbeddedModelExtras* extras = nullptr);
