// The two sprite material kinds the renderer reaches directly: the GPU sprite material,
// whose fields the sprite generator and the sprite packs read, and the simple sprite
// material of the 2D renderer, whose textures, blend word and stamp it sets itself.
#pragma once

#include "contrib/rx3/sources/materials/rx3_material.h"
#include "keel/memory/ref32.h"

class GRD_SamplerState;
class RX3_Texture;

// "RX3_material_GPUSprite": sprites whose quads the vertex shader extrudes from each
// instance's position along two axes the material supplies (the camera's, axial around the
// vertical, or fixed), optionally rotated and animated through an atlas of sub-sprites, tinted
// by the material colour and the instances' colours. One forward packet ("tech_Forward",
// alpha blended) whose vertex registers 17 to 28 the material keeps; registers 17 to 19 (the
// clock and the axes) are refreshed in place once per renderer frame.
// The material is a command target of its own: property records (kind 1 set, 2 get) reach
// its values one by one. Destroying it removes its group from the sprite batch registry.
// The sprite generators and the sprite packs also read the lifetime, generator flags, atlas
// counts and radius fields below.
// Threads: as every material; property records run in the renderer's command pass.
class RX3_material_GPUSprite : public RX3_Material {
 public:
  using TextureRef = Keel::Ref32<RX3_Texture>;

  // The registrar's defines, in the order its Resolve looks them up.
  enum Define : u32 {
    kAlphaBlend,
    kDiffuseLighting,
    kDepthTransparency,
    kTexAnim,
    kTexAnimIsClamp,
    kSubSprite,
    kExtrusionBit0,
    kExtrusionBit1,
    kRotation,
    kRotationMod,
    kDefineCount
  };
  static const char* const kDefineNames[kDefineCount];

  // Settings bits.
  static constexpr u32 kSettingKeepSmog = 0x1;
  static constexpr u32 kSettingKeepFog = 0x2;
  static constexpr u32 kSettingDiffuseLighting = 0x4;
  static constexpr u32 kSettingDepthTransparency = 0x8;
  static constexpr u32 kSettingSubSprite = 0x100;
  static constexpr u32 kSettingRotation = 0x200;
  static constexpr u32 kSettingRotationMod = 0x400;
  static constexpr u32 kSettingTexAnim = 0x800;
  static constexpr u32 kSettingTexAnimClamp = 0x1000;
  static constexpr u32 kSettingChanged = 0x2000;  // a property record changed the material

  // Property numbers of the property records: 0 to 4 switch the settings bits 0x100 to
  // 0x1000, the others address a value.
  enum Property : u32 {
    kPropSubSprite = 0,
    kPropRotation = 1,
    kPropRotationMod = 2,
    kPropTexAnim = 3,
    kPropTexAnimClamp = 4,
    kPropValueA = 5,
    kPropValueB = 6,
    kPropSizeDivisor = 7,
    kPropValueC = 8,
    kPropValueD = 9,
    kPropRangeG = 10,
    kPropRangeH = 11,
    kPropValueI = 12,
    kPropValueK = 13,
    kPropVectorJ = 14,
    kPropPairE = 15,
    kPropPairF = 16,
    kPropSubSpriteColumns = 17,
    kPropSubSpriteRows = 18,
    kPropAtlasColumns = 19,
    kPropAtlasRows = 20,
    kPropOrientation = 21,
    kPropertyCount
  };

  // Parameter ids.
  static constexpr u32 kParamClock = 28;            // GetFloat, SetFloat
  static constexpr u32 kParamColour = 1;            // SetFloat4
  static constexpr u32 kParamColourInStage = 0x10000;  // SetFloat4
  static constexpr u32 kParamAlphaInStage = 0x10006;   // SetFloat: colour component 3

  static constexpr u32 kComputeFlags = 0x800088;
  static constexpr u32 kComputeFlagsLit = 0x20800088;
  static constexpr u32 kFlagsToClear = 0x60;
  static constexpr u32 kTechnique = 0;
  static constexpr u32 kFirstBlendPreset = 37;  // blend modes 0 to 3; other modes preset 0
  static constexpr u32 kBlendModes = 4;
  static constexpr u32 kDefaultOrientation = 7;  // no extrusion define
  // The packet's constants.
  static constexpr u32 kVertexStart = 17;
  static constexpr u32 kVertexRows = 12;  // registers 17 to 28
  static constexpr u32 kFrameRows = 3;    // 17 to 19: clock and axes, refreshed in place
  static constexpr u32 kPixelStart = 5;
  static constexpr u32 kPixelRows = 3;
  static constexpr u32 kInstanceColourRegister = 19;  // pixel register of the kind-7 record
  static constexpr u32 kSamplerEntries = 2;
  static constexpr u32 kDataBytes = 28;

