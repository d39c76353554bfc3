/*
 * Sorts GPU sprites into batches, with one group for each material definition and a pack object
 * for each batch. AddSprites first tops up batches of the group whose tag matches and whose sphere
 * holds the next record, then goes on with empty batches taken from whatever group, or new ones.
 * The packs all read the clock chosen at construction. A separate list holds other objects with
 * their destroy functions, and DeleteAll empties both.
 */
#include "contrib/rx3/sources/materials/rx3_spritebatchregistry.h"

#include <new>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_spritematerials.h"
#include "contrib/rx3/sources/visuals/rx3_spritepack.h"

namespace {

RX3_SpriteBatchRegistry* g_CurrentSpriteBatchRegistry = nullptr;

// Strictly inside: a sprite exactly on the sphere starts another batch.
bool SpriteBatchHolds(const RX3_SpritePackObject& batch, const f32* p) {
  const mth::Vector3& c = batch.GetCentre();
  const f32 dx = p[0] - c.x, dy = p[1] - c.y, dz = p[2] - c.z;
  // Comparing squares needs no root: with radius 25, a sprite offset by (15, 20, 0) gives 225 +
  // 400 = 625, which is not below 625, so it is refused.
  return batch.GetRadius() * batch.GetRadius() > dx * dx + dy * dy + dz * dz;
}

}  // namespace

// Owns its batches through untyped pointers, so it has to go through DeleteGroup; deleting the
// group alone would leak them. A group may stay registered with no batch left.
struct RX3_SpriteBatchRegistry::Group {
  PointerArray batches;
  RX3_material_GPUSprite* key = nullptr;
  RX3_SpritePackObject* Batch(u32 index) const { return static_cast<RX3_SpritePackObject*>(batches[index]); }
};

// Packs keep the address of the clock, so a clock passed in must outlive the batches.
RX3_SpriteBatchRegistry::RX3_SpriteBatchRegistry(RX3_GpuSpriteClock* clock) : m_Clock(clock ? clock : &m_OwnClock) {}

RX3_SpriteBatchRegistry::~RX3_SpriteBatchRegistry() {
  if (g_CurrentSpriteBatchRegistry == this) g_CurrentSpriteBatchRegistry = nullptr;
  DeleteAll();
  m_Groups.Free();
}

RX3_SpriteBatchRegistry* RX3_SpriteBatchRegistry::Current() { return g_CurrentSpriteBatchRegistry; }

void RX3_SpriteBatchRegistry::SetCurrent(RX3_SpriteBatchRegistry* registry) { g_CurrentSpriteBatchRegistry = registry; }

bool RX3_SpriteBatchRegistry::IsBatchFull(RX3_SpritePackObject* batch) {
  RX3_SpritePack* pack = batch ? batch->GetPack() : nullptr;
  return !pack || pack->IsFull();
}

s32 RX3_SpriteBatchRegistry::FindGroup(const RX3_material_GPUSprite* definition) const {
  for (u32 i = 0; i < m_Groups.Count(); ++i)
    if (GroupAt(i)->key == definition) return static_cast<s32>(i);
  return -1;
}

RX3_SpriteBatchRegistry::Group* RX3_SpriteBatchRegistry::FindOrAddGroup(RX3_material_GPUSprite* definition) {
  const s32 found = FindGroup(definition);
  if (found >= 0) return GroupAt(static_cast<u32>(found));
  Group* group = new (std::nothrow) Group();
  if (!group) return nullptr;
  group->key = definition;
  if (!m_Groups.Append(group)) {
    delete group;
    return nullptr;
  }
  return group;
}

u32 RX3_SpriteBatchRegistry::AddSprites(const RX3_GpuSpriteRecord* records, u32 count,
                                        RX3_material_GPUSprite* definition, u32 tag) {
  if (!count || !records || !definition) return 0;
  Group* group = FindOrAddGroup(definition);
  if (!group) return 0;
  u32 placed = 0, last = 0;
  for (u32 i = 0; i < group->batches.Count() && placed < count; ++i) {
    RX3_SpritePackObject* batch = group->Batch(i);
    if (batch->GetVisibilityWord() != tag || IsBatchFull(batch)) continue;
    // Only the first record still to be placed is tested; those after it follow into this batch
    // wherever they lie, as far as there is room.
    if (!SpriteBatchHolds(*batch, records[placed].position)) continue;
    last = batch->AddSprites(records + placed, count - placed);
    placed += last;
  }
  while (placed < count) {
    RX3_SpritePackObject* batch = AcquireBatch(tag);
    if (!batch) break;
    // A recycled batch still carries its former material, start time and bounds, so this reset has
    // to come before its records go in.
    batch->SetMaterial(definition);
    const f32* p = records[placed].position;
    batch->SetCentre({p[0], p[1], p[2]});
    if (!group->batches.Append(batch)) {
      delete batch;
      break;
    }
    last = batch->AddSprites(records + placed, count - placed);
    if (!last) break;  // a ring that takes nothing would never end the run
    placed += last;
  }
  return last;
}

