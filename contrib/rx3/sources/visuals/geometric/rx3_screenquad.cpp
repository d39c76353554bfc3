/*
 * Draws a rectangle as a thin box, held as the visual of an inner scene object that the quad
 * forwards its frame work to. The visual is either procedural, built by SetSize, or loaded through
 * a resource key read by Load. A loaded visual may arrive after the request, so GetVisual and
 * SetFrameStamp both try to adopt it. The quad and its inner object share the visual's bounding
 * volume, so both are detached before a visual is released on destruction or on a switch to a
 * loaded one. The callback visual adds a per-frame hook and gathers its modifiers' vertex format
 * flags.
 */
#include "contrib/rx3/sources/visuals/geometric/rx3_screenquad.h"

#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visualfile.h"
#include "engine/base/big/refserializer.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/bounding/boundingvolume.h"

// ---- the callback visual ----

void RX3_CallbackGeometric::FrameUpdate(u32 argument) {
  if (m_Callback) m_Callback(m_User, argument);
}

// Combines the base format with the flags of each modifier in the chain. The owner is set before a
// modifier is asked for its flags.
u32 RX3_CallbackGeometric::ComputeVertexFormat() {
  u32 word = kBaseVertexFormat;
  for (RX3_GeometryModifier* m = GetModifiers(); m; m = m->next) {
    m->owner = this;
    word |= m->GetVertexFormatFlags();
  }
  return RefreshVertexFormat(word);
}

// ---- the box ----

bool RX3_BuildQuadBox(RX3_geometric* visual, f32 width, f32 height, f32 thickness) {
  if (!visual) return false;
  // Each face as (a, b, c, d): a and b its upper edge, c and d below them, so that
  // (b - a) x (c - a) points out of the box; it maps the texture a (0,0), b (1,0), c (0,1),
  // d (1,1). The front (y < 0) uses UV pairs 0-3, the back 4-7 and the sides 8-11.
  static const u8 kFaces[6][5] = {{5, 4, 1, 0, 0}, {6, 7, 2, 3, 4}, {4, 6, 0, 2, 8},
                                  {7, 5, 3, 1, 8}, {4, 5, 6, 7, 8}, {2, 3, 0, 1, 8}};
  static const f32 kCorners[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}};
  visual->ReleaseData();
  // One element of 12 triangles, two for each of the 6 faces, over 8 shared points and 12 UV
  // pairs.
  if (!visual->CreateArrays(8, 8, 12, 1, 0, 0, 0, 0, 0, false, true) ||
      !visual->SetElement(0, 12, 0, RX3_GeometricElement::kNoSecondMaterial, false)) {
    visual->ReleaseData();
    return false;
  }
  // Point number 4z + 2y + x is what kFaces refers to. The box is centred in x and y and stands on
  // z = 0, so point 5 is at half the width, minus half the thickness, and full height.
  for (u32 z = 0; z < 2; ++z)
    for (u32 y = 0; y < 2; ++y)
      for (u32 x = 0; x < 2; ++x)
        visual->SetPoint(4 * z + 2 * y + x, (x ? 0.5f : -0.5f) * width, (y ? 0.5f : -0.5f) * thickness,
                         z ? height : 0.0f);
  // The four corners repeat in each group of four, so pair 6 is corner 2, (0, 1).
  for (u32 i = 0; i < 12; ++i) visual->SetUV(i, kCorners[i % 4][0], kCorners[i % 4][1], 0);
  for (u32 f = 0; f < 6; ++f) {
    const u8* face = kFaces[f];
    // Triangles (a, b, c) and (c, b, d), corners as indices into the face.
    static const u8 kTriangles[2][3] = {{0, 1, 2}, {2, 1, 3}};
    for (u32 t = 0; t < 2; ++t) {
      // Entries 0-2 are points and 3-5 UV pairs; the rest stay zero. For the front face the first
      // triangle has points 5, 4, 1 with pairs 0, 1, 2, and the second 1, 4, 0 with pairs 2, 1, 3.
      u16 indices[15] = {};
      for (u32 k = 0; k < 3; ++k) {
        const u8 corner = kTriangles[t][k];
        indices[k] = face[corner];
        indices[3 + k] = static_cast<u16>(face[4] + corner);
      }
      visual->SetTriangle(0, 2 * f + t, indices);
    }
  }
  visual->UsePointIndicesForNormals();
  visual->FinishEdit(false, true);
  return true;
}

// ---- the screen quad ----

RX3_ScreenQuad::RX3_ScreenQuad() : RX3_Object(kPassMask), m_Inner(new RX3_SceneObject()) {
  SetFlags(kFlagExtraList, 0);
  // Builds the first procedural visual, which needs m_Inner to exist already.
  SetSize(2.0f, 2.0f);
}

RX3_ScreenQuad::~RX3_ScreenQuad() {
  // A loaded visual gives back the use its request took, like a procedural one.
  RX3_Visual* visual = m_Loaded ? m_LoadedVisual.Get() : m_Inner->GetVisual();
  m_Inner->SetVisual(nullptr);
  m_Inner->SetDrawnVisual(nullptr);
  m_Inner->SetBoundingVolume(nullptr);
  SetBoundingVolume(nullptr);
  if (visual) visual->Release();
  delete m_Inner;
}

