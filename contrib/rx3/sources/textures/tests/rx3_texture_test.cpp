/*
 * Checks a texture from its file description to its release. Descriptions are written for a chosen
 * version and byte order, loaded, and compared field by field; other tests cover level counts and
 * sizes, the choice of sampler, and the need counts that move a texture in and out of the table's
 * lists. The release test puts a recording loader and a recording source in place of the real
 * ones. Both append to one shared list of steps, so the order across the two can be compared as a
 * whole.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "contrib/rx3/sources/textures/rx3_font.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/textures/tests/rx3_texturefixture.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/grd_textures.h"
#include "keel/memory/ref32.h"

using namespace rx3textest;

namespace {

// Reads a description payload through a reader of that byte order.
RX3_Texture* ReadDescription(const Bytes& payload, u32 version, bool big) {
  Bytes copy = payload;
  MemoryStream stream(copy.data(), static_cast<u32>(copy.size()));
  StreamReader reader(&stream, big);
  // The caller owns the result and deletes or releases it.
  auto* texture = new RX3_Texture;
  texture->Load(reader, version);
  return texture;
}

TEST(RX3TextureLevels, LevelCountsAndLevelSizes) {
  struct Case {
    u16 width, height;
    u8 dimension, mipMode, maxLevels;
    u32 expected;
  };
  // The smaller side sets the count: for 256 x 64 it is 64, which halves down to 1 in 7 levels. A
  // maximum of 3 cuts that short, and 0 means no maximum. The 512 cube stops at 5 levels, well
  // before its full chain of 10.
  const Case cases[] = {
      {256, 64, RX3_kDimPlain, 0, 0, 7},
      {256, 64, RX3_kDimPlain, 0, 3, 3},
      {256, 64, RX3_kDimPlain, 1, 0, 1},  // one level only
      {100, 64, RX3_kDimPlain, 0, 0, 1},  // not a power of two
      {512, 512, RX3_kDimCube, 0, 0, 5},
      {0, 0, RX3_kDimPlain, 0, 0, 1},
  };
  for (const Case& c : cases) {
    RX3_Texture texture;
    texture.SetSize(c.width, c.height);
    texture.SetDimensionKind(c.dimension);
    texture.SetMipMode(c.mipMode);
    texture.SetMaxLevelCount(c.maxLevels);
    EXPECT_EQ(texture.GetMaxLevels(), c.expected) << c.width << " x " << c.height << " kind " << int(c.dimension);
  }
  // Compressed sizes round up to whole 4 x 4 blocks, so 2 x 2 pixels still take a full block of 8
  // bytes.
  EXPECT_EQ(RX3_LevelSize(9, 2, 2), 8u);    // one DXT1 block
  EXPECT_EQ(RX3_LevelSize(11, 8, 4), 32u);  // two DXT5 blocks
  EXPECT_EQ(RX3_LevelSize(0, 3, 5), 60u);
  // Format 6 takes 16 bytes a pixel: 2 * 2 * 16 = 64.
  EXPECT_EQ(RX3_LevelSize(6, 2, 2), 64u);
  EXPECT_EQ(RX3_LevelSize(22, 64, 64), 0u);  // a format without pixels
  // The product is 17179344900, beyond 32 bits, so the multiplication has to be done in a wider
  // type.
  EXPECT_EQ(RX3_LevelSize(0, 65535, 65535), 65535ull * 65535 * 4);  // no 32-bit wrap
}

TEST(RX3TextureDescription, VersionsReadTheirFields) {
  Description base;
  base.width = 256;
  base.height = 128;
  base.format = 9;
  base.addressU = 3;
  base.addressV = 4;
  // The low byte, 4, is the maximum level count checked below.
  base.levelSettings = 0x0504;
  base.scale[0] = 2.0f;
  base.offset[3] = 0.5f;
  base.imageKey = 0x77;

  struct Case {
    const char* name;
    u32 version;
    u32 flags;
    u8 filterBits, dimension;  // written from version 16
    u32 expectFlags;
    u8 expectFilter, expectDimension;
    bool colours;  // scale and offset read (version 14 and later)
  };
  // Before version 16 the filter and kind come out of the flags, and those bits are then removed.
  // 0x2000000, 0x4000000 and 0x8000000 stand for filter bits 1, 2 and 4, so the first row gives 1
  // + 4 = 5. 0x200000 makes a cube and 0x40000000 a volume; the version 11 row sets both, and the
  // cube wins. From 16 on the stored bytes are used instead.
  const Case cases[] = {
      {"old flags give filter and cube", 15, 0x8000000 | 0x2000000 | 0x200000 | 0x1, 0, 0, 0x1, 5, 3, true},
      {"old volume flag", 15, 0x40000000 | 0x4000000 | 0x1, 0, 0, 0x1, 2, 2, true},
      {"below 15 drops 0x410", 14, 0x411 | 0x2000000, 0, 0, 0x1, 1, 0, true},
      {"below 12 masks 0xA0100700", 11, 0xFFFFFFF1, 0, 0, 0x110FF861, 7, 3, false},
      {"version 10 skips two words", 10, 0x1, 0, 0, 0x1, 0, 0, false},
      {"stored filter and kind", 16, 0x1, 6, 2, 0x1, 6, 2, true},
      {"version 17 extra word", 17, 0x1 | 0x1000000, 3, 0, 0x1000001, 3, 0, true},
      {"version 18 trailing word", 18, 0x5, 1, 0, 0x5, 1, 0, true},
      {"current version", 19, 0x4, 1, 0, 0x4, 1, 0, true},
  };
  for (const Case& c : cases) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (big ? " big-endian" : " little-endian"));
      Description d = base;
      d.flags = c.flags;
      d.filterBits = c.filterBits;
      d.dimension = c.dimension;
      // The same version goes to the writer and the reader, so a field that one of them skips and
      // the other does not would shift everything after it.
      RX3_Texture* t = ReadDescription(d.Payload(c.version, big), c.version, big);
      EXPECT_EQ(t->GetFlags(), c.expectFlags);
      EXPECT_EQ(t->GetFilterBits(), c.expectFilter);
      EXPECT_EQ(t->GetDimensionKind(), c.expectDimension);
      EXPECT_EQ(t->GetWidth(), 256u);
      EXPECT_EQ(t->GetHeight(), 128u);
      EXPECT_EQ(t->GetFormat(), 9u);
      EXPECT_EQ(t->GetFileByte(), 7u);
      EXPECT_EQ(t->GetAddressU(), 3u);
      EXPECT_EQ(t->GetAddressV(), 4u);
      EXPECT_EQ(t->GetFileWord(), 0x12345678u);
      EXPECT_EQ(t->GetMaxLevelCount(), 4u);
      // The key is stored last, behind the optional fields, so a word too many or too few anywhere
      // before it gives a wrong key.
      EXPECT_EQ(t->GetImageKey(), 0x77u) << "every field before the key was read in step";
      // Versions without colours must leave the neutral values, scale 1 and offset 0.
      EXPECT_EQ(t->GetColourScale()[0], c.colours ? 2.0f : 1.0f);
      EXPECT_EQ(t->GetColourOffset()[3], c.colours ? 0.5f : 0.0f);
      delete t;
    }
  }

  // Version 9 reads nothing: the defaults stay.
  RX3_Texture* old = ReadDescription(base.Payload(10), 9, false);
  EXPECT_EQ(old->GetFlags(), 0u);
  EXPECT_EQ(old->GetFilterBits(), 1u);
  EXPECT_EQ(old->GetWidth(), 0u);
  EXPECT_EQ(old->GetFileByte(), 2u);
  EXPECT_EQ(old->GetImageKey(), big::InvalidResourceKey);
  EXPECT_EQ(old->GetTableSlot(), -1);
  delete old;

  // A cube whose height is six widths is square.
  Description cube = base;
  cube.dimension = RX3_kDimCube;
  cube.width = 64;
  // 384 is 6 * 64, all six faces stacked in one height, and loading brings it down to the height
  // of one face.
  cube.height = 384;
  RX3_Texture* c = ReadDescription(cube.Payload(19), 19, false);
  EXPECT_EQ(c->GetHeight(), 64u);
  delete c;
}

TEST(RX3TextureDescription, LoadTextureReferenceReadsTheFileOrGivesNone) {
  ScopedFiles scoped;
  Description d;
  d.imageKey = 0x4242;
  scoped.files.files[1] = DataFile(19, {});  // empty payload
  scoped.files.files[2] = DataFile(19, d.Payload(19));
  // An empty payload gives no texture here, unlike the font loader, which returns a default font.
  EXPECT_EQ(LoadTextureReference(1), nullptr);
  EXPECT_EQ(LoadTextureReference(3), nullptr);  // no such key
  RX3_Texture* texture = LoadTextureReference(2);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->GetImageKey(), 0x4242u);
  EXPECT_EQ(texture->GetKey(), 2u);
  // Keys 1 and 2 were opened and key 3 never was; the file without a payload is released as well.
  EXPECT_EQ(scoped.files.opened, 2);
  EXPECT_EQ(scoped.files.released, 2);
  delete texture;
}

class RX3TextureSampler : public DeviceTest {};

TEST_F(RX3TextureSampler, FilterAndAddressModes) {
  ASSERT_NE(StartDevice(), nullptr);
  struct Case {
    u8 filterBits, mipMode, dimension, addressU, addressV;
    u8 filter, expectU, expectV;
  };
  // Without filter bit 1 the result is 1, whatever the others are, as for 0 and 6. With bit 1
  // alone the mip mode decides between 3 and 4, and 2 or 4 beside it raise the filter to 6, 5 or
  // 7. A cube ignores its address modes and gets 0 for both.
  const Case cases[] = {
      {3, 0, RX3_kDimPlain, 1, 1, 6, 1, 1},
      {7, 0, RX3_kDimPlain, 1, 1, 7, 1, 1},
      {5, 0, RX3_kDimPlain, 1, 1, 5, 1, 1},
      {1, 1, RX3_kDimPlain, 1, 1, 3, 1, 1},  // no filtering between levels
      {1, 0, RX3_kDimPlain, 1, 1, 4, 1, 1},
      {0, 0, RX3_kDimPlain, 1, 1, 1, 1, 1},
      {6, 0, RX3_kDimPlain, 2, 4, 1, 2, 4},  // V = 4 keeps U
      {1, 0, RX3_kDimPlain, 9, 3, 4, 1, 3},  // out of range: the default
      {1, 0, RX3_kDimCube, 2, 3, 4, 0, 0},
  };
  for (const Case& c : cases) {
    RX3_Texture texture;
    texture.SetMipMode(c.mipMode);
    texture.SetDimensionKind(c.dimension);
    texture.SetAddressModes(c.addressU, c.addressV);
    texture.SetFilterBits(c.filterBits, 0xFF);
    texture.UpdateSampler();
    const GRD_SamplerState* sampler = texture.GetSamplerState();
    ASSERT_NE(sampler, nullptr);
    EXPECT_EQ(sampler->desc.filter, c.filter) << int(c.filterBits);
    EXPECT_EQ(sampler->desc.addressU, c.expectU);
    EXPECT_EQ(sampler->desc.addressV, c.expectV);
    EXPECT_EQ(sampler->desc.maxAnisotropy, 7u);
  }

  // Unchanged settings keep the held object; a changed bias asks the cache again.
  RX3_Texture texture;
  texture.UpdateSampler();
  GRD_SamplerState* held = texture.GetSamplerState();
  const u32 uses = held->GetUseCount();
  // A second argument of 0 leaves the filter bits alone. Had they become 0, the rows above show
  // that the filter would be 1, which needs another sampler.
  texture.SetFilterBits(0, 0);
  texture.UpdateSampler();
  EXPECT_EQ(texture.GetSamplerState(), held);
  // The second update must not take another use of the object it already holds, or the count would
  // grow with each call.
  EXPECT_EQ(held->GetUseCount(), uses);
  const f32 bias = RX3_TextureQuality.lodBias;
  // The bias is a global setting, not part of the texture, so UpdateSampler has to compare it as
  // well. The texture then gives up its one use of the old sampler.
  RX3_TextureQuality.lodBias = -1.0f;
  texture.UpdateSampler();
  EXPECT_NE(texture.GetSamplerState(), held);
  EXPECT_EQ(held->GetUseCount(), uses - 1);
  RX3_TextureQuality.lodBias = bias;
}

TEST(RX3TextureSamplerNoDevice, NoDeviceNoSampler) {
  RX3_Texture texture;
  texture.UpdateSampler();
  EXPECT_EQ(texture.GetSamplerState(), nullptr);
}

// ---- need counting, the table's lists and release ----

std::vector<std::string>& Steps() {
  // One list serves the loader and the source and lives for the whole run, so a test clears it
  // before its first step.
  static std::vector<std::string> steps;
  return steps;
}

// Records loader releases; the use counts it answers decide what was the last use.
class RecordingLoader : public NullPreloader {
 public:
  // True means that the last use is gone. With textureUses at 2 the first call answers false and
  // the second true; objects other than the texture are always at their last use.
  bool Release(void* object) override {
    Steps().push_back(object == texture ? "loader texture" : object == font ? "loader font" : "loader image");
    if (object == texture) return --textureUses == 0;
    return true;
  }
  void* texture = nullptr;
  void* font = nullptr;
  int textureUses = 1;
};

class RecordingSource : public RX3_TextureSource {
 public:
  ~RecordingSource() override {
    // The prototype has no texture, so its own destruction adds no step.
    if (m_Texture) Steps().push_back("source deleted");
  }
  const char* GetName() const override { return "Recording"; }
  // The registered prototype serves as a factory: each texture gets a new source that points back
  // to it.
  RX3_TextureSource* Create(RX3_Texture* texture) override {
    auto* source = new RecordingSource;
    source->m_Texture = texture;
    return source;
  }
  void Load(StreamReader& reader, const void*) override {
    u32 word = 0;
    // Exactly one word must be consumed, because the colours and the image key follow it in the
    // same stream.
    reader.ReadU32(&word);  // the source's own data
  }
  void Stop() override {
    // The step notes the texture's state at the moment of the call, so the texture must still
    // exist, and the text shows what was torn down before.
    Steps().push_back(std::string("source stopped, group ") + (m_Texture->GetGroup() ? "kept" : "left") +
                      ", device texture " + (m_Texture->GetDeviceTexture() ? "kept" : "freed"));
  }
};

TEST(RX3TextureNeeds, NeedCountsKeepTheTextureInTheNeededList) {
  RX3_TextureTable::Reset();
  RX3_Texture deferred, plain;
  deferred.DeferLevel(0, 256, 256, 100, 200, 9);
  ASSERT_GE(RX3_TextureTable::Register(&deferred), 0);
  ASSERT_GE(RX3_TextureTable::Register(&plain), 0);

  deferred.SetNeeded(true);
  deferred.SetNeeded(true);
  // Two needs less one leave a count of 1, so the texture stays in the needed list, and handing it
  // back there makes it count as returned.
  deferred.SetNeeded(false);
  EXPECT_EQ(deferred.GetNeedCount(), 1u);
  EXPECT_TRUE(RX3_TextureTable::IsNeeded(&deferred));
  EXPECT_EQ(RX3_TextureTable::GetNeededCount(), 1u);
  deferred.ReturnToTable();
  EXPECT_EQ(RX3_TextureTable::GetReturnedCount(), 1u);
  deferred.SetNeeded(false);
  EXPECT_FALSE(RX3_TextureTable::IsNeeded(&deferred));
  deferred.SetNeeded(false);  // never below zero
  EXPECT_EQ(deferred.GetNeedCount(), 0u);

  plain.SetNeeded(true);  // no deferred level: never counted
  EXPECT_EQ(plain.GetNeedCount(), 0u);
  // A deferred level is not enough by itself: once streaming is off, needs are no longer counted.
  deferred.SetStreamable(false);
  deferred.SetNeeded(true);
  EXPECT_EQ(deferred.GetNeedCount(), 0u);
  EXPECT_EQ(RX3_TextureTable::GetNeededCount(), 0u);

  // A texture handed back while not needed leaves its group.
  RX3_TextureGroup group;
  plain.JoinGroup(&group);
  EXPECT_EQ(group.count, 1);
  plain.ReturnToTable();
  EXPECT_EQ(group.count, 0);
  EXPECT_EQ(plain.GetGroup(), nullptr);
  // The table still points to these local textures, so it is emptied before they go out of scope.
  RX3_TextureTable::Reset();
}

class RX3TextureRelease : public DeviceTest {};

TEST_F(RX3TextureRelease, StepsRunInOrderAndStopAtAHeldReference) {
  ASSERT_NE(StartDevice(), nullptr);
  RecordingSource prototype;
  RX3_TextureSource* previousPrototype = RX3_TextureSourceFactories[5];
  // Slot 5 matches the source kind written into the payload below; loading looks the prototype up
  // there.
  RX3_TextureSourceFactories[5] = &prototype;
  Steps().clear();
  RecordingLoader loader;
  loa::Interface* previous = loa::GetInterface();
  loa::SetInterface(&loader);

  // A dynamic description (source kind 5 reads one word of its own) makes the source.
  Description d;
  d.flags = 0x8;
  Bytes payload = d.Payload(19);
  ByteWriter withSource;
  // The source block sits after the unused words, before the colours: rebuild it in place.
  const size_t before = payload.size() - 4 - 32;
  withSource.Raw(Bytes(payload.begin(), payload.begin() + static_cast<long>(before)));
  withSource.U32(5).U32(0xABCD);
  withSource.Raw(Bytes(payload.begin() + static_cast<long>(before), payload.end()));
  RX3_Texture* texture = ReadDescription(withSource.data, 19, false);
  ASSERT_NE(texture->GetSource(), nullptr);
  EXPECT_EQ(texture->GetSourceKind(), 5u);
  // The right key shows that the source took its own word and no more.
  EXPECT_EQ(texture->GetImageKey(), d.imageKey);

  RX3_TextureGroup group;
  texture->JoinGroup(&group);
  GRD_TextureDesc desc = {2, 4, 4, GRD_TexFormatWord(1, 1, 1, 0), 0};
  texture->SetDeviceTexture(GRD_CreateTexture(&desc));
  ASSERT_NE(texture->GetDeviceTexture(), nullptr);
  texture->UpdateSampler();
  texture->CreateSourceImage(0);
  void* font = mem::AllocatorAlloc(sizeof(RX3_Font), 16);
  new (font) RX3_Font;
  *texture->FontSlot() = Keel::ToRef32(font);
  loader.texture = texture;
  loader.font = font;
  loader.textureUses = 2;

  EXPECT_FALSE(texture->Release(true));  // another user holds it: nothing else happens
  EXPECT_EQ((std::vector<std::string>{"loader texture"}), Steps());
  // The loader is asked before anything is taken apart, so a refused release leaves the texture in
  // its group and fully usable.
  EXPECT_EQ(group.count, 1);
  EXPECT_TRUE(texture->Release(true));
  // The first two entries come from the two calls. After the second, the group and device texture
  // go before the source is stopped, and the source is deleted before the loader gives back the
  // image and the font.
  const std::vector<std::string> expected = {"loader texture", "loader texture",
                                             "source stopped, group left, device texture freed", "source deleted",
                                             "loader image", "loader font"};
  EXPECT_EQ(expected, Steps());
  EXPECT_EQ(group.count, 0);

  // The loader and the prototype are locals, so both global entries are restored before they are
  // destroyed.
  loa::SetInterface(previous);
  RX3_TextureSourceFactories[5] = previousPrototype;
}

}  // namespace
