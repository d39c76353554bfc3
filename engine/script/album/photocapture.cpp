// The photo captures: the request, the completion on the drawing thread and the album's
// taking of the result on the main thread.
//
// States: idle; queued (a viewpoint capture: its extra view is queued, the renderer is
// asked for the capture at the next engine frame, once the view has been drawn into its
// target); requested (the renderer holds the completion, or runs it); ready (the result
// waits for the main thread). Only the main thread moves the state out of ready or idle;
// only the completion moves it from requested to ready, so the two never write the
// result at once. Each request carries the album's settings of its moment: the completion
// reads nothing the scripts change.
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/image/imageops.h"
#include "engine/base/image/jpegdecoder.h"
#include "engine/base/image/photoalbum.h"
#include "engine/base/memory/allocator.h"
#include "engine/script/album/photo.h"
#include "engine/script/album/photocapture.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldseams.h"
#include "keel/memory/ref32.h"

namespace {

enum PhotoCaptureState : u32 { kPhotoIdle, kPhotoQueued, kPhotoRequested, kPhotoReady };

constexpr u32 kPhotoAlbumLimit = 100;
constexpr u32 kPhotoQualityStep = 5;
constexpr u32 kPhotoLowestQuality = 5;
// The most bytes a capture's RGB copy may take (the largest window fits many times).
constexpr u64 kPhotoMaxRgbBytes = u64(1) << 30;
constexpr u64 kPhotoJpegHeaderRoom = 4096;

// What a request fixes when it is made.
struct PhotoRequest {
  s32 number;
  u32 quality;
  u32 maxBytes;
  bool viewpoint;  // the rows come bottom first
  u32 generation;  // the album's at the request: a reset in between drops the result
};

// What the completion hands the main thread.
struct PhotoResult {
  s32 number;
  u16 width, height;  // stored sizes: the capture's, raised to 32
  u8* jpeg;           // engine memory, or null when the photo did not fit
  u32 length;
  u32 generation;
};

std::atomic<u32> g_PhotoState{kPhotoIdle};
std::mutex g_PhotoMutex;  // the request and the result
PhotoRequest g_PhotoRequest = {};
PhotoResult g_PhotoResult = {};
u32 g_PhotoGeneration = 0;

// The viewpoint camera (a weak reference: a camera gone since is never touched), the
// texture that receives its extra view's picture (it shares the view's target) and the
// number of frames the view has been queued for the capture under way.
ObjectHandle* g_PhotoCamera = nullptr;
RX3_Texture* g_PhotoTarget = nullptr;
u32 g_PhotoQueuedFrames = 0;

GameObject* PhotoCamera() { return g_PhotoCamera && g_PhotoCamera->IsAlive() ? g_PhotoCamera->object : nullptr; }

void PhotoDropCamera() {
  if (g_PhotoCamera) g_PhotoCamera->ReleaseWeak();
  g_PhotoCamera = nullptr;
  if (PhotoScriptAlbum) PhotoAlbum::ClearViewpoint(PhotoScriptAlbum);
}

void PhotoFreeResult() {
  if (g_PhotoResult.jpeg) mem::AllocatorFree(g_PhotoResult.jpeg);
  g_PhotoResult = {};
}

u16 PhotoStoredSide(u32 side) {
  const u32 raised = side <= PhotoAlbum::kMinCaptureSide ? PhotoAlbum::kMinCaptureSide : side;
  return static_cast<u16>(raised > 0xFFFF ? 0xFFFF : raised);
}

// Compresses width x height RGB rows: the bytes (engine memory) and their length, or null
// when no quality from the starting one down to 5 fits maxBytes.
u8* PhotoCompress(u8* rgb, u32 width, u32 height, const PhotoRequest& request, u32* length) {
  *length = 0;
  // Room for what any quality writes (four bytes a pixel and the headers): a try that does
  // not fit the album is measured, not cut short.
  const u64 room = u64(width) * height * 4 + kPhotoJpegHeaderRoom;
  if (request.maxBytes == 0 || room > 0xFFFFFFF0u) return nullptr;
  auto* out = static_cast<u8*>(mem::AllocatorAlloc(static_cast<u32>(room), 16));
  if (!out) return nullptr;
  u32 quality = request.quality;
  for (;;) {
    JpegImage image;
    image.pixels = rgb;
    image.pixelsSize = u64(width) * height * 3;
    image.width = width;
    image.height = height;
    image.components = 3;
    image.quality = static_cast<s32>(quality);
    image.output = out;
    image.dataSize = static_cast<u32>(room);
    JpegWrite(image);
    if (!image.error && image.compressedSize <= request.maxBytes) {
      *length = image.compressedSize;
      return out;
    }
    if (quality <= kPhotoLowestQuality) break;
    quality = quality - kPhotoQualityStep < kPhotoLowestQuality ? kPhotoLowestQuality : quality - kPhotoQualityStep;
  }
  mem::AllocatorFree(out);
  return nullptr;
}

// The extra view that draws the viewpoint camera's picture into the capture's target; the
// target texture is made on first use. False when the camera is gone or has no view.
bool PhotoQueueView(GameObject* camera) {
  auto update = world::GetSeams().updateCameraObjectView;
  const RX3_View* view = camera && update ? update(camera) : nullptr;
  PhotoAlbum* album = PhotoScriptAlbum;
  if (!view || !album) return false;
  if (!g_PhotoTarget) {
    g_PhotoTarget = new (std::nothrow) RX3_Texture;
    if (!g_PhotoTarget) return false;
    // It only borrows the view target's device texture.
    g_PhotoTarget->SetFlags(g_PhotoTarget->GetFlags() | RX3_kTexSharedTarget);
  }
  ExtraViewRecord record = {};
  record.width = album->captureWidth;
  record.height = album->captureHeight;
  record.fieldOfView = view->GetFieldOfView();
  record.words[ExtraViewRecord::kWordTexture] = Keel::ToRef32(g_PhotoTarget);
  WorldManager::Get().AddExtraView(record, *camera->GetWorldTransform());
  return true;
}

// Hands the renderer the capture; false (nothing asked) when it has one pending. The
// target is null for the screen. The state becomes requested before the renderer can call.
bool PhotoRequestCapture(RX3_Renderer* renderer, RX3_Texture* target) {
  PhotoAlbum* album = PhotoScriptAlbum;
  renderer->LockRenderer();
  const bool free = !renderer->IsCapturePending();
  if (free) {
    g_PhotoState.store(kPhotoRequested, std::memory_order_release);
    if (target)
      renderer->RequestCapture(0, 0, album->captureWidth, album->captureHeight, target, &PhotoScript::CaptureComplete);
    else
      renderer->RequestCapture(album->captureX, album->captureY, album->captureWidth, album->captureHeight, nullptr,
                               &PhotoScript::CaptureComplete);
  }
  renderer->UnlockRenderer();
  return free;
}

// Takes back a capture the renderer still holds for the album.
void PhotoCancelCapture() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  renderer->LockRenderer();
  if (renderer->GetCapture().callback == &PhotoScript::CaptureComplete)
    renderer->RequestCapture(0, 0, 0, 0, nullptr, nullptr);
  renderer->UnlockRenderer();
}

}  // namespace