// The batch returned belongs to no group: the caller must append it to one or delete it.
RX3_SpritePackObject* RX3_SpriteBatchRegistry::AcquireBatch(u32 tag) {
  for (u32 g = 0; g < m_Groups.Count(); ++g) {
    Group* group = GroupAt(g);
    for (u32 i = 0; i < group->batches.Count(); ++i) {
      RX3_SpritePackObject* batch = group->Batch(i);
      // IsEmpty expires old sprites first, so a batch whose sprites have all run out is found here
      // even if it was not drawn lately.
      if (!batch->GetPack() || !batch->GetPack()->IsEmpty()) continue;
      group->batches.RemoveSwap(i);
      batch->SetVisibilityWord(tag);
      return batch;
    }
  }
  auto* batch = new (std::nothrow) RX3_SpritePackObject(m_Clock, kBatchCapacity);
  if (!batch) return nullptr;
  // Init leaves capacity 0 when the birth times cannot be allocated, and such a pack would take no
  // sprite.
  if (!batch->GetPack() || !batch->GetPack()->GetCapacity()) {
    delete batch;
    return nullptr;
  }
  batch->SetVisibilityWord(tag);
  return batch;
}

void RX3_SpriteBatchRegistry::DeleteGroup(Group* group) {
  for (u32 i = 0; i < group->batches.Count(); ++i) delete group->Batch(i);
  delete group;  // frees its array
}

void RX3_SpriteBatchRegistry::RemoveGroup(const RX3_material_GPUSprite* definition) {
  const s32 found = FindGroup(definition);
  if (found < 0) return;
  DeleteGroup(GroupAt(static_cast<u32>(found)));
  m_Groups.RemoveSwap(static_cast<u32>(found));
}

void RX3_SpriteBatchRegistry::DeleteAll() {
  for (u32 i = 0; i < m_Groups.Count(); ++i) DeleteGroup(GroupAt(i));
  m_Groups.Truncate(0);
  // A member's destroy function may add members; the groups leave the registry first.
  std::vector<std::vector<Member>> members;
  members.swap(m_Members);
  for (const std::vector<Member>& group : members)
    for (const Member& member : group)
      if (member.destroy) member.destroy(member.object);
}

// DeleteAll takes no lock itself; from here the members' destroy functions run with the renderer
// lock held.
void RX3_SpriteBatchRegistry::Clear() {
  RX3_RendererLock lock;
  DeleteAll();
}

u32 RX3_SpriteBatchRegistry::GetBatchCount(u32 group) const {
  return group < m_Groups.Count() ? GroupAt(group)->batches.Count() : 0;
}

RX3_SpritePackObject* RX3_SpriteBatchRegistry::GetBatch(u32 group, u32 index) const {
  return index < GetBatchCount(group) ? GroupAt(group)->Batch(index) : nullptr;
}

u32 RX3_SpriteBatchRegistry::GetPackCount() const {
  u32 count = 0;
  for (u32 i = 0; i < m_Groups.Count(); ++i) count += GroupAt(i)->batches.Count();
  return count;
}

// Numbers the batches of all groups as one list: with groups of 3 and 2 batches, index 4 becomes 4
// - 3 = 1, the second batch of the second group.
RX3_SpritePackObject* RX3_SpriteBatchRegistry::GetPack(u32 index) const {
  for (u32 i = 0; i < m_Groups.Count(); ++i) {
    const u32 n = GroupAt(i)->batches.Count();
    if (index < n) return GroupAt(i)->Batch(index);
    index -= n;
  }
  return nullptr;
}

// The index refers to m_Members, not to the sprite groups, and holds until DeleteAll empties that
// list.
u32 RX3_SpriteBatchRegistry::AddGroup() {
  m_Members.emplace_back();
  return static_cast<u32>(m_Members.size() - 1);
}

// On false the registry has not taken the object. A null destroy function is accepted; DeleteAll
// then just forgets the member.
bool RX3_SpriteBatchRegistry::AddMember(u32 group, void* member, DestroyFunction destroy) {
  if (group >= m_Members.size() || !member) return false;
  m_Members[group].push_back({member, destroy});
  return true;
}
