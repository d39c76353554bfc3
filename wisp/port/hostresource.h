// Host resources: whatever a movie loads by URL comes from the engine as a counted
// resource that owns the host-side object and, once complete, exposes the loaded bytes.
// Resources of one class and name are shared by every player of the process through the
// system's registries (37 buckets keyed by the resolved name); a driver opens and polls a
// resource and the children it waits for. The bytes handed to a player core stay owned by
// their resource: a process-wide map from data address to resource lets the core give them
// back. Per handle, a load manager keeps the loads that target clips until their resources
// complete, and a load tracker keeps the resources being driven.
// Threads: the registries, the data-ownership map and the driving run under system
// sections (resources are shared between players); the manager and tracker of a handle
// change only under that handle's player lock.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "keel/core/types.h"
#include "wisp/port/platformobject.h"
#include "wisp/port/system.h"
#include "wisp/runtime/counted.h"
#include "wisp/runtime/sharedstring.h"

namespace Wisp {

class AsyncSource;
class HostResource;
class PlatformObject;
class SoundSource;
class LoadManager;
struct ResourceCache;
class PlayerHandle;
class ResourceSource;
class ImageSource;

// What one drive of a resource added: the children that make the resource being opened wait.
// The handle resolves the paths a resource opens while it loads (none: taken as given).
struct DriveContext {
  HostResource* opening = nullptr;
  u32 addedChildren = 0;
  PlayerHandle* handle = nullptr;
};

class HostResource : public CountedObject {
 public:
  enum State : u32 { kNotStarted = 0, kLoading = 1, kComplete = 2, kFailed = 3 };
  enum ClassNumber : u32 {
    kPlaceholder = 0,
    kSourceWatcher = 1,
    kDataSource = 2,
    kImageSource = 3,
    kExternalAsset = 4,
    kGradientTexture = 5,
    kSound = 6,
    kHostFont = 8,
    kImageAtlas = 9,
    // The two wrapper-movie classes share one registry (told apart by their numbers).
    kProviderImage = 10,
    kHostTexture = 11,
  };
  // What an opening call asks for: the plain file, a host font file, an external asset or
  // an image-atlas index of a path.
  enum RequestKind : u32 {
    kFileRequest = 0,
    kFontRequest = 1,
    kSoundRequest = 3,
    kAssetRequest = 4,
    kAtlasRequest = 5
  };
  // The resolved name, then the URL as the movie gave it (the resource's own references).
  struct Key {
    SharedString name;
    SharedString url;
  };

  HostResource(const Key& key, u32 classNumber) : m_Key(key), m_Class(classNumber) {}
  ~HostResource() override;

  // The text of the key's resolved name ("" without one).
  virtual const char* Name() const { return m_Key.name.Data() ? m_Key.name.Data() : ""; }
  u32 Class() const { return m_Class; }
  virtual void Open(DriveContext& context) { (void)context; }
  virtual void Poll(DriveContext& context) { (void)context; }
  virtual void Close() {}
  // The byte view: the data once complete (none for classes without bytes).
  virtual u32 DataSize() const { return 0; }
  virtual const void* DataAddress() const { return nullptr; }

  // The own state, or that of the watched source for a delegating resource.
  virtual u32 State() const { return m_State; }
  void SetState(u32 state) { m_State = state; }
  const Key& GetKey() const { return m_Key; }
  // The children the driver must see finished first (each holds one reference).
  std::vector<HostResource*>& Children() { return m_Children; }
  void AddChild(HostResource* child);
  // A child failed: the resource fails once no child is loading any more (the mark stays).
  void MarkDependentFailed() { m_DependentFailed = true; }
  bool DependentFailed() const { return m_DependentFailed; }

 protected:
  // Classes entered under another key than the name remove their entry themselves.
  void RemoveRegistryEntry(u32 bucket);

 private:
  Key m_Key;
  u32 m_Class;
  u32 m_State = kNotStarted;
  bool m_DependentFailed = false;
  std::vector<HostResource*> m_Children;
};

// A resource that only waits for its children (a target's resources).
class PlaceholderResource : public HostResource {
 public:
  PlaceholderResource() : HostResource(Key(), kPlaceholder) {}
};

// Loading while the watched source loads; its state is the source's.
class SourceWatcher : public HostResource {
 public:
  explicit SourceWatcher(AsyncSource* source) : HostResource(Key(), kSourceWatcher), m_Source(source) {}
  u32 State() const override;

