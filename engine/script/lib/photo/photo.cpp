/*
 * Lets scripts take, manage and show photos. PhotoAlbumNow takes a finished capture in before it
 * hands out the album, so the functions that start there already see the new photo. The texture
 * functions work on a displayer source instead: PHOTO_TextureGet finds it through a visual's
 * materials, and the setters change it through PhotoChangeSource. PhotoPairs binds the natives to
 * their script numbers.
 */
#include "engine/script/album/photo.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/textures/rx3_texturesources.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "engine/base/image/photoalbum.h"
#include "engine/script/album/photocapture.h"
#include "engine/script/scriptadapter.h"

// Visuals, texture sources and the album pass as the 32-bit references of the objects.
template <>
struct ScriptArg<RX3_Visual*> : ScriptResourceArg<RX3_Visual> {};
// Like its neighbours, this specialization must be declared before PhotoPairs instantiates the
// adapters that use it.
template <>
struct ScriptArg<RX3_PhotoDisplayerSource*> : ScriptResourceArg<RX3_PhotoDisplayerSource> {};
template <>
struct ScriptArg<PhotoAlbum*> : ScriptResourceArg<PhotoAlbum> {};

namespace {

// Saturates instead of wrapping: 5000000000 becomes 2147483647, where a bare cast would give
// 705032704.
s32 PhotoInt(s64 value) {
  return value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : static_cast<s32>(value);
}

// The album as the PHOTO_ functions find it: a finished capture taken in first.
PhotoAlbum* PhotoAlbumNow() {
  // Deliver comes first, so the pointer returned is the album as the delivery left it.
  PhotoScript::Deliver();
  return PhotoScriptAlbum;
}

// Changes a displayer source under the renderer lock: the drawing thread reads its fields
// inside the frame.
template <class Change>
void PhotoChangeSource(RX3_PhotoDisplayerSource* source, Change change) {
  // A null source returns before the lock is taken. Without a renderer the change still runs, just
  // unlocked.
  if (!source) return;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (renderer) renderer->LockRenderer();
  change(*source);
  if (renderer) renderer->UnlockRenderer();
}

}  // namespace

// ---- The album --------------------------------------------------------------------------

void PHOTO_Take(s64 number) { PhotoScript::Take(number); }

void PHOTO_SetRect(s64 x, s64 y, s64 width, s64 height) {
  // Small and negative sides are raised before the cast to unsigned: -20 becomes 32, where the
  // cast alone would make it 4294967276.
  auto side = [](s64 v) { return v <= PhotoAlbum::kMinCaptureSide ? PhotoAlbum::kMinCaptureSide : static_cast<u32>(v); };
  PhotoAlbum::SetRect(PhotoAlbumNow(), PhotoInt(x), PhotoInt(y), side(width), side(height));
}

// Saturating first keeps a huge side huge, so the album's own clamp still sees it as too large:
// 300 by 100 is stored as 256 by 64.
void PHOTO_SetResolution(s64 width, s64 height) {
  PhotoAlbum::SetResolution(PhotoAlbumNow(), PhotoInt(width), PhotoInt(height));
}

// Lowering the limit deletes photos: of 3, 12 and 40, a limit of 10 leaves only 3, and raising it
// again brings none back.
void PHOTO_SetMax(s64 limit) { PhotoAlbum::SetCapacity(PhotoAlbumNow(), static_cast<u32>(limit)); }

s64 PHOTO_Exist(s64 number) { return PhotoAlbum::FindPhoto(PhotoAlbumNow(), static_cast<s32>(number)) ? 1 : 0; }

void PHOTO_Delete(s64 number) {
  PhotoAlbum* album = PhotoAlbumNow();
  // A missing number makes the lookup null, and the removal then does nothing, so deleting twice
  // is allowed.
  PhotoAlbum::RemoveRecord(album, PhotoAlbum::FindPhoto(album, static_cast<s32>(number)));
}

void PHOTO_Copy(s64 source, s64 destination) {
  // The copy needs the address of the album pointer, so the call in the condition serves to
  // deliver and to test for null. An existing destination takes the source's bytes but keeps its
  // own width and height.
  if (PhotoAlbumNow()) PhotoAlbum::CopyPhoto(&PhotoScriptAlbum, static_cast<s32>(source), static_cast<s32>(destination));
}

