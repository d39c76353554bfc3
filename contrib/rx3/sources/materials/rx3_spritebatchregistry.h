// The sprite batch registry: batches of GPU sprites (sprite pack objects, rings of at most
// 1000 sprites), grouped by the sprite definition (the GPU sprite material) they draw, and
// the registry clock that the drawn frames advance. A run of sprites goes first to batches
// of its group with the same tag that are not full and hold its first sprite strictly
// inside their sphere, then to a batch whose sprites have all died (taken from any group),
// then to a new batch centred on the first sprite still to place. A batch is full once it
// is older than 256 s of registry time, or when its ring is used up by live sprites.
// The registry also keeps the particle code's member groups (objects with their destroy
// functions), deleted with everything else by Clear. The renderer owns one and makes it
// current; tests may give the registry a clock of their own or put a recording one in its
// place. The older names stay as aliases: RX3_GpuSpriteManager, RX3_ParticleRegistry,
// AddFrameTime (AdvanceClock) and DeleteGroups (Clear).
// Threads: the thread that draws the frame; Clear takes the renderer lock itself because
// shutdown code calls it without holding it.
#pragma once

#include <vector>

#include "contrib/rx3/sources/materials/rx3_gpuspriterecord.h"
#include "engine/base/command/commandbuffer.h"
#include "engine/base/containers/pointerarray.h"
#include "keel/core/types.h"

class RX3_SpritePackObject;
class RX3_material_GPUSprite;

class RX3_SpriteBatchRegistry : public CommandTarget {
 public:
  static constexpr u32 kBatchCapacity = 1000;
  // Frees one member; called once for each member when its group is deleted.
  using DestroyFunction = void (*)(void* member);

  // No groups, clock 0. Without a clock the registry uses its own.
  explicit RX3_SpriteBatchRegistry(RX3_GpuSpriteClock* clock = nullptr);
  // Deletes every group and batch and frees the group array (the command target part
  // goes last).
  ~RX3_SpriteBatchRegistry() override;

  u32 Execute(CommandRecord*) override { return 0; }
  void Discard(CommandRecord*) override {}

  // The registry the sprite generators hand their runs to (null: none).
  static RX3_SpriteBatchRegistry* Current();
  static void SetCurrent(RX3_SpriteBatchRegistry* registry);
  static RX3_SpriteBatchRegistry* Get() { return Current(); }

  // Adds the frame time (seconds) to the clock.
  void AdvanceClock(f32 seconds) { m_Clock->time += seconds; }
  void AddFrameTime(f32 seconds) { AdvanceClock(seconds); }
  f64 GetClock() const { return m_Clock->time; }
  RX3_GpuSpriteClock* GetClockRecord() const { return m_Clock; }

  // Places count records drawn with the definition in batches of the tag (see the file
  // head); answers what the last append answered (0 for no records or no definition).
  virtual u32 AddSprites(const RX3_GpuSpriteRecord* records, u32 count, RX3_material_GPUSprite* definition,
                         u32 tag);
  // The first batch whose sprites have all died, out of its group, or a new one of 1000
  // sprites; its tag set. Null when a new batch cannot be made.
  RX3_SpritePackObject* AcquireBatch(u32 tag);
  // Deletes the group drawn with the definition and its batches.
  void RemoveGroup(const RX3_material_GPUSprite* definition);
  // Under the renderer lock: deletes every group and batch and destroys every member.
  void Clear();
  void DeleteGroups() { Clear(); }
  // Whether a batch takes no more sprites: older than 256 s, or its ring used up by live
  // sprites.
  static bool IsBatchFull(RX3_SpritePackObject* batch);

  u32 GetGroupCount() const { return m_Groups.Count(); }
  // The group drawn with the definition: its index, or -1.
  s32 FindGroup(const RX3_material_GPUSprite* definition) const;
  u32 GetBatchCount(u32 group) const;
  RX3_SpritePackObject* GetBatch(u32 group, u32 index) const;
  // All batches, group after group.
  u32 GetPackCount() const;
  RX3_SpritePackObject* GetPack(u32 index) const;

  // The particle code's member groups: a new empty one (its index); false for a group that
  // does not exist or a null member.
  u32 AddGroup();
  bool AddMember(u32 group, void* member, DestroyFunction destroy);
  u32 GetMemberGroupCount() const { return static_cast<u32>(m_Members.size()); }
  u32 GetMemberCount(u32 group) const {
    return group < m_Members.size() ? static_cast<u32>(m_Members[group].size()) : 0;
  }

 private:
  struct Group;
  struct Member {
    void* object;
    DestroyFunction destroy;
  };
  Group* GroupAt(u32 index) const { return static_cast<Group*>(m_Groups[index]); }
  Group* FindOrAddGroup(RX3_material_GPUSprite* definition);
  static void DeleteGroup(Group* group);
  void DeleteAll();

  RX3_GpuSpriteClock m_OwnClock;
  RX3_GpuSpriteClock* m_Clock;
  PointerArray m_Groups;
  std::vector<std::vector<Member>> m_Members;
};

using RX3_GpuSpriteManager = RX3_SpriteBatchRegistry;
using RX3_ParticleRegistry = RX3_SpriteBatchRegistry;
