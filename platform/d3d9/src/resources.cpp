// Resources of the stand-in: surfaces, textures, buffers, declarations, shaders
// and queries, each keeping its bytes in memory.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "keel/memory/arena.h"
#include "platform/d3d9/shaderblob.h"
#include "standin.h"

namespace pd3d9::detail {

// ---- counting ----

ULONG Counted::AddRefImpl() {
  Guard guard(Mutex());
  return ++refs_;
}

// An object lives on two counts: refs_, which this returns to the caller, and holds_, which other
// objects take to keep it in memory. It is deleted only when both are zero, so a surface at zero
// references that is still held stays allocated until the last Drop.
ULONG Counted::ReleaseImpl() {
  Guard guard(Mutex());
  if (refs_ == 0) return 0;  // an unbalanced release is ignored rather than freeing a held object
  // The result is copied to a local because Drop below may delete this object, after which refs_
  // can no longer be read.
  const ULONG left = --refs_;
  if (left == 0) {
    ++holds_;  // stay alive while letting go of what this object holds
    OnUnreferenced();
    Drop();
  }
  return left;
}

// Gives back one hold. With references left the object stays, and the later ReleaseImpl that takes
// refs_ to zero deletes it through its own temporary hold.
void Counted::Drop() {
  Guard guard(Mutex());
  if (--holds_ == 0 && refs_ == 0) delete this;
}

// ---- byte stores ----

namespace {
// Stores from this size on get pages of their own, which the system hands out zeroed.
constexpr std::size_t kMappedStoreBytes = 64u << 10;

// Zeroed pages for a large store: an arena reservation committed whole, or a private mapping.
std::uint8_t* MapPages(std::size_t size, bool inArena) {
  if (inArena) {
    void* pages = Keel::Arena::Reserve(nullptr, size, false);
    if (!pages) return nullptr;
    // A reservation that cannot be committed is given back at once, and the null result sends
    // Reset to the heap instead.
    if (!Keel::Arena::Commit(pages, size)) {
      Keel::Arena::Release(pages);
      return nullptr;
    }
    return static_cast<std::uint8_t*>(pages);
  }
  void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap signals failure with MAP_FAILED, not null, so it is translated for callers that test for
  // null.
  return pages == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(pages);
}
}  // namespace

// Copies contents and any pending fill. place_ goes first because Reset reads it to choose where
// the memory comes from, and the fill goes last because both Reset and data() clear fillSize_.
ByteStore& ByteStore::operator=(const ByteStore& other) {
  if (this == &other) return *this;
  place_ = other.place_;
  Reset(other.size_);
  // An untouched source still holds only zeros, as does the store Reset just made, so copying
  // would merely touch pages for nothing. Its pending fill, if there is one, is carried over
  // below.
  if (!other.untouched_) {
    std::memcpy(data(), other.bytes_, size_);
  }
  fillSize_ = other.fillSize_;
  std::memcpy(fill_, other.fill_, sizeof fill_);
  return *this;
}

// The three branches match the three ways Reset obtains memory. The arena test must come first,
// since mapped_ is set for arena pages too, and size_ must still hold the mapped length when
// munmap runs.
void ByteStore::Free() {
  if (bytes_ && inArena_) Keel::Arena::Release(bytes_);
  else if (bytes_ && mapped_) ::munmap(bytes_, size_);
  else delete[] bytes_;
  bytes_ = nullptr;
  size_ = 0;
  mapped_ = false;
  inArena_ = false;
}

// Discards the old contents and any pending fill, leaving size zeroed bytes. A size of zero leaves
// bytes_ null.
void ByteStore::Reset(std::size_t size) {
  Free();
  untouched_ = true;
  fillSize_ = 0;
  if (size == 0) return;
  if (size >= kMappedStoreBytes) {
    const bool inArena = place_ == Place::kArena;
    bytes_ = MapPages(size, inArena);
    mapped_ = bytes_ != nullptr;
    inArena_ = mapped_ && inArena;
  }
  // Reached with null for small stores and also when MapPages failed. The trailing parentheses
  // zero the array, which untouched_ relies on.
  if (!bytes_) bytes_ = new std::uint8_t[size]();
  size_ = size;
}

// Gives access to the bytes, carrying out a delayed fill first. Since the caller may write through
// the pointer, the store counts as touched from here on, even if nothing is written.
std::uint8_t* ByteStore::data() {
  if (fillSize_) {
    bool zero = true;
    for (std::uint32_t i = 0; i < fillSize_; ++i) zero = zero && fill_[i] == 0;
    // A zero fill over memory that was never handed out is already true, so the pages are left
    // alone. Once touched, the same fill has to be written.
    if (!(zero && untouched_)) {
      bool same = true;
      for (std::uint32_t i = 1; i < fillSize_; ++i) same = same && fill_[i] == fill_[0];
      // A pattern of equal bytes, such as FF FF FF FF, becomes one memset; 00 00 FF FF is copied
      // piece by piece.
      if (same) {
        std::memset(bytes_, fill_[0], size_);
      } else {
        // Each step writes a whole pattern, so size_ must be a multiple of fillSize_: 64 bytes
        // with a 4-byte pattern take 16 copies.
        for (std::size_t at = 0; at < size_; at += fillSize_) std::memcpy(bytes_ + at, fill_, fillSize_);
      }
    }
    fillSize_ = 0;
  }
  untouched_ = false;
  return bytes_;
}

// Only remembers the pattern; data() writes it when the bytes are next needed. A second call
// before that replaces the first, so repeated clears cost one fill at most. The pattern must fit
// in fill_.
void ByteStore::FillLater(const std::uint8_t* pattern, std::uint32_t patternSize) {
  std::memcpy(fill_, pattern, patternSize);
  fillSize_ = patternSize;
}

// Padding is added to every row before the slice size is taken. If RowPitch gives 64 and the
// padding is 16, rows are 80 bytes apart; 4 rows make a slice of 320, and a depth of 2 makes 640
// bytes.
void Image::Allocate(UINT w, UINT h, UINT d, D3DFORMAT f, UINT pitchPadding) {
  width = w;
  height = h;
  depth = d;
  format = f;
  rowPitch = RowPitch(f, w) + pitchPadding;
  slicePitch = rowPitch * RowCount(f, h);
  bytes.Reset(std::size_t(slicePitch) * d);
}

Resource::Resource(Device* device, D3DPOOL pool, DWORD usage, ULONG refs)
    : Counted(refs), device_(device), pool_(pool), usage_(usage) {
  // The hold keeps the device in memory for as long as this resource exists, whatever the device's
  // own reference count does.
  device_->Hold();
  device_->AddResource(this);
}

Resource::~Resource() {
  // The resource leaves the device's list before the hold is dropped, because that Drop may delete
  // the device.
  device_->RemoveResource(this);
  device_->Drop();
}

// ---- surfaces ----

Surface::Surface(Device* device, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, DWORD usage, ULONG refs)
    : Resource(device, pool, usage, refs), image_(&own_) {
  own_.Allocate(width, height, 1, format);
  RegisterObject(static_cast<IDirect3DSurface9*>(this));
}

// A view of one image inside owner: no pixels are copied, so writes through either are seen by
// both. The hold on owner keeps image_ valid even after the owner's references reach zero.
Surface::Surface(Resource* owner, Image* image, D3DPOOL pool, DWORD usage)
    : Resource(owner->device(), pool, usage, 1), image_(image), owner_(owner) {
  owner_->Hold();
  RegisterObject(static_cast<IDirect3DSurface9*>(this));
}

Surface::~Surface() {
  ForgetObject(static_cast<IDirect3DSurface9*>(this));
  // This may delete the owner. The surface has its own hold on the device, which the base
  // destructor gives back afterwards.
  if (owner_) owner_->Drop();
}

ULONG Surface::AddRef() { return AddRefImpl(); }
ULONG Surface::Release() { return ReleaseImpl(); }

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
  Guard guard(Mutex());
  Log("GetDesc", static_cast<IDirect3DSurface9*>(this), {});
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = {image_->format, D3DRTYPE_SURFACE, usage(), pool(), D3DMULTISAMPLE_NONE, 0, image_->width, image_->height};
  return D3D_OK;
}