// The destination comes first here, the reverse of PHOTO_Copy.
void PHOTO_Move(s64 destination, s64 source) {
  PhotoAlbum* album = PhotoAlbumNow();
  const s32 from = static_cast<s32>(source), to = static_cast<s32>(destination);
  // A photo moved onto its own number stays.
  if (from == to || !PhotoAlbum::FindPhoto(album, from)) return;
  // The old photo goes before the rename, so two records never share a number. The source was
  // checked above, so a missing one costs the destination nothing.
  PhotoAlbum::RemoveRecord(album, PhotoAlbum::FindPhoto(album, to));
  PhotoAlbum::RenamePhoto(album, from, to);
}

void PHOTO_Dump(u32) {}

s64 PHOTO_NewPhoto() {
  const PhotoAlbum* album = PhotoAlbumNow();
  // The number of the last capture delivered, even if the album did not keep it, for example when
  // it was over the limit. PHOTO_Exist tells whether it is stored.
  return album ? album->lastPhoto : -1;
}

PhotoAlbum* PHOTO_GetData(s64 n) { return n == 0 ? PhotoAlbumNow() : nullptr; }

// Start with -1 and pass each answer back in: 3, 12 and 40 come in turn, then -1 ends the walk.
s64 PHOTO_GetNextId(s64 number) { return PhotoAlbum::GetNextId(PhotoAlbumNow(), static_cast<s32>(number)); }

void PHOTO_ViewpointSet(GameObject* camera) {
  // Delivers a finished capture before the viewpoint changes.
  PhotoScript::Deliver();
  PhotoScript::SetViewpoint(camera);
}

void PHOTO_ViewpointReset(GameObject*) {
  PhotoScript::Deliver();
  // A null viewpoint returns captures to the screen; the argument is ignored.
  PhotoScript::SetViewpoint(nullptr);
}

// ---- Photo-displayer textures ------------------------------------------------------------

RX3_PhotoDisplayerSource* PHOTO_TextureGet(RX3_Visual* visual, s64 element, s64 material, s64 slot) {
  // The bounds are tested in 64 bits, before any narrowing, so element 4294967296 is refused and
  // does not turn into 0.
  if (!visual || element < 0 || element >= visual->GetElementCount() || material < 0 || slot < 0) return nullptr;
  const RX3_GeometricElement* e = visual->GetElement(static_cast<u32>(element));
  const RX3_MultiMaterial* multi = visual->GetMultiMaterial();
  // The element's own material index picks the set; the material argument then picks within that
  // set.
  const RX3_MaterialSet* set = e && multi ? multi->GetMaterialSet(e->material, nullptr) : nullptr;
  RX3_Material* m = set && material < set->GetMaterialCount() ? set->GetMaterial(static_cast<u32>(material)) : nullptr;
  if (!m) return nullptr;
  u32 slots[RX3_MaterialSet::kMaxTexturePairs];
  RX3_Texture* textures[RX3_MaterialSet::kMaxTexturePairs];
  const u32 count = m->CollectTextures(slots, textures, RX3_MaterialSet::kMaxTexturePairs);
  // Here slot is a position in the collected list, not a value from slots. Testing the array size
  // as well keeps the read inside textures.
  if (slot >= count || slot >= RX3_MaterialSet::kMaxTexturePairs) return nullptr;
  const RX3_Texture* texture = textures[slot];
  // The kind test is what makes the downcast below valid; a noise texture gives null.
  if (!texture || texture->GetSourceKind() != RX3_kSourcePhotoDisplayer) return nullptr;
  return static_cast<RX3_PhotoDisplayerSource*>(texture->GetSource());
}

// This is the photo shown now, so it trails PHOTO_TextureSetPhotoId until the source's next
// update.
s64 PHOTO_TextureGetPhotoId(RX3_PhotoDisplayerSource* source) { return source ? source->m_CurrentId : -1; }

