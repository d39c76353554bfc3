// The GPU sprite manager: hands GPU sprite records to sprite packs (RX3_SpritePackObject),
// rings of at most 1000 sprites of one material, and is the only maker of packs. A batch
// goes first to packs of its material and visibility word that are not full and whose
// centre lies within the pack radius of the batch's first sprite, then to a pack whose
// sprites have all died (reused for any material), then to a new pack centred on that
// sprite. The manager's clock (seconds) advances by every frame's time; packs age and drop
// sprites by it. The renderer owns one and makes it current; tests may give the manager a
// clock of their own or put a recording manager in its place.
// Threads: the thread that prepares the frame's visuals, under the renderer lock.
#pragma once

#include <vector>

#include "contrib/rx3/sources/visuals/rx3_spritepack.h"
#include "keel/core/types.h"

class RX3_material_GPUSprite;

class RX3_GpuSpriteManager {
 public:
  static constexpr u32 kPackCapacity = 1000;

  // Without a clock the manager uses its own.
  explicit RX3_GpuSpriteManager(RX3_GpuSpriteClock* clock = nullptr);
  // Deletes its packs.
  virtual ~RX3_GpuSpriteManager();
  RX3_GpuSpriteManager(const RX3_GpuSpriteManager&) = delete;
  RX3_GpuSpriteManager& operator=(const RX3_GpuSpriteManager&) = delete;

  // The manager the sprite generators hand their batches to (null: none).
  static RX3_GpuSpriteManager* Current();
  static void SetCurrent(RX3_GpuSpriteManager* manager);

  // Adds the frame time (seconds) to the clock.
  void AdvanceClock(f32 seconds) { m_Clock->time += seconds; }
  f64 GetClock() const { return m_Clock->time; }
  RX3_GpuSpriteClock* GetClockRecord() const { return m_Clock; }

  // Places count records of one material and visibility word (see the file head). Nothing
  // for no records or no material.
  virtual void AddSprites(const RX3_GpuSpriteRecord* records, u32 count, RX3_material_GPUSprite* material,
                          u32 visibility);

  u32 GetPackCount() const { return static_cast<u32>(m_Packs.size()); }
  RX3_SpritePackObject* GetPack(u32 index) const { return index < m_Packs.size() ? m_Packs[index] : nullptr; }

 private:
  RX3_GpuSpriteClock m_OwnClock;
  RX3_GpuSpriteClock* m_Clock;
  std::vector<RX3_SpritePackObject*> m_Packs;
};
