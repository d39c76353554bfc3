/*
 * Reads skeleton data files into SkeletonData and keeps three scratch buffers shared by index.
 * Load opens the file by key and picks the byte order from its header, then Read walks the payload
 * through a cursor that fails for good on the first refusal, so one check at the end decides
 * between the finished object and null. Read and Build both go through Allocate, fill in the bones
 * and then call Finish, which derives the lookup tables and the bind poses. A father must have a
 * lower index than its bone, because Finish makes a single forward pass. Clear accepts a
 * half-built object, so the counts are raised only once the elements they cover are initialised.
 */
#include "engine/anim/skeletondata.h"

#include <cstring>
#include <new>

#include "engine/anim/compressed/animclip.h"
#include "engine/base/big/interface.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/quaternion.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/world/worldfilecursor.h"
#include "engine/world/worldformat.h"
#include "keel/memory/ref32.h"

namespace {

// One buffer slot; size is the size last asked for, which is 0 for a block allocated on a request
// of 0 bytes.
struct SharedBuffer {
  void* data;
  u32 size;
};
SharedBuffer g_Buffers[AnimationBuffers::kBufferCount];
u32 g_BuffersGeneration = 0;

constexpr u32 kSklEmptyId = 0xFFFFFFFFu;  // the id map's empty key; that id is kept beside it
constexpr char kSklWhat[] = "skeleton data file";

// Raw memory for count elements, aligned to 16; no constructor runs, so the caller initialises the
// elements. A count of 0 gives null just as a failed allocation does, so callers rule out 0 before
// they take null for a failure. The size is computed in 64 bits, so a product beyond 32 bits is
// refused instead of wrapping to a small block.
template <class T>
T* SklAllocArray(u32 count) {
  if (!count) return nullptr;
  const u64 bytes = static_cast<u64>(sizeof(T)) * count;
  if (bytes > 0xFFFFFFFFull) return nullptr;
  void* block = mem::AllocatorAlloc(static_cast<u32>(bytes), 16);
  return static_cast<T*>(block);
}

char* SklCopyText(const char* text, u32 length) {
  char* copy = static_cast<char*>(mem::AllocatorAlloc(length + 1, 4));
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

// A counted string of at most keep bytes kept (the rest skipped); the stored count must fit.
char* SklReadText(worldfile::Cursor& in, u32 keep) {
  const u32 count = in.U32();
  if (!in.Ok() || count > in.Remaining()) {
    in.Fail();
    return nullptr;
  }
  // With a stored count of 10 and keep at 6, six bytes are copied and four skipped, which leaves
  // the cursor behind the whole string either way.
  const u32 kept = count < keep ? count : keep;
  char* text = static_cast<char*>(mem::AllocatorAlloc(kept + 1, 4));
  if (!text) {
    in.Fail();
    return nullptr;
  }
  in.Bytes(text, kept);
  text[kept] = 0;
  in.Skip(count - kept);
  if (!in.Ok()) {
    mem::AllocatorFree(text);
    return nullptr;
  }
  return text;
}

// S x R on the 3x3 part (S applied first), translation t, column 3 (0, 0, 0, 1).
void SklScaledRotation(mth::Matrix44& out, const f32 scale[9], const mth::Matrix44& rotation, const mth::Vector3& t) {
  // Rows are the axes: row i of the result is row i of the scale multiplied into the rotation. The
  // scale is a full 3x3 matrix, so it may also shear.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      out.m[i][j] = scale[3 * i] * rotation.m[0][j] + scale[3 * i + 1] * rotation.m[1][j] +
                    scale[3 * i + 2] * rotation.m[2][j];
    out.m[i][3] = 0.0f;
  }
  out.SetRow(3, t, 1.0f);
}

// The runtime block fits this skeleton: its joint count is n and the tables it names lie inside.
bool SklRuntimeFits(const u8* block, u32 size, u32 n) {
  if (!block || size < sizeof(anim::AnimSkeleton)) return false;
  const auto* skeleton = reinterpret_cast<const anim::AnimSkeleton*>(block);
  if (skeleton->jointCount != n) return false;
  // A field holds a byte offset from its own address, not from the start of the block. A field at
  // byte 16 holding 32 names byte 48; as the bind pose of 10 joints it needs 480 bytes, so the
  // block must have at least 528. The value 0 means the table is absent. Alignment is tested on
  // the offset within the block, which holds for the address because the block itself is aligned
  // to 16.
  auto inside = [&](const s32* field, u64 bytes, u32 alignment) {
    if (*field == 0) return true;
    const s64 at = static_cast<s64>(reinterpret_cast<const u8*>(field) - block) + *field;
    return at >= 0 && at % alignment == 0 && static_cast<u64>(at) + bytes <= size;
  };
  // An absent bind pose passes the lambda below, so it is refused here for a skeleton with joints;
  // the name hashes and channel flags may be absent.
  if (n && !skeleton->bindPose) return false;
  return inside(&skeleton->bindPose, 48ull * n, 16) && inside(&skeleton->jointNameHashes, 4ull * n, 4) &&
         inside(&skeleton->userChannelFlags, skeleton->userChannelCount, 1);
}

}  // namespace

