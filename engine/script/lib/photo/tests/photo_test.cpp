// The PHOTO_, COLOR_ and OBJ_ functions: the album's settings and photo operations, the
// capture's completion fed with generated pixels (sizes, orientation, channel order, the
// quality floor, a capture under way), the photo-displayer texture functions, colours and
// object references.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/textures/rx3_texturesources.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/base/image/imagebuffer.h"
#include "engine/base/image/jpegdecoder.h"
#include "engine/base/image/photoalbum.h"
#include "engine/base/math/color.h"
#include "engine/script/lib/debug/dbg.h"
#include "engine/script/lib/photo/color.h"
#include "engine/script/lib/photo/objref.h"
#include "engine/script/album/photo.h"
#include "engine/script/scriptlibraries.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/world/gameobject.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/worldmanager.h"

namespace {

class PhotoLib : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    ASSERT_EQ(1, ScriptRegistry::Create());
    ScriptVm::BeginInstance(nullptr, nullptr);
  }
  void TearDown() override {
    if (m_Renderer) RX3_Renderer::Shutdown();
    ScriptRegistry::Destroy();
    ScriptVm::ClearFault();
    WorldObjectsFixture::TearDown();
  }
  static PhotoAlbum* Album() { return PhotoScriptAlbum; }
  // Photo id with length bytes of value id.
  static void Add(s32 id, u16 width, u16 height, u32 length) {
    std::vector<u8> data(length, static_cast<u8>(id));
    ASSERT_EQ(PhotoAlbum::AddPhoto(&PhotoScriptAlbum, id, width, height, length, data.data()), 1u);
  }
  RX3_Renderer* Renderer() {
    if (!m_Renderer) m_Renderer = RX3_Renderer::CreateSharedData();
    return m_Renderer;
  }
  // The completion the renderer holds, called with the pixels as the frame's end would.
  void Complete(const std::vector<u8>& pixels, u32 width, u32 height) {
    const RX3_Renderer::CaptureRequest request = m_Renderer->GetCapture();
    ASSERT_NE(request.callback, nullptr);
    m_Renderer->RequestCapture(0, 0, 0, 0, nullptr, nullptr);  // the frame's end clears it first
    request.callback(pixels.empty() ? nullptr : pixels.data(), width, height, request.target);
  }
  // Decodes a stored photo (rows bottom first, blue-green-red-alpha).
  static bool Decode(s32 id, ImageBuffer& image) {
    const PhotoRecord* record = PhotoAlbum::FindPhoto(Album(), id);
    return record && JpegImage::Decode(record->Data(), record->DataLength(), image, 1);
  }

  RX3_Renderer* m_Renderer = nullptr;
};

// Rows 0 to h/2 - 1 of one colour, the rest of another; bytes 0 and 2 differ.
constexpr u8 kTopPixel[4] = {0x20, 0x60, 0xE0, 0xFF};
constexpr u8 kBottomPixel[4] = {0xE0, 0xA0, 0x20, 0xFF};
std::vector<u8> TwoBands(u32 width, u32 height) {
  std::vector<u8> pixels(size_t{width} * height * 4);
  for (u32 y = 0; y < height; ++y)
    for (u32 x = 0; x < width; ++x) std::memcpy(&pixels[(size_t{y} * width + x) * 4], y < height / 2 ? kTopPixel : kBottomPixel, 4);
  return pixels;
}

void ExpectPixel(const ImageBuffer& image, u32 row, const u8 (&expected)[4]) {
  const u8* p = image.pixels + (size_t{row} * image.width + image.width / 2) * 4;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], expected[c], 12) << "row " << row << " byte " << c;
}

