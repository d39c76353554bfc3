/*
 * Shares gradient textures between callers that describe the same gradient. A description is
 * brought to a normal form, the form becomes a byte text, and that text is looked up in the
 * gradient registry; a miss makes a texture and enters it. Found or made, the texture is then
 * started, and its Open and Close borrow a source from the platform and return it. The host
 * resource section is taken before the registry's own.
 */
#include "wisp/port/hostgradient.h"

#include <atomic>

#include "wisp/port/hostapi.h"
#include "wisp/port/platformobject.h"
#include "wisp/port/system.h"
#include "wisp/runtime/counted.h"

namespace Wisp {

namespace {

std::atomic<u32> g_CacheHits{0};

constexpr u32 kMaxStops = 16;

// The key as the registry's text: count, kind and the counted stops (ratio, four colours),
// so that equal texts are equal keys.
bool KeyText(const GradientKey& key, SharedString& out) {
  // Room for two leading bytes and 16 stops of five, 82 in all. A gradient of two stops uses 12,
  // and its zero bytes are kept, as the length is passed along.
  char bytes[2 + kMaxStops * 5];
  u32 n = 0;
  bytes[n++] = static_cast<char>(key.stopCount);
  bytes[n++] = static_cast<char>(key.kind);
  for (u32 i = 0; i < key.stopCount && i < kMaxStops; ++i) {
    bytes[n++] = static_cast<char>(key.ratios[i]);
    for (u32 k = 0; k < 4; ++k) bytes[n++] = static_cast<char>(key.colors[i][k]);
  }
  return out.Assign(bytes, n);
}

}  // namespace

// Stops past the sixteenth are dropped and a kind above 2 becomes 0, so descriptions that differ
// in nothing else share one texture.
void MakeGradientKey(const GradientDescription& description, GradientKey& key) {
  key.Init();
  const u32 count = description.stopCount < kMaxStops ? description.stopCount : kMaxStops;
  key.stopCount = count;
  for (u32 i = 0; i < count; ++i) {
    key.ratios[i] = description.ratios[i];
    for (u32 k = 0; k < 4; ++k) key.colors[i][k] = description.colors[i][k];
  }
  key.kind = description.kind <= 2 ? description.kind : 0;
}

// The order of the stops does not affect the result, so gradients with swapped stops share a
// bucket; the key text tells them apart. The destructor computes the bucket again, so a texture's
// key must not change.
u32 GradientBucket(const GradientKey& key) {
  u32 h = key.stopCount ^ key.kind;
  for (u32 i = 0; i < key.stopCount && i < kMaxStops; ++i)
    h ^= static_cast<u32>(key.ratios[i] ^ key.colors[i][0] ^ key.colors[i][1] ^ key.colors[i][2] ^ key.colors[i][3]);
  return h % ResourceCache::kBucketCount;
}

bool SameGradient(const GradientKey& a, const GradientKey& b) {
  if (a.stopCount != b.stopCount || a.kind != b.kind) return false;
  for (u32 i = 0; i < a.stopCount && i < kMaxStops; ++i) {
    if (a.ratios[i] != b.ratios[i]) return false;
    for (u32 k = 0; k < 4; ++k)
      if (a.colors[i][k] != b.colors[i][k]) return false;
  }
  return true;
}

// The base gets an empty key, hence the base destructor cannot find the entry by name and leaves
// that to this class.
HostGradientTexture::HostGradientTexture(const GradientKey& key) : HostResource(Key(), kGradientTexture), m_Gradient(key) {}

HostGradientTexture::~HostGradientTexture() {
  HostGradientTexture::Close();
  RemoveRegistryEntry(GradientBucket(m_Gradient));
}

void HostGradientTexture::Open(DriveContext& context) {
  PlatformObject* platform = nullptr;
  auto* source = CreateSourceFor<GradientSource>(*this, platform, &PlatformObject::CreateGradientSource,
                                                 &PlatformObject::ReleaseGradientSource);
  if (!source) return;
  s32 result = 0;
  source->Start(result, m_Gradient);
  // On failure the source has already gone back to the platform; a pair held from before is
  // untouched.
  if (!AdoptStartedSource(*this, platform, source, result, &PlatformObject::ReleaseGradientSource, context)) return;
  Close();  // the pair held before goes back
  m_Producer = platform;
  m_Texture = source;
}

void HostGradientTexture::Close() {
  if (m_Producer && m_Texture) m_Producer->ReleaseGradientSource(m_Texture);
  m_Producer = nullptr;
  m_Texture = nullptr;
}

IntrusivePtr<HostGradientTexture> OpenGradientTexture(PlayerHandle* handle, LoadManager* table,
                                                      const GradientDescription& description, void* owner) {
  IntrusivePtr<HostGradientTexture> out;
  GradientKey key;
  MakeGradientKey(description, key);
  SharedString text;
  if (!KeyText(key, text)) return out;
  SectionLock hostLock(HostResourceSection());
  ResourceCache* registry = RegistryOfClass(HostResource::kGradientTexture);
  if (!registry) return out;
  {
    SectionLock cacheLock(registry->section);
    const u32 bucket = GradientBucket(key);
    if (HostResource* found = TakeLiveEntry(registry, bucket, text)) {
      out.Reset(static_cast<HostGradientTexture*>(found));
      // The lookup took a reference and the holder took its own, so one is returned.
      found->Release();
      g_CacheHits.fetch_add(1, std::memory_order_relaxed);
    } else {
      auto* made = NewCounted<HostGradientTexture>(key);
      if (!made) return out;
      out.Reset(made);
      // Entered without a reference: the texture removes its entry when it goes.
      if (!registry->InsertAt(bucket, text, SharedString(), made, nullptr)) out.ReleaseAtomic();
    }
  }
  // Started after the registry's section is left, so the platform's work does not block other
  // lookups in it.
  if (!StartOpened(out.Get(), table, owner, handle)) out.ReleaseAtomic();
  return out;
}

u32 CachedGradientCount() { return RegisteredResourceCount(HostResource::kGradientTexture); }

u32 GradientCacheHits() { return g_CacheHits.load(std::memory_order_relaxed); }

}  // namespace Wisp