SkeletonData::~SkeletonData() { Clear(); }

void SkeletonData::Clear() {
  // The names hang off the bone array, so they go first. m_BoneCount stays 0 until Allocate has
  // constructed the bones, so raw memory is never read for names.
  for (u32 i = 0; m_Bones && i < m_BoneCount; ++i)
    if (m_Bones[i].name) mem::AllocatorFree(m_Bones[i].name);
  if (m_Bones) mem::AllocatorFree(m_Bones);
  if (m_LocalBind) mem::AllocatorFree(m_LocalBind);
  if (m_OwnerBind) mem::AllocatorFree(m_OwnerBind);
  if (m_Fathers) mem::AllocatorFree(m_Fathers);
  if (m_Tags) mem::AllocatorFree(m_Tags);
  if (m_Channels) {
    for (u32 g = 0; m_Channels->groups && g < m_Channels->groupCount; ++g)
      if (m_Channels->groups[g].channels) mem::AllocatorFree(m_Channels->groups[g].channels);
    if (m_Channels->groups) mem::AllocatorFree(m_Channels->groups);
    mem::AllocatorFree(m_Channels);
  }
  if (m_Runtime) mem::AllocatorFree(m_Runtime);
  if (m_InverseBind) mem::AllocatorFree(m_InverseBind);
  // The buffers were built by placement new in raw memory, so their destructors are called by hand
  // before the block is freed.
  for (u32 i = 0; i < m_BufferCount; ++i) {
    if (m_Buffers[i].name) mem::AllocatorFree(m_Buffers[i].name);
    m_Buffers[i].~SkeletonBuffer();
  }
  if (m_Buffers) mem::AllocatorFree(m_Buffers);
  m_IdMap.Free();
  // Every pointer and count is reset, because Build clears at its start and again on failure, and
  // the destructor clears once more.
  m_Bones = nullptr;
  m_LocalBind = m_OwnerBind = m_InverseBind = nullptr;
  m_Fathers = m_Tags = nullptr;
  m_Channels = nullptr;
  m_Runtime = nullptr;
  m_Buffers = nullptr;
  m_BoneCount = m_BufferCount = m_RuntimeSize = m_TagCount = 0;
}

// Allocates the five per-bone arrays. On failure the arrays already obtained stay in the members
// for the caller's Clear to free. Each bone starts as a root with an identity local matrix, which
// is what old files without poses keep.
bool SkeletonData::Allocate(u32 n) {
  m_BoneCount = 0;
  if (!n) return true;
  m_Bones = SklAllocArray<SkeletonBone>(n);
  m_Fathers = SklAllocArray<s32>(n);
  m_LocalBind = SklAllocArray<mth::Matrix44>(n);
  m_OwnerBind = SklAllocArray<mth::Matrix44>(n);
  m_InverseBind = SklAllocArray<mth::Matrix44>(n);
  if (!m_Bones || !m_Fathers || !m_LocalBind || !m_OwnerBind || !m_InverseBind) return false;
  for (u32 i = 0; i < n; ++i) {
    new (&m_Bones[i]) SkeletonBone();
    m_Fathers[i] = -1;
    m_LocalBind[i].SetIdentity();
  }
  m_BoneCount = n;
  return true;
}