TEST_F(PhotoLib, RectangleAndResolutionAreClamped) {
  PHOTO_SetRect(0, 0, 10, 500);
  EXPECT_EQ(Album()->captureWidth, 32u);
  EXPECT_EQ(Album()->captureHeight, 500u);
  PHOTO_SetRect(-1, 7, -20, 33);
  EXPECT_EQ(Album()->captureX, -1);
  EXPECT_EQ(Album()->captureY, 7);
  EXPECT_EQ(Album()->captureWidth, 32u);  // a negative side is small, not huge
  EXPECT_EQ(Album()->captureHeight, 33u);
  const struct {
    s64 w, h;
    u32 storedW, storedH;
  } cases[] = {{300, 100, 256, 64}, {0, 1, 0, 1}, {-5, 256, 0, 256}};
  for (const auto& c : cases) {
    PHOTO_SetResolution(c.w, c.h);
    EXPECT_EQ(Album()->resolutionWidth, c.storedW) << c.w;
    EXPECT_EQ(Album()->resolutionHeight, c.storedH) << c.h;
  }
}

TEST_F(PhotoLib, LimitNextIdMoveCopyAndDelete) {
  Add(3, 10, 11, 5);
  Add(12, 20, 21, 7);
  Add(40, 30, 31, 9);
  EXPECT_EQ(PHOTO_GetNextId(-1), 3);
  EXPECT_EQ(PHOTO_GetNextId(3), 12);
  EXPECT_EQ(PHOTO_GetNextId(40), -1);
  PHOTO_SetMax(50);  // nothing is numbered 50 or more
  EXPECT_EQ(PHOTO_Exist(40), 1);
  PHOTO_SetMax(10);
  EXPECT_EQ(PHOTO_Exist(3), 1);
  EXPECT_EQ(PHOTO_Exist(12), 0);
  EXPECT_EQ(PHOTO_Exist(40), 0);
  PHOTO_SetMax(50);  // raising the limit removes nothing
  EXPECT_EQ(Album()->capacity, 50u);
  EXPECT_EQ(PHOTO_Exist(3), 1);

  Add(5, 1, 2, 4);
  Add(7, 3, 4, 6);
  PHOTO_Move(5, 9);  // no photo 9: nothing changes
  EXPECT_EQ(PHOTO_Exist(5) + PHOTO_Exist(7), 2);
  PHOTO_Move(7, 7);  // onto itself: it stays
  EXPECT_EQ(PHOTO_Exist(7), 1);
  PHOTO_Move(5, 7);
  EXPECT_EQ(PHOTO_Exist(7), 0);
  const PhotoRecord* moved = PhotoAlbum::FindPhoto(Album(), 5);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->DataLength(), 6u);
  EXPECT_EQ(moved->width, 3);
  EXPECT_EQ(moved->Data()[0], 7);

  PHOTO_Copy(3, 5);  // 5 takes 3's bytes, keeps its size fields
  const PhotoRecord* copy = PhotoAlbum::FindPhoto(Album(), 5);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->DataLength(), 5u);
  EXPECT_EQ(copy->Data()[4], 3);
  EXPECT_EQ(copy->width, 3);
  EXPECT_EQ(copy->height, 4);
  PHOTO_Copy(3, 99);  // no destination: nothing
  EXPECT_EQ(PHOTO_Exist(99), 0);
  PHOTO_Delete(3);
  PHOTO_Delete(3);
  EXPECT_EQ(PHOTO_GetNextId(-1), 5);
  EXPECT_EQ(PHOTO_GetData(0), Album());
  EXPECT_EQ(PHOTO_GetData(1), nullptr);
}

