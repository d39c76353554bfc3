// The ".vii" loader: the scene object's settings, the visual and multi-material requests and
// the object's extension records, laid out by the file version.
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/visuals/extensions/rx3_objectextensions.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "contrib/rx3/sources/visuals/rx3_visualfile.h"
#include "engine/base/big/refserializer.h"
#include "engine/base/stream/datafile.h"
#include "engine/types/vis/vismodifier.h"
#include "engine/world/worldfilecursor.h"

namespace {

// A file below this version still yields an object: LoadVisObject skips the fields, so the scene
// object keeps its constructed values and both pending slots stay as they were.
constexpr u32 kVisFirstReadVersion = 19;
constexpr u32 kVisExtensionLimit = 1024;

// Requests the key into the slot (at once without a loading service); nothing for the null key.
void VisRequest(u32 key, u32* slot, loa::Loader loader) {
  if (key == NullResourceKey) return;
  if (loa::Interface* service = loa::GetInterface()) {
    // The service gets the slot itself, so the key's object may arrive after this returns;
    // VisModifier::AdoptDelivered later takes the reference from it. The slot must therefore
    // outlive the request, which is why it lives in the modifier.
    service->Request(key, slot, loader, NullResourceKey, 1);
  } else {
    *slot = Keel::ToRef32(loader == &RX3_LoadVisualSlot ? static_cast<void*>(LoadVisualReference(key))
                                                        : static_cast<void*>(LoadMultiMaterialReference(key)));
  }
}

// Row 19's old block: n words and the one after them, all dropped.
void VisSkipOldBlock(worldfile::Cursor& in) {
  if (!in.U32()) return;
  const u32 n = in.U32();
  // After the two leading words, n = 0 drops 4 bytes, n = 1 drops 36 + 2 + 16 + 4 = 58, n = 3
  // drops 36 + 20 + 4 = 60 and n = 5 drops 40 + 16 + 4 = 60. A wrong size here would shift every
  // later field.
  if (n >= 1) {
    u32 words = 5 + (n >= 5 ? 1 : 0) + 4;
    in.Skip(words * 4);
    if (n < 2) in.Skip(2);
    words = 1 + (n == 3 ? 1 : 0) + 3;
    in.Skip(words * 4);
  }
  in.Skip(4);
}

// Extension records: a kind, then its record (three dropped words and its own). A kind
// without a record class, or a count beyond what the file can hold, ends the list.
void VisReadExtensions(worldfile::Cursor& in, RX3_SceneObject* object, const DataFileHeader& header) {
  const u32 count = in.U32();
  // Every record holds at least a kind and five words.
  if (!in.Ok() || !in.Fits(count, 24) || count > kVisExtensionLimit) {
    in.Fail();
    return;
  }
  for (u32 i = 0; i < count && in.Ok(); ++i) {
    const u32 kind = in.U32();
    RX3_ObjectExtension* extension = in.Ok() ? RX3_CreateObjectExtension(kind) : nullptr;
    // Records carry no length, so an unknown kind cannot be stepped over. The extensions added
    // before it stay on the object.
    if (!extension) return;
    const u32 size = kind == 0 ? 32 : 20;
    // Load takes the raw reader, past the cursor's own reads, so the room is tested before it and
    // the cursor checked again after it. Until AddExtension the record belongs to this loop, which
    // must delete it on failure.
    if (!in.Fits(1, size) || !extension->Load(in.Reader(), header) || !in.Check()) {
      delete extension;
      in.Fail();
      return;
    }
    object->AddExtension(extension);
    if (kind == RX3_VertexColorLayerPair::kKind) object->RefreshMaterials();
  }
}

// Reads strictly in file order, each version test matching bytes that are present in those
// versions alone. Values go to locals first and are applied after an Ok test, so a file cut short
// in the first group changes nothing on the object.
bool VisReadFields(worldfile::Cursor& in, VisModifier& vis, const DataFileHeader& header) {
  VisSceneObject* so = vis.SceneObject();
  const u32 v = vis.dataVersion;
  // Row 2: the draw mask.
  u32 mask = in.U32() & VisModifier::kDrawMaskKept;
  // These bits are added after the kept-bits filter, so it cannot remove them: version 19 gains
  // both (0x420000), version 25 just 0x400000.
  if (v < 20) mask |= 0x20000;
  if (v < 30) mask |= 0x400000;
  const u32 visualKey = in.U32();
  const u32 materialKey = in.U32();
  const u8 drawOrder = in.U8();
  const u8 rawByte = in.U8();
  const u8 fileByte = in.U8();
  const u8 byteParameter = v >= 39 ? in.U8() : 0;
  in.Skip(4);
  const f32 scale = in.F32();
  const f32 viewScale = in.F32();
  // A field the version lacks takes the object's present value, so applying it below changes
  // nothing.
  const f32 fade = v >= 40 ? in.F32() : so->GetFadeDistance();
  const u32 rawWord = v >= 36 ? in.U32() : so->GetVisibilityWord();
  if (!in.Ok()) return false;
  so->SetRenderMask(mask);
  VisRequest(visualKey, vis.PendingVisualSlot(), &RX3_LoadVisualSlot);
  VisRequest(materialKey, vis.PendingMaterialSlot(), &RX3_LoadMultiMaterialSlot);
  so->SetDrawOrder(drawOrder);
  so->SetLightMask(rawByte);
  vis.m_FileByte = fileByte;
  if (v >= 39) so->SetByteParameter(byteParameter);
  if (scale != so->GetInstanceScale()) so->SetInstanceScale(scale);
  so->SetViewDistanceScale(viewScale);
  if (fade != so->GetFadeDistance()) so->SetFadeDistance(fade);
  so->SetVisibilityWord(rawWord);

  if (v < 25) in.Skip(8);
  if (in.U32()) in.Skip(4);
  in.Skip(12);
  if (in.U32()) {
    RX3_SortingPlane* plane = so->CreateSortingPlane(nullptr);
    const mth::Vector3 position = in.Vec3("sortingPlane.t_RelativePos");
    const mth::Vector3 normal = in.Vec3("sortingPlane.t_Normal");
    const u8 flag = in.U8();
    // The plane's fields are read even when no plane could be created, to keep the cursor in step.
    if (plane && in.Ok()) {
      *plane = RX3_SortingPlane{};
      plane->position = position;
      plane->normal = normal;
      plane->flag = flag;
    }
  }
  if (v < 28) in.Skip(20);
  VisSkipOldBlock(in);
  const u32 objectFlags = in.U32() & ~VisModifier::kObjectFlagsCleared;
  if (!in.Ok()) return false;
  so->SetFlags(objectFlags, 0xFFFFFFFFu);
  in.Skip(4);
  if (v >= 21 && v < 25) {
    const u32 w = in.U32();
    in.Skip(w >= 2 ? 12 : 4);
  }
  if (v >= 22 && v < 25) in.Skip(8);
  if (v >= 24) {
    const mth::Vector3 extra = in.Vec3("extra");
    const u32 colour = in.U32();
    // Versions 24 and 25 store one colour; the other two keep the object's values.
    u32 second = so->GetSecondColor(), third = so->GetThirdColor();
    if (v >= 26) {
      second = in.U32();
      third = in.U32();
    }
    if (!in.Ok()) return false;
    so->SetInstanceExtra(extra);
    so->SetColors(colour, second, third);
  }
  // The reference goes into a local and is dropped; the read is there to move past its bytes.
  if (v >= 29 && v < 32) {
    ResourceRef ref = {};
    const big::RefSerializer serializer = {nullptr, &ref};
    if (in.Fits(1, 4)) big::ReadRef(in.Reader(), serializer, "big::RefSerializer(&fileHeader, rLightMapRef)");
    in.Check();
  }
  if (v >= 31 && v < 32) in.Skip(4);
  if (v >= 32 && v < 38) {
    const u32 n = in.U8();
    // Bytes per entry: 5 in version 32, 6 in 33, 30 in 34, 6 in 35 and 36, 9 in 37.
    for (u32 i = 0; i < n && in.Ok(); ++i) {
      in.Skip(1);
      if (v >= 37) {
        in.Skip(4);
      } else if (v >= 33) {
        in.Skip(v == 34 ? 25 : 1);
      }
      in.Skip(4);
    }
  }
  if (v >= 27 && in.Ok()) VisReadExtensions(in, so, header);
  return true;
}

}  // namespace

void* LoadVisObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  VisModifier prototype;
  // The stack prototype serves just to call Create, which allocates a separate instance for the
  // owner in userValue.
  auto* vis = static_cast<VisModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!vis) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!vis->OpenDataFileInItsOrder(slot->key, reader, header)) {
    vis->Destroy(1);
    return nullptr;
  }
  if (vis->dataVersion >= kVisFirstReadVersion && vis->SceneObject()) {
    // The cursor's limit is the end of the payload: header position plus header size plus payload
    // size.
    worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
    VisReadFields(in, *vis, header);
  }
  // The reference table is read and the object returned whatever VisReadFields answered.
  header.ReadRefTable(reader);
  Modifier::CloseDataFile(reader);
  return vis;
}
