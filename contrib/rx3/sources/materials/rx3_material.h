// The least material side the renderer core needs: the material base, the basic opaque
// material kind, material sets, and the material template manager that is told when a
// material is linked and is updated once per scene. Materials are made and linked on the
// main thread or under the renderer lock.
#pragma once

#include <vector>

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/command/commandbuffer.h"

class RX3_MatTemplate;

class RX3_Material : public CommandTarget {
 public:
  static constexpr u16 kNoData = 0xFFFF;

  explicit RX3_Material(RX3_MatTemplate* kind) : m_Template(kind) {}
  // The kind's registrar (null when the kind is not registered).
  RX3_MatTemplate* GetTemplate() const { return m_Template; }
  u8 GetFirstFlags() const { return m_FirstFlags; }
  u16 GetDataWord() const { return m_DataWord; }
  u32 GetFrameStamp() const { return m_FrameStamp; }

 private:
  RX3_MatTemplate* m_Template;
  u8 m_FirstFlags = 0;
  u16 m_DataWord = kNoData;
  u32 m_FrameStamp = 0;
};

// "RX3_material_BasicOpaque": the plain opaque material of the deferred pipeline.
class RX3_material_BasicOpaque : public RX3_Material {
 public:
  RX3_material_BasicOpaque();
  // The kind's registrar, found by its class name.
  static RX3_MatTemplate* FindTemplate();
};

class RX3_MaterialSet {
 public:
  // A set of scale `scale` holding `material` when given; `update` sets its update flag.
  RX3_MaterialSet(f32 scale, RX3_Material* material, bool update);
  // Deletes the materials the set holds.
  ~RX3_MaterialSet();
  RX3_MaterialSet(const RX3_MaterialSet&) = delete;
  RX3_MaterialSet& operator=(const RX3_MaterialSet&) = delete;

  // Appends a material (owned from then on).
  void Link(RX3_Material* material);
  // The material count word follows the materials held.
  void UpdateCount() { m_Count = static_cast<u16>(m_Materials.size()); }
  u16 GetCount() const { return m_Count; }
  RX3_Material* GetMaterial(u32 index) const { return index < m_Materials.size() ? m_Materials[index] : nullptr; }
  f32 GetScale() const { return m_Scale; }
  bool GetUpdateFlag() const { return m_Update; }

 private:
  f32 m_Scale;
  bool m_Update;
  u16 m_Count = 0;
  std::vector<RX3_Material*> m_Materials;
};

// The material template manager, registered as "RX3_MatTemplateManager_Interface".
class RX3_MatTemplateManager : public com::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  // Constructs in the memory given, or allocates the object.
  static com::Interface* Create(void* memory);

  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  // A material was linked into a set.
  void NotifyLinked(RX3_Material* material);
  // The per-scene update.
  void Update() { ++m_Updates; }
  u32 GetLinkedCount() const { return m_Linked; }
  u32 GetUpdateCount() const { return m_Updates; }

 private:
  u32 m_Linked = 0;
  u32 m_Updates = 0;
};