TEST_F(PhotoLib, ScreenCaptureKeepsItsRowsSwapsRedAndBlueAndMayReplaceAPhoto) {
  ASSERT_NE(Renderer(), nullptr);
  EXPECT_EQ(PHOTO_NewPhoto(), -1);
  PHOTO_SetRect(5, 6, 40, 36);
  PHOTO_Take(4);
  ASSERT_TRUE(PhotoScript::Busy());
  EXPECT_EQ(m_Renderer->GetCapture().x, 5);
  EXPECT_EQ(m_Renderer->GetCapture().height, 36u);
  EXPECT_EQ(m_Renderer->GetCapture().target, nullptr);
  PHOTO_Take(8);  // dropped: one is under way
  const std::vector<u8> pixels = TwoBands(40, 36);
  Complete(pixels, 40, 36);
  EXPECT_EQ(PHOTO_Exist(8), 0);
  EXPECT_EQ(PHOTO_NewPhoto(), 4);  // the album takes it at the next PHOTO_ call
  EXPECT_FALSE(PhotoScript::Busy());
  ImageBuffer image;
  ASSERT_TRUE(Decode(4, image));
  EXPECT_EQ(image.width, 40);
  EXPECT_EQ(image.height, 36);
  ExpectPixel(image, 30, kTopPixel);  // rows bottom first: the capture's top is at the end
  ExpectPixel(image, 5, kBottomPixel);
  ImageBuffer::Free(image);
  EXPECT_LE(PhotoAlbum::FindPhoto(Album(), 4)->DataLength(), Album()->maxBytes);

  // The same number again, at a narrow size: the photo is overwritten, sides raised to 32.
  PHOTO_Take(4);
  Complete(TwoBands(10, 40), 10, 40);
  PhotoScript::Frame();
  const PhotoRecord* record = PhotoAlbum::FindPhoto(Album(), 4);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->width, 32);
  EXPECT_EQ(record->height, 40);
  ASSERT_TRUE(Decode(4, image));
  EXPECT_EQ(image.width, 10);  // the 10 columns read, no more
  ImageBuffer::Free(image);
  EXPECT_EQ(PhotoAlbum::GetNextId(Album(), 4), -1);
}

TEST_F(PhotoLib, ViewpointCaptureIsDrawnByAnExtraViewAndTurnedUpsideDown) {
  ASSERT_NE(Renderer(), nullptr);
  // The camera's view lives in the engine arena, as a camera modifier's does.
  static RX3_View* s_View = nullptr;
  std::unique_ptr<RX3_View> view(s_View = new RX3_View);
  world::GetSeams().updateCameraObjectView = [](GameObject*) -> const RX3_View* { return s_View; };
  GameObject* camera = MakeObject({1, 2, 3});
  PHOTO_ViewpointSet(camera);
  EXPECT_NE(Album()->viewpoint, 0u);
  PHOTO_SetRect(0, 0, 48, 40);
  WorldManager& manager = WorldManager::Get();
  manager.extraViewCount = 0;
  PHOTO_Take(6);
  ASSERT_TRUE(PhotoScript::Busy());
  EXPECT_EQ(m_Renderer->GetCapture().callback, nullptr);  // asked once the view has been drawn
  ASSERT_EQ(manager.extraViewCount, 1u);
  EXPECT_EQ(manager.extraViews[0].width, 48u);
  EXPECT_EQ(manager.extraViews[0].height, 40u);
  const u32 target = manager.extraViews[0].words[ExtraViewRecord::kWordTexture];
  ASSERT_NE(target, 0u);
  PhotoScript::Frame();
  EXPECT_EQ(manager.extraViewCount, 2u);  // queued again for the frame the capture reads
  EXPECT_EQ(m_Renderer->GetCapture().target, Keel::FromRef32(target));
  EXPECT_EQ(m_Renderer->GetCapture().width, 48u);
  Complete(TwoBands(48, 40), 48, 40);
  PhotoScript::Frame();
  EXPECT_EQ(PHOTO_NewPhoto(), 6);
  ImageBuffer image;
  ASSERT_TRUE(Decode(6, image));
  ExpectPixel(image, 5, kTopPixel);  // upside down: the capture's top row is the last one
  ExpectPixel(image, 34, kBottomPixel);
  ImageBuffer::Free(image);
  manager.extraViewCount = 0;

  // Back to the screen.
  PHOTO_ViewpointReset(nullptr);
  EXPECT_EQ(Album()->viewpoint, 0u);
  PHOTO_Take(7);
  EXPECT_EQ(m_Renderer->GetCapture().target, nullptr);
  EXPECT_EQ(manager.extraViewCount, 0u);
}