// The id map (first bone of an id wins), the tag table (the later bone wins), the buffers'
// bone indices, and the owner bind pose with its inverse.
bool SkeletonData::Finish() {
  const u32 n = m_BoneCount;
  if (!n) return true;
  // The smallest power of two from 64 up that is at least twice the bone count, capped at 2^20: 40
  // bones need 80, so the loop stops at 7 (128).
  u32 bits = 6;
  while (bits < 20 && (1u << bits) < n * 2) ++bits;
  if (!m_IdMap.Init(bits, kSklEmptyId)) return false;
  for (u32 i = 0; i < n; ++i) {
    const u32 id = m_Bones[i].id;
    // The empty key cannot be stored in the map, so FindBoneIndex searches for that id by itself.
    // An id already present is passed over, which lets the first bone keep it.
    if (id == kSklEmptyId || m_IdMap.Get(id)) continue;
    if (m_IdMap.Insert(id, i) == IntHashMap::kRefused) return false;
  }
  // The table is indexed by tag directly. Tags are 16 bits wide, so it has at most 65536 entries;
  // bones that all keep the default tag 255 give 256 entries, with the last bone in entry 255.
  u32 largest = 0;
  for (u32 i = 0; i < n; ++i) largest = m_Bones[i].tag > largest ? m_Bones[i].tag : largest;
  m_Tags = SklAllocArray<s32>(largest + 1);
  if (!m_Tags) return false;
  m_TagCount = largest + 1;
  for (u32 t = 0; t < m_TagCount; ++t) m_Tags[t] = -1;
  for (u32 i = 0; i < n; ++i) m_Tags[m_Bones[i].tag] = static_cast<s32>(i);
  // This needs the id map filled above, as it looks up ids through FindBoneIndex. A repeated id
  // gives the index of its first bone.
  for (u32 b = 0; b < m_BufferCount; ++b) {
    SkeletonBuffer& buffer = m_Buffers[b];
    for (u32 i = 0; i < buffer.boneIds.Count(); ++i)
      if (!buffer.boneIndices.Append(static_cast<u32>(FindBoneIndex(buffer.boneIds[i])))) return false;
  }
  // Fathers lie below their bones, so m_OwnerBind[f] is final by the time a child uses it. Local
  // comes first in Compose, then the father's frame.
  for (u32 i = 0; i < n; ++i) {
    const s32 f = m_Fathers[i];
    if (f < 0) m_OwnerBind[i] = m_LocalBind[i];
    else m_OwnerBind[i].Compose(m_LocalBind[i], m_OwnerBind[f]);
    m_InverseBind[i].InvertAffine(m_OwnerBind[i]);
  }
  return true;
}

s32 SkeletonData::FindBoneIndex(u32 boneId) const {
  // An empty skeleton never initialises the map, so it must not be asked.
  if (!m_BoneCount) return -1;
  if (boneId == kSklEmptyId) {
    for (u32 i = 0; i < m_BoneCount; ++i)
      if (m_Bones[i].id == boneId) return static_cast<s32>(i);
    return -1;
  }
  const u32* index = const_cast<IntHashMap&>(m_IdMap).Get(boneId);
  return index ? static_cast<s32>(*index) : -1;
}

// Bone 0 must have a negative father, since any other value is not below 0. Negative fathers are
// stored as -1, and tag, flags, value and name keep their defaults.
bool SkeletonData::Build(u32 n, const u32* ids, const s32* fathers, const mth::Matrix44* localBind) {
  Clear();
  if (!Allocate(n)) {
    Clear();
    return false;
  }
  for (u32 i = 0; i < n; ++i) {
    if (fathers[i] >= static_cast<s32>(i)) {
      Clear();
      return false;
    }
    m_Bones[i].id = ids[i];
    m_Fathers[i] = fathers[i] < 0 ? -1 : fathers[i];
    m_LocalBind[i] = localBind[i];
  }
  if (!Finish()) {
    Clear();
    return false;
  }
  return true;
}