// ---- textures ----

TextureStore::TextureStore(Device* device, D3DRESOURCETYPE type, UINT width, UINT height, UINT depth, UINT faces,
                           UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : Resource(device, pool, usage, 1), type_(type), format_(format), levels_(levels), faces_(faces) {
  // Child surfaces keep the address of an image in this array, so it is sized once here and must
  // not be resized while such surfaces exist.
  images_.resize(std::size_t(faces) * levels);
  UINT padding;
  {
    Guard guard(Mutex());
    padding = State().texturePitchPadding;
  }
  // Each level halves the size but never goes below 1: a 16x4 texture has 2x1 at level 3, where 4
  // >> 3 alone would give 0.
  for (UINT f = 0; f < faces; ++f)
    for (UINT l = 0; l < levels; ++l)
      image(f, l).Allocate(std::max(1u, width >> l), std::max(1u, height >> l), std::max(1u, depth >> l), format,
                           padding);
}

HRESULT TextureStore::LockImage(const char* call, UINT face, UINT level, const RECT* rect,
                                const D3DBOX* box, DWORD flags, void** bits, INT* rowPitch, INT* slicePitch) {
  Guard guard(Mutex());
  // Outputs are cleared before any check, so a failed lock never leaves a stale pointer or pitch
  // with the caller.
  if (bits) *bits = nullptr;
  if (rowPitch) *rowPitch = 0;
  if (slicePitch) *slicePitch = 0;
  HRESULT scripted;
  // A scripted failure comes before validation and changes no state, so the image is not left
  // locked.
  if (ScriptedFailure(call, &scripted)) return scripted;
  if (!bits || face >= faces_ || level >= visibleLevels()) return D3DERR_INVALIDCALL;
  // Default-pool memory is only reachable when the texture was made dynamic.
  if (pool() == D3DPOOL_DEFAULT && !(usage() & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
  if ((flags & D3DLOCK_DISCARD) && !(usage() & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
  Image& im = image(face, level);
  // An image takes one lock at a time, even for rectangles that do not overlap.
  if (im.locked || im.bytes.empty()) return D3DERR_INVALIDCALL;
  UINT x = 0, y = 0, z = 0;
  if (rect) {
    // Right and bottom are exclusive, and empty rectangles are refused. The signed tests come
    // first, so the casts to UINT only ever see positive values.
    if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
        UINT(rect->right) > im.width || UINT(rect->bottom) > im.height)
      return D3DERR_INVALIDCALL;
    x = UINT(rect->left);
    y = UINT(rect->top);
  }
  if (box) {
    if (box->Left >= box->Right || box->Top >= box->Bottom || box->Front >= box->Back || box->Right > im.width ||
        box->Bottom > im.height || box->Back > im.depth)
      return D3DERR_INVALIDCALL;
    x = box->Left;
    y = box->Top;
    z = box->Front;
  }
  const FormatInfo info = DescribeFormat(format_);
  // The offset counts whole slices, then rows, then pixels. In block formats rows and columns are
  // counted in 4x4 blocks: x=8, y=4 with a pitch of 64 and 8-byte blocks gives 1*64 + 2*8 = 80.
  // Coordinates inside a block round down to its start.
  std::size_t offset = std::size_t(z) * im.slicePitch;
  if (info.block) offset += std::size_t(y / 4) * im.rowPitch + std::size_t(x / 4) * info.bytes;
  else offset += std::size_t(y) * im.rowPitch + std::size_t(x) * info.bytes;
  // Set only once every check has passed. The data() call that follows also writes out any pending
  // fill before the caller sees the memory.
  im.locked = true;
  *bits = im.bytes.data() + offset;
  if (rowPitch) *rowPitch = INT(im.rowPitch);
  if (slicePitch) *slicePitch = INT(im.slicePitch);
  return D3D_OK;
}

// Lock hands out the store's own memory, so there is nothing to copy back; only the flag is
// cleared. Unlocking an image that is not locked is an error.
HRESULT TextureStore::UnlockImage(UINT face, UINT level) {
  Guard guard(Mutex());
  if (face >= faces_ || level >= visibleLevels() || !image(face, level).locked) return D3DERR_INVALIDCALL;
  image(face, level).locked = false;
  return D3D_OK;
}

// Every successful call makes a new Surface whose single reference belongs to the caller. Two
// calls for the same level return two objects sharing one image.
HRESULT TextureStore::ChildSurface(UINT face, UINT level, IDirect3DSurface9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (face >= faces_ || level >= visibleLevels()) return D3DERR_INVALIDCALL;
  *out = new Surface(this, &image(face, level), pool(), usage());
  return D3D_OK;
}

HRESULT TextureStore::SetAutoGenFilter(D3DTEXTUREFILTERTYPE filter) {
  if (filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
  autoGenFilter_ = filter;
  return D3D_OK;
}

// Gives null for a null pointer and for a texture object that is not built on TextureStore.
TextureStore* StoreOf(IDirect3DBaseTexture9* texture) { return dynamic_cast<TextureStore*>(texture); }

#define QEX_COUNTED_METHODS(Class)                      \
  ULONG Class::AddRef() { return AddRefImpl(); }        \
  ULONG Class::Release() { return ReleaseImpl(); }

QEX_COUNTED_METHODS(Texture)
QEX_COUNTED_METHODS(CubeTexture)
QEX_COUNTED_METHODS(VolumeTexture)
QEX_COUNTED_METHODS(VertexBuffer)
QEX_COUNTED_METHODS(IndexBuffer)
QEX_COUNTED_METHODS(VertexDeclaration)
QEX_COUNTED_METHODS(VertexShader)
QEX_COUNTED_METHODS(PixelShader)
QEX_COUNTED_METHODS(Query)

#define QEX_BASE_TEXTURE_METHODS(Class, Interface)                                              \
  DWORD Class::GetLevelCount() {                                                                \
    Guard guard(Mutex());                                                                       \
    Log("GetLevelCount", static_cast<Interface*>(this), {});                                    \
    return visibleLevels();                                                                     \
  }                                                                                             \
  HRESULT Class::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) {                            \
    Guard guard(Mutex());                                                                       \
    Log("SetAutoGenFilterType", static_cast<Interface*>(this), {I(filter)});                    \
    return SetAutoGenFilter(filter);                                                            \
  }                                                                                             \
  void Class::GenerateMipSubLevels() {                                                          \
    Guard guard(Mutex());                                                                       \
    Log("GenerateMipSubLevels", static_cast<Interface*>(this), {});                             \
  }

QEX_BASE_TEXTURE_METHODS(Texture, IDirect3DTexture9)
QEX_BASE_TEXTURE_METHODS(CubeTexture, IDirect3DCubeTexture9)
QEX_BASE_TEXTURE_METHODS(VolumeTexture, IDirect3DVolumeTexture9)

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
  Guard guard(Mutex());
  Log("GetSurfaceLevel", static_cast<IDirect3DTexture9*>(this), {I(level)});
  return ChildSurface(0, level, surface);
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  // The lock spans logging and the work, so the log keeps the order in which threads took effect.
  // LockImage takes the same mutex again, so it has to be one that a thread may lock repeatedly.
  Guard guard(Mutex());
  Log("LockRect", static_cast<IDirect3DTexture9*>(this), {I(level), H(flags)});
  if (!locked) return D3DERR_INVALIDCALL;
  return LockImage("LockRect", 0, level, rect, nullptr, flags, &locked->pBits, &locked->Pitch, nullptr);
}

HRESULT Texture::UnlockRect(UINT level) {
  Guard guard(Mutex());
  Log("UnlockRect", static_cast<IDirect3DTexture9*>(this), {I(level)});
  return UnlockImage(0, level);
}

// The rectangle is only logged; it is neither checked nor stored.
HRESULT Texture::AddDirtyRect(const RECT* rect) {
  Guard guard(Mutex());
  if (rect) Log("AddDirtyRect", static_cast<IDirect3DTexture9*>(this), {I(rect->left), I(rect->top), I(rect->right), I(rect->bottom)});
  else Log("AddDirtyRect", static_cast<IDirect3DTexture9*>(this), {});
  return D3D_OK;
}

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) {
  Guard guard(Mutex());
  Log("GetCubeMapSurface", static_cast<IDirect3DCubeTexture9*>(this), {I(face), I(level)});
  // The face enumerators run from 0 to 5 and serve directly as the face index.
  return ChildSurface(face, level, surface);
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                              DWORD flags) {
  Guard guard(Mutex());
  Log("LockRect", static_cast<IDirect3DCubeTexture9*>(this), {I(face), I(level), H(flags)});
  if (!locked) return D3DERR_INVALIDCALL;
  return LockImage("LockRect", face, level, rect, nullptr, flags, &locked->pBits, &locked->Pitch, nullptr);
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level) {
  Guard guard(Mutex());
  Log("UnlockRect", static_cast<IDirect3DCubeTexture9*>(this), {I(face), I(level)});
  return UnlockImage(face, level);
}

HRESULT VolumeTexture::LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
  Guard guard(Mutex());
  Log("LockBox", static_cast<IDirect3DVolumeTexture9*>(this), {I(level), H(flags)});
  if (!locked) return D3DERR_INVALIDCALL;
  return LockImage("LockBox", 0, level, nullptr, box, flags, &locked->pBits, &locked->RowPitch,
                   &locked->SlicePitch);
}

HRESULT VolumeTexture::UnlockBox(UINT level) {
  Guard guard(Mutex());
  Log("UnlockBox", static_cast<IDirect3DVolumeTexture9*>(this), {I(level)});
  return UnlockImage(0, level);
}

// ---- buffers ----

Buffer::Buffer(Device* device, UINT length, DWORD usage, D3DPOOL pool)
    : Resource(device, pool, usage, 1), bytes_(length, ByteStore::Place::kArena) {}

// Shared by vertex and index buffers. The caller passes its interface pointer as self so that the
// log shows that address, and call is both the logged name and the one scripted failures are
// looked up by.
HRESULT Buffer::LockRange(const char* call, const void* self, UINT offset, UINT size, void** data, DWORD flags) {
  Guard guard(Mutex());
  Log(call, self, {I(offset), I(size), H(flags)});
  if (data) *data = nullptr;
  HRESULT scripted;
  if (ScriptedFailure(call, &scripted)) return scripted;
  if (!data) return D3DERR_INVALIDCALL;
  const std::size_t length = bytes_.size();
  // The sum is made in size_t because UINT could wrap: offset 16 with size 0xFFFFFFF8 would come
  // out as 8 in 32 bits and pass.
  if (offset > length || std::size_t(offset) + size > length) return D3DERR_INVALIDCALL;
  if ((flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)) && !(usage() & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
  // A zero size is accepted inside the buffer but not at its very end: with 256 bytes, offset 255
  // passes and 256 fails. An empty buffer is exempt.
  if (size == 0 && offset == length && length != 0) return D3DERR_INVALIDCALL;
  // Locks are counted, not flagged, so a buffer may be locked several times at once and needs one
  // Unlock for each.
  ++locks_;
  *data = bytes_.data() + offset;
  return D3D_OK;
}

HRESULT Buffer::UnlockRange(const char* call, const void* self) {
  Guard guard(Mutex());
  Log(call, self, {});
  if (locks_ == 0) return D3DERR_INVALIDCALL;
  --locks_;
  return D3D_OK;
}

HRESULT VertexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  return LockRange("Lock", static_cast<IDirect3DVertexBuffer9*>(this), offset, size, data, flags);
}
HRESULT VertexBuffer::Unlock() { return UnlockRange("Unlock", static_cast<IDirect3DVertexBuffer9*>(this)); }
HRESULT IndexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  return LockRange("Lock", static_cast<IDirect3DIndexBuffer9*>(this), offset, size, data, flags);
}
HRESULT IndexBuffer::Unlock() { return UnlockRange("Unlock", static_cast<IDirect3DIndexBuffer9*>(this)); }