TEST_F(PhotoLib, PhotosAboveTheLimitTooLargeOrTakenBeforeAResetAreNotKept) {
  ASSERT_NE(Renderer(), nullptr);
  PHOTO_SetRect(0, 0, 32, 32);
  PHOTO_Take(150);
  Complete(TwoBands(32, 32), 32, 32);
  EXPECT_EQ(PHOTO_NewPhoto(), 150);
  EXPECT_EQ(PHOTO_GetNextId(-1), -1);

  // Noise does not fit 200 bytes even at quality 5: the loop ends, nothing is stored.
  Album()->maxBytes = 200;
  std::vector<u8> noise(64 * 64 * 4);
  u32 state = 1;
  for (u8& b : noise) b = static_cast<u8>((state = state * 1103515245u + 12345u) >> 16);
  PHOTO_Take(9);
  Complete(noise, 64, 64);
  EXPECT_EQ(PHOTO_NewPhoto(), 9);
  EXPECT_EQ(PHOTO_Exist(9), 0);

  // Nothing read: nothing happens, and the next capture may start.
  PHOTO_Take(10);
  Complete({}, 0, 0);
  EXPECT_EQ(PHOTO_NewPhoto(), 9);
  EXPECT_FALSE(PhotoScript::Busy());

  // A capture under way when the world resets lands in no album.
  Album()->maxBytes = 8192;
  PHOTO_Take(11);
  PhotoScript::ResetWorld();
  EXPECT_EQ(Album()->capacity, 100u);
  Complete(TwoBands(32, 32), 32, 32);
  EXPECT_EQ(PHOTO_NewPhoto(), -1);
  EXPECT_EQ(PHOTO_Exist(11), 0);
  // A capture left with the renderer is taken back when the library goes.
  PHOTO_Take(12);
  ScriptRegistry::Destroy();
  EXPECT_EQ(m_Renderer->GetCapture().callback, nullptr);
  ASSERT_EQ(1, ScriptRegistry::Create());
}

// ---- Texture functions -----------------------------------------------------------------

// A material listing the textures the test gives it.
class PhotoTestMaterial : public RX3_Material {
 public:
  PhotoTestMaterial() : RX3_Material("PhotoTestMaterial") {}
  void Prepare() override {}
  void CollectResources(PointerArray&) override {}
  u32 CollectTextures(u32* slots, RX3_Texture** out, u32 capacity) override {
    u32 n = 0;
    for (; n < textures.size() && n < capacity; ++n) {
      slots[n] = n;
      out[n] = textures[n];
    }
    return n;
  }
  std::vector<RX3_Texture*> textures;
};

class PhotoTestVisual : public RX3_geometric {
 public:
  u32 GetElementCount() const override { return static_cast<u32>(elements.size()); }
  RX3_GeometricElement* GetElement(u32 index) const override {
    return index < elements.size() ? const_cast<RX3_GeometricElement*>(&elements[index]) : nullptr;
  }
  std::vector<RX3_GeometricElement> elements;
};