SkeletonData* SkeletonData::Read(StreamReader& reader, const DataFileHeader& header, u32 key) {
  auto* data = new (std::nothrow) SkeletonData();
  if (!data) return nullptr;
  // The cursor ends where the payload ends, so a bad count cannot read on into whatever follows it
  // in the stream.
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  const char* why = nullptr;
  // Records the reason and fails the cursor; the in.Ok() tests that follow then skip the remaining
  // steps and lead to the common exit.
  auto refuse = [&](const char* reason) {
    why = reason;
    return in.Fail();
  };
  u32 v = header.Version();
  // Up to header version 12 the payload starts with a version word of its own, and that one
  // governs the layout.
  if (v <= 12) v = in.U32();
  const u32 n = in.U32();
  // Every bone takes at least its value (two bytes), and its father word from version 9 on.
  if (in.Ok() && !in.Fits(n, v >= 9 ? 4 : 2)) refuse("its bone count is beyond its data");
  if (in.Ok() && !data->Allocate(n)) refuse("memory ran out");
  for (u32 i = 0; in.Ok() && i < n; ++i) {
    SkeletonBone& bone = data->m_Bones[i];
    mth::Matrix44& local = data->m_LocalBind[i];
    // The pose has four forms: one matrix from version 21, translation with rotation matrix and
    // scale from 17, translation with quaternion and scale from 9, and nothing before that, which
    // leaves the identity.
    if (v >= 21) {
      in.Mat44(&local, "bonePose");
    } else if (v >= 9) {
      const mth::Vector3 t = in.Vec3("tra");
      mth::Matrix44 rotation;
      rotation.SetIdentity();
      if (v >= 17) {
        in.Mat44(&rotation, "rot");
      } else {
        // Braced initialisers are evaluated left to right, so the four reads keep the file's
        // order.
        mth::Quaternion q = {in.F32(), in.F32(), in.F32(), in.F32()};
        if (in.Ok()) q.ToMatrix(rotation);
      }
      f32 scale[9];
      for (f32& s : scale) s = in.F32();
      if (in.Ok()) SklScaledRotation(local, scale, rotation, t);
    }
    if (v >= 9) {
      const s32 father = static_cast<s32>(in.U32());
      if (in.Ok() && father >= static_cast<s32>(i)) refuse("a bone's father is not below it");
      data->m_Fathers[i] = father < 0 ? -1 : father;
    }
    if (v >= 2) bone.flags = in.U16();
    // Versions 2 to 4 store a flags word that must be read to stay in step, but its value is
    // replaced by 1.
    if (v <= 4) bone.flags = 1;
    bone.value = v >= 13 ? in.U32() : in.U16();
    if (v >= 3 && v <= 17) in.Skip(v == 3 ? 4 : 2);
    if (v >= 11) bone.id = in.U32();
    if (v >= 15) bone.tag = in.U16();
    if (v >= 13) {
      // The name has two lengths: this one limits how many bytes are kept, and SklReadText then
      // reads the string's own count. Since length is below the bytes left, length + 1 cannot
      // wrap.
      const u32 length = in.U32();
      if (in.Ok() && length >= in.Remaining()) refuse("a bone name is longer than its data");
      if (in.Ok()) bone.name = SklReadText(in, length + 1);
    }
    if (v >= 6 && v <= 19) in.Skip(12);
    if (v >= 10 && v <= 15) in.Skip(4);
  }
  if (in.Ok() && v >= 4 && in.U32() != 0 && in.Ok()) {
    const u32 groups = in.U32();
    data->m_Channels = SklAllocArray<SkeletonChannelTable>(1);
    if (!data->m_Channels) refuse("memory ran out");
    else *data->m_Channels = {0, nullptr};
    // Each group takes at least its count and the 64 bytes after its channels.
    if (in.Ok() && !in.Fits(groups, 68)) refuse("its channel group count is beyond its data");
    if (in.Ok() && groups) {
      data->m_Channels->groups = SklAllocArray<SkeletonChannelGroup>(groups);
      if (!data->m_Channels->groups) refuse("memory ran out");
    }
    // The id width follows the header's version rather than v, which may have come from the
    // payload.
    const bool wideIds = header.Version() >= 14;
    for (u32 g = 0; in.Ok() && g < groups; ++g) {
      SkeletonChannelGroup& group = data->m_Channels->groups[g];
      group = {0, nullptr};
      // The count grows with each group once that group is set to empty, so Clear never meets an
      // uninitialised channel pointer after a failure.
      data->m_Channels->groupCount = g + 1;
      const u32 count = in.U32();
      if (in.Ok() && !in.Fits(count, wideIds ? 6 : 4)) refuse("a channel count is beyond its data");
      if (in.Ok() && count) {
        group.channels = SklAllocArray<SkeletonChannel>(count);
        if (!group.channels) refuse("memory ran out");
      }
      for (u32 c = 0; in.Ok() && c < count; ++c) {
        SkeletonChannel& channel = group.channels[c];
        channel.boneId = wideIds ? in.U32() : in.U16();
        channel.flags = in.U16();
        channel.translation = {0.0f, 0.0f, 0.0f};
        channel.rotation.SetIdentity();
        if (channel.flags & SkeletonChannel::kTranslation) channel.translation = in.Vec3("translation");
        if (channel.flags & SkeletonChannel::kRotation) in.Mat44(&channel.rotation, "rotation");
        group.channelCount = c + 1;
      }
      in.Skip(64);
    }
  }
  if (in.Ok() && v >= 7 && v <= 11) {
    const u32 a = in.U32();
    // A block takes at least 72 bytes: the 68 skipped and the 4 of its inner count. These blocks
    // are read only to get past them.
    if (in.Ok() && !in.Fits(a, 72)) refuse("a skipped block count is beyond its data");
    for (u32 i = 0; in.Ok() && i < a; ++i) {
      in.Skip(68);
      const u32 b = in.U32();
      if (in.Ok() && !in.Fits(b, 12)) refuse("a skipped block count is beyond its data");
      in.Skip(12 * b);
    }
  }
  if (in.Ok() && v >= 19) {
    const u32 count = in.U32();
    if (in.Ok() && !in.Fits(count, 8)) refuse("its buffer count is beyond its data");
    if (in.Ok() && count) {
      data->m_Buffers = SklAllocArray<SkeletonBuffer>(count);
      if (!data->m_Buffers) refuse("memory ran out");
    }
    for (u32 b = 0; in.Ok() && b < count; ++b) {
      // Constructed first and counted next, so Clear destroys exactly the buffers that exist.
      SkeletonBuffer& buffer = *new (&data->m_Buffers[b]) SkeletonBuffer();
      data->m_BufferCount = b + 1;
      bool ok = buffer.boneIds.Reserve(n) && buffer.values.Reserve(n) && buffer.boneIndices.Reserve(n);
      // Each bone gets a value of 0, which stays for bones without an entry below; when a bone is
      // named twice the later entry wins.
      for (u32 i = 0; ok && i < n; ++i) ok = buffer.boneIds.Append(data->m_Bones[i].id) && buffer.values.Append(0);
      if (!ok) refuse("memory ran out");
      buffer.name = SklCopyText("No Name", 7);
      const u32 nameBytes = in.U32();
      if (in.Ok() && nameBytes > in.Remaining()) refuse("a buffer name is longer than its data");
      if (in.Ok() && buffer.name) {
        mem::AllocatorFree(buffer.name);
        buffer.name = nullptr;
      }
      if (in.Ok()) buffer.name = static_cast<char*>(mem::AllocatorAlloc(nameBytes + 1, 4));
      if (in.Ok() && !buffer.name) refuse("memory ran out");
      if (in.Ok()) {
        in.Bytes(buffer.name, nameBytes);
        buffer.name[nameBytes] = 0;
      }
      const u32 entries = in.U32();
      if (in.Ok() && !in.Fits(entries, 8)) refuse("a buffer's entry count is beyond its data");
      for (u32 e = 0; in.Ok() && e < entries; ++e) {
        const u32 bone = in.U32(), value = in.U32();
        if (in.Ok() && bone < n) buffer.values[bone] = value;  // entries naming no bone are skipped
      }
    }
  }
  if (in.Ok() && v >= 8) {
    const u32 size = in.U32();
    if (in.Ok() && size > in.Remaining()) refuse("its runtime block is beyond its data");
    if (in.Ok() && size) {
      data->m_Runtime = SklAllocArray<u8>(size);
      if (!data->m_Runtime) refuse("memory ran out");
      in.Bytes(data->m_Runtime, size);
      data->m_RuntimeSize = size;
    }
    // A second block follows, given by its size, and is skipped.
    const u32 alternative = in.U32();
    in.Skip(alternative);
    // A block that does not fit this skeleton would make the sampler read outside it.
    if (in.Ok() && data->m_Runtime && !SklRuntimeFits(data->m_Runtime, size, n)) {
      // Only the block is dropped. The skeleton still loads, and GetRuntimeSkeleton then returns
      // null.
      mem::AllocatorFree(data->m_Runtime);
      data->m_Runtime = nullptr;
      data->m_RuntimeSize = 0;
    }
  }
  if (in.Ok() && !data->Finish()) refuse("memory ran out");
  if (!in.Ok()) {
    // Without a recorded reason the cursor failed by itself, which is reported as an early end.
    SayRefusedFile(kSklWhat, key, why ? why : "it ends early");
    delete data;
    return nullptr;
  }
  return data;
}