  RX3_material_GPUSprite();

  // Property records: numbers 0 to 21 answer 1, any other number or a record too short for
  // its property answers 0 and changes nothing.
  u32 Execute(CommandRecord* record) override;
  u32 ExecuteProperty(u8 kind, u32 property, u8* data, u32 size);
  // The defaults, then the packets go.
  u32 ReleaseDrawPackets() override;
  // Removes the material's group from the sprite batch registry; with the flag (and a
  // renderer) releases the texture; then the base.
  void Destroy(u32 releaseFlag) override;
  // The update, then slot 0 with the flags word: 1, or 0 when no packet could be made.
  u32 GetDrawPackets(GRD_DrawPacket** packets, u32* flags) override;
  // The base update; then, once per renderer frame, the clock advanced by the frame time and
  // registers 17 to 19 (clock and axes) copied into the packet.
  u32 UpdateDrawPackets() override;
  // 0x20800088 with settings bit 0x4, else 0x800088.
  u32 ComputeFlags() override;
  u32 GetFlagsToClear() const override { return kFlagsToClear; }
  void Prepare() override;
  // The clock back to 0.
  void RefreshUVModifiers() override { m_Clock = 0.0f; }
  u32 GetDrawPacketCount() const override { return 1; }
  u32 GetInstanceSize() const override { return sizeof(RX3_material_GPUSprite); }
  RX3_MatTemplate* GetTemplate() const override { return FindTemplate(); }
  void CollectResources(PointerArray& resources) override;
  // Version (ignored), settings, texture key, colour, texture enable, blend mode, values B,
  // A, the size divisor, orientation mode, sub-sprite and atlas counts, values C and D,
  // pairs E and F, ranges G and H, value I, vector J and value K.
  bool Load(StreamReader& reader, const DataFileHeader& header) override;
  // Id 28: the clock.
  f32 GetFloat(u32 id) const override;
  // Id 28 sets the clock, 0x10006 colour component 3; other ids are ignored. 1.
  u32 SetFloat(u32 id, f32 value) override;
  // Ids 1 and 0x10000 set the colour; others go to the base.
  u32 SetFloat4(u32 id, f32 x, f32 y, f32 z, f32 w) override;

  static RX3_MatTemplate* FindTemplate();
  // Fills the vertex block from the values (registers 18 and 19 x..z stay zero: the axes
  // are written by RefreshAxes).
  void BuildVertexBlock();
  // Writes the axes of the orientation mode from the renderer's camera axes into registers
  // 18 and 19; modes that take no axes leave them.
  void RefreshAxes();
  // Register 22 w of the orientation mode: +1, -1 or 0.
  static f32 OrientationSign(u32 mode);
  const f32* VertexRow(u32 reg) const { return m_VertexBlock[reg - kVertexStart]; }

  f32 m_Clock = 0.0f;  // seconds
  u32 m_Settings = 0;
  u32 m_LastUpdateFrame = 0;  // the renderer frame of the last per-frame refresh
  u32 m_BlendMode = 0;
  TextureRef m_Texture;
  u32 m_TextureEnabled = 0;
  f32 m_Colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  f32 m_ValueA = 0.0f;
  f32 m_ValueB = 1.0f;
  f32 m_SizeDivisor = 1.0f;
  u32 m_Orientation = kDefaultOrientation;
  s32 m_SubSpriteColumns = 1;
  s32 m_SubSpriteRows = 1;
  s32 m_AtlasColumns = 1;  // also the sprite generators' atlas
  s32 m_AtlasRows = 1;
  f32 m_ValueC = 1.0f;
  f32 m_ValueD = 10.0f;
  f32 m_PairE[2] = {1.0f, 1.0f};
  f32 m_PairF[2] = {0.0f, 0.0f};
  f32 m_RangeG = 0.0f;
  f32 m_RangeH = 0.0f;
  f32 m_ValueI = 0.0f;
  f32 m_VectorJ[3] = {0.0f, 0.0f, 0.0f};
  f32 m_ValueK = 1.0f;
  f32 m_VertexBlock[kVertexRows][4] = {};

  // Read by the sprite generators and the sprite packs (not drawn with).
  f32 m_SpriteLifetime = 1.0f;  // seconds
  u32 m_SpriteFlags = 0;        // bit 0x100: the generators pick random atlas cells
  f32 m_SpriteRadius = 0.0f;    // margin of a sprite pack's bounds

 protected:
  void BuildDrawPackets() override;
  // The values, then an invalidation.
  void CopyKindFields(const RX3_Material& source) override;

 private:
  void SetKindDefaults();
  // The field a value property addresses and its size in bytes; null for 0 to 4 and
  // numbers past 21.
  void* PropertyField(u32 property, u32* size);
};

