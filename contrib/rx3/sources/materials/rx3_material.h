// The material base: one drawable material of a material set, made by its kind's
// registrar, and a command target that render-command records may address. A kind keeps
// its own fields and turns them into up to five draw packets; the base keeps the fields
// every kind shares (options, flags word, custom bits, packet tag, name, levels, last build
// frame, owner) and the five packet slots, and builds the packets lazily: nothing is built
// when a parameter changes, the next UpdateDrawPackets rebuilds when slot 0 is missing or
// carries another draw-packet generation than the renderer's current one.
// Parameters are addressed by 32-bit ids: the high 16 bits name a group of the kind (a
// texture stage or a block of values), the low 16 bits a value in it. Setters answer
// non-zero when the caller must call InvalidateDrawPackets.
// Threads: written by its set's loader before anything draws it, then only on the
// renderer's side of the frame, under the renderer lock.
#pragma once

#include "engine/base/command/commandbuffer.h"
#include "engine/grd/grd_drawpacket.h"
#include "keel/core/types.h"
#include "keel/memory/ref32.h"

class DataFileHeader;
class PointerArray;
class RX3_MatTemplate;
class RX3_MaterialSet;
class RX3_MultiMaterial;
class RX3_Texture;
class RX3_TextureStage;
class StreamReader;
struct RX3_ProjDesc;

// The alpha test a kind asks for: the depth-only passes test the alpha of the texture
// against the reference. Callers start from these defaults (no texture: no alpha test).
struct RX3_AlphaTestInfo {
  f32 reference = 0.5f;
  const RX3_TextureStage* stage = nullptr;  // the stage whose coordinates sample the texture
  RX3_Texture* texture = nullptr;
  u32 slot = 0;  // the packet's transform slot that holds that stage's transform
  f32 scale = 1.0f;  // coordinate scale
  u32 flags = 0;     // bit 0: the texture is an atlas
};

// The main texture of a kind with the stage that samples it; no texture when absent.
struct RX3_MainTextureInfo {
  const RX3_TextureStage* stage = nullptr;
  RX3_Texture* texture = nullptr;
  u32 word = 0;
};

// Reads a texture key and requests the texture from the resource loader into the reference
// (the null key requests nothing); false when the stream ran short.
bool RX3_ReadTextureRef(StreamReader& reader, DataFileHeader* header, Keel::Ref32<RX3_Texture>& slot,
                        const char* label);

class RX3_Material : public CommandTarget {
 public:
  static constexpr u32 kPacketSlots = 5;
  static constexpr u32 kNoTag = 0xFFFF;
  static constexpr u32 kOptionHidden = 0x1;
  static constexpr u32 kSamplerChannels = 8;
  // The data record a tag adds to every packet (header then tag).
  static constexpr u32 kTagRecordBytes = 8;

  explicit RX3_Material(const char* className);
  RX3_Material(const RX3_Material&) = delete;
  RX3_Material& operator=(const RX3_Material&) = delete;

  // ---- the virtual operations, in slot order ----

  // Releases the levels, frees the name (and any packet still held); the command-target
  // part then takes the material's pending records out of every buffer.
  ~RX3_Material() override;
  // Materials take no records of their own (commands go to the set's executor): 0.
  u32 Execute(CommandRecord* record) override;
  void Discard(CommandRecord* record) override;
  // Releases every filled slot and clears it; 1.
  virtual u32 ReleaseDrawPackets();
  // Frees the packets and deletes the material. A kind that holds texture references
  // drops them first when the flag is non-zero, and frees its UV-modifier stacks.
  virtual void Destroy(u32 releaseFlag);
  // How many packets GetDrawPackets lists: 1 when slot 0 is filled, else 0.
  virtual u32 GetDrawPacketCount() const;
  // UpdateDrawPackets, then each filled slot in slot order to the next entry of packets
  // and the flags word to the same entry of flags (room for kPacketSlots each). Answers
  // the number written.
  virtual u32 GetDrawPackets(GRD_DrawPacket** packets, u32* flags);
  // 0 when slot 0 is filled and stamped with the current generation; otherwise builds
  // the packets and answers 1.
  virtual u32 UpdateDrawPackets();

 protected:
  // Fills the slots (AcquireDrawPacket, SetDrawPacket), finishing each packet with
  // RX3_FinishMaterialPacket and then the packet's own Finish. Nothing in the base.
  virtual void BuildDrawPackets() {}

