/*
 * Decides whether a new instance may play and which playing one makes way for it.
 * CheckPlayingLimit counts instances per descriptor or passes on to CheckCategoryLimit, which asks
 * the category table for room in the category and its parents. When there is none, a victim may be
 * picked from the engine's instance table and given to Steal, which fades or stops it. The field
 * countedSince ties this together: non-zero means counted, its value gives the age, and Uncount
 * clears it. Table entries point into the loaded category data, so they must be freed before that
 * data is released.
 */
#include "slib/objects/limits.h"

#include <cstring>
#include <new>

#include "engine/base/loa/interface.h"
#include "keel/core/time.h"
#include "keel/memory/ref32.h"
#include "slib/core/instancetable.h"
#include "slib/core/settings.h"
#include "slib/core/slibengine.h"
#include "slib/data/configdata.h"
#include "slib/data/sounddescriptor.h"
#include "slib/objects/soundinstance.h"

namespace SLib {

namespace {

// Keyed payloads follow a 4-byte key: pointers in them are copied, never read in place.
template <class T>
T* PointerAt(const void* payload) {
  T* pointer = nullptr;
  if (payload) std::memcpy(&pointer, payload, sizeof(pointer));
  return pointer;
}

// Owners key the per-owner lists by their 32-bit reference (the low half of the address,
// unique inside the engine arena); null is key 0.
u32 OwnerKey(const void* owner) { return static_cast<u32>(reinterpret_cast<uintptr_t>(owner)); }

// A candidate of the victim searches: a top-level instance of the descriptor that is active
// and counted.
SoundInstance* LimitCandidate(SoundObject* object, const void* descriptor) {
  if (!object || object->data != descriptor || object->parentKind == SoundObject::kLinkChained) return nullptr;
  auto* instance = dynamic_cast<SoundInstance*>(object);
  if (!instance || instance->countedSince == 0.0f || instance->ActivityState() == 0) return nullptr;
  return instance;
}

// The comparison has to be strict, so that among equals the one met first in the table stays
// chosen. Null when no instance qualifies.
template <class Better>
SoundInstance* FindVictim(const InstanceTable& table, const void* descriptor, Better better) {
  SoundInstance* chosen = nullptr;
  for (u32 i = 0; i < table.Count(); ++i)
    if (SoundInstance* candidate = LimitCandidate(table.Item(i), descriptor))
      if (!chosen || better(*candidate, *chosen)) chosen = candidate;
  return chosen;
}

bool LowerPriorityThenOlder(const SoundInstance& a, const SoundInstance& b) {
  if (a.priority != b.priority) return a.priority < b.priority;
  return a.countedSince < b.countedSince;
}

}  // namespace

f32 EngineClock() {
  // Seconds since the first reading, plus one: never 0, and fine-grained over a long run.
  static const u64 s_Start = Keel::GetTicks();
  const u64 frequency = Keel::GetTickFrequency();
  // The division is done in double and narrowed last. The first call returns about 1, which leaves
  // 0 free to mean not counted.
  return 1.0f + static_cast<f32>(static_cast<f64>(Keel::GetTicks() - s_Start) / static_cast<f64>(frequency ? frequency : 1));
}

SoundInstance* FindOldest(const InstanceTable& table, const void* descriptor) {
  return FindVictim(table, descriptor,
                    [](const SoundInstance& a, const SoundInstance& b) { return a.countedSince < b.countedSince; });
}

SoundInstance* FindLowestPriority(const InstanceTable& table, const void* descriptor) {
  return FindVictim(table, descriptor, &LowerPriorityThenOlder);
}

SoundInstance* FindQuietest(const InstanceTable& table, const void* descriptor) {
  return FindVictim(table, descriptor, [](const SoundInstance& a, const SoundInstance& b) {
    if (a.finalVolume != b.finalVolume) return a.finalVolume < b.finalVolume;
    return LowerPriorityThenOlder(a, b);
  });
}

// ---- The instance's admission.

u32 SoundInstance::CheckPlayingLimit() {
  SoundDescriptor* descriptor = Descriptor();
  EngineBase* engine = GetEngine();
  if (!descriptor || !engine) return 1;
  const u32 rule = descriptor->me_PlayingLimitation;
  if (rule == kLimitNone) return 1;
  if (rule == kLimitCategory) return CheckCategoryLimit();
  // With a maximum of 3 and 3 counted, 4 > 3 means full. A fading victim is uncounted inside
  // Steal, so the count drops to 2 before the increment below brings it back to 3.
  if (descriptor->playingCount + 1u > descriptor->mu_PlayingMaxCount) {
    if (rule == kLimitRefuseNew) return 0;
    const InstanceTable& table = engine->Table(512);
    SoundInstance* victim = rule == kLimitStealOldest           ? FindOldest(table, descriptor)
                            : rule == kLimitStealLowestPriority ? FindLowestPriority(table, descriptor)
                                                                : FindQuietest(table, descriptor);
    if (!victim) return 0;
    Steal(victim);
  }
  countedSince = EngineClock();
  ++descriptor->playingCount;
  return 1;
}

// Asks for room but does not list the instance; NotifyCategory does that with kEnter. Victims come
// from the instance's own category, even when the full one is a parent.
u32 SoundInstance::CheckCategoryLimit() {
  SoundDescriptor* descriptor = Descriptor();
  EngineBase* engine = GetEngine();
  SoundCategories* categories = engine ? engine->GetCategories() : nullptr;
  if (!descriptor) return 0;
  countedSince = EngineClock();
  const CategoryDef* full = nullptr;
  // CategoryHasRoom sets this to null once it meets a category that is not per owner; the search
  // below then takes instances of every owner.
  void* listOwner = owner;
  if (categories && categories->CategoryHasRoom(&full, &listOwner, descriptor->mu_CategoryId)) return 1;
  SoundInstance* victim = nullptr;
  if (engine) {
    const InstanceTable& table = engine->Table(512);
    for (u32 i = 0; i < table.Count(); ++i) {
      SoundObject* object = table.Item(i);
      if (object == this || !object || object->parentKind == SoundObject::kLinkChained) continue;
      auto* other = dynamic_cast<SoundInstance*>(object);
      const SoundDescriptor* otherDescriptor = other ? other->Descriptor() : nullptr;
      if (!otherDescriptor || otherDescriptor->me_PlayingLimitation != kLimitCategory ||
          otherDescriptor->mu_CategoryId != descriptor->mu_CategoryId)
        continue;
      if (listOwner && other->owner != listOwner) continue;
      if (other->countedSince == 0.0f || other->ActivityState() == 0) continue;
      if (!victim || LowerPriorityThenOlder(*other, *victim)) victim = other;
    }
  }
  // A refused instance is not counted.
  const bool steal = victim && full &&
                     (priority > victim->priority || (priority == victim->priority && full->StealOnEqual()));
  // Priority 6 takes the place of a victim at 5, 5 does so just when the full category allows
  // stealing on equal, and 4 is refused. An unknown category id leaves full null and is refused
  // too.
  if (!steal) {
    countedSince = 0.0f;
    return 0;
  }
  Steal(victim);
  return 1;
}

void SoundInstance::Steal(SoundInstance* victim) {
  if (!victim) return;
  const EngineBase* engine = GetEngine();
  const s32 frames = engine ? engine->GetUrgentFadeOutFrames() : 0;
  const s32 level = victim->baseVolume + victim->volumeOffset;
  if (frames > 0 && level > kSilence) {
    // The step doubles every frame, so that the victim is silent within frames + 2 frames.
    const s64 divisor = s64{1} << (frames < 62 ? frames : 62);
    // For level 0 and 3 frames the divisor is 8, so the first step is an eighth of kSilence. The
    // doubling steps add up to 7/8 after three frames and pass kSilence on the fourth.
    s64 step = (static_cast<s64>(kSilence) - level) / divisor;
    // A step truncated to 0 would stay 0 when doubled and the fade would never end, hence at least
    // -1.
    step = step < kSilence ? kSilence : step > -1 ? -1 : step;
    victim->urgentStep = static_cast<s32>(step);
    // The victim gives up its place now, though it may still be heard; with countedSince at 0 it
    // is no longer a candidate for another steal.
    victim->Uncount(SoundCategories::kLeaveOnStop);
    return;
  }
  victim->request = kRequestStop;
  victim->Stop();
  victim->StopChildren();
}

// Clearing countedSince first makes a second call do nothing, so a place is given back once. In a
// per-owner category the owner picks the list, so it must still be the one the instance entered
// with.
void SoundInstance::Uncount(u32 noticeKind) {
  if (countedSince == 0.0f) return;
  countedSince = 0.0f;
  SoundDescriptor* descriptor = Descriptor();
  if (!descriptor) return;
  if (descriptor->me_PlayingLimitation == kLimitCategory) {
    EngineBase* engine = GetEngine();
    if (SoundCategories* categories = engine ? engine->GetCategories() : nullptr)
      categories->NotifyCategory(noticeKind, descriptor->mu_CategoryId, owner, this);
  } else if (descriptor->playingCount > 0) {
    --descriptor->playingCount;
  }
}

// ---- The category table.

// An owner's instances in one category. The array grows as instances enter, up to the
// category's limit: the limit is a stored word, and sizing the array by it up front would
// let one category record ask for gigabytes.
struct SoundCategories::OwnerList {
  u32 capacity = 0;
  u32 top = 0;
  SoundInstance** items = nullptr;

