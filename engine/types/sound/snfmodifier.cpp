/*
 * Builds, copies and tears down a sound area and reads it from its file. The loader calls Create
 * for an instance that already has its data, then fills it field by field while the loading
 * service is asked to write the banks in later. PostLoadResolve follows once loading is done and
 * may put the area in the occlusion set. Each channel owns a heap array with the order in which
 * its binds are tested, read from the file or derived from their heights. Destroy gives up sounds,
 * banks and registrations before the memory goes.
 */
#include "engine/types/sound/snfmodifier.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <typeinfo>
#include <vector>

#include "engine/base/big/refserializer.h"
#include "engine/base/loa/interface.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/sound/snfglobalrecord.h"
#include "engine/types/sound/snflibrary.h"
#include "engine/types/sound/snfocclusion.h"
#include "keel/memory/ref32.h"
#include "slib/core/slibengine.h"
#include "slib/services/soundbank.h"

SnfModifier::~SnfModifier() {
  // The occlusion set keeps bare references to its areas and follows them on a query, so the area
  // has to leave before its memory is freed.
  if (SnfOcclusion* occlusion = SnfOcclusion::Get()) occlusion->Leave(this);
  delete data;
  FreeBindOrders();
}

Modifier* SnfModifier::CreatePrototype(u32) { return new SnfModifier; }

SnfModifier* SnfModifier::AsArea(Modifier* modifier) {
  if (!modifier || !modifier->IsType(kType)) return nullptr;
  // Comparing the addresses of the type information settles the common exact type cheaply; a
  // derived type, or the same type with a second copy of that information, goes on to the
  // dynamic_cast.
  if (&typeid(*modifier) == &typeid(SnfModifier)) return static_cast<SnfModifier*>(modifier);
  return dynamic_cast<SnfModifier*>(modifier);
}

SLib::SoundBankResource* SnfModifier::Bank(u32 channel) const {
  return channel < 2 ? static_cast<SLib::SoundBankResource*>(Keel::FromRef32(banks[channel])) : nullptr;
}

void SnfModifier::FreeBindOrders() {
  for (SnfChannel& channel : channels) {
    delete[] channel.order;
    channel.order = nullptr;
    channel.orderCount = 0;
  }
}

u32 SnfModifier::StoredBindCount(u32 channel) const {
  if (!data || channel > 1) return 0;
  if (channel == 1 && data->shared) return data->channels[0].bindCount;
  return data->channels[channel].bindCount;
}

bool SnfModifier::SetBindOrder(u32 channel, const u32* indices, u32 count) {
  SnfChannel& c = channels[channel & 1];
  // The new array is filled before the old one is freed, so a failed allocation returns false with
  // the previous order intact. A count of 0 clears the order, and indices may then be null.
  auto* order = count ? new (std::nothrow) u32[count] : nullptr;
  if (count && !order) return false;
  if (count) std::memcpy(order, indices, count * sizeof(u32));
  delete[] c.order;
  c.order = order;
  c.orderCount = count;
  return true;
}

bool SnfModifier::BuildBindOrder(u32 channel) {
  const u32 count = StoredBindCount(channel);
  // The list is reached through data without a test, so data must be set and channel must be 0 or
  // 1.
  const SnfChannelList& list = data->channels[channel == 1 && data->shared ? 0 : channel];
  std::vector<u32> order(count);
  for (u32 i = 0; i < count; ++i) order[i] = i;
  // A missing bind counts as lowest and sorts to the end. With tops 5, 9, 9 and bottoms 0, 1, 3
  // the order becomes 2, 1, 0; binds equal in both keep their file order.
  auto top = [&](u32 i) { return list.binds[i].bind ? list.binds[i].bind->bounds.max.z : -3.402823e38f; };
  auto bottom = [&](u32 i) { return list.binds[i].bind ? list.binds[i].bind->bounds.min.z : -3.402823e38f; };
  std::stable_sort(order.begin(), order.end(), [&](u32 a, u32 b) {
    if (std::fabs(top(a) - top(b)) > 1e-7f) return top(a) > top(b);
    if (std::fabs(bottom(a) - bottom(b)) > 1e-7f) return bottom(a) > bottom(b);
    return false;
  });
  return SetBindOrder(channel, order.data(), count);
}