TEST_F(PhotoLib, TextureGetFindsOnlyPhotoDisplayersAndTheSettersActOnTheSource) {
  auto* source = new RX3_PhotoDisplayerSource;
  RX3_PerlinNoiseSource noise;
  RX3_Texture photo, other;
  photo.SetUsage(0x8, RX3_kSourcePhotoDisplayer);
  photo.SetSource(source);
  other.SetUsage(0x8, RX3_kSourcePerlinNoise);
  other.SetSource(&noise);
  auto* material = new PhotoTestMaterial;
  material->textures = {&other, &photo};
  auto* set = new RX3_MaterialSet();
  ASSERT_TRUE(set->SetMaterialCount(1));
  ASSERT_TRUE(set->SetMaterial(0, material));
  auto* multi = new RX3_MultiMaterial;
  ASSERT_TRUE(multi->SetCount(1, false));
  ASSERT_TRUE(multi->SetSet(0, set));
  auto* visual = new PhotoTestVisual;
  visual->elements.resize(2);
  for (RX3_GeometricElement& e : visual->elements) e.material = 0;
  visual->SetMultiMaterial(multi);

  EXPECT_EQ(PHOTO_TextureGet(visual, 1, 0, 1), source);
  const struct {
    RX3_Visual* visual;
    s64 element, material, slot;
  } misses[] = {{nullptr, 0, 0, 1}, {visual, 2, 0, 1}, {visual, -1, 0, 1}, {visual, 0, 1, 1},
                {visual, 0, 0, 2},  {visual, 0, 0, -1}, {visual, 0, 0, 0}};
  for (const auto& m : misses) EXPECT_EQ(PHOTO_TextureGet(m.visual, m.element, m.material, m.slot), nullptr) << m.slot;

  PHOTO_TextureMosaicSet(source, 1, 12, 3);
  EXPECT_EQ(source->m_MosaicOn, 1u);
  EXPECT_EQ(source->m_MosaicColumns, 8);
  EXPECT_EQ(source->m_MosaicRows, 3);
  const s32 before = source->m_Cells[0][7];
  PHOTO_TextureMosaicCellSet(source, 8, 0, 42);  // column 8 is outside
  PHOTO_TextureMosaicCellSet(source, 0, 3, 42);  // so is row 3
  PHOTO_TextureMosaicCellSet(source, 7, 2, 42);
  EXPECT_EQ(source->m_Cells[0][7], before);
  EXPECT_EQ(source->m_Cells[2][7], 42);
  PHOTO_TextureMosaicSet(source, 0, 4, 4);
  EXPECT_EQ(source->m_MosaicOn, 0u);
  EXPECT_EQ(source->m_MosaicColumns, 8);

  PHOTO_TextureBorderSet(source, 5, 0xFF00FF00u);
  EXPECT_EQ(source->m_BorderOn, 1u);
  EXPECT_EQ(source->m_BorderWidth, 5);
  EXPECT_EQ(source->m_BorderColour, 0xFF00FF00u);
  PHOTO_TextureBorderSet(source, 0, 0);
  EXPECT_EQ(source->m_BorderOn, 0u);
  PHOTO_TextureSetPhotoId(source, 17);
  EXPECT_EQ(source->m_RequestedId, 17);
  EXPECT_EQ(PHOTO_TextureGetPhotoId(source), -1);  // shown from its next update
  source->m_CurrentId = 17;
  EXPECT_EQ(PHOTO_TextureGetPhotoId(source), 17);
  PHOTO_TextureSetData(source, nullptr);
  EXPECT_EQ(source->m_AlbumHolder, nullptr);
  PHOTO_TextureSetData(source, PHOTO_GetData(0));
  EXPECT_EQ(source->m_AlbumHolder, &PhotoScriptAlbum);
  source->m_Redraw = source->m_SkipOne = 0;
  PHOTO_TextureRefresh(source);
  EXPECT_EQ(source->m_Redraw, 1u);
  EXPECT_EQ(source->m_SkipOne, 1u);

  // A null source: nothing happens, the number is -1.
  PHOTO_TextureSetPhotoId(nullptr, 1);
  PHOTO_TextureSetData(nullptr, PHOTO_GetData(0));
  PHOTO_TextureRefresh(nullptr);
  PHOTO_TextureBorderSet(nullptr, 3, 0);
  PHOTO_TextureMosaicSet(nullptr, 1, 2, 2);
  PHOTO_TextureMosaicCellSet(nullptr, 0, 0, 1);
  EXPECT_EQ(PHOTO_TextureGetPhotoId(nullptr), -1);

  visual->SetMultiMaterial(nullptr);
  delete visual;
  photo.SetSource(nullptr);
  other.SetSource(nullptr);
  delete source;
}

