// The shape sprite generator: scatters short-lived GPU sprites over prepared triangle
// shapes, only where the surface lies near the cameras (inside a focus sphere in front of
// each active camera, outside an optional exclusion sphere around it). Each frame and for
// each generator it draws random points on the triangles in proportion to their area,
// turns the kept points into GPU sprite records and hands them in batches of at most 100 to
// the GPU sprite manager, whose sprite packs draw them. The visual draws nothing itself.
// The order of the random draws (quick generator, its table, the four-lane generator) is
// part of the behaviour.
// Threads: Simulate and Execute run where the renderer data is owned; the writers queue
// records from any thread.
#pragma once

#include "contrib/rx3/sources/visuals/rx3_spritepack.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/math/vector.h"

class RX3_View;

struct RX3_SpriteTriangle {
  f32 a[3], b[3], c[3];
  f32 area;
  f32 areaStart;  // the sum of the areas of the triangles before it
};
static_assert(sizeof(RX3_SpriteTriangle) == 44, "a sprite triangle is 44 bytes");

// Where a shape or the set emits into: at most capacity points, in object space.
struct RX3_SpritePointOutput {
  mth::Vector3* points;
  u32 capacity;
  u32 count;
};

// The focus spheres and camera points of one frame, in object space.
struct RX3_SpriteFocus {
  static constexpr u32 kMaxViews = 4;
  mth::Vector3 camera[kMaxViews];
  mth::Vector3 focus[kMaxViews];
  u32 count = 0;
  f32 outerRadius = 0.0f;
  f32 innerRadius = 0.0f;

  // Some focus sphere holds the point (|P - F|^2 < outer^2), outside its camera's
  // exclusion sphere (|P - C|^2 >= inner^2) when there is one.
  bool Accepts(const mth::Vector3& p) const;
  // Some focus sphere's squared distance to the box is below its squared radius.
  bool AnySphereTouches(const mth::Vector3& min, const mth::Vector3& max) const;
};

class RX3_SpriteShape {
 public:
  RX3_SpriteShape() = default;
  ~RX3_SpriteShape();
  RX3_SpriteShape(const RX3_SpriteShape&) = delete;
  RX3_SpriteShape& operator=(const RX3_SpriteShape&) = delete;

  // Takes n triangles (copied); false when memory runs out. Marks the shape unusable when
  // the area starts do not ascend.
  bool SetTriangles(const RX3_SpriteTriangle* triangles, u32 n);
  // The triangle whose area range holds a (first, last, else a binary search).
  u32 FindTriangle(f32 a) const;
  // Emits rate x total area x step points (the fraction by one draw) into the output.
  void Emit(f32 rate, f32 step, const RX3_SpriteFocus& focus, RX3_SpritePointOutput& out) const;

  const RX3_SpriteTriangle* GetTriangles() const { return m_Triangles; }
  u32 GetTriangleCount() const { return m_Count; }
  bool IsOrdered() const { return m_Ordered; }

  f32 totalArea = 0.0f;
  mth::Vector3 boxMin = {1.0e7f, 1.0e7f, 1.0e7f};
  mth::Vector3 boxMax = {-1.0e7f, -1.0e7f, -1.0e7f};

 private:
  RX3_SpriteTriangle* m_Triangles = nullptr;
  u32 m_Count = 0;
  bool m_Ordered = true;
};

class RX3_SpriteShapeSet {
 public:
  RX3_SpriteShapeSet() = default;
  ~RX3_SpriteShapeSet() { Clear(); }
  RX3_SpriteShapeSet(const RX3_SpriteShapeSet&) = delete;
  RX3_SpriteShapeSet& operator=(const RX3_SpriteShapeSet&) = delete;

  void Clear();
  // Takes ownership of the shape.
  void AddShape(RX3_SpriteShape* shape);
  u32 GetShapeCount() const { return m_Shapes.Count(); }
  RX3_SpriteShape* GetShape(u32 i) const {
    return i < m_Shapes.Count() ? static_cast<RX3_SpriteShape*>(m_Shapes[i]) : nullptr;
  }
  // Sets the output's count to 0, then emits from every shape some focus sphere touches
  // (nothing when none touches the set's box).
  void Emit(f32 rate, f32 step, const RX3_SpriteFocus& focus, RX3_SpritePointOutput& out) const;

  mth::Vector3 boxMin = {0.0f, 0.0f, 0.0f};
  mth::Vector3 boxMax = {0.0f, 0.0f, 0.0f};

 private:
  PointerArray m_Shapes;  // owned shapes
};

struct RX3_SpriteGenerator {
  static constexpr u32 kFlagSignX = 0x1;
  static constexpr u32 kFlagSignY = 0x2;
  static constexpr u32 kFlagPhase = 0x4;
  static constexpr u32 kFlagEnabled = 0x8;
  static constexpr u32 kFlagActive = 0x10;