// --- Reading ------------------------------------------------------------------------------------

bool ReadSnfFields(StreamReader& reader, DataFileHeader* header, SnfModifier& snf) {
  u32 version = snf.dataVersion;
  // A version of 0 from the common header means the file carries the version as a word of its own,
  // which comes first.
  if (version == 0 && reader.ReadU32(&version, "u_Version") != 4) return false;
  if (!snf.data || !ReadSnfData(reader, header, *snf.data)) return false;
  if (!(version < 6 ? ReadLegacyObjectTarget(snf.anchor, reader) : ReadObjectTarget(snf.anchor, reader)))
    return false;
  loa::Interface* loading = loa::GetInterface();
  // Files before version 2 hold one bank key, so the second channel keeps its default and requests
  // nothing.
  for (u32 c = 0; c < (version >= 2 ? 2u : 1u); ++c) {
    if (reader.ReadU32(&snf.bankKeys[c], "u_BankKey") != 4) return false;
    // The service is handed the address of banks[c], so the modifier must stay where it is until
    // the request is served or withdrawn.
    if (snf.bankKeys[c] != NullResourceKey && loading)
      loading->Request(snf.bankKeys[c], &snf.banks[c], &SLib::LoadSoundBankResource, 0, 1);
  }
  if (version >= 1 && reader.ReadF32(&snf.heightOffset, "f_HeightOffset") != 4) return false;
  for (u32 c = 0; c < 2; ++c) {
    const u32 count = snf.StoredBindCount(c);
    // Files before version 3 store no order, and it is worked out from the bounds of the binds.
    if (version < 3) {
      if (!snf.BuildBindOrder(c)) return false;
      continue;
    }
    // The count is held against the bytes left before it sizes the vector, so a corrupt count
    // fails here instead of asking for a huge allocation.
    if (count > reader.BytesLeft() / 4) return false;
    std::vector<u32> order(count);
    for (u32 i = 0; i < count; ++i)
      // An index past the channel's binds would be followed out of the list.
      if (reader.ReadU32(&order[i], "u_BindOrder") != 4 || order[i] >= count) return false;
    if (!snf.SetBindOrder(c, order.data(), count)) return false;
  }
  if (version >= 4 && reader.ReadU32(&snf.areaFlags, "u_Flags") != 4) return false;
  if (version >= 7) {
    if (reader.ReadF32(&snf.rayLength, "f_RayLength") != 4) return false;
    // The ray vector is kept in step with the length; older files stay with the defaults, which
    // also agree at 500 down.
    snf.rayVector = {0.0f, 0.0f, -snf.rayLength};
  }
  return true;
}

void* LoadSnfObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  // This instance only gives access to the virtual Create, and ends with the function.
  SnfModifier prototype;
  auto* snf = static_cast<SnfModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!snf) return nullptr;
  if (!snf->data) {
    delete snf;
    return nullptr;
  }
  StreamReader reader;
  DataFileHeader header(true);
  if (!snf->OpenDataFileInItsOrder(slot->key, reader, header)) {
    delete snf;
    return nullptr;
  }
  loa::Interface* loading = loa::GetInterface();
  // The mark is taken before the first request, so that a failed read withdraws what this load
  // asked for and not earlier requests.
  const u32 mark = loading ? loading->RequestMark() : 0;
  const bool ok = ReadSnfFields(reader, &header, *snf);
  if (ok) header.ReadRefTable(reader);
  header.FreeRefTable();
  Modifier::CloseDataFile(reader);
  if (!ok) {
    // The requests made so far write into the modifier and its binds: they must not outlive them.
    if (loading) loading->Withdraw(mark);
    delete snf;
    return nullptr;
  }
  return snf;
}