 public:
  // A texture reference is present when set, with a device texture.
  static bool IsPresent(const Keel::Ref32<RX3_Texture>& texture);
  // Releases and clears every filled slot.
  virtual void FreeDrawPackets();
  // The kind's pass-routing flags word, also stored in the flags field (0 in the base).
  virtual u32 ComputeFlags();
  // Flag bits the kind never wants, even when its set adds them (0 in the base).
  virtual u32 GetFlagsToClear() const { return 0; }
  // Registers the material's textures with the renderer's texture table.
  virtual void Prepare() = 0;
  // Fills the record the caller set to its defaults; the base clears the texture.
  virtual void GetAlphaTestInfo(RX3_AlphaTestInfo& info) const;
  // The base clears the texture.
  virtual void GetMainTexture(RX3_MainTextureInfo& info) const;
  // The sampler of each standard texture channel, -1 where absent (all -1 in the base).
  virtual void GetSamplerMap(s8 map[kSamplerChannels]) const;
  // Stores a kind-defined word (0 in the base).
  virtual void GetUserWord(u32* word) const;
  // Clears the generation stamp of every filled packet (detaching it from the render
  // elements that use it), so that the next UpdateDrawPackets rebuilds.
  virtual void InvalidateDrawPackets();
  // Recomputes the cached values of the kind's UV modifiers (nothing in the base).
  virtual void RefreshUVModifiers() {}
  // A new instance of the same kind made by CopyFrom (the kind's registrar makes it);
  // null, the new instance destroyed, when the copy fails.
  virtual RX3_Material* Clone(u32 addReferences) const;
  // Copies a material of the same kind (same class name, compared case-sensitively) into
  // this one, field by field: the copy has no name, shares the levels with one more
  // reference, keeps no packets (it builds its own) and takes the source's owner (the
  // caller sets its own). Owned stacks are cloned, texture references are only added when
  // the flag is set. 0, nothing changed, for another kind or a null source.
  virtual u32 CopyFrom(const RX3_Material* source, u32 addReferences);
  // Collects the resources and adds one loader reference to each.
  virtual void AddRefTextures();
  // The size of the kind's instance.
  virtual u32 GetInstanceSize() const { return sizeof(RX3_Material); }
  // The registrar of the material's kind (found by class name), or null.
  virtual RX3_MatTemplate* GetTemplate() const;
  // Appends every texture or other resource the material references.
  virtual void CollectResources(PointerArray& resources) = 0;
  // Reads the kind's own fields after the common ones; false when the stream ran short.
  // The base reads nothing.
  virtual bool Load(StreamReader& reader, const DataFileHeader& header);
  // Parameters: getters answer -1.0 and -1 for an unknown id, setters 1 (a harmless
  // rebuild), so an id no kind knows still forces one.
  virtual f32 GetFloat(u32 id) const;
  virtual u32 SetFloat(u32 id, f32 value);
  virtual u32 SetFloat2(u32 id, f32 x, f32 y);
  virtual u32 SetFloat4(u32 id, f32 x, f32 y, f32 z, f32 w);
  virtual s32 GetInt(u32 id) const;
  virtual u32 SetInt(u32 id, s32 value);
  // 255 in every kind.
  virtual u8 GetReservedByte() const { return 255; }
  // 1 in every kind.
  virtual u32 ReservedHook(u32 first, u32 second);
  // The payload bytes of a data command; 1 in the base.
  virtual u32 SetData(u32 id, const void* payload);
  // Projector-style kinds take a projection descriptor; -1 in the base.
  virtual s32 SetProjDesc(const RX3_ProjDesc* descriptor, u32 first, u32 second);

  // ---- operations beyond the slots ----

  // Writes at most capacity {sampler slot, texture} pairs; answers how many (none here).
  virtual u32 CollectTextures(u32* slots, RX3_Texture** textures, u32 capacity);

  const char* GetClassName() const { return m_ClassName; }
  bool IsHidden() const { return (m_Options & kOptionHidden) != 0; }
  // The packet of a slot, or null.
  GRD_DrawPacket* GetDrawPacket(u32 slot) const { return slot < kPacketSlots ? m_Packets[slot] : nullptr; }
  // Data bytes the common finish needs in every packet: the tag record when there is a tag.
  u32 GetFinishDataBytes() const { return m_PacketTag != kNoTag ? kTagRecordBytes : 0; }