  u32 flags = kFlagEnabled | kFlagActive;
  u8 materialIndex = 0;
  f32 baseRate = 1.0f;
  f32 rate = 1.0f;
  f32 outerRadius = 10.0f;
  f32 innerRadius = 0.0f;
  f32 focusDistance = 0.0f;
  f32 fadeBand = 0.1f;
  f32 positionOffsetMin[3] = {};
  f32 positionOffsetMax[3] = {};
  f32 initSpeedMin[3] = {};
  f32 initSpeedMax[3] = {};
  f32 scaleMin[2] = {1.0f, 1.0f};
  f32 scaleMax[2] = {1.0f, 1.0f};
  f32 lifetimeFactorMin = 1.0f;
  f32 lifetimeFactorMax = 1.0f;
  u32 emittedPerSecond = 0;
  u32 colour = 0xFFFFFFFFu;
  u32 userWord = 0;
};

class RX3_ShapeSpriteGen final : public RX3_Visual {
 public:
  static constexpr u32 kMaxPoints = 1000;
  static constexpr u32 kBatch = 100;
  static constexpr f32 kMaxStep = 0.05f;
  static constexpr u32 kMaterialUsedFlag = 0x1000;

  // Property ids (low 24 bits of a record id; the top 8 bits name the generator).
  enum Property : u32 {
    kPropMaterialIndex = 1,
    kPropSource = 2,
    kPropRate = 3,
    kPropBaseRate = 4,
    kPropRateScale = 5,
    kPropOuterRadius = 6,
    kPropOffsetMin = 7,
    kPropOffsetMax = 8,
    kPropSpeedMin = 9,
    kPropSpeedMax = 10,
    kPropSignX = 11,
    kPropSignY = 12,
    kPropSigns = 13,
    kPropPhase = 14,
    kPropLifetimeMin = 15,
    kPropLifetimeMax = 16,
    kPropScaleMin = 17,
    kPropScaleMax = 18,
    kPropColour = 19,
    kPropFocusDistance = 20,
    kPropFadeBand = 21,
    kPropEmitted = 22,
    kPropGeneratorCount = 23,
    kPropInnerRadius = 24,
    kPropEnabled = 25,
    kPropActive = 26,
    kPropUserWord = 27,
  };

  RX3_ShapeSpriteGen();
  ~RX3_ShapeSpriteGen() override;

  u32 Execute(CommandRecord* record) override;
  void SetDirty(RX3_SceneObject* object) override;
  RX3_VisualTemplate* GetTemplate() const override;
  u32 ComputeVertexFormat() override { return 0; }
  void Release() override;
  void Prepare() override;
  u32 MarkUsedMaterials(RX3_MultiMaterial* multiMaterial) override;
  void CopyFrom(const RX3_Visual&) override {}
  bool Load(StreamReader& reader, const DataFileHeader& header) override;
  void Simulate(RX3_SceneObject* object, f32 step) override;
  u32 GetMaterialFlags(RX3_MultiMaterial*, RX3_SceneObject*) override { return 0; }

  void SetGeneratorCount(u32 n);
  u32 GetGeneratorCount() const { return m_Generators.Count(); }
  RX3_SpriteGenerator* GetGenerator(u32 i) const {
    return i < m_Generators.Count() ? static_cast<RX3_SpriteGenerator*>(m_Generators[i]) : nullptr;
  }
  // The GPU sprite material of generator i's material set, or null.
  RX3_material_GPUSprite* GetGeneratorMaterial(u32 i) const;
  u32 IsGeneratorActive(u32 i) const;
  f32 GetGeneratorRate(u32 i) const;
  f32 GetGeneratorBaseRate(u32 i) const;
  u32 GetGeneratorUserWord(u32 i) const;
  void PushGeneratorActive(u32 i, bool on);
  void PushGeneratorRate(u32 i, f32 rate);
  void PushGeneratorRateScale(u32 i, f32 factor);

  RX3_Visual* GetSource() const { return m_Source; }
  RX3_SpriteShapeSet* GetShapeSet() const { return m_ShapeSet; }

  // One sprite record for an object-space point (draws in the fixed order).
  static void FillRecord(RX3_GpuSpriteRecord& record, const RX3_SpriteGenerator& generator,
                         const RX3_material_GPUSprite& material, const mth::Vector3& point,
                         const mth::Matrix44& world, const RX3_SpriteFocus& focus, f32 reach, f32 fadeStart);
  // The colour with its top byte scaled by the largest squared distance factor.
  static u32 FadeColour(u32 colour, const mth::Vector3& p, const mth::Vector3* cameras, u32 count, f32 reach,
                        f32 fadeStart);

 private:
  void Clear();
  u32 ExecuteProperty(u8 kind, u32 id, u8* data, u32 size);
  void PushProperty(u32 i, u32 property, u32 value);

  RX3_Visual* m_Source = nullptr;
  RX3_SpriteShapeSet* m_ShapeSet = nullptr;
  PointerArray m_Generators;  // owned generators
};
