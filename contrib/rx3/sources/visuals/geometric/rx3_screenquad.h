// The screen quad: a renderer object that puts a flat box into the world (a user-interface
// surface, for instance) through an inner scene object. The box is procedural (a callback
// geometric visual rebuilt when the size changes; its callback runs every frame) or loaded
// from a visual file.
// Threads: the drawing thread, or any thread holding the renderer lock.
#pragma once

#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "keel/memory/ref32.h"

class RX3_SceneObject;
class StreamReader;

// A geometric visual (kind 14) whose per-frame update calls a function of its owner.
class RX3_CallbackGeometric : public RX3_geometric {
 public:
  using Callback = void (*)(void* user, u32 argument);
  static constexpr u32 kBaseVertexFormat = 0x803;  // position, UV0, compressed

  RX3_CallbackGeometric() { m_Kind = kKindCallbackGeometric; }

  void SetCallback(Callback callback, void* user) {
    m_Callback = callback;
    m_User = user;
  }
  void GetCallback(Callback* callback, void** user) const {
    if (callback) *callback = m_Callback;
    if (user) *user = m_User;
  }
  // Calls callback(user, argument) when there is one.
  void FrameUpdate(u32 argument) override;
  // 0x803 with each modifier's vertex-format bits.
  u32 ComputeVertexFormat() override;

 private:
  Callback m_Callback = nullptr;
  void* m_User = nullptr;
};

// Rebuilds the visual's source form as a box of width x thickness x height: 8 points
// (x = +-width / 2, y = +-thickness / 2, z = 0 or height; z outermost, x fastest), 12
// texture-coordinate pairs (each face maps the whole texture) and one element of 12
// outward-facing triangles with material 0. False when memory runs out (visual emptied).
bool RX3_BuildQuadBox(RX3_geometric* visual, f32 width, f32 height, f32 thickness = 0.01f);

class alignas(16) RX3_ScreenQuad : public RX3_Object {
 public:
  static constexpr u32 kPassMask = 0x01000000u;
  static constexpr f32 kThickness = 0.01f;

  // A new inner scene object, the extra-list flag, and a procedural 2 x 2 box.
  RX3_ScreenQuad();
  // Releases a procedural visual and deletes the inner object.
  ~RX3_ScreenQuad() override;

  // Nothing unless both sides are above 0, nor for the current size while a visual
  // exists. Stores the size; a procedural quad gets a new callback visual (keeping the
  // callback of the one it replaces) with the box, its bounds and its device form.
  void SetSize(f32 width, f32 height);
  // True with the size when the inner object has a visual, else false with zeros.
  bool GetSize(f32* width, f32* height);
  // The inner object's visual (a loaded one once the loader delivered it).
  RX3_Visual* GetVisual();
  // Reads a word (kept twice) and a visual key: a key loads the visual through the
  // resource loader (LoadVisualReference); the null key reads width and height and sizes
  // the box when both are above 0. False when the data end early.
  bool Load(StreamReader& reader, const void* header);

  // Forwarded to the inner object, which also takes the quad's world matrix.
  void SetFrameStamp(u32 stamp, u32 context) override;
  // Copies the inner object's per-frame flag.
  void UpdatePerFrameFlag() override;
  u32 GetSortDepth(mth::Vector3& position, f32 direction, f32 far, u32& secondary) override;

  RX3_SceneObject* GetInner() const { return m_Inner; }
  bool IsLoaded() const { return m_Loaded; }
  f32 GetRatio() const { return m_Ratio; }
  u32 GetWord(u32 index) const { return m_Words[index & 1]; }

 private:
  // Hands a visual the loader delivered to the inner object.
  void AdoptLoadedVisual();

  RX3_SceneObject* m_Inner = nullptr;
  f32 m_Width = 2.0f;
  f32 m_Height = 2.0f;
  f32 m_Ratio = 1.0f;
  bool m_Loaded = false;
  u32 m_Words[2] = {0, 0};
  // Held as a 32-bit reference so that the resource loader can deliver into it.
  Keel::Ref32<RX3_Visual> m_LoadedVisual;
};