  // The name (owned text), or null. SetName copies the text (null: none).
  const char* GetName() const { return m_Name; }
  void SetName(const char* name);
  // The levels: a multi-material nested in this material (one reference held), or null.
  RX3_MultiMaterial* GetLevels() const { return m_Levels.Get(); }
  void SetLevels(RX3_MultiMaterial* levels) { m_Levels = levels; }
  // The levels as the 32-bit word a resource-loader request writes.
  u32* GetLevelsSlot() { return reinterpret_cast<u32*>(&m_Levels); }
  RX3_MaterialSet* GetOwner() const { return m_Owner; }
  void SetOwner(RX3_MaterialSet* set) { m_Owner = set; }

  u32 m_Options = 0;  // bit 0: hidden; further bits belong to the kinds
  u32 m_Flags = 0;    // the pass-routing flags word handed over with every packet
  u32 m_CustomBits = 0;
  u32 m_PacketTag = kNoTag;  // added to every packet as a pass-mask record unless 0xFFFF
  u32 m_LastBuildFrame = 0;  // the renderer's frame number at the last packet finish

 protected:
  // The packet of the slot, reused when it fits the request (and nothing else holds it),
  // else released and replaced by a new one; the slot holds it with one reference. Every
  // other slot that held the same packet is cleared. Null (slot empty) when the request
  // cannot be met or the slot does not exist.
  GRD_DrawPacket* AcquireDrawPacket(u32 slot, const GRD_DrawPacket::Request& request);
  // Puts the packet (one more reference; null empties the slot) in the slot, releasing
  // what the slot held.
  void SetDrawPacket(u32 slot, GRD_DrawPacket* packet);
  // Copies the kind's own value fields from a source of the same kind: CopyFrom calls it
  // after the common fields and before texture references are added. A kind clones its
  // owned stacks and releases its own first; the base has none.
  virtual void CopyKindFields(const RX3_Material& source);
  // The end of Clone: copies the source into the new instance; when that fails destroys
  // the instance and answers null.
  static RX3_Material* FinishClone(RX3_Material* instance, const RX3_Material& source, u32 addReferences);

  // Steps of the kinds that keep their textures as references the resource loader fills,
  // each over the kind's list of texture references.
  // Registers each set texture with the texture table.
  static void RegisterTextures(Keel::Ref32<RX3_Texture>* const* textures, u32 count);
  // Appends each set texture to the resources.
  static void AppendTextures(Keel::Ref32<RX3_Texture>* const* textures, u32 count, PointerArray& resources);
  // Releases each set texture through the texture table and clears every reference.
  static void ReleaseTextures(Keel::Ref32<RX3_Texture>* const* textures, u32 count);
  // The main texture of the kinds whose main texture is their diffuse one: the texture with
  // its stage when present and enabled, else none.
  static void FillMainTexture(RX3_MainTextureInfo& info, const Keel::Ref32<RX3_Texture>& texture, u32 enabled,
                              const RX3_TextureStage& stage);

 private:
  const char* m_ClassName;
  char* m_Name = nullptr;
  Keel::Ref32<RX3_MultiMaterial> m_Levels;
  RX3_MaterialSet* m_Owner = nullptr;
  GRD_DrawPacket* m_Packets[kPacketSlots] = {};
};

// The common finish every kind (except LDR bloom) runs last on each packet it builds: the
// kind's alpha test (from the defaults {0.5, no texture, 1.0}) into the packet's mask
// fields, the visibility bit as the inverse of the hidden option, the tag record when the
// material has a tag, and the renderer's frame number as the last build frame. The
// packet's own Finish (generation stamp) follows.
void RX3_FinishMaterialPacket(GRD_DrawPacket* packet, RX3_Material* material);
// Adds the defines to the packet's shader key: `vs` to the vertex shader's words, `ps` to the
// pixel shader's.
void RX3_AddPacketDefines(GRD_DrawPacket* packet, const GRD_DefineMask& vs, const GRD_DefineMask& ps);
// Removes renderer-wide defines from the packet's permitted masks: the vertex shader's,
// the pixel shader's, or both.
void RX3_ForbidPacketDefines(GRD_DrawPacket* packet, const GRD_DefineMask& mask, bool vertex, bool pixel);