namespace PhotoScript {

bool Create() {
  Destroy();
  PhotoScriptAlbum = PhotoAlbum::Create(kPhotoAlbumLimit);
  return PhotoScriptAlbum != nullptr;
}

void Destroy() {
  PhotoCancelCapture();
  {
    std::lock_guard<std::mutex> lock(g_PhotoMutex);
    PhotoFreeResult();
    ++g_PhotoGeneration;
    g_PhotoState.store(kPhotoIdle, std::memory_order_release);
  }
  PhotoDropCamera();
  delete g_PhotoTarget;
  g_PhotoTarget = nullptr;
  PhotoAlbum::Destroy(PhotoScriptAlbum);
  PhotoScriptAlbum = nullptr;
}

void ResetWorld() {
  {
    std::lock_guard<std::mutex> lock(g_PhotoMutex);
    ++g_PhotoGeneration;  // a capture under way is not kept
  }
  if (g_PhotoState.load(std::memory_order_acquire) == kPhotoQueued)
    g_PhotoState.store(kPhotoIdle, std::memory_order_release);
  PhotoDropCamera();
  PhotoAlbum::Reset(&PhotoScriptAlbum);
}

bool Busy() { return g_PhotoState.load(std::memory_order_acquire) != kPhotoIdle; }

void Deliver() {
  if (g_PhotoState.load(std::memory_order_acquire) != kPhotoReady) return;
  PhotoResult result;
  bool current = false;
  {
    std::lock_guard<std::mutex> lock(g_PhotoMutex);
    result = g_PhotoResult;
    g_PhotoResult = {};
    current = result.generation == g_PhotoGeneration;
    g_PhotoState.store(kPhotoIdle, std::memory_order_release);
  }
  if (current && PhotoScriptAlbum) {
    if (result.jpeg &&
        !PhotoAlbum::AddPhoto(&PhotoScriptAlbum, result.number, result.width, result.height, result.length, result.jpeg))
      PhotoAlbum::SetPhotoData(&PhotoScriptAlbum, result.number, result.width, result.height, result.length,
                               result.jpeg);
    if (PhotoScriptAlbum) PhotoScriptAlbum->lastPhoto = result.number;
  }
  if (result.jpeg) mem::AllocatorFree(result.jpeg);
}

void Take(s64 number) {
  Deliver();
  RX3_Renderer* renderer = RX3_Renderer::Get();
  PhotoAlbum* album = PhotoScriptAlbum;
  if (!renderer || !album || g_PhotoState.load(std::memory_order_acquire) != kPhotoIdle) return;
  GameObject* camera = album->viewpoint ? PhotoCamera() : nullptr;
  if (album->viewpoint && !camera) PhotoDropCamera();  // the camera is gone: the screen
  {
    std::lock_guard<std::mutex> lock(g_PhotoMutex);
    g_PhotoRequest = {static_cast<s32>(number), album->quality, album->maxBytes, camera != nullptr, g_PhotoGeneration};
  }
  if (!camera) {
    PhotoRequestCapture(renderer, nullptr);
    return;
  }
  if (!PhotoQueueView(camera)) return;
  g_PhotoQueuedFrames = 0;
  g_PhotoState.store(kPhotoQueued, std::memory_order_release);
}

void Frame() {
  Deliver();
  if (g_PhotoState.load(std::memory_order_acquire) != kPhotoQueued) return;
  GameObject* camera = PhotoCamera();
  RX3_Renderer* renderer = RX3_Renderer::Get();
  // The camera went meanwhile: the capture is dropped.
  if (!renderer || !PhotoQueueView(camera)) {
    g_PhotoState.store(kPhotoIdle, std::memory_order_release);
    return;
  }
  // The view queued by PHOTO_Take has been drawn into its target; the capture reads the
  // target after this frame's drawing of it.
  ++g_PhotoQueuedFrames;
  if (!PhotoRequestCapture(renderer, g_PhotoTarget) && g_PhotoQueuedFrames > 1)
    g_PhotoState.store(kPhotoIdle, std::memory_order_release);  // another capture holds the renderer
}

void SetViewpoint(GameObject* camera) {
  PhotoDropCamera();
  auto update = world::GetSeams().updateCameraObjectView;
  const RX3_View* view = camera && update ? update(camera) : nullptr;
  if (!view || !PhotoScriptAlbum) return;
  camera->GetHandle(&g_PhotoCamera);
  PhotoScriptAlbum->viewpoint = Keel::ToRef32(view);
}

void CaptureComplete(const u8* pixels, u32 width, u32 height, RX3_Texture*) {
  if (g_PhotoState.load(std::memory_order_acquire) != kPhotoRequested) return;
  PhotoRequest request;
  {
    std::lock_guard<std::mutex> lock(g_PhotoMutex);
    request = g_PhotoRequest;
  }
  const u64 rgbBytes = u64(width) * height * 3;
  if (!pixels || rgbBytes == 0 || rgbBytes > kPhotoMaxRgbBytes) {
    // Nothing was read: nothing is taken.
    g_PhotoState.store(kPhotoIdle, std::memory_order_release);
    return;
  }
  PhotoResult result = {request.number, PhotoStoredSide(width), PhotoStoredSide(height), nullptr, 0,
                        request.generation};
  // The conversion reads exactly the pixels handed over: width x height.
  if (auto* rgb = static_cast<u8*>(mem::AllocatorAlloc(static_cast<u32>(rgbBytes), 16))) {
    // Bytes 2, 1, 0 of each pixel; a viewpoint's rows also come bottom first.
    ImagePack32To24Swapped(rgb, pixels, width, height);
    if (request.viewpoint) ImageFlipRows(rgb, rgb, u64(width) * 3, height);
    result.jpeg = PhotoCompress(rgb, width, height, request, &result.length);
    mem::AllocatorFree(rgb);
  }
  std::lock_guard<std::mutex> lock(g_PhotoMutex);
  g_PhotoResult = result;
  g_PhotoState.store(kPhotoReady, std::memory_order_release);
}

}  // namespace PhotoScript
