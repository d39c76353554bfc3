/*
 * Keeps loaded things as counted resources, shared by key through registries, and drives them
 * until they complete or fail. A registry holds no reference: a lookup must win one from a
 * possibly dying resource, and a resource takes its own entry out when destroyed. Opening asks the
 * platform for a source and adds a watcher child, so that the parent's progress follows the
 * source. The load manager resolves addresses, binds resources to the core's targets, and on later
 * passes hands finished bytes over or reports failure. Where both are needed, the host resource
 * section is entered before a registry's.
 */
#include "wisp/port/hostresource.h"

#include <cstring>
#include <string>

#include "keel/core/debugoutput.h"
#include "wisp/api/hostfiles.h"
#include "wisp/api/hostinterfaces.h"
#include "wisp/api/playerhandle.h"
#include "wisp/core/moviewriter.h"
#include "wisp/port/devicefont.h"
#include "wisp/port/platformobject.h"
#include "wisp/port/system.h"
#include "wisp/runtime/criticalsection.h"
#include "wisp/runtime/encodings.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/tasktree.h"

namespace Wisp {

namespace {

// The registries of the keyed classes and of the named tokens in the system record.
constexpr u32 kDataSourceRegistry = 0;
constexpr u32 kImageSourceRegistry = 1;
constexpr u32 kHostFontRegistry = 2;
constexpr u32 kImageAtlasRegistry = 3;
constexpr u32 kNamedTokenRegistry = 4;
constexpr u32 kGradientRegistry = 5;
constexpr u32 kExternalAssetRegistry = 6;
constexpr u32 kSoundRegistry = 7;
constexpr u32 kWrapperMovieRegistry = 8;  // provider images and host textures

// The comparison of bytes is skipped for two empty names, whose data pointers may be null.
bool SameName(const SharedString& a, const SharedString& b) {
  return a.Length() == b.Length() && (a.Length() == 0 || std::memcmp(a.Data(), b.Data(), a.Length()) == 0);
}

// Takes the link rather than the node, so the list is joined without a search for the predecessor,
// and afterwards the same link leads to the next node. The value is not released, as the registry
// has no reference on it. The caller holds the registry's section.
void FreeNode(ResourceCache* registry, ResourceCacheNode** link) {
  ResourceCacheNode* node = *link;
  *link = node->next;
  --registry->count;
  node->second.Release();
  node->first.Release();
  node->~ResourceCacheNode();
  MemFree(node);
}

// The resource's entry leaves the registry when it still names the resource.
void RemoveEntry(ResourceCache* registry, u32 bucket, void* value) {
  if (!registry) return;
  SectionLock lock(registry->section);
  if (!registry->buckets) return;
  for (ResourceCacheNode** link = &registry->buckets[bucket]; *link; link = &(*link)->next) {
    // Compared by address and not by key: a new resource with the same key may already have
    // replaced a dying one, and its entry must stay.
    if ((*link)->value != value) continue;
    FreeNode(registry, link);
    return;
  }
}

// The data-ownership map.
struct OwnershipMap {
  CriticalSection section;
  // Plain pointers without references, so a resource must withdraw its claim before its bytes or
  // the resource itself go away.
  std::map<const void*, HostResource*> owners;
  u32 unownedReturns = 0;
  OwnershipMap() { section.Init(); }
};
OwnershipMap& Ownership() {
  static OwnershipMap map;
  return map;
}

std::u16string Widen(const SharedString& text) {
  std::u16string out;
  const u8* p = reinterpret_cast<const u8*>(text.Data() ? text.Data() : "");
  const u8* end = p + text.Length();
  while (p < end && *p) {
    char16_t unit = 0;
    const u32 n = DecodeUtf8Char(p, unit);
    out += unit;
    // A character that does not decode, or that would run past the end, sends the position to the
    // end, so the loop finishes.
    p += n && p + n <= end ? n : end - p;
  }
  return out;
}

std::string Narrow(const char16_t* text) {
  if (!text) return std::string();
  u32 count = 0;
  while (text[count]) ++count;
  // A 16-bit unit needs at most three UTF-8 bytes, and a surrogate pair four for its two units.
  // Three units therefore reserve 10 bytes, cut down afterwards to what was written.
  std::string out(count * 3 + 1, '\0');
  const u32 written = EncodeUtf8(text, count, reinterpret_cast<u8*>(out.data()), static_cast<u32>(out.size()));
  out.resize(written);
  return out;
}

}  // namespace

// Null for a class without a registry, or when its registry has not been set up, so callers must
// test it. Two classes share the wrapper registry, which is why lookups can also compare the
// class.
ResourceCache* RegistryOfClass(u32 classNumber) {
  u32 index = kResourceCacheCount;
  switch (classNumber) {
    case HostResource::kDataSource: index = kDataSourceRegistry; break;
    case HostResource::kImageSource: index = kImageSourceRegistry; break;
    case HostResource::kHostFont: index = kHostFontRegistry; break;
    case HostResource::kImageAtlas: index = kImageAtlasRegistry; break;
    case HostResource::kGradientTexture: index = kGradientRegistry; break;
    case HostResource::kExternalAsset: index = kExternalAssetRegistry; break;
    case HostResource::kSound: index = kSoundRegistry; break;
    case HostResource::kProviderImage:
    case HostResource::kHostTexture: index = kWrapperMovieRegistry; break;
    default: break;
  }
  return index < kResourceCacheCount ? g_ResourceCaches[index].load(std::memory_order_acquire) : nullptr;
}

u32 ResourceCache::Hash(const SharedString& name) {
  u32 h = 0;
  // For "ab" this is 97 * 33 + 98 = 3299, before the remainder. Overflow wraps harmlessly in the
  // unsigned value.
  for (u32 i = 0; i < name.Length(); ++i) h = h * 33 + static_cast<u32>(static_cast<s32>(name.Data()[i]));
  return h % ResourceCache::kBucketCount;
}

// Returns a resource with one reference added, which the caller must give back. The registry's
// section must be held, since the search may also unlink nodes.
HostResource* TakeLiveEntry(ResourceCache* registry, u32 bucket, const SharedString& key, u32 classNumber) {
  if (!registry->buckets) return nullptr;
  for (ResourceCacheNode** link = &registry->buckets[bucket]; *link;) {
    ResourceCacheNode* node = *link;
    auto* resource = static_cast<HostResource*>(node->value);
    if (!SameName(node->first, key) || (classNumber != kAnyClass && resource->Class() != classNumber)) {
      link = &node->next;
      continue;
    }
    // Fails when the count has already fallen to zero and the destructor is on its way. Such an
    // entry is dropped here, and the search goes on from the same link.
    if (resource->TryAddRef()) return resource;
    FreeNode(registry, link);
  }
  return nullptr;
}

HostResource::~HostResource() {
  // Balances the reference AddChild took.
  for (HostResource* child : m_Children) child->Release();
  // Gradient textures enter their own key (the class removes its entry itself).
  if (m_Class != kGradientTexture) RemoveEntry(RegistryOfClass(Class()), ResourceCache::Hash(m_Key.name), this);
}

void HostResource::RemoveRegistryEntry(u32 bucket) { RemoveEntry(RegistryOfClass(Class()), bucket, this); }

void HostResource::AddChild(HostResource* child) {
  if (!child) return;
  child->AddRef();
  m_Children.push_back(child);
}

// A watcher with no source counts as failed, so a parent does not wait on it forever.
u32 SourceWatcher::State() const { return m_Source ? m_Source->Poll() : kFailed; }

// Data sources.

DataSourceResource::~DataSourceResource() {
  // The claim goes first: Close clears m_Data, the address by which the claim is found.
  ForgetData(m_Data, this);
  DataSourceResource::Close();
}

void DataSourceResource::ReleaseSource() {
  if (!m_Source) return;
  System::GetPlatformObject()->ReleaseDataSource(m_Source);
  m_Source = nullptr;
}

void DataSourceResource::Open(DriveContext& context) {
  PlatformObject* platform = System::GetPlatformObject();
  AsyncSource* made = platform ? platform->CreateDataSource() : nullptr;
  m_Source = dynamic_cast<ResourceSource*>(made);
  if (!m_Source) {
    // The platform made something of another kind; it goes back through the original pointer,
    // since the cast one is null.
    if (made) platform->ReleaseDataSource(made);
    SetState(kFailed);
    return;
  }
  // Set before the start, because Poll examines a source only in the loading state.
  m_Source->state = AsyncSource::kLoading;
  s32 result = 0;
  const std::u16string name = Widen(GetKey().name);
  m_Source->Open(result, name.c_str());
  if (!TakeStartAnswer(m_Source, result)) {
    // With the source gone, ReadAllBytes answers -1, and it is Poll that marks the resource
    // failed.
    ReleaseSource();
    return;
  }
  auto* watcher = NewCounted<SourceWatcher>(m_Source);
  if (!watcher) return;
  AddChild(watcher);
  ++context.addedChildren;
}

void DataSourceResource::Poll(DriveContext&) {
  if (ReadAllBytes() < 0) SetState(kFailed);
}

// Gets the bytes in one of two ways: by the source's own address, or by a copy when the source
// cannot give one. Returns 0, or a negative code with no data set.
s32 DataSourceResource::ReadAllBytes() {
  if (!m_Source) return -1;
  s32 result = 0;
  u32 size = 0;
  m_Source->GetSize(result, size);
  if (result < 0) return result;
  // An empty file counts as a failure.
  if (size == 0) return -6;
  const void* data = nullptr;
  m_Source->GetData(result, data);
  if (result >= 0) {
    m_Data = data;  // in place: the source stays until close
    m_Size = size;
    return 0;
  }
  // Just these two answers lead on to the copy, -18 being "not supported"; another failure is
  // final.
  if (result != -18 && result != -26) return result;
  void* buffer = MemAlloc(nullptr, nullptr, size, 0, 0);
  if (!buffer) return -1;
  u32 read = 0;
  m_Source->Read(result, buffer, size, read);
  // A short read is treated like a failed one, so m_Size never covers bytes that were not read.
  if (result < 0 || read != size) {
    MemFree(buffer);
    return -1;
  }
  m_Owned = buffer;
  m_Data = buffer;
  m_Size = size;
  ReleaseSource();  // the bytes are our own now
  return 0;
}

// The data pointer is cleared first, as it leads into the source or the owned buffer, which are
// both given up next.
void DataSourceResource::Close() {
  m_Data = nullptr;
  m_Size = 0;
  ReleaseSource();
  MemFree(m_Owned);
  m_Owned = nullptr;
}

// Registries.

namespace {

// The object of a keyed class for the key (count 0); null for other classes or no memory.
HostResource* MakeResource(u32 classNumber, const HostResource::Key& key) {
  switch (classNumber) {
    case HostResource::kDataSource: return NewCounted<DataSourceResource>(key);
    case HostResource::kExternalAsset: return NewCounted<ExternalAsset>(key);
    case HostResource::kHostFont: return NewCounted<HostFont>(key);
    case HostResource::kImageAtlas: return NewCounted<ImageAtlas>(key);
    case HostResource::kSound: return NewCounted<SoundResource>(key);
    case HostResource::kImageSource: return NewCounted<ImageSourceResource>(key);
    case HostResource::kProviderImage: return NewCounted<ProviderImageResource>(key);
    case HostResource::kHostTexture: return NewCounted<HostTextureResource>(key);
    default: return nullptr;
  }
}

// Took one reference for the caller: adopt it into a holder.
IntrusivePtr<HostResource> Adopt(HostResource* taken) {
  IntrusivePtr<HostResource> out(taken);
  if (taken) taken->Release();
  return out;
}

}  // namespace

// Finds or makes the resource of a key, without starting it. When another resource asks while
// opening, the result also becomes its child, so that the asker waits for it.
IntrusivePtr<HostResource> GetOrCreateResource(u32 classNumber, const HostResource::Key& key, DriveContext* asking) {
  IntrusivePtr<HostResource> out;
  ResourceCache* registry = RegistryOfClass(classNumber);
  // Gradients are placed by a hash of their colours, not of the name, so this lookup would miss
  // them.
  if (!registry || classNumber == HostResource::kGradientTexture) return out;
  {
    // Held across both search and insertion, so two threads asking for one key cannot each enter a
    // resource.
    SectionLock lock(registry->section);
    const u32 bucket = ResourceCache::Hash(key.name);
    if (HostResource* found = TakeLiveEntry(registry, bucket, key.name, classNumber)) {
      out = Adopt(found);
    } else {
      HostResource* made = MakeResource(classNumber, key);
      if (!made) return out;
      out.Reset(made);
      // Entered without a reference: the resource removes its entry when it goes.
      ResourceCacheNode* node = registry->InsertAt(bucket, key.name, key.url, made, nullptr);
      if (!node) out.ReleaseAtomic();
    }
  }
  if (out && asking && asking->opening) {
    // A resource that has already failed takes the asker down with it, and the caller gets null.
    if (out->State() == HostResource::kFailed) {
      asking->opening->SetState(HostResource::kFailed);
      out.ReleaseAtomic();
    } else {
      asking->opening->AddChild(out.Get());
      ++asking->addedChildren;
    }
  }
  return out;
}

namespace Core {

// Searches the data sources first and then the image sources; the first live match wins. The class
// number is written on success alone.
bool FindInRegistries(const char* name, IntrusivePtr<HostResource>& out, u32& classNumber) {
  out.Reset(nullptr);
  SharedString key;
  if (!name || !key.Assign(name, static_cast<u32>(std::strlen(name)))) return false;
  for (const u32 candidate : {u32{HostResource::kDataSource}, u32{HostResource::kImageSource}}) {
    ResourceCache* registry = RegistryOfClass(candidate);
    if (!registry) continue;
    SectionLock lock(registry->section);
    if (HostResource* found = TakeLiveEntry(registry, ResourceCache::Hash(key), key)) {
      out = Adopt(found);
      classNumber = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace Core

u32 RegisteredResourceCount(u32 classNumber) {
  ResourceCache* registry = RegistryOfClass(classNumber);
  if (!registry) return 0;
  SectionLock lock(registry->section);
  if (classNumber != HostResource::kProviderImage && classNumber != HostResource::kHostTexture) return registry->count;
  u32 count = 0;  // the two wrapper-movie classes share their registry
  for (u32 b = 0; registry->buckets && b < ResourceCache::kBucketCount; ++b)
    for (const ResourceCacheNode* node = registry->buckets[b]; node; node = node->next)
      count += static_cast<const HostResource*>(node->value)->Class() == classNumber;
  return count;
}

// The driver.

namespace {

// The resources as a task tree: a drive context per resource being driven counts the
// children its opening and polling add, which is its progress.
struct ResourceTree {
  static constexpr bool kStepOnce = false;
  DriveContext context;

  u32 State(HostResource* r) const { return r->State(); }
  void SetState(HostResource* r, u32 state) { r->SetState(state); }
  void Start(HostResource* r) { r->Open(context); }
  void Step(HostResource* r) { r->Poll(context); }
  void Finish(HostResource* r) { r->Close(); }
  u32 Progress(HostResource*) const { return context.addedChildren; }
  std::vector<HostResource*>& Children(HostResource* r) { return r->Children(); }
  void Release(HostResource* child) { child->Release(); }
  // A delegating resource (a watcher) follows its source and has nothing to drive.
  bool Follows(HostResource* r) const { return r->Class() == HostResource::kSourceWatcher; }
  void MarkFailedChild(HostResource* r) { r->MarkDependentFailed(); }
  bool FailedChild(HostResource* r) const { return r->DependentFailed(); }
  // The child starts with a progress of zero and is itself the opening resource, so what it
  // requests attaches to it and not to the parent.
  ResourceTree ForChild(HostResource* child) const { return ResourceTree{DriveContext{child, 0, context.handle}}; }
};

}  // namespace

// Runs one pass over the resource and its children. OpenResource reaches this with the section
// already held, so the section must let the same thread enter again.
void DriveResource(HostResource* resource, PlayerHandle* handle) {
  if (!resource) return;
  SectionLock lock(HostResourceSection());
  ResourceTree tree{DriveContext{resource, 0, handle}};
  RunTaskTree(tree, resource);
}

// Reports loading and complete as they are; null, not started and failed come out alike as 0.
s32 RequestState(const HostResource* resource) {
  if (!resource) return 0;
  const u32 state = resource->State();
  return state == HostResource::kLoading || state == HostResource::kComplete ? static_cast<s32>(state) : 0;
}

// With a table the resource is driven once and kept for later passes. Without one it gets a single
// drive, and further driving is up to the caller. Still loading counts as success.
bool StartOpened(HostResource* resource, LoadManager* table, void* owner, PlayerHandle* handle) {
  if (!resource || resource->State() == HostResource::kFailed) return false;
  if (table)
    table->Track(resource, owner);
  else
    DriveResource(resource, handle);
  return resource->State() != HostResource::kFailed;
}

// Opens a request by kind, giving an empty holder for an unknown kind, a missing handle or path, a
// refused address or a failed start.
IntrusivePtr<HostResource> OpenResource(PlayerHandle* handle, LoadManager* table, u32 kind, const char* path,
                                        void* owner) {
  IntrusivePtr<HostResource> out;
  const u32 classNumber = kind == HostResource::kFileRequest    ? HostResource::kDataSource
                          : kind == HostResource::kFontRequest  ? HostResource::kHostFont
                          : kind == HostResource::kAssetRequest ? HostResource::kExternalAsset
                          : kind == HostResource::kAtlasRequest ? HostResource::kImageAtlas
                          : kind == HostResource::kSoundRequest ? HostResource::kSound
                                                                : HostResource::kPlaceholder;
  if (!handle || !path || classNumber == HostResource::kPlaceholder) return out;
  SectionLock hostLock(HostResourceSection());
  HostResource::Key key;
  if (!ResolveRequestPath(handle, kind, path, key)) return out;
  out = GetOrCreateResource(classNumber, key);
  // A failed resource is dropped here, so callers see null instead of having to check its state.
  if (!StartOpened(out.Get(), table, owner, handle)) out.ReleaseAtomic();
  return out;
}

namespace {

// A UTF-8 path as 16-bit text.
std::u16string WidePath(const char* path) {
  std::u16string wide;
  for (const u8* p = reinterpret_cast<const u8*>(path); *p;) {
    char16_t unit = 0;
    const u32 n = DecodeUtf8Char(p, unit);
    wide += unit;
    // A byte that does not decode is stepped over, and the rest of the path is still converted.
    p += n ? n : 1;
  }
  return wide;
}

}  // namespace

// Turns the answer of a start call into the source's state: negative is failed, kStartPending
// leaves it loading for Poll to follow, and another answer means it finished at once.
bool TakeStartAnswer(AsyncSource* source, s32 answer) {
  if (answer < 0) {
    source->state = AsyncSource::kFailed;
    return false;
  }
  if (answer == kStartPending)
    source->started = true;
  else
    source->state = AsyncSource::kComplete;
  return true;
}

// Settles who holds the source after its start. On false it has been released and the resource
// marked failed, so the caller must drop its pointer; on true the caller must store the source
// with the platform that made it.
bool AdoptStartedSource(HostResource& resource, PlatformObject* platform, AsyncSource* source, s32 answer,
                        void (PlatformObject::*release)(AsyncSource*), DriveContext& context) {
  if (!TakeStartAnswer(source, answer)) {
    (platform->*release)(source);
    resource.SetState(HostResource::kFailed);
    return false;
  }
  // The child reports the source's state as its own, which is how the driver learns that the
  // resource must wait.
  if (auto* watcher = NewCounted<SourceWatcher>(source)) {
    resource.AddChild(watcher);
    ++context.addedChildren;
  }
  return true;
}

void SoundResource::Open(DriveContext& context) {
  PlatformObject* platform = nullptr;
  auto* source = CreateSourceFor<SoundSource>(*this, platform, &PlatformObject::CreateSoundSource,
                                              &PlatformObject::ReleaseSoundSource);
  if (!source) return;
  s32 answer = 0;
  // The wide text lives until the end of this statement, so a source that needs the path later has
  // to copy it.
  source->Start(answer, WidePath(Name()).c_str());
  if (!AdoptStartedSource(*this, platform, source, answer, &PlatformObject::ReleaseSoundSource, context)) return;
  Close();  // the pair held before goes back
  m_Producer = platform;
  m_Source = source;
}

void SoundResource::Close() {
  if (m_Producer && m_Source) m_Producer->ReleaseSoundSource(m_Source);
  m_Producer = nullptr;
  m_Source = nullptr;
}

// Image sources and the wrapper movies.

void ImageSourceResource::Open(DriveContext& context) {
  PlatformObject* platform = nullptr;
  auto* source = CreateSourceFor<ImageSource>(*this, platform, &PlatformObject::CreateImageSource,
                                              &PlatformObject::ReleaseImageSource);
  if (!source) return;
  s32 answer = 0;
  source->Open(answer, Widen(GetKey().name).c_str());
  if (!AdoptStartedSource(*this, platform, source, answer, &PlatformObject::ReleaseImageSource, context)) return;
  m_Producer = platform;
  m_Source = source;
}

void ImageSourceResource::Close() {
  if (m_Producer && m_Source) m_Producer->ReleaseImageSource(m_Source);
  m_Producer = nullptr;
  m_Source = nullptr;
}

// Answers -1 and leaves both sizes untouched when there is no source or it has failed; otherwise
// the source's own result is passed on.
s32 ImageSourceResource::GetSize(u32& width, u32& height) const {
  if (!m_Source || m_Source->state == AsyncSource::kFailed) return -1;
  s32 result = 0;
  m_Source->GetSize(result, width, height);
  return result;
}

WrapperMovieResource::~WrapperMovieResource() { WrapperMovieResource::Close(); }

void WrapperMovieResource::Close() {
  // The claim is removed while the buffer still has the claimed address; after clearing, that
  // address could no longer be relied on to find it.
  if (!m_Movie.empty()) ForgetData(m_Movie.data(), this);
  m_Movie.clear();
}

// Has to come before the first Poll, which builds the movie from these values; later changes do
// not reach a movie already built.
void ProviderImageResource::SetProvider(const std::string& first, const std::string& second, u16 width,
                                        u16 height) {
  m_First = first;
  m_Second = second;
  m_Width = width;
  m_Height = height;
}

void ProviderImageResource::Poll(DriveContext&) {
  // Built once and then kept, so the address of bytes already handed out does not change.
  if (m_Movie.empty()) m_Movie = BuildImageMovie(Name(), m_Width, m_Height, m_First, m_Second);
  if (m_Movie.empty()) SetState(kFailed);
}

void HostTextureResource::Open(DriveContext& context) {
  // The image source of the same key becomes a child: the texture waits for it.
  m_Image = GetOrCreateResource(kImageSource, GetKey(), &context);
  // The holder is null when the image could not be made or had failed before.
  if (!m_Image) SetState(kFailed);
}

void HostTextureResource::Poll(DriveContext&) {
  auto* image = static_cast<ImageSourceResource*>(m_Image.Get());
  u32 width = 0, height = 0;
  // The movie's frame holds 16-bit sizes: a larger image cannot be shown.
  if (!image || image->GetSize(width, height) < 0 || width > 0xFFFF || height > 0xFFFF) {
    SetState(kFailed);
    return;
  }
  if (m_Movie.empty()) m_Movie = BuildTextureMovie(Name(), static_cast<u16>(width), static_cast<u16>(height));
  if (m_Movie.empty()) SetState(kFailed);
}

void HostTextureResource::Close() {
  // Gives up this holder alone; the reference in the child list remains until the resource is
  // destroyed.
  m_Image.Reset(nullptr);
  WrapperMovieResource::Close();
}

// Builds a key from a path: the name is the address the handle resolved and the url is the path as
// asked. Resources are looked up by the name, so different paths that resolve alike share one
// resource. Without a handle both texts are the path; false means a refusal or no memory.
bool ResolveRequestPath(PlayerHandle* handle, u32 kind, const char* path, HostResource::Key& key) {
  if (!path) return false;
  std::string resolved = path;
  if (handle) {
    const std::u16string wide = WidePath(path);
    ResultCode result = kResultOk;
    CopyTextSink sink;
    handle->ResolveUrl(result, kind, wide.c_str(), sink);
    if (result < 0) return false;
    resolved = Narrow(sink.Text().Data());
  }
  return key.name.Assign(resolved.data(), static_cast<u32>(resolved.size())) &&
         key.url.Assign(path, static_cast<u32>(std::strlen(path)));
}

// Named tokens.

NamedToken::~NamedToken() {
  RemoveEntry(g_ResourceCaches[kNamedTokenRegistry].load(std::memory_order_acquire), ResourceCache::Hash(m_Key), this);
}

// Follows the same find-or-make pattern as resources, with a walk of its own because tokens are
// another type. Threads asking for the same name share a token for as long as someone holds it;
// after that, the next request makes a new one.
IntrusivePtr<NamedToken> GetNamedToken(PlayerHandle*, const char* name) {
  IntrusivePtr<NamedToken> out;
  ResourceCache* registry = g_ResourceCaches[kNamedTokenRegistry].load(std::memory_order_acquire);
  if (!registry || !name) return out;
  SharedString key;
  if (!key.Assign(name, static_cast<u32>(std::strlen(name)))) return out;
  // Covers the search and the insertion together, so a name cannot be entered twice.
  SectionLock lock(registry->section);
  const u32 bucket = ResourceCache::Hash(key);
  if (registry->buckets)
    for (ResourceCacheNode** link = &registry->buckets[bucket]; *link;) {
      ResourceCacheNode* node = *link;
      auto* token = static_cast<NamedToken*>(node->value);
      if (!SameName(node->first, key)) {
        link = &node->next;
      } else if (token->TryAddRef()) {
        out.Reset(token);
        token->Release();
        return out;
      } else {
        FreeNode(registry, link);
      }
    }
  auto* token = NewCounted<NamedToken>(key);
  if (!token) return out;
  out.Reset(token);
  if (!registry->InsertAt(bucket, key, SharedString(), token, nullptr)) out.ReleaseAtomic();
  return out;
}

// Data ownership.

bool ClaimData(const void* address, HostResource* resource) {
  OwnershipMap& map = Ownership();
  SectionLock lock(map.section);
  auto [it, inserted] = map.owners.emplace(address, resource);
  return inserted || it->second == resource;
}

// The pointer comes without a reference, so it is good only while something else keeps the
// resource.
HostResource* DataOwner(const void* address) {
  OwnershipMap& map = Ownership();
  SectionLock lock(map.section);
  const auto it = map.owners.find(address);
  return it == map.owners.end() ? nullptr : it->second;
}

void ForgetData(const void* address, HostResource* resource) {
  if (!address) return;
  OwnershipMap& map = Ownership();
  SectionLock lock(map.section);
  const auto it = map.owners.find(address);
  // Erased only for the resource that made the claim, since the address may by now belong to
  // another one.
  if (it != map.owners.end() && it->second == resource) map.owners.erase(it);
}

u32 UnownedDataReturns() {
  OwnershipMap& map = Ownership();
  SectionLock lock(map.section);
  return map.unownedReturns;
}

// The load manager and tracker.

bool LoadManager::RequestLoad(void* target, const char16_t* url) {
  if (!m_Handle || !url) return false;
  ResultCode result = kResultOk;
  CopyTextSink sink;
  m_Handle->ResolveUrl(result, 6, url, sink);
  if (result < 0) return false;
  u32 mode = 6;
  // The second question receives both the original and the resolved address and may change the
  // mode, which starts at 6. A mode of 0 selects the image paths below.
  m_Handle->ResolveLoad(result, 6, url, sink.Text().Data() ? sink.Text().Data() : u"", mode);
  if (result < 0) return false;
  HostResource::Key key;
  const std::string name = Narrow(sink.Text().Data());
  const std::string urlText = Narrow(url);
  key.name.Assign(name.data(), static_cast<u32>(name.size()));
  key.url.Assign(urlText.data(), static_cast<u32>(urlText.size()));
  // Images the engine holds as textures (mode 0): shown by an asset provider of the core,
  // or as a host texture; every other mode reads a data source.
  IntrusivePtr<HostResource> resource;
  std::string first, second;
  u16 width = 0, height = 0;
  if (mode != 0) {
    resource = GetOrCreateResource(HostResource::kDataSource, key);
  } else if (m_Core && m_Core->ImageProviderFor(url, first, second, width, height)) {
    resource = GetOrCreateResource(HostResource::kProviderImage, key);
    // A shared resource that has already started keeps the provider data it was given first.
    if (resource && resource->State() == HostResource::kNotStarted)
      static_cast<ProviderImageResource*>(resource.Get())->SetProvider(first, second, width, height);
  } else {
    resource = GetOrCreateResource(HostResource::kHostTexture, key);
  }
  if (!resource) return false;
  // No target is passed, so no placeholder is made; the pending list ties this load to its target.
  Track(resource.Get(), nullptr);
  if (resource->State() == HostResource::kFailed) return false;
  // A resource already complete, such as one found in a registry, is delivered at once, unless the
  // core cannot take data now. In that case it waits for ProcessPending.
  if (resource->State() == HostResource::kComplete && (!m_Core || m_Core->CanTakeData()))
    return Deliver(target, resource.Get());
  m_Pending.emplace(target, resource);
  return true;
}

// Passes the resource's bytes to the core in place. The hold keeps them alive until GiveDataBack,
// and one address may be held several times, once for a delivery, each give-back ending one hold.
bool LoadManager::Deliver(void* target, HostResource* resource) {
  const void* data = resource->DataAddress();
  if (!data || !ClaimData(data, resource)) return false;
  auto held = m_HeldForCore.emplace(data, IntrusivePtr<HostResource>(resource));
  // An answer other than 1 is a refusal, and the hold just taken is removed again.
  if (!m_Core || m_Core->LoadIntoTarget(target, data, resource->DataSize()) != 1) {
    m_HeldForCore.erase(held);
    return false;
  }
  ++m_Delivered;
  return true;
}

void LoadManager::GiveDataBack(const void* address) {
  if (!address) return;
  const auto it = m_HeldForCore.find(address);
  if (it == m_HeldForCore.end()) {
    // Bytes no resource of ours handed out: ignored, and reported the first time.
    OwnershipMap& map = Ownership();
    SectionLock lock(map.section);
    if (map.unownedReturns++ == 0) Keel::DebugPrintDefault("Wisp: the core gave back data no resource owns; ignored\n");
    return;
  }
  m_HeldForCore.erase(it);
}

void LoadManager::Track(HostResource* resource, void* target) {
  if (!resource) return;
  DriveResource(resource, m_Handle);
  // The drive above may have finished the resource, in which case there is nothing left to track.
  if (resource->State() != HostResource::kLoading) return;
  if (!target) {
    m_Tracked.emplace_back(resource);
    return;
  }
  // With a target the resource hangs under the target's placeholder, which is tracked in its place
  // and stays loading while its children do.
  if (HostResource* placeholder = PlaceholderOf(target)) placeholder->AddChild(resource);
}

void LoadManager::Forget(HostResource* resource) {
  for (auto it = m_Tracked.begin(); it != m_Tracked.end(); ++it) {
    if (it->Get() != resource) continue;
    m_Tracked.erase(it);
    return;
  }
}

HostResource* LoadManager::PlaceholderOf(void* target) {
  IntrusivePtr<HostResource>& placeholder = m_Placeholders[target];
  if (!placeholder) {
    auto* made = NewCounted<PlaceholderResource>();
    if (!made) {
      // The lookup above created an empty slot. It must not stay, because ProcessPending reads the
      // state of each placeholder without testing for null.
      m_Placeholders.erase(target);
      return nullptr;
    }
    placeholder.Reset(made);
    m_Tracked.push_back(placeholder);
  }
  return placeholder.Get();
}

bool LoadManager::LinkTargets(void* target, void* dependent) {
  // A target linked to itself would wait for its own completion.
  if (!target || !dependent || target == dependent) return false;
  HostResource* waiting = PlaceholderOf(target);
  HostResource* awaited = waiting ? PlaceholderOf(dependent) : nullptr;
  if (!awaited) return false;
  // The first target now waits for the second one's placeholder.
  waiting->AddChild(awaited);
  return true;
}

void LoadManager::ReleaseTarget(void* target) {
  const auto it = m_Placeholders.find(target);
  if (it == m_Placeholders.end()) return;
  const HostResource* placeholder = it->second.Get();
  // The tracked list is cleaned while the map still holds the placeholder, so the address compared
  // belongs to a live object.
  std::erase_if(m_Tracked, [&](const IntrusivePtr<HostResource>& tracked) { return tracked.Get() == placeholder; });
  m_Placeholders.erase(it);
}

bool LoadManager::PlaceholderHolds(void* target, u32 classNumber) const {
  const auto it = m_Placeholders.find(target);
  if (it == m_Placeholders.end()) return false;
  for (HostResource* child : it->second->Children())
    if (child->Class() == classNumber) return true;
  return false;
}

// One pass of the load manager, in a set order: tracked resources are driven, placeholders that
// left the loading state are reported and dropped, and then pending loads are delivered or failed.
// Driving comes first so that a load finished in this pass is handed over in the same pass.
void LoadManager::ProcessPending() {
  for (size_t i = 0; i < m_Tracked.size();) {
    DriveResource(m_Tracked[i].Get(), m_Handle);
    if (m_Tracked[i]->State() != HostResource::kLoading)
      m_Tracked.erase(m_Tracked.begin() + static_cast<std::ptrdiff_t>(i));
    else
      ++i;
  }
  for (auto it = m_Placeholders.begin(); it != m_Placeholders.end();) {
    const u32 state = it->second->State();
    // A failed placeholder is dropped without a call to the core.
    if (state == HostResource::kComplete && m_Core) m_Core->TargetReady(it->first);
    it = state == HostResource::kLoading ? std::next(it) : m_Placeholders.erase(it);
  }
  for (auto it = m_Pending.begin(); it != m_Pending.end();) {
    const u32 state = it->second->State();
    if (state == HostResource::kLoading || state == HostResource::kNotStarted) {
      ++it;
      continue;
    }
    void* target = it->first;
    // This copy keeps the resource alive once its entry is erased. The entry goes before the core
    // is called, so the core does not find it still pending.
    IntrusivePtr<HostResource> resource = it->second;
    it = m_Pending.erase(it);
    // A load that completed but was refused on delivery is counted and reported like a failed one.
    if (state == HostResource::kComplete && Deliver(target, resource.Get())) continue;
    ++m_Failed;
    if (m_Core) m_Core->FailTarget(target);
  }
}

void LoadManager::CancelAll() {
  // Starts again from the front on each round and erases before calling the core, so a change to
  // the list made during FailTarget does not leave a stale iterator.
  while (!m_Pending.empty()) {
    void* target = m_Pending.begin()->first;
    m_Pending.erase(m_Pending.begin());
    ++m_Failed;
    if (m_Core) m_Core->FailTarget(target);
  }
}

// Drops the target's pending loads without telling the core or counting a failure, unlike
// CancelAll.
void LoadManager::ForgetTarget(void* target) { m_Pending.erase(target); }

void LoadManager::Clear() {
  m_Pending.clear();
  m_Tracked.clear();
  m_Placeholders.clear();
  // Ends the holds on bytes the core may still be using, so the core must be finished with them
  // before this call.
  m_HeldForCore.clear();
}

}  // namespace Wisp