// ---- declarations and shaders ----

VertexDeclaration::VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements)
    : Resource(device, D3DPOOL_MANAGED, 0, 1), elements_(std::move(elements)) {
  RegisterObject(static_cast<IDirect3DVertexDeclaration9*>(this));
}

namespace {

// Supports the usual two calls, first for the size and then for the bytes. For a 120-byte blob,
// null data reports 120, a size of 100 fails and leaves *size alone, and a size of 200 copies 120
// bytes and sets *size to 120.
HRESULT CopyBlob(const std::vector<std::uint8_t>& blob, void* data, UINT* size) {
  if (!size) return D3DERR_INVALIDCALL;
  if (!data) {
    *size = UINT(blob.size());
    return D3D_OK;
  }
  if (*size < blob.size()) return D3DERR_INVALIDCALL;
  std::memcpy(data, blob.data(), blob.size());
  *size = UINT(blob.size());
  return D3D_OK;
}

}  // namespace

VertexShader::VertexShader(Device* device, const std::uint8_t* blob, std::size_t size)
    : Resource(device, D3DPOOL_MANAGED, 0, 1), blob_(blob, blob + size) {
  RegisterObject(static_cast<IDirect3DVertexShader9*>(this));
}

HRESULT VertexShader::GetFunction(void* data, UINT* size) {
  Guard guard(Mutex());
  // Logging comes before validation, so a null size is recorded as 0 and then refused by CopyBlob.
  Log("GetFunction", static_cast<IDirect3DVertexShader9*>(this), {I(size ? *size : 0)});
  return CopyBlob(blob_, data, size);
}

