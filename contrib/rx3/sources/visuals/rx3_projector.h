// Texture projectors: a texture projected orthographically along a box in the world. Game
// code describes a projector with a projection descriptor and queues it to the projector
// service (published as "Interface"), which keeps the projector objects by identifier and
// files them in the visibility volumes their box overlaps; the texture-projection pass
// draws them with the matrices, screen rectangle and constants computed here.
//
// Threads: the service's Add/Remove/Update/setters may be called from any thread; they only
// queue render commands. The commands run on the drawing thread under the renderer lock,
// which is also the only place projector objects are touched (RemoveProjector with now set
// takes the lock itself).
#pragma once

#include <atomic>

#include "contrib/rx3/sources/core/rx3_object.h"
#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/containers/inthashmap.h"
#include "engine/grd/grd_shaderkey.h"
#include "keel/memory/ref32.h"

class OOBox;
class RX3_Texture;

// The data of a projector command (136 bytes; the defaults are the constructor's).
struct RX3_ProjDesc {
  u32 textureKey = 0;                // used when no texture is given
  Keel::Ref32<RX3_Texture> texture;  // the texture itself, or none
  f32 position[3] = {0.0f, 0.0f, 0.0f};
  f32 direction[3] = {0.0f, 0.0f, 1.0f};  // normalised before use
  f32 width = 1.0f;                       // full sizes; the projector keeps halves
  f32 height = 1.0f;
  f32 roll = 0.0f;  // radians about the direction
  f32 far = 1.0f;
  u32 parameterA = 0x3F800000u;  // 1.0 as f32
  f32 attenuation = 0.5f;        // clamped to [0.01, 1] when used
  f32 near = 0.0f;
  u32 parameterB = 0;
  f32 parameterC = 2.0f;
  // Used instead of position, direction and roll when its element (3, 3) is non-zero.
  mth::Matrix44 matrix = {};
  u8 link = 0;
  u8 flag = 0;
  u8 reserved[2] = {0, 0};

  // Whether the matrix word at offset 60 of the matrix has any bit set.
  bool HasMatrix() const;
};
static_assert(sizeof(RX3_ProjDesc) == 136, "a projection descriptor is 136 bytes");

class alignas(16) RX3_Projector : public RX3_Object {
 public:
  static constexpr u32 kPassMask = 0x8000000u;  // files it in the render lists' projector list
  // Constant registers of the texture-projection shader.
  static constexpr u32 kProbeRegister = 19;   // vertex, four rows
  static constexpr u32 kPixelRegister = 6;    // pixel, seven rows
  static constexpr u32 kPixelRegisterCount = 7;
  static constexpr u32 kTextureSampler = 8;
  static constexpr f32 kBoxMargin = 1.05f;

  RX3_Projector();
  // Gives the texture reference back to the texture table.
  ~RX3_Projector() override;

  // Texture, placement and the copied fields from a descriptor, then Rebuild. A key that
  // names no loaded texture leaves the projector without texture.
  void ApplyDescriptor(const RX3_ProjDesc& descriptor);
  // The box bounds (from (-hw, -hh, near) to (hw, hh, far) in the projector's space), the
  // texture matrix inverse(world) x orthographic x bias, and the changed byte.
  void Rebuild() override;
  // Sets the halves of the given full sizes.
  void SetSize(f32 width, f32 height) {
    m_HalfWidth = width * 0.5f;
    m_HalfHeight = height * 0.5f;
  }
  void SetFar(f32 far) { m_Far = far; }
  void SetParameterB(u32 value) { m_ParameterB = value; }
  // Takes the texture: one loader use of it (when it has one) is held; the previous one is
  // given back. A texture without a device texture joins the texture table so it is uploaded.
  void SetTexture(RX3_Texture* texture);

  // The screen rectangle (x0, y0, x1, y1), each in [0, 1], of the box seen through the
  // renderer's current view and projection; the whole screen when a corner lies behind
  // the camera.
  void GetScreenRect(f32 rect[4]) const;
  // The unit box drawn for the projector's volume, with 5 % margins.
  mth::Matrix44 GetBoxMatrix() const;
  // ORs the projector's pixel defines ("USE_NORMAL_ATTENUATION", with the probe "USE_SH")
  // into both masks; with the probe uploads its coefficient rows x probeIntensity to vertex
  // registers 19-22; binds the texture on sampler 8; uploads pixel registers 6-12:
  // {A, -1/a, 1/a, 0}, {-view direction, B}, {C x 0.01, link, 0, 0}, transpose(matrix x T).
  // The matrix takes view-space positions to the world (the camera's inverse).
  void UploadConstants(GRD_DefineMask* vertexMask, GRD_DefineMask* pixelMask, const mth::Matrix44& matrix,
                       f32 probeIntensity = 1.0f);

  // The probe: its four coefficient rows and its index; the pass fills them.
  void SetProbe(const f32 rows[4][4], s32 index);
  void ClearProbe() { m_HasProbe = 0; }

  // The probe look-up at the projector's position is pending until the pass has made it
  // once (pending at creation).
  bool IsProbeLookupPending() const { return m_ProbePending != 0; }
  void SetProbeLookupPending(bool pending) { m_ProbePending = pending ? 1 : 0; }