// --- Modifier operations ------------------------------------------------------------------------

Modifier* SnfModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<SnfModifier*>(existing);
  if (!instance) instance = new SnfModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  // The allocation may fail and leave data null, which callers have to check. An existing instance
  // keeps the data it has.
  if (!instance->data) instance->data = new (std::nothrow) SnfData;
  return instance;
}

Modifier* SnfModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<SnfModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  if (data) {
    // If the copy fails, the duplicate keeps the data that Create gave it. Playing sounds, slots
    // and the current area are not carried over.
    if (SnfData* copied = data->Copy()) {
      delete copy->data;
      copy->data = copied;
    }
  }
  copy->anchor = anchor;
  copy->heightOffset = heightOffset;
  copy->rayLength = rayLength;
  copy->areaFlags = areaFlags;
  copy->rayVector = rayVector;
  loa::Interface* loading = loa::GetInterface();
  for (u32 c = 0; c < 2; ++c) {
    copy->bankKeys[c] = bankKeys[c];
    copy->banks[c] = banks[c];
    // Both modifiers now refer to the same loaded bank, so it is counted once more.
    if (banks[c] && loading) loading->AddRef(Keel::FromRef32(banks[c]));
    copy->SetBindOrder(c, channels[c].order, channels[c].orderCount);
  }
  return copy;
}

void SnfModifier::Destroy(u32 flag) {
  SnfGlobalRecord* record = SnfGlobalRecord::Get();
  if (record) record->Unregister(this);
  // While the object is still in use elsewhere nothing is torn down, though it has already been
  // taken off the world registry.
  if (loa::Interface* loading = loa::GetInterface())
    if (!loading->Release(this)) return;  // still used elsewhere
  if (data) data->Destroy();
  data = nullptr;
  SLib::EngineBase* engine = SLib::GetEngine();
  for (u32 c = 0; c < 2; ++c) {
    for (SLib::SoundObject*& instance : channels[c].instances) {
      // A sound may have ended by itself, so the engine is asked whether the pointer still names a
      // live object before it is released.
      if (instance && engine && engine->IsValidObject(instance)) engine->ReleaseInstance(instance);
      instance = nullptr;
    }
    if (SLib::SoundBankResource* bank = Bank(c); bank && engine) engine->ReleaseResourceList(bank);
    banks[c] = 0;
    if (record) record->ClearSelected(c, this);
  }
  ForgetReleased();
  FreeBindOrders();
  if (record) record->UnregisterAll(this);
  Modifier::Destroy(flag);
  // Without the flag the contents are gone but the object itself stays allocated for its owner.
  if (!flag) return;
  if (SnfOcclusion* occlusion = SnfOcclusion::Get()) occlusion->Leave(this);
  delete this;
}

void SnfModifier::RegisterScriptLibrary() { RegisterSnfLibrary(typeIndex & 0xFFFF); }

void SnfModifier::OnHierarchyChanged(GameObject* oldObject, GameObject* newObject) {
  // An anchor without an object must not match a null oldObject, or it would be tied to newObject.
  // The anchor's key is kept.
  if (anchor.GetObject() == oldObject && oldObject) anchor.SetObject(newObject, anchor.key);
}

bool SnfModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  LoadInPlace(newOwner, key, slot, &LoadSnfObject);
  return true;
}

void SnfModifier::PostLoadResolve() {
  if (data) data->Resolve();
  anchor.Resolve();
  // The map is tested only after the data has been resolved, and an area without a map or without
  // an occlusion flag never joins.
  if (data && data->AreaMap() && (areaFlags & (kFlagOcclusion0 | kFlagOcclusion1)))
    if (SnfOcclusion* occlusion = SnfOcclusion::Get()) occlusion->Join(this);
}