// "RX3_material_SimpleSprite": tinted, textured sprites and font glyphs with one or two
// textures sampled through one texture stage. Besides its draw packet it has an immediate
// path: the 2D renderer keeps one instance, writes each group's textures, second-texture
// enable word and blend preset into it, sets its addressing and binds it on the device.
class RX3_material_SimpleSprite : public RX3_Material {
 public:
  static constexpr u32 kComputeFlags = 8;
  static constexpr u32 kFlagsToClear = 67;
  static constexpr u32 kDefaultBlendPreset = 1;
  static constexpr u32 kColourRegister = 16;  // vertex register of colour x intensity
  // The kind's define index: the packet's transform blocks are active.
  static constexpr u32 kDefineUVTransform = 0;
  // Parameter ids of the colour's component 3.
  static constexpr u32 kIdAlpha = 2;
  static constexpr u32 kIdAlphaInStage = 0x10006;

  RX3_material_SimpleSprite();
  // Lets go of a sampler state Destroy did not release.
  ~RX3_material_SimpleSprite() override;
  // Every field back to its default, the sampler state rebuilt, then the packets go.
  u32 ReleaseDrawPackets() override;
  // With a non-zero flag releases textures 0 and 1; always the sampler state and the
  // texture stage's modifiers; then frees the packets and deletes the material.
  void Destroy(u32 releaseFlag) override;
  u32 ComputeFlags() override { return m_Flags = kComputeFlags; }
  u32 GetFlagsToClear() const override { return kFlagsToClear; }
  // Registers textures 0 and 1 with the texture table.
  void Prepare() override;
  // The immediate stamp to 0 and the stage to recompute, then the base.
  void InvalidateDrawPackets() override;
  void RefreshUVModifiers() override;
  void CollectResources(PointerArray& resources) override;
  u32 GetInstanceSize() const override { return sizeof(RX3_material_SimpleSprite); }
  u32 CollectTextures(u32* slots, RX3_Texture** textures, u32 capacity) override;
  // From version 6: texture 0's key and enable word, the colour (component 3 first), the
  // intensity, the texture stage and the blend preset; from version 7 texture 1's key and
  // enable word. Keys are requested through the resource loader.
  bool Load(StreamReader& reader, const DataFileHeader& header) override;
  // Ids 2 and 0x10006 read and write the colour's component 3; others go to the base.
  f32 GetFloat(u32 id) const override;
  u32 SetFloat(u32 id, f32 value) override;

  // Stores the two address modes and rebuilds the sampler state.
  void SetAddressModes(u8 addressU, u8 addressV);
  u8 GetAddressU() const { return m_AddressU; }
  u8 GetAddressV() const { return m_AddressV; }
  // The texture whose mip levels the sampler follows: texture 0, else texture 1.
  RX3_Texture* GetSamplerTexture() const { return m_FirstTexture ? m_FirstTexture : m_SecondTexture; }
  GRD_SamplerState* GetSamplerState() const { return m_Sampler; }
  RX3_TextureStage& GetStage() { return *m_Stage; }
  // Binds the material on the device for the 2D renderer's next draw: blend preset,
  // textures with the sampler state, colour, second-texture word, the stage's transform
  // and the shader.
  void Apply();
  const f32* GetImmediateColour() const { return m_ImmediateColour; }
  u32 GetImmediateSecondWord() const { return m_ImmediateSecond; }

  RX3_Texture* m_FirstTexture = nullptr;   // texture 0
  RX3_Texture* m_SecondTexture = nullptr;  // texture 1
  u32 m_FirstEnabled = 1;                  // texture 0's enable word
  u32 m_HasSecondTexture = 0;              // texture 1's enable word
  f32 m_Colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  f32 m_Intensity = 1.0f;
  u32 m_BlendWord = kDefaultBlendPreset;   // a blend preset index
  s32 m_SpriteStamp = -1;  // the immediate stamp: -1 forces the next apply
  u32 m_FilterFlags = 1;

 protected:
  void BuildDrawPackets() override;
  void CopyKindFields(const RX3_Material& source) override;

 private:
  void SetKindDefaults();
  void RebuildSampler();
  void TakeLoadedTextures();
  // Texture 0 when present and enabled, else the renderer's default texture.
  RX3_Texture* FirstTextureOrDefault() const;
  bool UsesSecondTexture() const { return m_SecondTexture && m_HasSecondTexture; }

  u8 m_AddressU = 1;
  u8 m_AddressV = 1;
  bool m_BlendReported = false;
  GRD_SamplerState* m_Sampler = nullptr;  // one use held
  RX3_TextureStage* m_Stage;              // owned
  f32 m_ImmediateColour[4] = {};
  u32 m_ImmediateSecond = 0;
  u32 m_LoadedTextures[2] = {};  // written by the resource loader
};