 private:
  AsyncSource* m_Source;
};

// The bytes of a named data source of the platform object: owned when they had to be read,
// in place while the source holds them.
class DataSourceResource : public HostResource {
 public:
  explicit DataSourceResource(const Key& key, u32 classNumber = kDataSource) : HostResource(key, classNumber) {}
  ~DataSourceResource() override;
  void Open(DriveContext& context) override;
  void Poll(DriveContext& context) override;
  void Close() override;
  u32 DataSize() const override { return m_Size; }
  const void* DataAddress() const override { return m_Data; }
  // The source's bytes: 0 with them, -6 for an empty source, -1 for a short read, or the
  // source's own negative answer.
  s32 ReadAllBytes();

 private:
  void ReleaseSource();
  ResourceSource* m_Source = nullptr;
  const void* m_Data = nullptr;
  void* m_Owned = nullptr;
  u32 m_Size = 0;
};

// An external asset: the bytes of the path, read as a data source but shared in its own
// registry.
class ExternalAsset : public DataSourceResource {
 public:
  explicit ExternalAsset(const Key& key) : DataSourceResource(key, kExternalAsset) {}
};

// A host image opened by its resolved name through the platform object's image source. It
// has no bytes of its own: a host texture asks it for its size.
class ImageSourceResource : public HostResource {
 public:
  explicit ImageSourceResource(const Key& key) : HostResource(key, kImageSource) {}
  ~ImageSourceResource() override { ImageSourceResource::Close(); }
  void Open(DriveContext& context) override;
  // Gives the image source back to the platform object that made it.
  void Close() override;
  // The image's size in pixels; negative without a source or when the source fails.
  s32 GetSize(u32& width, u32& height) const;

 private:
  PlatformObject* m_Producer = nullptr;
  ImageSource* m_Source = nullptr;
};

// The bytes of a one-frame wrapper movie that shows a host image (built when polled).
class WrapperMovieResource : public HostResource {
 public:
  using HostResource::HostResource;
  ~WrapperMovieResource() override;
  void Close() override;
  u32 DataSize() const override { return static_cast<u32>(m_Movie.size()); }
  const void* DataAddress() const override { return m_Movie.empty() ? nullptr : m_Movie.data(); }

 protected:
  std::vector<u8> m_Movie;
};

// An image an asset provider of the core shows: its wrapper movie names the image after the
// key and carries the provider's two texts and the image's size.
class ProviderImageResource : public WrapperMovieResource {
 public:
  explicit ProviderImageResource(const Key& key) : WrapperMovieResource(key, kProviderImage) {}
  void SetProvider(const std::string& first, const std::string& second, u16 width, u16 height);
  void Poll(DriveContext& context) override;

 private:
  std::string m_First, m_Second;
  u16 m_Width = 0, m_Height = 0;
};

// An image the engine holds as a texture: waits for the image source of the same key, then
// builds a wrapper movie showing the texture of that name at the source's size.
class HostTextureResource : public WrapperMovieResource {
 public:
  explicit HostTextureResource(const Key& key) : WrapperMovieResource(key, kHostTexture) {}
  void Open(DriveContext& context) override;
  void Poll(DriveContext& context) override;
  void Close() override;

 private:
  IntrusivePtr<HostResource> m_Image;
};

// An external sound: the platform object's sound source started with the resolved path.
// The resource loads while the source does; the source is the handle the host plays.
class SoundResource : public HostResource {
 public:
  explicit SoundResource(const Key& key) : HostResource(key, kSound) {}
  ~SoundResource() override { Close(); }
  void Open(DriveContext& context) override;
  // Gives the source back to the platform object that made it.
  void Close() override;
  SoundSource* Source() const { return m_Source; }