PixelShader::PixelShader(Device* device, const std::uint8_t* blob, std::size_t size)
    : Resource(device, D3DPOOL_MANAGED, 0, 1), blob_(blob, blob + size) {
  RegisterObject(static_cast<IDirect3DPixelShader9*>(this));
}

HRESULT PixelShader::GetFunction(void* data, UINT* size) {
  Guard guard(Mutex());
  Log("GetFunction", static_cast<IDirect3DPixelShader9*>(this), {I(size ? *size : 0)});
  return CopyBlob(blob_, data, size);
}

// ---- queries ----

Query::Query(Device* device, D3DQUERYTYPE type) : Resource(device, D3DPOOL_MANAGED, 0, 1), type_(type) {
  RegisterObject(static_cast<IDirect3DQuery9*>(this));
}

// Sets the result of a query. If it has already ended, the current result and its remaining polls
// are replaced; otherwise the values wait for the next END, which uses them once.
void Query::Override(DWORD pixels, unsigned pendingPolls) {
  if (phase_ == Phase::Ended) {
    pixels_ = pixels;
    pending_ = pendingPolls;
  } else {
    hasOverride_ = true;
    override_ = {pixels, pendingPolls};
  }
}

HRESULT Query::Issue(DWORD flags) {
  Guard guard(Mutex());
  Log("Issue", static_cast<IDirect3DQuery9*>(this), {I(flags)});
  HRESULT scripted;
  if (ScriptedFailure("Issue", &scripted)) return scripted;
  if (flags == D3DISSUE_BEGIN) {
    if (type_ != D3DQUERYTYPE_OCCLUSION) return D3DERR_INVALIDCALL;
    // BEGIN is accepted in any phase, so it restarts a running query and makes the result of a
    // finished one unavailable.
    phase_ = Phase::Building;
    return D3D_OK;
  }
  if (flags != D3DISSUE_END) return D3DERR_INVALIDCALL;
  // Only occlusion queries need a BEGIN first; other types may be ended at any time, and again
  // after that.
  if (type_ == D3DQUERYTYPE_OCCLUSION && phase_ != Phase::Building) return D3DERR_INVALIDCALL;
  phase_ = Phase::Ended;
  const Controls& s = State();
  // The result is fixed at END, so later changes to the shared controls do not affect a query
  // already issued.
  pixels_ = hasOverride_ ? override_.pixels : s.occlusionPixels;
  pending_ = hasOverride_ ? override_.pendingPolls : s.occlusionPendingPolls;
  hasOverride_ = false;
  return D3D_OK;
}