  // Lifetime in seconds (0: never expires), the renderer clock at creation and the fade
  // duration; the pass drops an expired projector and sets the fade factor of a live one
  // to clamp((lifetime - age) / fade duration, 0, 1).
  void SetLifetime(f32 lifetime, f64 creationTime, f32 fadeDuration) {
    m_Lifetime = lifetime;
    m_CreationTime = creationTime;
    m_FadeDuration = fadeDuration;
  }
  f32 GetLifetime() const { return m_Lifetime; }
  f64 GetCreationTime() const { return m_CreationTime; }
  f32 GetFadeDuration() const { return m_FadeDuration; }
  f32 GetFade() const { return m_Fade; }
  void SetFade(f32 fade) { m_Fade = fade; }
  // The identifier the service keeps the projector under (0: not the service's).
  u32 GetIdentifier() const { return m_Identifier; }
  void SetIdentifier(u32 identifier) { m_Identifier = identifier; }

  RX3_Texture* GetTexture() const { return m_Texture; }
  const mth::Matrix44& GetTextureMatrix() const { return m_TextureMatrix; }
  f32 GetHalfWidth() const { return m_HalfWidth; }
  f32 GetHalfHeight() const { return m_HalfHeight; }
  f32 GetNear() const { return m_Near; }
  f32 GetFar() const { return m_Far; }
  u32 GetParameterA() const { return m_ParameterA; }
  f32 GetAttenuation() const { return m_Attenuation; }
  u32 GetParameterB() const { return m_ParameterB; }
  f32 GetParameterC() const { return m_ParameterC; }
  u8 GetLink() const { return m_Link; }
  u8 GetFlag() const { return m_Flag; }
  u8 GetChanged() const { return m_Changed; }
  void ClearChanged() { m_Changed = 0; }
  u8 HasProbe() const { return m_HasProbe; }
  s32 GetProbeIndex() const { return m_ProbeIndex; }

 private:
  RX3_Texture* m_Texture = nullptr;
  mth::Matrix44 m_TextureMatrix;
  f32 m_HalfWidth = 0.5f;
  f32 m_HalfHeight = 0.5f;
  f32 m_Near = 0.0f;
  f32 m_Far = 10.0f;
  u32 m_ParameterA = 0x3F800000u;
  f32 m_Attenuation = 0.5f;
  u32 m_ParameterB = 0;
  f32 m_ParameterC = 0.0f;
  u8 m_Link = 0;
  u8 m_Flag = 0;
  u8 m_Changed = 0;
  u8 m_HasProbe = 0;
  s32 m_ProbeIndex = -1;
  f32 m_ProbeRows[4][4] = {};
  OOBox* m_Box = nullptr;  // the bounding volume (the object holds its reference)
  u8 m_ProbePending = 1;
  f32 m_Lifetime = 0.0f;
  f64 m_CreationTime = 0.0;
  f32 m_FadeDuration = 1.0f;
  f32 m_Fade = 1.0f;
  u32 m_Identifier = 0;
};

// The projector service, published at engine creation under the bare interface name
// "Interface" (class name "RX3_TextureProjectorManager"). Identifiers come from one counter
// for the process; an identifier of -1 means failure.
class RX3_ProjectorService : public com::Interface, public CommandTarget {
 public:
  COM_CLASS_BASICS(1)

  // Command ids (set records addressed to the service).
  static constexpr u32 kCmdCreate = 0;     // {identifier, descriptor}, 160 bytes
  static constexpr u32 kCmdRemove = 1;     // {identifier}
  static constexpr u32 kCmdUpdate = 2;     // {identifier, descriptor}, 160 bytes
  static constexpr u32 kCmdSetSize = 3;    // {identifier, width, height}
  static constexpr u32 kCmdSetMatrix = 4;  // {identifier, matrix}
  static constexpr u32 kCmdSetFar = 5;     // {identifier, far}
  static constexpr u32 kCmdSetParameterB = 6;  // {identifier, word}
  static constexpr u16 kDescriptorRecordSize = 160;

  RX3_ProjectorService();
  // Unfiles and deletes the projectors still kept; the base cancels queued commands.
  ~RX3_ProjectorService() override;

  // The published service (the class record's singleton), or null.
  static RX3_ProjectorService* Get();

  // Queues the creation; answers the new identifier, or -1 when the descriptor's parameter
  // B is non-zero (the command is queued all the same).
  s32 AddProjector(const RX3_ProjDesc& descriptor);
  // Queued unless now, which removes it at once under the renderer lock.
  void RemoveProjector(s32 identifier, bool now);
  void UpdateProjector(s32 identifier, const RX3_ProjDesc& descriptor);
  void SetSize(s32 identifier, f32 width, f32 height);
  void SetMatrix(s32 identifier, const mth::Matrix44& matrix);
  void SetFar(s32 identifier, f32 far);
  void SetParameterB(s32 identifier, u32 value);

  // Runs one command; records for identifiers not kept do nothing (answered 1 all the
  // same: the record is the service's).
  u32 Execute(CommandRecord* record) override;

  // The projector of the identifier, or null. Drawing thread, under the lock.
  RX3_Projector* Find(s32 identifier);
  u32 GetProjectorCount() const { return m_Projectors.Count(); }

 private:
  void CreateProjector(u32 identifier, const RX3_ProjDesc& descriptor);
  void Remove(u32 identifier);
  void Push(const void* record);
  // Files the projector in the volumes of scene 0 that its box overlaps (volume 0 when none).
  static void File(RX3_Projector* projector);

  IntHashMap m_Projectors;  // identifier -> 32-bit reference of the projector
  static std::atomic<u32> s_NextIdentifier;
};

// The name the engine's service table publishes the projector service under.
using RX3_TextureProjectorManager = RX3_ProjectorService;