 private:
  PlatformObject* m_Producer = nullptr;
  SoundSource* m_Source = nullptr;
};

// The answer of a platform source's start (or a request's open) that goes on by itself.
constexpr s32 kStartPending = 7;
// Takes a platform source's start answer: a negative one fails the source (false); 7 leaves
// it going on by itself; anything else completes it.
bool TakeStartAnswer(AsyncSource* source, s32 answer);

// A platform source just started with its answer, for the resource being opened: a negative
// answer fails the source and the resource and gives the source back through release; 7
// leaves it going on by itself; anything else completes it. A source that did not fail is
// watched as a child of the resource. False when the source failed.
bool AdoptStartedSource(HostResource& resource, PlatformObject* platform, AsyncSource* source, s32 answer,
                        void (PlatformObject::*release)(AsyncSource*), DriveContext& context);

// A new source of the platform object for the resource being opened, set loading: made by
// create and of the kind asked for; otherwise (no platform object, nothing made, or a source
// of another kind, which goes back through release) null, and the resource has failed.
template <class Source>
Source* CreateSourceFor(HostResource& resource, PlatformObject*& platform, AsyncSource* (PlatformObject::*create)(),
                        void (PlatformObject::*release)(AsyncSource*)) {
  platform = System::GetPlatformObject();
  AsyncSource* made = platform ? (platform->*create)() : nullptr;
  auto* source = dynamic_cast<Source*>(made);
  if (!source) {
    if (made) (platform->*release)(made);
    resource.SetState(HostResource::kFailed);
    return nullptr;
  }
  source->state = AsyncSource::kLoading;
  return source;
}

// The resource cache of a class (null for classes without one or without the system).
ResourceCache* RegistryOfClass(u32 classNumber);
// The registry's live entry of the key in the bucket, with one reference taken for the
// caller (the caller holds the registry's section). The count is raised only from above 0;
// an entry whose resource lost its last reference on another thread leaves the registry on
// the way and is not answered.
// Registries shared by two classes answer only an entry of the class asked for.
constexpr u32 kAnyClass = 0xFFFFFFFFu;
HostResource* TakeLiveEntry(ResourceCache* registry, u32 bucket, const SharedString& key,
                            u32 classNumber = kAnyClass);

// The shared resource of the class and key (made and entered when none is alive), with one
// reference for the caller; null on no memory or without the system.
IntrusivePtr<HostResource> GetOrCreateResource(u32 classNumber, const HostResource::Key& key,
                                               DriveContext* asking = nullptr);
// Resources of the class alive in its registry (for reports and tests).
u32 RegisteredResourceCount(u32 classNumber);

namespace Core {
// Looks a resolved name up in each keyed registry in order (data sources, then image
// sources): true with the first live resource (one reference for the caller) and its class
// number; false, out empty, when none holds it.
bool FindInRegistries(const char* name, IntrusivePtr<HostResource>& out, u32& classNumber);
}  // namespace Core

// Opens a resource not started, then drives its children and polls it (see the .cpp).
void DriveResource(HostResource* resource, PlayerHandle* handle);

// What a host-side caller reads of a resource's state: 1 loading, 2 ready, 0 otherwise (new
// or failed). A delegating resource answers its source's state.
s32 RequestState(const HostResource* resource);

// The handle's resolution of a path for a request kind into a key (the resolved name, then
// the path as given); without a handle the path is taken as it is. False when refused.
bool ResolveRequestPath(PlayerHandle* handle, u32 kind, const char* path, HostResource::Key& key);

// A resource just found or made by an opening call, started: tracked for the owner by the
// owner's table, or driven at once without one. False when it is missing or has failed
// (the caller drops it). Under the host lock.
bool StartOpened(HostResource* resource, LoadManager* table, void* owner, PlayerHandle* handle);

// An opening call under the host lock: the handle resolves the path for the request kind,
// the kind's shared resource of the resolved name is got or made and driven, and the table
// keeps it for the owner while it loads (no table: driven only). The resource with one
// reference for the caller; null for a refused path, a failed resource or no memory.
IntrusivePtr<HostResource> OpenResource(PlayerHandle* handle, LoadManager* table, u32 kind, const char* path,
                                        void* owner);

// A counted token per name, shared through the named-token registry.
class NamedToken : public CountedObject {
 public:
  explicit NamedToken(const SharedString& key) : m_Key(key) {}
  ~NamedToken() override;
  const SharedString& Key() const { return m_Key; }

