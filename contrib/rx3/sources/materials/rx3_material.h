// The material base: one drawable material of a material set, a command target that
// render-command records may address. A kind keeps its own fields and answers its flags,
// its blend parameters and its resources; the base keeps the fields every kind shares
// (first flag byte, data word, frame stamp, options, custom bits, the nested
// multi-material of its levels and a buffer of its own) and the draw-packet stamp.
// Threads: changed on the thread that draws or under the renderer lock.
#pragma once

#include "engine/base/command/commandbuffer.h"
#include "keel/core/types.h"

class PointerArray;
class RX3_MatTemplate;
class RX3_MaterialSet;
class RX3_MultiMaterial;
class RX3_Texture;

// What a kind tells the draw helpers about its blending; callers start from the defaults.
struct RX3_BlendParams {
  f32 alpha = 0.5f;
  u32 value = 0;
  RX3_Texture* texture = nullptr;
  u8 byte = 0;
  f32 scale = 1.0f;
  u32 flags = 0;
};

class RX3_Material : public CommandTarget {
 public:
  static constexpr u16 kNoData = 0xFFFF;
  static constexpr u32 kOptionHidden = 0x1;
  static constexpr u32 kStalePackets = 0xFFFFFFFFu;

  explicit RX3_Material(const char* className);
  // Releases the nested multi-material, frees the buffer; the command-target part then
  // takes the material's pending records out of every buffer.
  ~RX3_Material() override;

  // Frees the draw packets and deletes the material; a kind that holds textures releases
  // them first when the flag is non-zero.
  virtual void Destroy(u32 releaseFlag);
  // Gets the material ready for the frame.
  virtual void Prepare() = 0;
  // Appends the material's resources (textures) to the array.
  virtual void CollectResources(PointerArray& resources) = 0;
  // Fills what the kind changes in a block the caller set to its defaults; the base
  // leaves the block alone.
  virtual void GetBlendParams(RX3_BlendParams& block) const;
  // The material's flags word.
  virtual u32 UpdateFlags() { return m_Flags; }
  // Writes at most capacity {sampler slot, texture} pairs; answers how many.
  virtual u32 CollectTextures(u32* slots, RX3_Texture** textures, u32 capacity);
  // The number of draw packets the material draws with (none before packets exist).
  virtual u32 GetDrawPacketCount() const { return 0; }

  // The registrar of the material's kind (found by class name), or null.
  RX3_MatTemplate* GetTemplate() const;
  const char* GetClassName() const { return m_ClassName; }

  // Rebuilds the draw packets when they are stale against the frame stamp; 1 when rebuilt.
  u32 UpdateDrawPackets();
  void InvalidateDrawPackets() { m_PacketStamp = kStalePackets; }
  // Updates the packets, then lists their count.
  u32 GetDrawPackets();
  // Collects the resources and adds one loader reference to each.
  void AddRefTextures();

  bool IsHidden() const { return (m_Options & kOptionHidden) != 0; }

  // The levels: a multi-material nested in this material (one reference held), or null.
  RX3_MultiMaterial* GetLevels() const { return m_Levels; }
  void SetLevels(RX3_MultiMaterial* levels) { m_Levels = levels; }
  // A block of the kind's data owned by the material (engine allocator), freed with it.
  void* GetBuffer() const { return m_Buffer; }
  void SetBuffer(void* block) { m_Buffer = block; }
  RX3_MaterialSet* GetOwner() const { return m_Owner; }
  void SetOwner(RX3_MaterialSet* set) { m_Owner = set; }

  u8 m_FirstFlags = 0;
  u16 m_DataWord = kNoData;
  u32 m_FrameStamp = 0;
  u32 m_Options = 0;
  u32 m_CustomBits = 0;
  u32 m_Flags = 0;

 protected:
  // The kind's packet rebuild; the base keeps none.
  virtual void BuildDrawPackets() {}
  virtual void FreeDrawPackets() { m_PacketStamp = kStalePackets; }

 private:
  const char* m_ClassName;
  RX3_MultiMaterial* m_Levels = nullptr;
  void* m_Buffer = nullptr;
  RX3_MaterialSet* m_Owner = nullptr;
  u32 m_PacketStamp = kStalePackets;
};

// "RX3_material_BasicOpaque": the plain opaque material of the deferred pipeline, the one
// material of the renderer's default set.
class RX3_material_BasicOpaque : public RX3_Material {
 public:
  RX3_material_BasicOpaque();
  void Prepare() override {}
  void CollectResources(PointerArray&) override {}
  // The kind's registrar, found by its class name.
  static RX3_MatTemplate* FindTemplate();
};
