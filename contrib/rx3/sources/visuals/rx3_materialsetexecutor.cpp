/*
 * Carries material set changes through the renderer's command queue. Each Post method packs a set
 * reference and its arguments into a record aimed at the single executor, and Execute later
 * unpacks the same word positions and applies the change. Sets and objects travel as bare 32-bit
 * references, so PurgeSet and PurgeObject take records out of the queue before what they name goes
 * away. An install record also carries ownership of its set: whoever drops one without installing
 * it must release the set, as Discard, PurgeObject and Execute do.
 */
#include "contrib/rx3/sources/materials/rx3_materialsetexecutor.h"

#include <cstring>
#include <vector>

#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/rx3_visibility.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/loa/interface.h"

namespace {

constexpr u32 kSetExecHeaderBytes = sizeof(RX3_Renderer::CommandHeader);
// Room for the header, up to four leading words and the largest payload. PostSetData uses three of
// those words: set, index and id.
constexpr u32 kSetExecMaxBytes = kSetExecHeaderBytes + 16 + RX3_MaterialSetExecutor::kMaxPayloadBytes;

// Builds one record: the header, then the data words in order.
class SetExecRecord {
 public:
  // The header is written in place at the start of the buffer, and its length is left for Push,
  // when the data size is known. The data offset is stored in one byte, so the header must stay
  // under 256 bytes.
  explicit SetExecRecord(u32 command) {
    auto* header = reinterpret_cast<RX3_Renderer::CommandHeader*>(m_Bytes);
    header->target = &RX3_MaterialSetExecutor::Get();
    header->id = command;
    header->kind = RX3_MaterialSetExecutor::kKindSet;
    header->dataOffset = static_cast<u8>(kSetExecHeaderBytes);
  }
  // Appends without checking for room, so a command's data must fit in kSetExecMaxBytes;
  // PostSetData tests its variable payload beforehand.
  SetExecRecord& Put(const void* bytes, u32 size) {
    std::memcpy(m_Bytes + m_Used, bytes, size);
    m_Used += size;
    return *this;
  }
  SetExecRecord& Word(u32 value) { return Put(&value, 4); }
  SetExecRecord& Float(f32 value) { return Put(&value, 4); }
  // Stores the pointer as a 32-bit reference and takes no use of the object, which must therefore
  // outlive the record or be purged from the queue.
  SetExecRecord& Ref(const void* pointer) { return Word(Keel::ToRef32(pointer)); }
  bool Push() {
    // Rounds the length up to whole words, so 29 bytes become 32. The padding is zero because the
    // buffer starts cleared. The length counts the header too.
    m_Used = (m_Used + 3u) & ~3u;
    reinterpret_cast<RX3_Renderer::CommandHeader*>(m_Bytes)->length = static_cast<u16>(m_Used);
    RX3_Renderer* renderer = RX3_Renderer::Get();
    // False means that there is no renderer or that the queue gave no record back; nothing will be
    // executed then.
    return renderer && renderer->PushCommand(reinterpret_cast<CommandRecord*>(m_Bytes)) != nullptr;
  }