 private:
  SharedString m_Key;
};
IntrusivePtr<NamedToken> GetNamedToken(PlayerHandle* handle, const char* name);

// The data-ownership map. Claiming an address another resource owns is refused; the same
// resource may claim it again. Giving back an address no resource owns is ignored and
// counted (reported once).
bool ClaimData(const void* address, HostResource* resource);
HostResource* DataOwner(const void* address);
void ForgetData(const void* address, HostResource* resource);
u32 UnownedDataReturns();

// What the load manager asks of the player core of its handle.
class LoadTarget {
 public:
  // Loads the bytes into the target clip; 1 when the core took them.
  virtual s32 LoadIntoTarget(void* target, const void* data, u32 size) = 0;
  // The target's load failed.
  virtual void FailTarget(void* target) = 0;
  // The operations the core deferred for the target may run.
  virtual void TargetReady(void* target) { (void)target; }
  // The core's asset provider that shows the URL's image: its two texts and the image's
  // size; false when it has none (the image is then loaded as a host texture).
  virtual bool ImageProviderFor(const char16_t* url, std::string& first, std::string& second, u16& width,
                                u16& height) {
    (void)url, (void)first, (void)second, (void)width, (void)height;
    return false;
  }
  // False while the core is inside a call and cannot take bytes now (they wait for the
  // next tick).
  virtual bool CanTakeData() { return true; }

 protected:
  ~LoadTarget() = default;
};

// The loads of one handle that wait for their resources, and the resources being driven.
class LoadManager {
 public:
  LoadManager(PlayerHandle* handle, LoadTarget* core) : m_Handle(handle), m_Core(core) {}
  ~LoadManager() { Clear(); }
  LoadManager(const LoadManager&) = delete;
  LoadManager& operator=(const LoadManager&) = delete;

  // Resolves the URL through the handle, chooses the load mode, gets the shared resource
  // and drives it once; true when the request was accepted (delivered at once when the
  // resource is complete).
  bool RequestLoad(void* target, const char16_t* url);
  // Hands a complete resource's bytes to the core (claimed in the ownership map, one
  // reference kept for the core); false when refused.
  bool Deliver(void* target, HostResource* resource);
  // The core gives bytes back: the reference kept for it goes.
  void GiveDataBack(const void* address);
  // At every timed tick: drives the tracked resources, delivers the complete ones and tells
  // the core of the failed ones.
  void ProcessPending();
  // Every pending load reported failed to the core (a movie unloads).
  void CancelAll();
  void ForgetTarget(void* target);
  // Drives the resource once; one still loading is kept, in the placeholder of the target
  // when one is named (the placeholder completes when all its resources have).
  void Track(HostResource* resource, void* target);
  // The resource is tracked no more (the counts of its pending loads and placeholders stay).
  void Forget(HostResource* resource);
  bool HasPlaceholder(void* target) const { return m_Placeholders.count(target) != 0; }
  // Both targets get a placeholder, and the first one's waits for the second one's; false
  // for a missing target or no memory.
  bool LinkTargets(void* target, void* dependent);
  // The target's placeholder goes, dropping its counts of the resources it waited for.
  void ReleaseTarget(void* target);
  // The target's placeholder waits for a resource of the class.
  bool PlaceholderHolds(void* target, u32 classNumber) const;
  // The owner waits for an image atlas.
  bool HasAtlas(void* owner) const { return PlaceholderHolds(owner, HostResource::kImageAtlas); }
  void Clear();
  u32 PendingCount() const { return static_cast<u32>(m_Pending.size()); }
  // A load for the target still waits for its resource.
  bool IsPending(void* target) const { return m_Pending.count(target) != 0; }
  u32 TrackedCount() const { return static_cast<u32>(m_Tracked.size()); }
  u32 Delivered() const { return m_Delivered; }
  u32 Failed() const { return m_Failed; }

 private:
  PlayerHandle* m_Handle;
  LoadTarget* m_Core;
  std::multimap<void*, IntrusivePtr<HostResource>> m_Pending;
  std::vector<IntrusivePtr<HostResource>> m_Tracked;
  std::map<void*, IntrusivePtr<HostResource>> m_Placeholders;
  std::multimap<const void*, IntrusivePtr<HostResource>> m_HeldForCore;
  // The target's placeholder, made (and tracked) when it has none; null on no memory.
  HostResource* PlaceholderOf(void* target);

  u32 m_Delivered = 0;
  u32 m_Failed = 0;
};

}  // namespace Wisp
