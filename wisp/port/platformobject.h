// The host's platform object and the asynchronous sources it creates. The base answers
// null to every creator and does nothing in every release, which is what the default
// platform object does. The player stores the object and never deletes it.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

// A source that completes later: state 1 loading, 2 complete, 3 failed; the started flag is
// set when an open continues asynchronously.
class AsyncSource {
 public:
  static constexpr u32 kLoading = 1;
  static constexpr u32 kComplete = 2;
  static constexpr u32 kFailed = 3;

  virtual bool IsComplete() { return false; }
  virtual bool IsFailed() { return true; }
  virtual ~AsyncSource() = default;

  // A started source in state 1 asks IsFailed first, then IsComplete; the state is
  // returned in every case (an unstarted source keeps whatever state it has).
  u32 Poll();

  u32 state = kLoading;
  bool started = false;
};

// A source of bytes: the engine's data source. Read, GetSize and Open have no default.
class ResourceSource : public AsyncSource {
 public:
  virtual void Open(s32& result, const char16_t* name) = 0;
  virtual void Read(s32& result, void* buffer, u32 byteCount, u32& bytesRead) = 0;
  virtual void GetSize(s32& result, u32& byteSize) = 0;
  // Data held in place; the default has none (-18 and null).
  virtual void GetData(s32& result, const void*& data) {
    data = nullptr;
    result = -18;
  }
};

// A host image held as a texture: opened by its resource name, then asked its size in
// pixels (a negative result for failure).
class ImageSource : public AsyncSource {
 public:
  virtual void Open(s32& result, const char16_t* name) = 0;
  virtual void GetSize(s32& result, u32& width, u32& height) = 0;
};

struct Bitmap;
struct GradientRecord;

// A source that makes the texture of a gradient: Start receives the gradient and answers
// negative for failure, 7 when it goes on asynchronously, anything else when done. The
// source itself is the texture handle the renderer is given.
class GradientSource : public AsyncSource {
 public:
  virtual void Start(s32& result, const GradientRecord& gradient) = 0;
  // The texture the renderer binds for the gradient's fills; none by default.
  virtual const Bitmap* TextureBitmap() const { return nullptr; }
};

// A source that loads an external sound: Start receives the resolved path (an empty text
// when the key has none) and answers as a gradient source does. The source itself is the
// sound handle the host's sound interface plays.
class SoundSource : public AsyncSource {
 public:
  virtual void Start(s32& result, const char16_t* path) = 0;
};

class DataProviderSource;
class HostVideo;
class PlayerHandle;
struct VideoDesc;

class PlatformObject {
 public:
  virtual ~PlatformObject() = default;
  // A host stream, a host image and a gradient texture source.
  virtual AsyncSource* CreateDataSource() { return nullptr; }
  virtual AsyncSource* CreateImageSource() { return nullptr; }
  virtual AsyncSource* CreateGradientSource() { return nullptr; }
  virtual AsyncSource* CreateSoundSource() { return nullptr; }
  // Further host objects; HostObjectRelease gives them back.
  virtual AsyncSource* CreateHostObject() { return nullptr; }
  virtual AsyncSource* CreateHostObjectFor(void* first, void* second) {
    (void)first;
    (void)second;
    return nullptr;
  }
  virtual void* OpenFont(const char16_t* family, u32 styleFlags, u32 pixelSize) {
    (void)family;
    (void)styleFlags;
    (void)pixelSize;
    return nullptr;
  }
  virtual s32 Query(void* first, void* second, void* third) {
    (void)first;
    (void)second;
    (void)third;
    return 0;
  }
  virtual void Release10(void* object) { (void)object; }
  virtual void CloseFont(void* font) { (void)font; }
  virtual void Release12(void* object) { (void)object; }
  virtual void HostObjectRelease(AsyncSource* object) { (void)object; }
  virtual void ReleaseSoundSource(AsyncSource* source) { (void)source; }
  // The engine deletes the object in these three.
  virtual void ReleaseImageSource(AsyncSource* source) { (void)source; }
  virtual void ReleaseGradientSource(AsyncSource* source) { (void)source; }
  virtual void ReleaseDataSource(AsyncSource* source) { (void)source; }
  // The host objects of the engine's extension classes (classsources.h): a data source
  // served under the name, and a host video for the description (with the request that
  // preloads its file, or null); none by default. CreateHostObject makes the requests of
  // named sources (opened by name when they are resource sources) and HostObjectRelease
  // gives them back.
  virtual DataProviderSource* CreateDataProvider(PlayerHandle* player, const char16_t* name) {
    (void)player;
    (void)name;
    return nullptr;
  }
  virtual HostVideo* CreateVideoPlayer(PlayerHandle* player, const VideoDesc& description, AsyncSource* request) {
    (void)player;
    (void)description;
    (void)request;
    return nullptr;
  }
  virtual void ReleaseVideoPlayer(HostVideo* video) { (void)video; }
  virtual void ReleaseDataProvider(DataProviderSource* source) { (void)source; }
};

}  // namespace Wisp
