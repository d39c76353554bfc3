// The GPU sprite manager: hands GPU sprite records to sprite packs, rings of at most 1000
// sprites of one material. A batch goes first to packs of its material and visibility
// word that are not full and whose centre lies within the pack radius of the batch's
// first sprite, then to a pack whose sprites have all died (reused for any material),
// then to a new pack centred on that sprite. The manager's clock (seconds) advances by
// every frame's time; packs age and drop sprites by it.
// Threads: the thread that prepares the frame's visuals, under the renderer lock.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class RX3_material_GPUSprite;

// One GPU sprite as the sprite generator writes it; it starts with its position.
struct RX3_GpuSpriteRecord {
  f32 position[3];
  u8 data[72];
};
static_assert(sizeof(RX3_GpuSpriteRecord) == 84, "a GPU sprite record is 84 bytes");

// A sprite pack as the manager chooses it: its material, visibility word, centre, start
// time and the birth times of its live sprites (oldest first).
class RX3_GpuSpritePack {
 public:
  static constexpr u32 kCapacity = 1000;
  static constexpr f32 kRadius = 25.0f;
  static constexpr f64 kMaxAge = 256.0;

  // Gives the pack a material (for reuse too): its clock restarts and it holds no sprite.
  void SetMaterial(RX3_material_GPUSprite* material, u32 visibility, f64 clock);
  void SetCentre(const mth::Vector3& centre) { m_Centre = centre; }
  // Drops the sprites whose lifetime has run out at that clock.
  void Expire(f64 clock);
  // Older than 256 seconds, or holding as many live sprites as it can.
  bool IsFull(f64 clock);
  bool IsEmpty(f64 clock);
  // Appends at most the room left; answers how many it took.
  u32 AddSprites(const RX3_GpuSpriteRecord* records, u32 count, f64 clock);
  bool Contains(const mth::Vector3& point) const;

  RX3_material_GPUSprite* GetMaterial() const { return m_Material; }
  u32 GetVisibility() const { return m_Visibility; }
  const mth::Vector3& GetCentre() const { return m_Centre; }
  u32 GetCount() const { return static_cast<u32>(m_Births.size()); }
  u32 GetAddedTotal() const { return m_AddedTotal; }

 private:
  RX3_material_GPUSprite* m_Material = nullptr;
  u32 m_Visibility = 0;
  mth::Vector3 m_Centre = {0.0f, 0.0f, 0.0f};
  f64 m_Start = 0.0;
  std::deque<f64> m_Births;
  u32 m_AddedTotal = 0;
};

class RX3_GpuSpriteManager {
 public:
  // Adds the frame time (seconds) to the clock.
  void AdvanceClock(f32 seconds) { m_Clock += seconds; }
  f64 GetClock() const { return m_Clock; }

  // Places count records of one material and visibility word (see the file head). Nothing
  // for no records or no material.
  void AddSprites(const RX3_GpuSpriteRecord* records, u32 count, RX3_material_GPUSprite* material, u32 visibility);

  u32 GetPackCount() const { return static_cast<u32>(m_Packs.size()); }
  RX3_GpuSpritePack* GetPack(u32 index) const { return index < m_Packs.size() ? m_Packs[index].get() : nullptr; }

 private:
  f64 m_Clock = 0.0;
  std::vector<std::unique_ptr<RX3_GpuSpritePack>> m_Packs;
};