void RX3_ScreenQuad::SetSize(f32 width, f32 height) {
  // The negated tests also reject sizes that are not numbers.
  if (!(width > 0.0f) || !(height > 0.0f)) return;
  if (width == m_Width && height == m_Height && GetVisual()) return;
  m_Width = width;
  m_Height = height;
  m_Ratio = width / height;
  // A loaded visual keeps its own geometry; only the stored size and ratio change.
  if (m_Loaded) return;
  RX3_CallbackGeometric::Callback callback = nullptr;
  void* user = nullptr;
  // A new size means a new visual, so the callback and its user pointer are carried over before
  // the old one is released.
  if (RX3_Visual* old = m_Inner->GetVisual()) {
    if (old->GetKind() == RX3_Visual::kKindCallbackGeometric)
      static_cast<RX3_CallbackGeometric*>(old)->GetCallback(&callback, &user);
    m_Inner->SetVisual(nullptr);
    m_Inner->SetDrawnVisual(nullptr);
    old->Release();
  }
  auto* visual = new RX3_CallbackGeometric();
  visual->SetCallback(callback, user);
  m_Inner->SetVisual(visual);
  m_Inner->SetDrawnVisual(visual);
  RX3_BuildQuadBox(visual, width, height, kThickness);
  m_Inner->SetBoundingVolume(visual->GetBoundingVolume());
  SetBoundingVolume(visual->GetBoundingVolume());
  visual->Rebuild();
}

// Does nothing until the slot is filled, and nothing again once the inner object holds that
// visual, so it is cheap to call every frame.
void RX3_ScreenQuad::AdoptLoadedVisual() {
  if (!m_Loaded || !m_LoadedVisual || m_Inner->GetVisual() == m_LoadedVisual.Get()) return;
  RX3_Visual* visual = m_LoadedVisual.Get();
  m_Inner->SetVisual(visual);
  m_Inner->SetDrawnVisual(visual);
  m_Inner->SetBoundingVolume(visual->GetBoundingVolume());
  SetBoundingVolume(visual->GetBoundingVolume());
}

RX3_Visual* RX3_ScreenQuad::GetVisual() {
  AdoptLoadedVisual();
  return m_Inner->GetVisual();
}

// Either pointer may be null. Without a visual both results are 0, even though a size is stored.
bool RX3_ScreenQuad::GetSize(f32* width, f32* height) {
  const bool has = GetVisual() != nullptr;
  if (width) *width = has ? m_Width : 0.0f;
  if (height) *height = has ? m_Height : 0.0f;
  return has;
}

// The record is a word, a key and, only when the key is null, a width and a height. False means
// the stream ended or failed early; values read before that stay stored.
bool RX3_ScreenQuad::Load(StreamReader& reader, const void*) {
  RX3_FileReader in(reader);
  u32 word = 0, key = 0;
  if (!in.U32(&word)) return false;
  m_Words[0] = m_Words[1] = word;
  if (!in.U32(&key)) return false;
  if (key != NullResourceKey) {
    // Only a procedural visual is dropped here, so this test has to come before m_Loaded is set.
    if (!m_Loaded)
      if (RX3_Visual* procedural = m_Inner->GetVisual()) {
        m_Inner->SetVisual(nullptr);
        m_Inner->SetDrawnVisual(nullptr);
        m_Inner->SetBoundingVolume(nullptr);
        SetBoundingVolume(nullptr);
        procedural->Release();
      }
    m_Loaded = true;
    if (loa::Interface* loader = loa::GetInterface())
      loader->Request(key, reinterpret_cast<u32*>(&m_LoadedVisual), &RX3_LoadVisualSlot, NullResourceKey, 1);
    else
      m_LoadedVisual = LoadVisualReference(key);
    // Takes effect at once if the slot is already filled; otherwise a later GetVisual or
    // SetFrameStamp picks the visual up.
    AdoptLoadedVisual();
    return true;
  }
  f32 width = 0.0f, height = 0.0f;
  if (!in.F32(&width) || !in.F32(&height)) return false;
  // A size such as 0 by 3 keeps the present one, and the record still counts as read.
  if (width > 0.0f && height > 0.0f) SetSize(width, height);
  return true;
}

void RX3_ScreenQuad::SetFrameStamp(u32 stamp, u32 context) {
  AdoptLoadedVisual();
  RX3_Object::SetFrameStamp(stamp, context);
  // The inner object gets the world matrix only when it changed, and before its own stamp, so that
  // it is stamped with the current placement.
  if (GetFlags() & kFlagMatrixChanged) {
    m_Inner->SetMatrix(GetWorldMatrix());
    SetFlags(0, kFlagMatrixChanged);
  }
  m_Inner->SetFrameStamp(stamp, context);
}

void RX3_ScreenQuad::UpdatePerFrameFlag() {
  m_Inner->UpdatePerFrameFlag();
  // The flag is cleared and then set from the inner object, so it can go off as well as on.
  SetFlags(m_Inner->GetFlags() & kFlagPerFrame, kFlagPerFrame);
}

// Measured on the inner object, whose matrix is the one last copied by SetFrameStamp; a moved quad
// needs that call first.
u32 RX3_ScreenQuad::GetSortDepth(mth::Vector3& position, f32 direction, f32 far, u32& secondary) {
  return m_Inner->GetSortDepth(position, direction, far, secondary);
}