SkeletonData* SkeletonData::Load(u32 key) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!key || !files || !files->OpenFile(key, &stream, 0) || !stream) {
    // A stream may have been handed out although opening did not succeed. The service gets it back
    // first; it is deleted here only when there is no service or the service does not take it.
    if (stream && (!files || !files->ReleaseFile(stream))) delete stream;
    return nullptr;
  }
  SkeletonData* data = nullptr;
  if (!stream->IsValid()) {
    data = new (std::nothrow) SkeletonData();
  } else {
    StreamReader reader;
    // The header is read with the flag off; its first short then tells whether the payload is
    // big-endian, and the reader is set up again to match.
    reader.Init(stream, false);
    DataFileHeader header(true);
    if (header.Read(reader) == DataFileHeader::kSize) {
      reader.Init(stream, header.Short0() == worldfile::kBigEndianMark);
      data = Read(reader, header, key);
    } else {
      SayRefusedFile(kSklWhat, key, "it is shorter than its header");
    }
  }
  if (!files->ReleaseFile(stream)) delete stream;
  return data;
}

void* SkeletonData::Loader(loa::RequestSlot* slot) { return slot ? Load(slot->key) : nullptr; }

void SkeletonData::Release() {
  loa::Interface* service = loa::GetInterface();
  // False from the service means the data stays alive. Without a service there is no use count to
  // ask, so the object is deleted at once.
  if (service && !service->Release(this)) return;
  delete this;
}

// Growing does not copy the old contents and frees the old block, so pointers from earlier calls
// with the same index die, while Generation stays unchanged. If the allocation fails, the old
// buffer remains in place. With 100 bytes held, a request for 80 returns the same block and one
// for 200 replaces it.
void* AnimationBuffers::Get(u32 index, u32 size) {
  if (index >= kBufferCount) return nullptr;
  SharedBuffer& buffer = g_Buffers[index];
  if (buffer.data && buffer.size >= size) return buffer.data;
  void* grown = mem::AllocatorAlloc(size ? size : 1, 16);
  if (!grown) return nullptr;
  if (buffer.data) mem::AllocatorFree(buffer.data);
  buffer.data = grown;
  buffer.size = size;
  return grown;
}

u32 AnimationBuffers::GetSize(u32 index) { return index < kBufferCount ? g_Buffers[index].size : 0; }

void AnimationBuffers::Free() {
  for (SharedBuffer& buffer : g_Buffers) {
    if (buffer.data) mem::AllocatorFree(buffer.data);
    buffer = {nullptr, 0};
  }
  // The count rises even when no buffer was held.
  ++g_BuffersGeneration;
}

u32 AnimationBuffers::Generation() { return g_BuffersGeneration; }
