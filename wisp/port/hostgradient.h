// The process-wide gradient texture cache: one shared texture per distinct gradient, made by
// the platform object's gradient source and kept in the gradient registry (37 buckets) under
// its key. The key is the gradient record the source receives; only its first count stops,
// its count and its kind matter (bytes beyond the count are ignored by hash and equality).
// The cache holds no reference: a texture leaves it with its last holder, and an entry whose
// texture is on its way out is never handed out.
// Threads: lookups and insertions run under the host lock and the registry's section (in
// that order); the source may finish on another thread.
#pragma once

#include "wisp/port/gradientrecord.h"
#include "wisp/port/hostresource.h"

namespace Wisp {

class GradientSource;
class PlatformObject;
struct GradientDescription;

using GradientKey = GradientRecord;

// The key of a host gradient description: its count (at most 16 stops are taken, whatever
// the description says), the ratio and colour of each counted stop, kind 0, 1 or 2 as it is
// and any other kind as 0; every other byte 0.
void MakeGradientKey(const GradientDescription& description, GradientKey& key);
// count XOR kind, XOR each counted stop's ratio and four colour bytes; modulo 37.
u32 GradientBucket(const GradientKey& key);
bool SameGradient(const GradientKey& a, const GradientKey& b);

class HostGradientTexture : public HostResource {
 public:
  explicit HostGradientTexture(const GradientKey& key);
  ~HostGradientTexture() override;
  // Asks the platform object for a gradient source and starts it with the key: no source
  // or a negative answer fails the texture; else the source is a delegating child, so the
  // texture loads while it does.
  void Open(DriveContext& context) override;
  // Gives the texture handle back to its producer.
  void Close() override;

  const GradientKey& GetGradientKey() const { return m_Gradient; }
  // The texture handle (the gradient source), null while none is held.
  GradientSource* Texture() const { return m_Texture; }

 private:
  GradientKey m_Gradient;
  PlatformObject* m_Producer = nullptr;
  GradientSource* m_Texture = nullptr;
};

// The shared texture of the description, got or made under the host lock and driven, and
// kept for the owner in the table while it loads (no table: driven only). One reference for
// the caller; null when it failed or without the system.
IntrusivePtr<HostGradientTexture> OpenGradientTexture(PlayerHandle* handle, LoadManager* table,
                                                      const GradientDescription& description, void* owner);
// Gradient textures alive in the cache.
u32 CachedGradientCount();
// Requests answered with a texture already in the cache, since the process started.
u32 GradientCacheHits();

}  // namespace Wisp