HRESULT Query::GetData(void* data, DWORD size, DWORD flags) {
  Guard guard(Mutex());
  Log("GetData", static_cast<IDirect3DQuery9*>(this), {I(size), I(flags)});
  HRESULT scripted;
  if (ScriptedFailure("GetData", &scripted)) return scripted;
  // A lost device is reported ahead of the query's own phase, and such a call does not use up a
  // pending poll.
  if (device()->cooperative() != CooperativeState::Ok) return D3DERR_DEVICELOST;
  if (phase_ == Phase::Idle) return D3DERR_INVALIDCALL;
  if (phase_ == Phase::Building) return S_FALSE;
  // Imitates a GPU that is still working: with 2 pending polls, two calls return S_FALSE and the
  // third delivers. The result is not consumed, so later calls return it again.
  if (pending_ > 0) {
    --pending_;
    return S_FALSE;
  }
  // Null data with size 0 only asks whether the query is done. It comes after the countdown, so
  // such polls count too.
  if (!data) return size == 0 ? S_OK : D3DERR_INVALIDCALL;
  if (type_ == D3DQUERYTYPE_OCCLUSION) {
    if (size < sizeof(DWORD)) return D3DERR_INVALIDCALL;
    // Exactly one DWORD is written even if the buffer is larger, and memcpy puts no alignment
    // demand on the caller's pointer.
    std::memcpy(data, &pixels_, sizeof(DWORD));
  } else {
    if (size < sizeof(BOOL)) return D3DERR_INVALIDCALL;
    const BOOL done = TRUE;
    std::memcpy(data, &done, sizeof(BOOL));
  }
  return S_OK;
}

}  // namespace pd3d9::detail
