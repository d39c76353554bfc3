// The ".gfx" loader: the multi-material key, the effect type (set before its block is
// read, so the type's reader runs), material index, draw order, draw mask by version, the
// effect flags, the type's parameter block and the bounds.
#include "engine/base/math/intersect.h"
#include "engine/base/math/boundsread.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/gfx/effmodifier.h"
#include "keel/memory/ref32.h"

namespace {

bool EffReadFields(StreamReader& reader, EffModifier& eff) {
  RX3_EFFects& effect = eff.Effect();
  RX3_SceneObject& object = eff.SceneObject();
  u32 materialKey = 0;
  u16 type = 0;
  u16 materialIndex = 0;
  u8 drawOrder = 0;
  if (reader.ReadU32(&materialKey) != 4) return false;
  GfxListedModifier::RequestMultiMaterial(materialKey, eff.PendingMaterialSlot());
  if (reader.ReadU16(&type) != 2) return false;
  effect.SetEffectType(type);
  if (reader.ReadU16(&materialIndex) != 2 || reader.Read(&drawOrder, 1) != 1) return false;
  eff.m_MaterialIndex = materialIndex;
  effect.SetMaterialIndex(materialIndex);
  if (drawOrder != object.GetDrawOrder()) object.InvalidateRenderElements();
  object.SetDrawOrder(drawOrder);
  if (eff.dataVersion >= 1) {
    u32 drawMask = 0;
    if (reader.ReadU32(&drawMask) != 4) return false;
    object.SetRenderMask(drawMask);
  }
  u16 effectFlags = 0;
  if (reader.ReadU16(&effectFlags) != 2) return false;
  eff.m_EffectFlags = effectFlags;
  // Types without a block read nothing here.
  if (effect.GetTypeData() && !effect.ReadTypeBlock(reader)) return false;
  mth::Bounds box;
  box.SetUnit();
  if (ReadBounds(reader, box) != 36) return false;
  effect.SetBounds(box.min, box.max);
  return true;
}

}  // namespace

void* LoadEffObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  EffModifier prototype;
  auto* eff = static_cast<EffModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!eff) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!eff->OpenDataFileInItsOrder(slot->key, reader, header)) {
    eff->Destroy(1);
    return nullptr;
  }
  // A short file keeps what was read.
  EffReadFields(reader, *eff);
  header.ReadRefTable(reader);
  header.FreeRefTable();
  Modifier::CloseDataFile(reader);
  return eff;
}