void PHOTO_TextureSetPhotoId(RX3_PhotoDisplayerSource* source, s64 number) {
  PhotoChangeSource(source, [&](RX3_PhotoDisplayerSource& s) { s.RequestPhoto(static_cast<s16>(number)); });
}

void PHOTO_TextureSetData(RX3_PhotoDisplayerSource* source, PhotoAlbum* album) {
  // The album argument only switches the link on or off. The source gets the address of the global
  // pointer, so it follows that pointer if it changes.
  PhotoChangeSource(source, [&](RX3_PhotoDisplayerSource& s) { s.SetAlbum(album ? &PhotoScriptAlbum : nullptr); });
}

void PHOTO_TextureRefresh(RX3_PhotoDisplayerSource* source) {
  PhotoChangeSource(source, [](RX3_PhotoDisplayerSource& s) { s.Refresh(); });
}

void PHOTO_TextureBorderSet(RX3_PhotoDisplayerSource* source, s64 size, u32 colour) {
  // Size 0 turns the border off.
  PhotoChangeSource(source, [&](RX3_PhotoDisplayerSource& s) { s.SetBorder(PhotoInt(size), colour); });
}

void PHOTO_TextureMosaicSet(RX3_PhotoDisplayerSource* source, s64 on, s64 columns, s64 rows) {
  PhotoChangeSource(source, [&](RX3_PhotoDisplayerSource& s) {
    // SetMosaic takes rows first, scripts give columns first.
    if (on) s.SetMosaic(PhotoInt(rows), PhotoInt(columns));
    else s.SetMosaic(0, 0);
  });
}

void PHOTO_TextureMosaicCellSet(RX3_PhotoDisplayerSource* source, s64 column, s64 row, s64 number) {
  PhotoChangeSource(source, [&](RX3_PhotoDisplayerSource& s) {
    // A cell outside the current grid is ignored, such as column 8 of 8.
    s.SetMosaicCell(PhotoInt(row), PhotoInt(column), static_cast<s32>(number));
  });
}

// The native's C++ name is also its registered name, so renaming one renames both.
#define PHOTO_PAIR(number, native) ScriptFunctionPair<&native>(number, ScriptRegistry::kOwnerScript, #native)

const ScriptFunctionRecord* PhotoPairs(u32* count) {
  static const ScriptFunctionRecord kPairs[] = {
      PHOTO_PAIR(8400, PHOTO_Take),
      PHOTO_PAIR(8401, PHOTO_SetRect),
      PHOTO_PAIR(8402, PHOTO_SetResolution),
      PHOTO_PAIR(8403, PHOTO_SetMax),
      PHOTO_PAIR(8404, PHOTO_Exist),
      PHOTO_PAIR(8405, PHOTO_Delete),
      PHOTO_PAIR(8406, PHOTO_Copy),
      PHOTO_PAIR(8407, PHOTO_Move),
      // The adapter pops the value; the native is the engine's one empty routine.
      ScriptFunctionPairEmptyNative<&PHOTO_Dump>(8408, ScriptRegistry::kOwnerScript, "PHOTO_Dump"),
      PHOTO_PAIR(8409, PHOTO_NewPhoto),
      PHOTO_PAIR(8410, PHOTO_GetData),
      PHOTO_PAIR(8411, PHOTO_GetNextId),
      PHOTO_PAIR(8412, PHOTO_ViewpointSet),
      PHOTO_PAIR(8413, PHOTO_ViewpointReset),
      PHOTO_PAIR(8430, PHOTO_TextureGet),
      PHOTO_PAIR(8431, PHOTO_TextureSetData),
      PHOTO_PAIR(8432, PHOTO_TextureRefresh),
      PHOTO_PAIR(8433, PHOTO_TextureSetPhotoId),
      PHOTO_PAIR(8434, PHOTO_TextureGetPhotoId),
      PHOTO_PAIR(8435, PHOTO_TextureBorderSet),
      PHOTO_PAIR(8436, PHOTO_TextureMosaicSet),
      PHOTO_PAIR(8437, PHOTO_TextureMosaicCellSet),
  };
  return ScriptPairTable(kPairs, count);
}

#undef PHOTO_PAIR