  // A limit of 10 gives capacities 4, 8 and 10. The test against half the limit keeps a wrapped
  // doubling from being used. If allocation fails, the old array stays as it was.
  bool Grow(u32 limit) {
    if (capacity >= limit) return false;
    const u32 doubled = capacity ? capacity * 2 : 4u;
    const u32 wanted = capacity < limit / 2 && doubled < limit ? doubled : limit;
    auto* grown = new (std::nothrow) SoundInstance*[wanted]();
    if (!grown) return false;
    for (u32 i = 0; i < top; ++i) grown[i] = items[i];
    delete[] items;
    items = grown;
    capacity = wanted;
    return true;
  }
};

// The definition is borrowed from the category data. Deleting an entry does not delete the lists
// its array points to; ClearCategoryLists does that.
struct SoundCategories::Entry {
  const CategoryDef* definition = nullptr;
  KeyedArray owners;  // owner key -> OwnerList*
};

SoundCategories::SoundCategories() { m_Entries.Init(sizeof(Entry*), 16, false); }

SoundCategories::~SoundCategories() { FreeEntries(); }

SoundCategories::Entry* SoundCategories::FindEntry(u32 id) const {
  return PointerAt<Entry>(m_Entries.Get(id, nullptr));
}

SoundCategories::OwnerList* SoundCategories::ListOf(Entry& entry, void* owner, bool create) {
  if (entry.owners.ElementSize() == 0) {
    if (!create) return nullptr;
    entry.owners.Init(sizeof(OwnerList*), 4, false);
  }
  if (OwnerList* list = PointerAt<OwnerList>(entry.owners.Get(OwnerKey(owner), nullptr))) return list;
  if (!create) return nullptr;
  auto* list = new (std::nothrow) OwnerList();
  if (!list) return nullptr;
  if (!entry.owners.Insert(OwnerKey(owner), &list)) {
    delete[] list->items;
    delete list;
    return nullptr;
  }
  return list;
}

// Climbs from the category to the root, which is its own parent, and needs room at each level. If
// a category holds 2 of 4 but its parent 8 of 8, the result is 0 and definition points at the
// parent. An unknown id or a failed allocation also means no room. Lists are created on the way,
// and NotifyCategory relies on that.
u32 SoundCategories::CategoryHasRoom(const CategoryDef** definition, void** owner, u32 categoryId) {
  u32 id = categoryId;
  // Duplicated ids can chain into a cycle: a walk longer than the table is taken as full.
  for (u32 steps = 0; steps <= m_Entries.Count(); ++steps) {
    Entry* entry = FindEntry(id);
    if (!entry) return 0;
    const CategoryDef* def = entry->definition;
    if (!(def->flags & CategoryDef::kPerOwner)) *owner = nullptr;
    if (definition) *definition = def;
    OwnerList* list = ListOf(*entry, *owner, true);
    if (!list || list->top >= def->maxCount) return 0;
    if (def->parentId == def->id) return 1;
    id = def->parentId;
  }
  return 0;
}

// Takes the same path as CategoryHasRoom and nulls the owner at the same points, so it reaches the
// same lists. It creates none: a missing list ends the walk, parents included.
void SoundCategories::NotifyCategory(u32 kind, u32 categoryId, void* owner, SoundInstance* instance) {
  u32 id = categoryId;
  for (u32 steps = 0; steps <= m_Entries.Count(); ++steps) {
    Entry* entry = FindEntry(id);
    if (!entry) return;
    const CategoryDef* def = entry->definition;
    if (!(def->flags & CategoryDef::kPerOwner)) owner = nullptr;
    OwnerList* list = ListOf(*entry, owner, false);
    if (!list) return;
    if (kind == kEnter) {
      // At the category's limit Grow refuses and the instance goes unlisted at this level, but the
      // walk still goes on to the parent.
      if (list->top < list->capacity || list->Grow(def->maxCount)) list->items[list->top++] = instance;
    } else {
      for (u32 i = 0; i < list->top; ++i)
        if (list->items[i] == instance) {
          // The last item fills the gap, so removing A from A, B, C leaves C, B; the order is not
          // kept.
          list->items[i] = list->items[--list->top];
          list->items[list->top] = nullptr;
          break;
        }
    }
    if (def->parentId == def->id) return;
    id = def->parentId;
  }
}

// Counts one category without its parents. If the category is not per owner, its list sits under
// the null owner, so pass null to find it.
u32 SoundCategories::ListedCount(u32 categoryId, void* owner) const {
  Entry* entry = FindEntry(categoryId);
  if (!entry || entry->owners.ElementSize() == 0) return 0;
  const OwnerList* list = PointerAt<OwnerList>(entry->owners.Get(OwnerKey(owner), nullptr));
  return list ? list->top : 0;
}

void SoundCategories::ClearCategoryLists() {
  for (u32 i = 0; i < m_Entries.Count(); ++i) {
    Entry* entry = PointerAt<Entry>(m_Entries.PayloadAt(i));
    for (u32 k = 0; k < entry->owners.Count(); ++k) {
      OwnerList* list = PointerAt<OwnerList>(entry->owners.PayloadAt(k));
      delete[] list->items;
      delete list;
    }
    entry->owners.Free();
  }
}

void SoundCategories::FreeEntries() {
  ClearCategoryLists();
  for (u32 i = 0; i < m_Entries.Count(); ++i) delete PointerAt<Entry>(m_Entries.PayloadAt(i));
  m_Entries.Clear();
}

void SoundCategories::BuildTable(const CategoryData& data) {
  FreeEntries();
  auto add = [this](const CategoryDef* def) {
    auto* entry = new (std::nothrow) Entry();
    if (!entry) return;
    entry->definition = def;
    // A repeated id: the later definition replaces the earlier one.
    if (void* slot = m_Entries.Get(def->id, nullptr)) {
      // The replaced entry has no lists to free: FreeEntries ran first, and lists are created only
      // by later room checks.
      delete PointerAt<Entry>(slot);
      std::memcpy(slot, &entry, sizeof(entry));
    } else if (!m_Entries.Insert(def->id, &entry)) {
      delete entry;
    }
  };
  for (u32 i = 0; i < data.count; ++i) {
    const CategoryDef* def = data.categories[i];
    if (!def) continue;
    add(def);
    for (u32 m = 0; m < def->childCount; ++m)
      if (def->children[m]) add(def->children[m]);
  }
}

void SoundCategories::UnloadCategories(EngineBase* engine) {
  FreeEntries();
  if (m_Data && engine) engine->ReleaseResource(m_Data);
  m_Data = nullptr;
}

// The key already loaded does nothing, and kInvalidKey just unloads. If the resource is missing or
// of another kind, the table stays empty, category-limited instances are refused, and the next
// call with that key tries again.
void SoundCategories::LoadCategories(EngineBase* engine, u32 key) {
  if (key == CurrentCategoryKey()) return;
  UnloadCategories(engine);
  if (key == kInvalidKey) return;
  u32 reference = 0;
  RequestSoundResource(&key, &reference, 9);
  if (loa::Interface* loading = loa::GetInterface()) loading->Flush();
  auto* data = static_cast<SoundData*>(Keel::FromRef32(reference));
  if (!data || data->kind != 9) return;
  data->Resolve();
  m_Data = static_cast<CategoryData*>(data);
  BuildTable(*m_Data);
}

u32 SoundCategories::CurrentCategoryKey() const { return m_Data ? m_Data->key : kInvalidKey; }

}  // namespace SLib