 private:
  alignas(16) u8 m_Bytes[kSetExecMaxBytes] = {};
  u32 m_Used = kSetExecHeaderBytes;
};

// Finds the data through the offset in the header, not through a fixed size.
const u8* SetExecData(const CommandRecord* record) {
  const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
  return reinterpret_cast<const u8*>(record) + header->dataOffset;
}

// Words count from the start of the data, so word 0 is the set. The copy avoids reading the bytes
// through a pointer of another type. The index is not checked against the record's length.
u32 SetExecWord(const CommandRecord* record, u32 word) {
  u32 value = 0;
  std::memcpy(&value, SetExecData(record) + 4 * word, 4);
  return value;
}

f32 SetExecFloat(const CommandRecord* record, u32 word) {
  f32 value = 0;
  std::memcpy(&value, SetExecData(record) + 4 * word, 4);
  return value;
}

template <class T>
T* SetExecPointer(const CommandRecord* record, u32 word) {
  return static_cast<T*>(Keel::FromRef32(SetExecWord(record, word)));
}

// Guarantees only the first data word, the set reference. Readers of later words rely on the Post
// method having written them.
bool SetExecIsOurs(const CommandRecord* record) {
  const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
  return record->target.Get() == &RX3_MaterialSetExecutor::Get() && header->kind == RX3_MaterialSetExecutor::kKindSet &&
         header->length >= header->dataOffset + 4u;
}

u32 SetExecCommand(const CommandRecord* record) {
  return reinterpret_cast<const RX3_Renderer::CommandHeader*>(record)->id;
}

// Matches the commands 3, 4, 5, 6, 7 and 10 whose data starts with the set.
class SetExecSetRecords : public CommandRecordVisitor {
 public:
  SetExecSetRecords() : CommandRecordVisitor(&RX3_MaterialSetExecutor::Get()) {}
  bool Matches(CommandRecord* record, void* context) override {
    if (!SetExecIsOurs(record)) return false;
    const u32 command = SetExecCommand(record);
    // A range test covers the consecutive commands 3 to 7; command 10 lies outside it and is named
    // separately.
    const bool named = (command >= RX3_MaterialSetExecutor::kInvalidate && command <= RX3_MaterialSetExecutor::kSetInt) ||
                       command == RX3_MaterialSetExecutor::kSetData;
    if (!named || SetExecPointer<RX3_MaterialSet>(record, 0) != context) return false;
    // A record taken out never reaches Execute, so the pending count is lowered here.
    RX3_MaterialSetExecutor::Get().PendingCountWord()->fetch_sub(1);
    return true;
  }
};

// Matches the commands 1 for one object; their sets are released.
class SetExecObjectRecords : public CommandRecordVisitor {
 public:
  SetExecObjectRecords() : CommandRecordVisitor(&RX3_MaterialSetExecutor::Get()) {}
  bool Matches(CommandRecord* record, void* context) override {
    if (!SetExecIsOurs(record) || SetExecCommand(record) != RX3_MaterialSetExecutor::kInstallInstanceSet) return false;
    if (SetExecPointer<RX3_SceneObject>(record, 2) != context) return false;
    // The set is only collected here, because releasing it would start another visit of the queue
    // inside this one.
    if (RX3_MaterialSet* set = SetExecPointer<RX3_MaterialSet>(record, 0)) released.push_back(set);
    RX3_MaterialSetExecutor::Get().PendingCountWord()->fetch_sub(1);
    return true;
  }
  std::vector<RX3_MaterialSet*> released;
};

// Finds the object's command 1 for one element index, taking nothing out.
class SetExecPendingInstall : public CommandRecordVisitor {
 public:
  explicit SetExecPendingInstall(u32 elementIndex)
      : CommandRecordVisitor(&RX3_MaterialSetExecutor::Get()), m_ElementIndex(elementIndex) {}
  bool Matches(CommandRecord* record, void* context) override {
    // Once a set is found, later records are passed over, so the first match in visiting order
    // wins.
    if (found || !SetExecIsOurs(record) || SetExecCommand(record) != RX3_MaterialSetExecutor::kInstallInstanceSet)
      return false;
    if (SetExecPointer<RX3_SceneObject>(record, 2) == context && SetExecWord(record, 1) == m_ElementIndex)
      found = SetExecPointer<RX3_MaterialSet>(record, 0);
    // Answering false even on a match leaves the record queued, and its install still takes place.
    return false;
  }
  RX3_MaterialSet* found = nullptr;

 private:
  u32 m_ElementIndex;
};

// The materials a command addresses: all for -1, else the clamped index; none when the set
// is empty or the entry is null.
template <class Fn>
void SetExecForMaterials(RX3_MaterialSet* set, s32 index, Fn&& fn) {
  const u32 count = set->GetMaterialCount();
  if (count == 0) return;
  if (index == RX3_MaterialSetExecutor::kAllMaterials) {
    for (u32 i = 0; i < count; ++i)
      if (RX3_Material* material = set->GetMaterial(i)) fn(material);
    return;
  }
  const u32 at = index >= 0 && static_cast<u32>(index) < count ? static_cast<u32>(index) : count - 1u;
  if (RX3_Material* material = set->GetMaterial(at)) fn(material);
}

// A set without an owner has nothing to refresh. With one, its render elements are invalidated as
// well as its materials.
void SetExecRefreshOwner(RX3_MaterialSet* set) {
  if (RX3_SceneObject* owner = set->m_Owner) {
    owner->RefreshMaterials();
    owner->InvalidateRenderElements();
  }
}

}  // namespace