// ---- Colours and object references ----------------------------------------------------

TEST(PhotoColor, ChannelsPackAndBlendClampsItsWeight) {
  const u32 c = COLOR_SetRGBA(511, 2, 3, 4);
  EXPECT_EQ(COLOR_GetRed(c), 255);
  EXPECT_EQ(COLOR_GetGreen(c), 2);
  EXPECT_EQ(COLOR_GetBlue(c), 3);
  EXPECT_EQ(COLOR_GetAlpha(c), 4);
  EXPECT_EQ(COLOR_GetAlpha(COLOR_Black()), 255);
  EXPECT_EQ(COLOR_White(), 0xFFFFFFFFu);
  const u32 a = 0x80402010u, b = 0x10204080u;
  EXPECT_EQ(COLOR_Blend(a, b, 1.5f), b);
  EXPECT_EQ(COLOR_Blend(a, b, 0.01f), a);
  EXPECT_EQ(COLOR_Blend(a, b, -3.0f), a);
  EXPECT_EQ(COLOR_Blend(a, b, 0.5f), mth::ColorBlendPacked(a, b, 0.5f));
}

TEST_F(PhotoLib, ObjectReferencesAreAssignedOnceAndASetOneIsKept) {
  GameObject* o = MakeObject();
  const s64 first = OBJ_ObjRefGet(o);
  EXPECT_NE(first, 0);
  EXPECT_EQ(OBJ_ObjRefGet(o), first);
  EXPECT_EQ(OBJ_ObjRefSet(o, 900), first);  // it has one: kept
  EXPECT_EQ(OBJ_ObjRefGet(nullptr), 0);

  GameObject* p = MakeObject();
  GameObject* q = MakeObject();
  WorldManager& manager = WorldManager::Get();
  const s64 chosen = OBJ_ObjRefSet(p, 901);
  EXPECT_EQ(chosen & 0xFFFF, 901);
  EXPECT_EQ(manager.ObjectFromHandle(static_cast<u32>(chosen)), p);
  EXPECT_EQ(OBJ_ObjRefSet(q, 901), 0);  // taken: q still has none
  EXPECT_EQ(OBJ_ObjRefSet(q, -4), 0);

  // Through the registry: the target object, reset to the me object afterwards.
  ASSERT_TRUE(ScriptLibraries::RegisterObj(8752, 8754));
  ASSERT_TRUE(ScriptLibraries::RegisterColor(7200, 7207));
  ASSERT_TRUE(ScriptLibraries::RegisterPhoto(8400, 8437));
  ScriptVm::BeginInstance(nullptr, o);
  scripttest::CallLibraryFunction(8752);
  EXPECT_EQ(ScriptStack::PopInt(), static_cast<s32>(first));
  ScriptStack::PushInt(20);
  ScriptStack::PushInt(2);
  ScriptStack::PushInt(3);
  ScriptStack::PushInt(0x7F);
  scripttest::CallLibraryFunction(7200);  // COLOR_SetRGBA
  EXPECT_EQ(ScriptStack::PopWord(), 0x7F030214u);
  ScriptStack::PushInt(5);
  scripttest::CallLibraryFunction(8408);  // PHOTO_Dump: the value is popped
  EXPECT_EQ(ScriptRegistry::Find(ScriptRegistry::MakeId(8408, 0))->native, &ScriptEmptyNative);
  ScriptStack::PushInt(0);
  scripttest::CallLibraryFunction(8410);  // PHOTO_GetData
  EXPECT_EQ(Keel::FromRef32(ScriptStack::PopWord()), Album());
  scripttest::ExpectStacksEmpty();
  for (GameObject* x : {o, p, q}) manager.FreeObjectHandle(x);
}

}  // namespace
