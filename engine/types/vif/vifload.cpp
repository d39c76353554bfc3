// The ".vif" loader: the rows' template settings, then each row's word and its slots.
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "contrib/rx3/sources/visuals/rx3_visualfile.h"
#include "engine/base/big/refserializer.h"
#include "engine/base/stream/datafile.h"
#include "engine/types/vif/vifmodifier.h"
#include "engine/types/vis/vismodifier.h"
#include "engine/world/worldfilecursor.h"

namespace {

// Every row's template settings take at least 28 bytes, a row's slot header 8.
constexpr u32 kVifRowSettingsBytes = 28;

// With a loader service the address of the slot goes into the request, so the reference can arrive
// after this returns. Without one the resource is loaded at once and its reference is stored
// straight away. A null key leaves the slot as the caller set it.
void VifRequest(u32 key, u32* slot, loa::Loader loader) {
  if (key == NullResourceKey) return;
  if (loa::Interface* service = loa::GetInterface()) {
    service->Request(key, slot, loader, NullResourceKey, 1);
  } else {
    *slot = Keel::ToRef32(loader == &RX3_LoadVisualSlot ? static_cast<void*>(LoadVisualReference(key))
                                                        : static_cast<void*>(LoadMultiMaterialReference(key)));
  }
}

// The sixteen floats come row by row, 64 bytes. Two such matrices, 12 bytes of position and 4 of
// flags make the 144 bytes of kSlotBytes.
mth::Matrix44 VifReadMatrix(worldfile::Cursor& in) {
  mth::Matrix44 m;
  for (u32 r = 0; r < 4; ++r)
    for (u32 c = 0; c < 4; ++c) m.m[r][c] = in.F32();
  return m;
}

bool VifReadRows(worldfile::Cursor& in, VifModifier& vif) {
  const u32 v = vif.dataVersion;
  in.Skip(4);
  const u32 rows = in.U32();
  // The row count comes from the file, so it must fit the remaining bytes before any memory is
  // allocated for it.
  if (!in.Ok() || !in.Fits(rows, kVifRowSettingsBytes) || !vif.AllocateRows(rows)) return false;
  for (u32 r = 0; r < rows && in.Ok(); ++r) {
    VifRow& row = *vif.Row(static_cast<s32>(r));
    const u32 mask = in.U32() & VifModifier::kDrawMaskKept;
    const u32 visualKey = in.U32();
    const u32 materialKey = in.U32();
    const u8 drawOrder = in.U8();
    const u8 fileByte = in.U8();
    const f32 scale = in.F32();
    const f32 viewScale = in.F32();
    // A row has 22 bytes before this point and 8 after. Versions below 3 skip 8 + 20 here, version
    // 3 skips 20 and later ones nothing, so a row takes 58, 50 or 30 bytes.
    if (v < 3) in.Skip(8);
    if (v < 4) in.Skip(20);
    const u32 objectFlags = in.U32();
    in.Skip(4);
    VisSceneObject* so = row.sceneTemplate;
    if (!in.Ok() || !so) return false;
    so->SetRenderMask(mask);
    // The keys wait in the delivery words: requested once the whole file was read.
    row.pendingVisual = visualKey;
    row.pendingMaterial = materialKey;
    so->SetDrawOrder(drawOrder);
    so->SetLightMask(fileByte);
    if (scale != so->GetInstanceScale()) so->SetInstanceScale(scale);
    so->SetViewDistanceScale(viewScale);
    so->SetFlags(objectFlags, 0xFFFFFFFFu);
  }
  // The slots of all rows follow the settings of all rows, which is why this needs a second pass.
  for (u32 r = 0; r < rows && in.Ok(); ++r) {
    VifRow& row = *vif.Row(static_cast<s32>(r));
    row.fileWord = in.U32();
    const u32 count = in.U32();
    // Slot counts are checked against what the file still holds.
    if (!in.Ok() || !in.Fits(count, VifModifier::kSlotBytes) || !vif.AllocateSlots(row, count)) return false;
    for (u32 s = 0; s < count && in.Ok(); ++s) {
      ObjectTransform& t = row.slots[s].transform;
      t.world = VifReadMatrix(in);
      t.rotation = VifReadMatrix(in);
      t.position.x = in.F32();
      t.position.y = in.F32();
      t.position.z = in.F32();
      t.flags = in.U32();
      // Zero means used and not generated, so Reinit keeps slots that came from the file.
      row.slots[s].state = 0;
    }
  }
  if (!in.Ok()) return false;
  for (u32 r = 0; r < rows; ++r) {
    VifRow& row = *vif.Row(static_cast<s32>(r));
    const u32 visualKey = row.pendingVisual, materialKey = row.pendingMaterial;
    // The same words now become the delivery targets. They are cleared first because a null key
    // requests nothing, and PostLoadResolve takes zero as nothing to set.
    row.pendingVisual = row.pendingMaterial = 0;
    VifRequest(visualKey, &row.pendingVisual, &RX3_LoadVisualSlot);
    VifRequest(materialKey, &row.pendingMaterial, &RX3_LoadMultiMaterialSlot);
  }
  return true;
}

}  // namespace

// The prototype on the stack only gives access to Create, which makes the real instance on the
// heap. Every failure after that ends in Destroy(1), so the caller gets either a fully read farm
// or null.
void* LoadVifObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  VifModifier prototype;
  auto* vif = static_cast<VifModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!vif) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!vif->OpenDataFileInItsOrder(slot->key, reader, header)) {
    vif->Destroy(1);
    return nullptr;
  }
  // The cursor's limit is the end of the payload, counted from where the header starts.
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  const bool read = VifReadRows(in, *vif);
  Modifier::CloseDataFile(reader);
  if (!read) {
    worldfile::Refuse("visual farm", slot->key, "the file ends inside its rows");
    // The rows read so far hold their keys, not deliveries: nothing to give back.
    for (u32 r = 0; r < vif->RowCount(); ++r) {
      VifRow& row = *vif->Row(static_cast<s32>(r));
      row.pendingVisual = row.pendingMaterial = 0;
    }
    vif->Destroy(1);
    return nullptr;
  }
  return vif;
}