RX3_MaterialSetExecutor& RX3_MaterialSetExecutor::Get() {
  // Records hold their target as a 32-bit reference, so the executor lives in the engine
  // arena: made once, at first use, and kept until the process ends.
  static RX3_MaterialSetExecutor* executor = new RX3_MaterialSetExecutor();
  return *executor;
}

// Like every Post method it answers false for a null set, before any record is built.
bool RX3_MaterialSetExecutor::PostSaveSource(RX3_MaterialSet* set) {
  return set && SetExecRecord(kSaveSource).Ref(set).Push();
}

// The queued record owns the set from here on: Execute hands it to the object, while Discard or
// PurgeObject releases it.
bool RX3_MaterialSetExecutor::PostInstall(RX3_MaterialSet* set, u32 elementIndex, RX3_SceneObject* object) {
  return set && object && SetExecRecord(kInstallInstanceSet).Ref(set).Word(elementIndex).Ref(object).Push();
}

bool RX3_MaterialSetExecutor::PostReflectSource(RX3_MaterialSet* set) {
  return set && SetExecRecord(kReflectSource).Ref(set).Push();
}

bool RX3_MaterialSetExecutor::PostInvalidate(RX3_MaterialSet* set, s32 index) {
  // The signed index travels as an unsigned word and is cast back in Execute, so -1 arrives
  // unchanged.
  return set && SetExecRecord(kInvalidate).Ref(set).Word(static_cast<u32>(index)).Push();
}

bool RX3_MaterialSetExecutor::PostSetFloat(RX3_MaterialSet* set, s32 index, u32 id, f32 value) {
  return set && SetExecRecord(kSetFloat).Ref(set).Word(static_cast<u32>(index)).Word(id).Float(value).Push();
}

bool RX3_MaterialSetExecutor::PostSetFloat2(RX3_MaterialSet* set, s32 index, u32 id, f32 x, f32 y) {
  return set && SetExecRecord(kSetFloat2).Ref(set).Word(static_cast<u32>(index)).Word(id).Float(x).Float(y).Push();
}

bool RX3_MaterialSetExecutor::PostSetFloat4(RX3_MaterialSet* set, s32 index, u32 id, f32 x, f32 y, f32 z, f32 w) {
  return set && SetExecRecord(kSetFloat4)
                    .Ref(set)
                    .Word(static_cast<u32>(index))
                    .Word(id)
                    .Float(x)
                    .Float(y)
                    .Float(z)
                    .Float(w)
                    .Push();
}

bool RX3_MaterialSetExecutor::PostSetInt(RX3_MaterialSet* set, s32 index, u32 id, s32 value) {
  return set && SetExecRecord(kSetInt).Ref(set).Word(static_cast<u32>(index)).Word(id).Word(static_cast<u32>(value)).Push();
}

bool RX3_MaterialSetExecutor::PostSetData(RX3_MaterialSet* set, s32 index, u32 id, const void* payload, u32 bytes) {
  // A null payload is accepted only with a size of 0. The size test keeps Put within the record's
  // buffer.
  if (!set || bytes > kMaxPayloadBytes || (bytes && !payload)) return false;
  return SetExecRecord(kSetData).Ref(set).Word(static_cast<u32>(index)).Word(id).Put(payload, bytes).Push();
}

bool RX3_MaterialSetExecutor::PostSetProjDesc(RX3_MaterialSet* set, s32 index, const void* descriptor, u32 first,
                                              u32 second) {
  if (!set || !descriptor) return false;
  return SetExecRecord(kSetProjDesc)
      .Ref(set)
      .Word(static_cast<u32>(index))
      .Word(0)
      .Put(descriptor, kProjDescBytes)
      .Word(first)
      .Word(second)
      .Push();
}

bool RX3_MaterialSetExecutor::PostMerge(RX3_MaterialSet* target, u32 multiMaterialKey, s32 setIndex) {
  // The multi-material is named by key rather than by pointer and is looked up only on execution.
  // Word 1 is an unused zero that Execute does not read.
  return target && SetExecRecord(kMerge).Ref(target).Word(0).Word(multiMaterialKey).Word(static_cast<u32>(setIndex)).Push();
}

