// The ".trg" loader: kind, material index, draw order and draw mask by version,
// the kind's block, the local box and the multi-material key.
#include "contrib/rx3/sources/trails/rx3_trails.h"
#include "engine/base/math/intersect.h"
#include "engine/base/math/boundsread.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/gfx/trgmodifier.h"
#include "keel/memory/ref32.h"

namespace {

// The fields after the headers; false when the file ends early.
bool TrgReadFields(StreamReader& reader, TrgModifier& trg) {
  const u32 v = trg.dataVersion;
  RX3_TRG& trail = trg.Trail();
  RX3_SceneObject& object = trg.SceneObject();
  u32 kind = 0;
  if (reader.ReadU32(&kind) != 4) return false;
  // Files before version 3 store the kind minus 1.
  if (v < 3) kind += 1;
  trg.SetKind(kind);
  if (v >= 2) {
    u16 materialIndex = 0;
    u8 drawOrder = 0;
    if (reader.ReadU16(&materialIndex) != 2 || reader.Read(&drawOrder, 1) != 1) return false;
    trail.SetIntParam(RX3_TRG::kParamMaterialIndex, materialIndex);
    if (drawOrder != object.GetDrawOrder()) object.InvalidateRenderElements();
    object.SetDrawOrder(drawOrder);
  } else {
    trail.SetIntParam(RX3_TRG::kParamMaterialIndex, 0);
  }
  if (v >= 7) {
    // The word is the trail's draw mask, as for every other graphic type's scene object.
    u32 drawMask = 0;
    if (reader.ReadU32(&drawMask) != 4) return false;
    object.SetRenderMask(drawMask);
  }
  if (!RX3_TrailReadKind(trail, reader, v)) return false;
  mth::Bounds box;
  box.SetUnit();
  if (ReadBounds(reader, box) != 36) return false;
  trail.SetLocalBounds(box);
  u32 materialKey = 0;
  if (reader.ReadU32(&materialKey) != 4) return false;
  GfxListedModifier::RequestMultiMaterial(materialKey, trg.PendingMaterialSlot());
  if (v < 3) reader.Skip(4);
  return true;
}

}  // namespace

void* LoadTrgObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  TrgModifier prototype;
  auto* trg = static_cast<TrgModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!trg) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!trg->OpenDataFileInItsOrder(slot->key, reader, header)) {
    trg->Destroy(1);
    return nullptr;
  }
  // A short file keeps what was read: the trail then lacks what follows.
  TrgReadFields(reader, *trg);
  header.ReadRefTable(reader);
  header.FreeRefTable();
  Modifier::CloseDataFile(reader);
  return trg;
}