// Meant for a set that is about to go away: no queued parameter change or invalidation may reach
// it afterwards.
void RX3_MaterialSetExecutor::PurgeSet(RX3_MaterialSet* set) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !set) return;
  SetExecSetRecords visitor;
  renderer->VisitObjectCommands(&visitor, set);
}

// Lets a caller find a set that is still on its way to the object. Null means that no install is
// queued for this element.
RX3_MaterialSet* RX3_MaterialSetExecutor::PendingInstall(RX3_SceneObject* object, u32 elementIndex) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !object) return nullptr;
  SetExecPendingInstall visitor(elementIndex);
  renderer->VisitObjectCommands(&visitor, object);
  return visitor.found;
}

void RX3_MaterialSetExecutor::PurgeObject(RX3_SceneObject* object) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !object) return;
  SetExecObjectRecords visitor;
  renderer->VisitObjectCommands(&visitor, object);
  // Released after the visit: a release purges the buffers again.
  for (RX3_MaterialSet* set : visitor.released) {
    // The source link is cut first, so the release finds none to deal with.
    set->m_Source = nullptr;
    RX3_MaterialSet::Release(set);
  }
}

// Answers 1 for each command it knows, even when there was nothing to do, and 0 for another record
// kind or an unknown id.
u32 RX3_MaterialSetExecutor::Execute(CommandRecord* record) {
  if (!record || reinterpret_cast<const RX3_Renderer::CommandHeader*>(record)->kind != kKindSet) return 0;
  const u32 command = SetExecCommand(record);
  // The ids 8, 9 and 11 are gaps in the command range.
  if (command > kMerge || command == 8 || command == 9 || command == 11) return 0;
  // A record too short to name its set does nothing.
  RX3_MaterialSet* set = SetExecIsOurs(record) ? SetExecPointer<RX3_MaterialSet>(record, 0) : nullptr;
  switch (command) {
    case kSaveSource:
      if (!set) return 1;
      // An earlier snapshot is released before the new one replaces it, so a set holds one source
      // at a time. kReflectSource later copies from it.
      RX3_MaterialSet::Release(set->m_Source);
      set->m_Source = new RX3_MaterialSet(*set);
      return 1;
    case kInstallInstanceSet: {
      auto* object = SetExecPointer<RX3_SceneObject>(record, 2);
      if (!set) return 1;
      // With no object to receive it, the set would be left without an owner, so it is released
      // here.
      if (!object) {
        set->m_Source = nullptr;
        RX3_MaterialSet::Release(set);
        return 1;
      }
      // Word 1 is the element index, the same one PendingInstall compares.
      object->InstallInstanceMaterial(set, SetExecWord(record, 1));
      return 1;
    }
    case kReflectSource: {
      const RX3_MaterialSet* source = set ? set->m_Source : nullptr;
      if (!source) return 1;
      // Only the materials both sets hold are copied back.
      const u32 count = set->GetMaterialCount() < source->GetMaterialCount() ? set->GetMaterialCount()
                                                                           : source->GetMaterialCount();
      for (u32 i = 0; i < count; ++i)
        if (RX3_Material* material = set->GetMaterial(i))
          if (const RX3_Material* saved = source->GetMaterial(i)) material->CopyFrom(saved, 0);
      return 1;
    }
    case kInvalidate: {
      if (!set) return 1;
      const s32 index = static_cast<s32>(SetExecWord(record, 1));
      // Unlike the parameter commands, an index out of range is not clamped: index 7 in a set of
      // three invalidates nothing. The test has to come before the helper, which would pick the
      // last material.
      if (index != kAllMaterials && (index < 0 || static_cast<u32>(index) >= set->GetMaterialCount())) return 1;
      SetExecForMaterials(set, index, [](RX3_Material* material) { material->InvalidateDrawPackets(); });
      return 1;
    }
    case kSetFloat:
    case kSetFloat2:
    case kSetFloat4:
    case kSetData: {
      if (!set) return 1;
      const s32 index = static_cast<s32>(SetExecWord(record, 1));
      const u32 id = SetExecWord(record, 2);
      // The index is clamped by the helper, and the command picks the setter for each material
      // addressed.
      SetExecForMaterials(set, index, [&](RX3_Material* material) {
        u32 result = 0;
        if (command == kSetFloat) result = material->SetFloat(id, SetExecFloat(record, 3));
        else if (command == kSetFloat2) result = material->SetFloat2(id, SetExecFloat(record, 3), SetExecFloat(record, 4));
        else if (command == kSetFloat4)
          result = material->SetFloat4(id, SetExecFloat(record, 3), SetExecFloat(record, 4), SetExecFloat(record, 5),
                                       SetExecFloat(record, 6));
        else result = material->SetData(id, SetExecData(record) + 12);
        // Draw packets are dropped only for materials whose setter answered non-zero; the others
        // keep theirs.
        if (result) material->InvalidateDrawPackets();
      });
      return 1;
    }
    case kSetInt: {
      if (!set) return 1;
      const s32 index = static_cast<s32>(SetExecWord(record, 1));
      const u32 id = SetExecWord(record, 2);
      const s32 value = static_cast<s32>(SetExecWord(record, 3));
      bool changed = false;
      SetExecForMaterials(set, index, [&](RX3_Material* material) {
        // Visibility is an option bit, not a material parameter: a non-zero value clears the
        // hidden bit and zero sets it.
        if (id == kParamVisible) {
          const u32 options = value ? (material->m_Options & ~RX3_Material::kOptionHidden)
                                    : (material->m_Options | RX3_Material::kOptionHidden);
          // Collected over all the materials addressed, so one that changes is enough and the
          // flags are updated once, after the loop.
          changed |= options != material->m_Options;
          material->m_Options = options;
          material->InvalidateDrawPackets();
        } else if (material->SetInt(id, value)) {
          material->InvalidateDrawPackets();
        }
      });
      // Hiding a material that is already hidden ends here, without touching the set's flags or
      // its owner.
      if (changed) {
        set->UpdateFlags();
        if (RX3_SceneObject* owner = set->m_Owner) {
          owner->RefreshMaterials();
          // The owner's instance list keeps a mask bit for the set, which has to follow the new
          // visibility.
          if (RX3_InstanceMaterialList* instances = owner->GetMaterialInstances()) instances->UpdateMaskBit(set);
        }
      }
      return 1;
    }
    case kSetProjDesc: {
      if (!set) return 1;
      const s32 index = static_cast<s32>(SetExecWord(record, 1));
      // A descriptor goes to exactly one material: kAllMaterials is negative and so does nothing
      // here, and no index is clamped.
      if (index < 0 || static_cast<u32>(index) >= set->GetMaterialCount()) return 1;
      RX3_Material* material = set->GetMaterial(static_cast<u32>(index));
      if (!material) return 1;
      // Index of the first word behind the descriptor. A 64-byte descriptor fills words 3 to 18,
      // so the two values would be words 19 and 20. This needs kProjDescBytes to be a multiple of
      // 4.
      const u32 after = 3 + kProjDescBytes / 4;
      material->SetProjDesc(reinterpret_cast<const RX3_ProjDesc*>(SetExecData(record) + 12), SetExecWord(record, after),
                            SetExecWord(record, after + 1));
      set->UpdateFlags();
      SetExecRefreshOwner(set);
      return 1;
    }
    case kMerge: {
      if (!set) return 1;
      loa::Interface* loader = loa::GetInterface();
      // The key is resolved now, so a multi-material that is gone by this time gives null instead
      // of a stale pointer.
      auto* multiMaterial = loader ? static_cast<RX3_MultiMaterial*>(loader->ObjectOf(SetExecWord(record, 2))) : nullptr;
      if (multiMaterial) multiMaterial->MergeInto(set, static_cast<s32>(SetExecWord(record, 3)));
      // Runs even when nothing was merged, so the set's flags and its owner are refreshed either
      // way.
      set->UpdateFlags();
      SetExecRefreshOwner(set);
      return 1;
    }
    default:
      return 0;
  }
}

// For a record dropped without being executed. Only an install record owns its set; the other
// commands merely refer to theirs, and releasing it for them would take away a use they never
// held.
void RX3_MaterialSetExecutor::Discard(CommandRecord* record) {
  if (!record || !SetExecIsOurs(record) || SetExecCommand(record) != kInstallInstanceSet) return;
  if (RX3_MaterialSet* set = SetExecPointer<RX3_MaterialSet>(record, 0)) {
    set->m_Source = nullptr;
    RX3_MaterialSet::Release(set);
  }
}
