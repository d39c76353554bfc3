// The dlmalloc 2.8 algorithm over the engine arena, with 32-bit size words and
// 32-bit references as links. Helper names follow the algorithm's own, so that
// its consistency checks report their usual condition texts.
#include "keel/memory/dlheap.h"

#include <cstring>

#include "keel/core/assert.h"
#include "keel/memory/ref32.h"

namespace Keel {

// A chunk pointer addresses prev_foot, which belongs to the previous chunk's payload while that
// one is in use. An allocated chunk therefore costs 4 bytes: a 24-byte chunk gives 20 usable
// bytes, the last four lying in the next chunk's prev_foot.
struct DlHeap::Chunk {
  u32 prev_foot;  // size of the previous chunk when it is free (or the mapping offset)
  u32 head;       // size and in-use bits
  u32 fd;         // free chunks only: next in bin
  u32 bk;         // free chunks only: previous in bin
};

// Laid over the payload of a free chunk of 256 bytes or more, the sizes kept in the tree bins.
// Smaller free chunks have no room guaranteed beyond fd and bk.
struct DlHeap::TreeChunk : DlHeap::Chunk {
  u32 child[2];
  u32 parent;  // 0 for a chunk chained behind a tree node; kTreeRoot for a bin's root
  u32 index;
};

namespace {

using mchunk = DlHeap::Chunk;
using tchunk = DlHeap::TreeChunk;

constexpr u32 SIZE_T_SIZE = 4;
constexpr u32 SIZE_T_BITSIZE = 32;
constexpr u32 MALLOC_ALIGNMENT = 8;
constexpr u32 CHUNK_ALIGN_MASK = MALLOC_ALIGNMENT - 1;
constexpr u32 CHUNK_OVERHEAD = SIZE_T_SIZE;
constexpr u32 MMAP_CHUNK_OVERHEAD = 2 * SIZE_T_SIZE;
constexpr u32 MMAP_FOOT_PAD = 4 * SIZE_T_SIZE;
constexpr u32 MIN_CHUNK_SIZE = 16;
constexpr u32 MAX_REQUEST = DlHeap::kMaxRequest;
// Requests below 11 take the minimum chunk directly. 11 and 12 bytes pad to 16 as well, and 13 is
// the first to need 24.
constexpr u32 MIN_REQUEST = MIN_CHUNK_SIZE - CHUNK_OVERHEAD - 1;
constexpr u32 PINUSE_BIT = 1;
constexpr u32 CINUSE_BIT = 2;
constexpr u32 INUSE_BITS = PINUSE_BIT | CINUSE_BIT;
// Comes to 7: a size of 4 with both in-use bits set. Segment walks stop at this exact value.
constexpr u32 FENCEPOST_HEAD = INUSE_BITS | SIZE_T_SIZE;
// Shares bit 0 of prev_foot with nothing, since the size of a free previous chunk is a multiple of
// 8.
constexpr u32 IS_MMAPPED_BIT = 1;
constexpr u32 NSMALLBINS = 32;
constexpr u32 NTREEBINS = 32;
constexpr u32 SMALLBIN_SHIFT = 3;
constexpr u32 TREEBIN_SHIFT = 8;
constexpr u32 MIN_LARGE_SIZE = 1u << TREEBIN_SHIFT;
constexpr u32 MAX_SMALL_SIZE = MIN_LARGE_SIZE - 1;
// 255 - 7 - 4 = 244, and a request of 244 pads to 248, the largest chunk size a small bin holds.
constexpr u32 MAX_SMALL_REQUEST = MAX_SMALL_SIZE - CHUNK_ALIGN_MASK - CHUNK_OVERHEAD;
constexpr u32 MAX_SIZE_T = 0xFFFFFFFF;
constexpr u32 kTreeRoot = 1;  // never a chunk reference (chunks are 8-aligned)
// Segment record kept at the end of a segment (heaps without external records).
constexpr u32 kSegmentChunkSize = (sizeof(DlSegment) + CHUNK_OVERHEAD + CHUNK_ALIGN_MASK) & ~CHUNK_ALIGN_MASK;

static_assert(sizeof(mchunk) == 16 && sizeof(tchunk) == 32, "the algorithm's 32-bit chunk layout");
static_assert(MAX_SMALL_REQUEST == 244, "largest small request");

inline mchunk* C(u32 ref) { return static_cast<mchunk*>(FromRef32(ref)); }
inline tchunk* T(u32 ref) { return static_cast<tchunk*>(FromRef32(ref)); }
// Keeps the low 32 bits without the arena check that ToRef32 makes, so the pointer must lie in the
// arena or be null.
inline u32 R(const void* p) { return static_cast<u32>(reinterpret_cast<uptr>(p)); }

inline char* chunk2mem(const void* p) { return const_cast<char*>(static_cast<const char*>(p)) + 2 * SIZE_T_SIZE; }
inline mchunk* mem2chunk(const void* mem) {
  return reinterpret_cast<mchunk*>(const_cast<char*>(static_cast<const char*>(mem)) - 2 * SIZE_T_SIZE);
}
inline bool is_aligned(const void* a) { return (reinterpret_cast<uptr>(a) & CHUNK_ALIGN_MASK) == 0; }
// Bytes to add to reach the next multiple of 8: an address ending in 4 gives 4, an aligned one
// gives 0.
inline u32 align_offset(const void* a) {
  const u32 low = static_cast<u32>(reinterpret_cast<uptr>(a) & CHUNK_ALIGN_MASK);
  return low == 0 ? 0 : (MALLOC_ALIGNMENT - low) & CHUNK_ALIGN_MASK;
}
inline mchunk* align_as_chunk(char* a) { return reinterpret_cast<mchunk*>(a + align_offset(chunk2mem(a))); }
// Adds the head word and rounds up to 8, so 20 bytes become 24. The sum can wrap for huge values,
// so callers turn away requests of MAX_REQUEST or more first.
inline u32 pad_request(u32 req) { return (req + CHUNK_OVERHEAD + CHUNK_ALIGN_MASK) & ~CHUNK_ALIGN_MASK; }
inline u32 request2size(u32 req) { return req < MIN_REQUEST ? MIN_CHUNK_SIZE : pad_request(req); }

inline u32 cinuse(const mchunk* p) { return p->head & CINUSE_BIT; }
inline u32 pinuse(const mchunk* p) { return p->head & PINUSE_BIT; }
inline u32 chunksize(const mchunk* p) { return p->head & ~INUSE_BITS; }
inline void clear_pinuse(mchunk* p) { p->head &= ~PINUSE_BIT; }
inline mchunk* chunk_plus_offset(const void* p, u32 s) {
  return reinterpret_cast<mchunk*>(const_cast<char*>(static_cast<const char*>(p)) + s);
}
inline mchunk* chunk_minus_offset(const void* p, u32 s) {
  return reinterpret_cast<mchunk*>(const_cast<char*>(static_cast<const char*>(p)) - s);
}
inline mchunk* next_chunk(const mchunk* p) { return chunk_plus_offset(p, chunksize(p)); }
inline mchunk* prev_chunk(const mchunk* p) { return chunk_minus_offset(p, p->prev_foot); }
inline u32 next_pinuse(const mchunk* p) { return next_chunk(p)->head & PINUSE_BIT; }
inline void set_foot(mchunk* p, u32 s) { chunk_plus_offset(p, s)->prev_foot = s; }
inline void set_size_and_pinuse_of_free_chunk(mchunk* p, u32 s) {
  p->head = s | PINUSE_BIT;
  set_foot(p, s);
}
inline void set_free_with_pinuse(mchunk* p, u32 s, mchunk* n) {
  clear_pinuse(n);
  set_size_and_pinuse_of_free_chunk(p, s);
}
// A clear PINUSE bit alone means a free neighbour in front; bit 0 of prev_foot tells a direct
// mapping from that case.
inline bool is_mmapped(const mchunk* p) { return !(p->head & PINUSE_BIT) && (p->prev_foot & IS_MMAPPED_BIT); }
inline u32 overhead_for(const mchunk* p) { return is_mmapped(p) ? MMAP_CHUNK_OVERHEAD : CHUNK_OVERHEAD; }
// Keeps the chunk's own PINUSE bit, unlike the two helpers below, and tells the following chunk
// that this one is in use.
inline void set_inuse(mchunk* p, u32 s) {
  p->head = (p->head & PINUSE_BIT) | s | CINUSE_BIT;
  chunk_plus_offset(p, s)->head |= PINUSE_BIT;
}
inline void set_inuse_and_pinuse(mchunk* p, u32 s) {
  p->head = s | PINUSE_BIT | CINUSE_BIT;
  chunk_plus_offset(p, s)->head |= PINUSE_BIT;
}
// Leaves the following header alone. It is meant for splits, where the caller writes the
// remainder's header itself.
inline void set_size_and_pinuse_of_inuse_chunk(mchunk* p, u32 s) { p->head = s | PINUSE_BIT | CINUSE_BIT; }

inline bool is_small(u32 s) { return (s >> SMALLBIN_SHIFT) < NSMALLBINS; }
inline u32 small_index(u32 s) { return s >> SMALLBIN_SHIFT; }
inline u32 small_index2size(u32 i) { return i << SMALLBIN_SHIFT; }
inline u32 idx2bit(u32 i) { return 1u << i; }
inline u32 least_bit(u32 x) { return x & (0u - x); }
// Mask of the bits above the lowest set bit of x: for 0b100 it sets bit 3 and all higher ones.
inline u32 left_bits(u32 x) { return (x << 1) | (0u - (x << 1)); }
// The count of trailing zeros is undefined for 0, so callers first make sure a bit is set.
inline u32 compute_bit2idx(u32 x) { return static_cast<u32>(__builtin_ctz(x)); }

// Two bins for each power of two, chosen by the bit below the leading one. 256 to 383 go to bin 0,
// 384 to 511 to bin 1, and 512 starts bin 2.
inline u32 compute_tree_index(u32 s) {
  const u32 x = s >> TREEBIN_SHIFT;
  if (x == 0) return 0;
  if (x > 0xFFFF) return NTREEBINS - 1;
  const u32 k = 31 - static_cast<u32>(__builtin_clz(x));
  return (k << 1) + ((s >> (k + (TREEBIN_SHIFT - 1))) & 1);
}
// Moves the first size bit that the bin index does not fix to bit 31. For bin 0 the shift is 25,
// which brings up bit 6.
inline u32 leftshift_for_tree_index(u32 i) {
  return i == NTREEBINS - 1 ? 0 : (SIZE_T_BITSIZE - 1) - ((i >> 1) + TREEBIN_SHIFT - 2);
}
// Inverse of compute_tree_index for the lower bound: index 3 gives 512 + 256 = 768.
inline u32 minsize_for_tree_index(u32 i) {
  return (1u << ((i >> 1) + TREEBIN_SHIFT)) | ((i & 1) << ((i >> 1) + TREEBIN_SHIFT - 1));
}
inline tchunk* leftmost_child(const tchunk* t) { return t->child[0] ? T(t->child[0]) : T(t->child[1]); }

// Works only for a power of two g, and the caller must rule out that s + g - 1 wraps.
inline u32 granularity_align(u32 s, u32 g) { return (s + (g - 1)) & ~(g - 1); }

}  // namespace

// The algorithm's consistency checks, reported with their own condition texts.
#define DL_ASSERT(cond)                                                                          \
  do {                                                                                           \
    if (!(cond)) ::Keel::AssertFailed(#cond, "", m_Params.reportFile, static_cast<u32>(__LINE__)); \
  } while (0)
// The walking checks run only when the parameters ask for them, while a DL_ASSERT outside them is
// evaluated regardless.
#define DL_CHECK(call)            \
  do {                            \
    if (m_Params.checks) call;    \
  } while (0)
// Run-time checks of the algorithm, always on.
#define RTCHECK(e) __builtin_expect(!!(e), 1)
// Rejects only addresses below the lowest memory the heap has obtained. It does not prove that the
// address belongs to the heap.
#define ok_address(a) (reinterpret_cast<const char*>(a) >= m_LeastAddr)
#define ok_next(p, n) (reinterpret_cast<const char*>(p) < reinterpret_cast<const char*>(n))

// Sets the fields without giving memory back, so a heap that still holds segments has to go
// through ReleaseAll.
void DlHeap::Init(const DlHeapParams& params, DlHeapSystem* system) {
  m_Params = params;
  m_System = system;
  m_Smallmap = m_Treemap = 0;
  m_Dvsize = m_Topsize = 0;
  m_LeastAddr = nullptr;
  m_Dv = m_Top = nullptr;
  m_TrimCheck = params.trimThreshold;
  m_ReleaseChecks = params.releaseCheckRate;
  InitBins();
  m_Footprint = m_MaxFootprint = 0;
  m_Seg = DlSegment{0, 0, 0, 0};
}

void DlHeap::InitBins() {
  for (u32& b : m_Smallbins) b = 0;
  for (u32& b : m_Treebins) b = 0;
}

u32 DlHeap::TopFootSize() const {
  // The fence posts, preceded by the segment record's chunk when records live in the segments.
  return m_Params.externalRecords ? MIN_CHUNK_SIZE : kSegmentChunkSize + MIN_CHUNK_SIZE;
}

// Makes p the top chunk and resets the trim threshold, which undoes a trim switched off by
// SysTrim. psize must already exclude TopFootSize; that many bytes behind the top stay reserved
// for the record and fence posts AddSegment will need.
void DlHeap::InitTop(Chunk* p, u32 psize) {
  const u32 offset = align_offset(chunk2mem(p));
  p = chunk_plus_offset(p, offset);
  psize -= offset;
  m_Top = p;
  m_Topsize = psize;
  p->head = psize | PINUSE_BIT;
  // The foot's head carries neither in-use bit, and CheckTopChunk relies on that.
  chunk_plus_offset(p, psize)->head = TopFootSize();
  m_TrimCheck = m_Params.trimThreshold;
}

char* DlHeap::SegBase(const DlSegment* sp) { return static_cast<char*>(FromRef32(sp->base)); }
DlSegment* DlHeap::NextSegment(const DlSegment* sp) { return static_cast<DlSegment*>(FromRef32(sp->next)); }

// Walks the list from the embedded first record. A base of 0 there means that the heap has no
// segment yet.
DlSegment* DlHeap::SegmentHolding(const char* address) const {
  if (!m_Seg.base) return nullptr;
  const DlSegment* sp = &m_Seg;
  for (;;) {
    const char* base = SegBase(sp);
    if (address >= base && address < base + sp->size) return const_cast<DlSegment*>(sp);
    if ((sp = NextSegment(sp)) == nullptr) return nullptr;
  }
}

// Tells whether a record of the list lies inside this segment. SysTrim must not cut such a
// segment, or the list could lose a link.
bool DlHeap::HasSegmentLink(const DlSegment* ss) const {
  if (m_Params.externalRecords) return false;
  const char* base = SegBase(ss);
  for (const DlSegment* sp = &m_Seg; sp; sp = NextSegment(sp)) {
    const char* a = reinterpret_cast<const char*>(sp);
    if (a >= base && a < base + ss->size) return true;
  }
  return false;
}

// True for free and used memory alike, but false for directly mapped chunks, which have no segment
// record.
bool DlHeap::Owns(const void* address) const { return SegmentHolding(static_cast<const char*>(address)) != nullptr; }

u32 DlHeap::SegmentCount() const {
  u32 n = 0;
  if (m_Seg.base)
    for (const DlSegment* sp = &m_Seg; sp; sp = NextSegment(sp)) ++n;
  return n;
}

void DlHeap::CorruptionError() const {
  AssertFailed("", "Heap corruption detected", m_Params.reportFile, __LINE__);
}

// ----- bins -----

void DlHeap::InsertSmallChunk(Chunk* p, u32 s) {
  // New chunks go to the head of the bin, so the one freed last is reused first. The list ends in
  // 0 at both sides instead of being circular.
  const u32 i = small_index(s);
  if (i >= NSMALLBINS) {  // a size no small bin holds: a damaged chunk header
    CorruptionError();
    return;
  }
  const u32 f = m_Smallbins[i];
  DL_ASSERT(s >= MIN_CHUNK_SIZE);
  if (f && !RTCHECK(ok_address(C(f)))) {
    CorruptionError();
    return;
  }
  m_Smallmap |= idx2bit(i);
  p->fd = f;
  p->bk = 0;
  if (f) C(f)->bk = R(p);
  m_Smallbins[i] = R(p);
}

// A chunk without a predecessor is the bin's head, so the bin itself takes over its successor. The
// map bit must go with the last chunk, since Malloc picks bins by the map alone.
void DlHeap::UnlinkSmallChunk(Chunk* p, u32 s) {
  const u32 f = p->fd, b = p->bk;
  const u32 i = small_index(s);
  DL_ASSERT(chunksize(p) == small_index2size(i));
  if (!RTCHECK((f == 0 || ok_address(C(f))) && (b == 0 || ok_address(C(b))))) {
    CorruptionError();
    return;
  }
  if (b)
    C(b)->fd = f;
  else
    m_Smallbins[i] = f;
  if (f) C(f)->bk = b;
  if (!m_Smallbins[i]) m_Smallmap &= ~idx2bit(i);
}

// The bin must not be empty: the head is read without a test, and callers consult m_Smallmap
// first.
DlHeap::Chunk* DlHeap::UnlinkFirstSmallChunk(u32 idx) {
  Chunk* p = C(m_Smallbins[idx]);
  DL_ASSERT(chunksize(p) == small_index2size(idx));
  const u32 f = p->fd;
  m_Smallbins[idx] = f;
  if (f) {
    if (RTCHECK(ok_address(C(f))))
      C(f)->bk = 0;
    else
      CorruptionError();
  } else {
    m_Smallmap &= ~idx2bit(idx);
  }
  return p;
}

// Each bin is a binary tree steered by the size bits below those that chose the bin. Chunks of
// equal size hang in a ring behind one tree node.
void DlHeap::InsertLargeChunk(TreeChunk* x, u32 s) {
  const u32 i = compute_tree_index(s);
  u32* h = &m_Treebins[i];
  x->index = i;
  x->child[0] = x->child[1] = 0;
  if (!(m_Treemap & idx2bit(i))) {
    m_Treemap |= idx2bit(i);
    *h = R(x);
    x->parent = kTreeRoot;
    x->fd = x->bk = R(x);
    return;
  }
  tchunk* t = T(*h);
  // For s = 320 in bin 0 the shift of 25 puts bit 6, worth 64, on top. It is set, so the search
  // starts with child[1], and each level uses the next lower bit.
  u32 k = s << leftshift_for_tree_index(i);
  for (;;) {
    if (chunksize(t) != s) {
      u32* c = &t->child[(k >> (SIZE_T_BITSIZE - 1)) & 1];
      k <<= 1;
      if (*c != 0) {
        t = T(*c);
      } else if (RTCHECK(ok_address(t))) {
        *c = R(x);
        x->parent = R(t);
        x->fd = x->bk = R(x);
        break;
      } else {
        CorruptionError();
        break;
      }
    } else {
      tchunk* f = T(t->fd);
      if (RTCHECK(ok_address(t) && ok_address(f))) {
        // Places x between t and its successor in the ring. The zero parent marks x as outside the
        // tree, so unlinking it later leaves the tree alone.
        t->fd = f->bk = R(x);
        x->fd = R(f);
        x->bk = R(t);
        x->parent = 0;
        break;
      }
      CorruptionError();
      break;
    }
  }
}

void DlHeap::UnlinkLargeChunk(TreeChunk* x) {
  const u32 xp = x->parent;
  tchunk* r = nullptr;
  if (x->bk != R(x)) {
    tchunk* f = T(x->fd);
    r = T(x->bk);
    if (RTCHECK(ok_address(f))) {
      f->bk = R(r);
      r->fd = R(f);
    } else {
      CorruptionError();
    }
  } else {
    // rp follows the link that leads to r. Clearing it detaches the leaf, and if r is x's direct
    // child it also stops r from being made its own child further down.
    u32* rp;
    if (*(rp = &x->child[1]) != 0 || *(rp = &x->child[0]) != 0) {
      r = T(*rp);
      u32* cp;
      while (*(cp = &r->child[1]) != 0 || *(cp = &r->child[0]) != 0) r = T(*(rp = cp));
      *rp = 0;
    }
  }
  if (xp == 0) return;  // a chained chunk, not a tree node
  u32* h = &m_Treebins[x->index];
  if (R(x) == *h) {
    if ((*h = r ? R(r) : 0) == 0) m_Treemap &= ~idx2bit(x->index);
  } else if (RTCHECK(xp != kTreeRoot && ok_address(T(xp)))) {
    tchunk* parent = T(xp);
    if (parent->child[0] == R(x))
      parent->child[0] = r ? R(r) : 0;
    else
      parent->child[1] = r ? R(r) : 0;
  } else {
    CorruptionError();
  }
  if (r) {
    if (RTCHECK(ok_address(r))) {
      // For a bin's root xp is kTreeRoot, so the mark passes on to the new root unchanged.
      r->parent = xp;
      if (const u32 c0 = x->child[0]) {
        r->child[0] = c0;
        T(c0)->parent = R(r);
      }
      if (const u32 c1 = x->child[1]) {
        r->child[1] = c1;
        T(c1)->parent = R(r);
      }
    } else {
      CorruptionError();
    }
  }
}

void DlHeap::InsertChunk(Chunk* p, u32 s) {
  if (is_small(s))
    InsertSmallChunk(p, s);
  else
    InsertLargeChunk(static_cast<tchunk*>(p), s);
}

void DlHeap::UnlinkChunk(Chunk* p, u32 s) {
  if (is_small(s))
    UnlinkSmallChunk(p, s);
  else
    UnlinkLargeChunk(static_cast<tchunk*>(p));
}

// Makes p the designated victim, the remainder that small requests are split from. The old one
// goes back to a small bin, so it must be small; callers get here only with a small nb larger than
// m_Dvsize.
void DlHeap::ReplaceDv(Chunk* p, u32 s) {
  const u32 dvs = m_Dvsize;
  if (dvs != 0) {
    DL_ASSERT(is_small(dvs));
    InsertSmallChunk(m_Dv, dvs);
  }
  m_Dvsize = s;
  m_Dv = p;
}

// ----- allocation -----

void* DlHeap::TmallocSmall(u32 nb) {
  // Serves a small request from the lowest non-empty tree bin, so m_Treemap must not be 0. Tree
  // chunks have at least 256 bytes and nb at most 248, so the subtraction cannot wrap.
  const u32 i = compute_bit2idx(least_bit(m_Treemap));
  tchunk* v = T(m_Treebins[i]);
  tchunk* t = v;
  u32 rsize = chunksize(t) - nb;
  // The smallest chunk of a tree lies on its leftmost path, so no other branch needs a look.
  while ((t = leftmost_child(t)) != nullptr) {
    const u32 trem = chunksize(t) - nb;
    if (trem < rsize) {
      rsize = trem;
      v = t;
    }
  }
  if (RTCHECK(ok_address(v))) {
    mchunk* r = chunk_plus_offset(v, nb);
    DL_ASSERT(chunksize(v) == rsize + nb);
    if (RTCHECK(ok_next(v, r))) {
      UnlinkLargeChunk(v);
      // A rest under 16 bytes cannot be a chunk of its own and stays with the allocation.
      if (rsize < MIN_CHUNK_SIZE) {
        set_inuse_and_pinuse(v, rsize + nb);
      } else {
        set_size_and_pinuse_of_inuse_chunk(v, nb);
        set_size_and_pinuse_of_free_chunk(r, rsize);
        ReplaceDv(r, rsize);
      }
      return chunk2mem(v);
    }
  }
  CorruptionError();
  return nullptr;
}

void* DlHeap::TmallocLarge(u32 nb) {
  tchunk* v = nullptr;
  // Equals 2^32 - nb, so chunks that are too small lose by wrapping. With nb = 512 a chunk of 400
  // gives 2^32 - 112, which is not below 2^32 - 512.
  u32 rsize = 0u - nb;  // unsigned negation
  const u32 idx = compute_tree_index(nb);
  tchunk* t = T(m_Treebins[idx]);
  if (t) {
    // Traverse the tree for this bin looking for a node with size == nb.
    u32 sizebits = nb << leftshift_for_tree_index(idx);
    tchunk* rst = nullptr;  // the deepest untaken right subtree
    for (;;) {
      const u32 trem = chunksize(t) - nb;
      if (trem < rsize) {
        v = t;
        if ((rsize = trem) == 0) break;
      }
      tchunk* rt = T(t->child[1]);
      t = T(t->child[(sizebits >> (SIZE_T_BITSIZE - 1)) & 1]);
      // Right subtrees passed on the way down hold sizes above nb. The last one seen is the
      // deepest and holds the closest of them.
      if (rt != nullptr && rt != t) rst = rt;
      if (t == nullptr) {
        t = rst;  // set t to least subtree holding sizes > nb
        break;
      }
      sizebits <<= 1;
    }
  }
  if (t == nullptr && v == nullptr) {  // set t to root of next non-empty treebin
    // Every chunk of a higher bin is large enough, so the lowest non-empty one holds the best fit.
    const u32 leftbits = left_bits(idx2bit(idx)) & m_Treemap;
    if (leftbits != 0) t = T(m_Treebins[compute_bit2idx(least_bit(leftbits))]);
  }
  while (t != nullptr) {  // find smallest of tree or subtree
    const u32 trem = chunksize(t) - nb;
    if (trem < rsize) {
      rsize = trem;
      v = t;
    }
    // Afterwards rsize is compared with m_Dvsize - nb. When dv is smaller than nb that difference
    // wraps to a huge value, so the tree chunk wins.
    t = leftmost_child(t);
  }
  // If dv is a better fit, answer null so that malloc uses it.
  if (v != nullptr && rsize < m_Dvsize - nb) {
    if (RTCHECK(ok_address(v))) {
      mchunk* r = chunk_plus_offset(v, nb);
      DL_ASSERT(chunksize(v) == rsize + nb);
      if (RTCHECK(ok_next(v, r))) {
        UnlinkLargeChunk(v);
        if (rsize < MIN_CHUNK_SIZE) {
          set_inuse_and_pinuse(v, rsize + nb);
        } else {
          set_size_and_pinuse_of_inuse_chunk(v, nb);
          set_size_and_pinuse_of_free_chunk(r, rsize);
          // The remainder can be of either kind here and goes to a bin. dv is left as it was.
          InsertChunk(r, rsize);
        }
        return chunk2mem(v);
      }
    }
    CorruptionError();
  }
  return nullptr;
}

void* DlHeap::Malloc(u32 bytes) {
  void* mem;
  u32 nb;
  if (bytes <= MAX_SMALL_REQUEST) {
    nb = bytes < MIN_REQUEST ? MIN_CHUNK_SIZE : pad_request(bytes);
    u32 idx = small_index(nb);
    const u32 smallbits = m_Smallmap >> idx;

    if ((smallbits & 0x3U) != 0) {  // remainderless fit to a smallbin
      // A request of 20 needs 24 bytes, bin 3. If that is empty, a 32-byte chunk from bin 4 is
      // given whole, as its 8 spare bytes could not form a chunk.
      idx += ~smallbits & 1;         // uses next bin if idx empty
      mchunk* p = UnlinkFirstSmallChunk(idx);
      set_inuse_and_pinuse(p, small_index2size(idx));
      mem = chunk2mem(p);
      DL_CHECK(CheckMallocedChunk(mem, nb));
      return mem;
    }
    if (nb > m_Dvsize) {
      if (smallbits != 0) {  // use chunk in next nonempty smallbin
        // The two nearest bins are known to be empty, so the chunk found is at least 16 bytes
        // larger and can be split. With nb = 24 and bin 5 filled, 40 - 24 leaves 16.
        const u32 leftbits = (smallbits << idx) & left_bits(idx2bit(idx));
        const u32 i = compute_bit2idx(least_bit(leftbits));
        mchunk* p = UnlinkFirstSmallChunk(i);
        const u32 rsize = small_index2size(i) - nb;
        set_size_and_pinuse_of_inuse_chunk(p, nb);
        mchunk* r = chunk_plus_offset(p, nb);
        set_size_and_pinuse_of_free_chunk(r, rsize);
        ReplaceDv(r, rsize);
        mem = chunk2mem(p);
        DL_CHECK(CheckMallocedChunk(mem, nb));
        return mem;
      }
      if (m_Treemap != 0 && (mem = TmallocSmall(nb)) != nullptr) {
        DL_CHECK(CheckMallocedChunk(mem, nb));
        return mem;
      }
    }
  } else if (bytes >= MAX_REQUEST) {
    // No dv is this large and no top is larger, so the request falls through both tests below.
    nb = MAX_SIZE_T;  // too big to allocate; fails in SysAlloc
  } else {
    nb = pad_request(bytes);
    if (m_Treemap != 0 && (mem = TmallocLarge(nb)) != nullptr) {
      DL_CHECK(CheckMallocedChunk(mem, nb));
      return mem;
    }
  }

  if (nb <= m_Dvsize) {
    const u32 rsize = m_Dvsize - nb;
    mchunk* p = m_Dv;
    if (rsize >= MIN_CHUNK_SIZE) {  // split dv
      mchunk* r = m_Dv = chunk_plus_offset(p, nb);
      m_Dvsize = rsize;
      set_size_and_pinuse_of_free_chunk(r, rsize);
      set_size_and_pinuse_of_inuse_chunk(p, nb);
    } else {  // exhaust dv
      // Hands out the whole of dv, including a rest of at most 8 bytes. The size is saved first
      // because m_Dvsize is cleared before the header is written.
      const u32 dvs = m_Dvsize;
      m_Dvsize = 0;
      m_Dv = nullptr;
      set_inuse_and_pinuse(p, dvs);
    }
    mem = chunk2mem(p);
    DL_CHECK(CheckMallocedChunk(mem, nb));
    return mem;
  }
  // Strictly less, so top keeps at least one aligned step and its header stays valid.
  if (nb < m_Topsize) {  // split top
    const u32 rsize = m_Topsize -= nb;
    mchunk* p = m_Top;
    mchunk* r = m_Top = chunk_plus_offset(p, nb);
    r->head = rsize | PINUSE_BIT;
    set_size_and_pinuse_of_inuse_chunk(p, nb);
    mem = chunk2mem(p);
    DL_CHECK(CheckTopChunk(m_Top));
    DL_CHECK(CheckMallocedChunk(mem, nb));
    return mem;
  }
  return SysAlloc(nb);
}

// ----- system memory -----

bool DlHeap::Unmap(char* base, uptr size) {
  // Only whole reservations go back: check every region first, then release them.
  for (int pass = 0; pass < 2; ++pass) {
    // A merged segment can span several reservations, so both passes go through the range region
    // by region.
    char* cptr = base;
    uptr left = size;
    while (left) {
      MemRegionInfo info;
      if (!m_System->QueryRegion(cptr, info)) return false;
      // Each region must start its own reservation, be committed and end within the range. A range
      // that begins in the middle of a reservation is refused in the first pass, before anything
      // has been released.
      if (info.baseAddress != cptr || info.allocationBase != cptr || info.state != MEM_REGION_COMMITTED ||
          info.regionSize > left || info.regionSize == 0)
        return false;
      if (pass == 1 && !m_System->ReleaseRegion(cptr, info.regionSize)) return false;
      cptr += info.regionSize;
      left -= info.regionSize;
    }
  }
  return true;
}

void* DlHeap::MmapAlloc(u32 nb) {
  // Computed in 64 bits, so the limit below is checked before a rounded size could wrap.
  const u64 want = u64(nb) + 6 * SIZE_T_SIZE + CHUNK_ALIGN_MASK;
  if (want >= u64(MAX_SIZE_T) - m_Params.granularity) return nullptr;
  // With a granularity of 65,536 an nb of 300,000 becomes 327,680. An aligned mapping has offset
  // 0, which leaves a chunk of 327,664 after the 16 bytes of foot.
  const u32 mmsize = granularity_align(static_cast<u32>(want), m_Params.granularity);
  char* mm = static_cast<char*>(m_System->MapDirect(mmsize));
  if (!mm && m_Params.retryDirectAfterRelease) {
    ReleaseUnusedSegments();
    mm = static_cast<char*>(m_System->MapDirect(mmsize));
  }
  if (!mm) return nullptr;
  const u32 offset = align_offset(chunk2mem(mm));
  const u32 psize = mmsize - offset - MMAP_FOOT_PAD;
  mchunk* p = reinterpret_cast<mchunk*>(mm + offset);
  // Stores the distance back to the start of the mapping, which Free needs to release all of it.
  // Together with the missing PINUSE bit this marks the chunk as mapped.
  p->prev_foot = offset | IS_MMAPPED_BIT;
  p->head = psize | CINUSE_BIT;
  chunk_plus_offset(p, psize)->head = FENCEPOST_HEAD;
  chunk_plus_offset(p, psize + SIZE_T_SIZE)->head = 0;
  // Direct mappings lower the bound too, or Free would ignore them when they lie below the
  // segments.
  if (m_LeastAddr == nullptr || mm < m_LeastAddr) m_LeastAddr = mm;
  if ((m_Footprint += mmsize) > m_MaxFootprint) m_MaxFootprint = m_Footprint;
  DL_ASSERT(is_aligned(chunk2mem(p)));
  DL_CHECK(CheckMmappedChunk(p));
  return chunk2mem(p);
}

// Used when new memory ends where a segment begins. The request is cut from the front of the new
// space, and the rest joins the old first chunk so that no two free chunks end up side by side.
void* DlHeap::PrependAlloc(char* newbase, char* oldbase, u32 nb) {
  mchunk* p = align_as_chunk(newbase);
  mchunk* oldfirst = align_as_chunk(oldbase);
  const u32 psize = static_cast<u32>(reinterpret_cast<char*>(oldfirst) - reinterpret_cast<char*>(p));
  mchunk* q = chunk_plus_offset(p, nb);
  // SysAlloc asked for nb plus the top's foot and one byte more, rounded up, so a full chunk
  // remains here.
  u32 qsize = psize - nb;
  set_size_and_pinuse_of_inuse_chunk(p, nb);

  DL_ASSERT(reinterpret_cast<char*>(oldfirst) > reinterpret_cast<char*>(q));
  DL_ASSERT(pinuse(oldfirst));
  DL_ASSERT(qsize >= MIN_CHUNK_SIZE);

  // Consolidate the remainder with the first chunk of the old base.
  if (oldfirst == m_Top) {
    const u32 tsize = m_Topsize += qsize;
    m_Top = q;
    q->head = tsize | PINUSE_BIT;
    DL_CHECK(CheckTopChunk(q));
  } else if (oldfirst == m_Dv) {
    const u32 dsize = m_Dvsize += qsize;
    m_Dv = q;
    set_size_and_pinuse_of_free_chunk(q, dsize);
  } else {
    if (!cinuse(oldfirst)) {
      const u32 nsize = chunksize(oldfirst);
      // The old first chunk sits in a bin under its former size and has to leave it before it is
      // merged.
      UnlinkChunk(oldfirst, nsize);
      oldfirst = chunk_plus_offset(oldfirst, nsize);
      qsize += nsize;
    }
    set_free_with_pinuse(q, qsize, oldfirst);
    InsertChunk(q, qsize);
    DL_CHECK(CheckFreeChunk(q));
  }
  DL_CHECK(CheckMallocedChunk(chunk2mem(p), nb));
  return chunk2mem(p);
}

// Puts the new space in front of the list and makes it the top. The old top's tail becomes fence
// posts, with the record's chunk before them when records live in segments, and what is left of it
// goes to a bin.
bool DlHeap::AddSegment(char* tbase, u32 tsize, u32 flags) {
  char* oldTop = reinterpret_cast<char*>(m_Top);
  DlSegment* oldsp = SegmentHolding(oldTop);
  // Read before InitTop moves m_Top, because the old end could not be found through it afterwards.
  char* oldEnd = SegBase(oldsp) + oldsp->size;
  DlSegment* ss;
  mchunk* sp;  // the chunk holding the record, or the first fence post
  u32 ssize;
  if (m_Params.externalRecords) {
    ss = m_System->NewSegmentRecord();
    // Nothing in the heap has changed yet, so the caller can simply give the new memory back.
    if (!ss) return false;
    char* csp = oldEnd - TopFootSize();
    // A piece of the old top under 16 bytes could not be binned, so the fence posts cover it too.
    if (csp < oldTop + MIN_CHUNK_SIZE) csp = oldTop;
    sp = reinterpret_cast<mchunk*>(csp);
    ssize = 0;
  } else {
    ssize = kSegmentChunkSize;
    char* rawsp = oldEnd - (ssize + 4 * SIZE_T_SIZE + CHUNK_ALIGN_MASK);
    char* asp = rawsp + align_offset(chunk2mem(rawsp));
    char* csp = asp < oldTop + MIN_CHUNK_SIZE ? oldTop : asp;
    sp = reinterpret_cast<mchunk*>(csp);
    ss = reinterpret_cast<DlSegment*>(chunk2mem(sp));
  }
  mchunk* tnext = chunk_plus_offset(sp, ssize);
  mchunk* p = tnext;
  int nfences = 0;

  // Reset top to the new space.
  InitTop(reinterpret_cast<mchunk*>(tbase), tsize - TopFootSize());

  // Set up the segment record.
  if (ssize) {
    DL_ASSERT(is_aligned(ss));
    set_size_and_pinuse_of_inuse_chunk(sp, ssize);
  }
  *ss = m_Seg;  // push current record
  // The old values were copied to ss just before. Overwriting them earlier would lose the previous
  // segment.
  m_Seg.base = R(tbase);
  m_Seg.size = tsize;
  m_Seg.flags = flags;
  m_Seg.next = R(ss);

  // Insert trailing fence posts.
  for (;;) {
    // Posts overlap at steps of 4 bytes. With 16 bytes left, heads are written at offsets 4, 8 and
    // 12, and the next one would start at the segment's end.
    mchunk* nextp = chunk_plus_offset(p, SIZE_T_SIZE);
    p->head = FENCEPOST_HEAD;
    ++nfences;
    if (reinterpret_cast<char*>(&nextp->head) < oldEnd)
      p = nextp;
    else
      break;
  }
  DL_ASSERT(nfences >= 2);

  // Insert the rest of the old top into a bin as an ordinary free chunk.
  char* csp = reinterpret_cast<char*>(sp);
  if (csp != oldTop) {
    mchunk* q = reinterpret_cast<mchunk*>(oldTop);
    const u32 psize = static_cast<u32>(csp - oldTop);
    mchunk* tn = chunk_plus_offset(q, psize);
    // Clears PINUSE in the chunk behind. With external records that is the first fence post, whose
    // head turns from 7 into 6, so segment walks pass it as a tiny used chunk and stop at the next
    // post.
    set_free_with_pinuse(q, psize, tn);
    InsertChunk(q, psize);
  }
  DL_CHECK(CheckTopChunk(m_Top));
  return true;
}

// Last resort of Malloc: a direct mapping for large sizes, else a new segment. That segment
// extends the one holding top, is put before an adjoining one, or gets a record of its own. A
// failed direct mapping falls back to a segment.
void* DlHeap::SysAlloc(u32 nb) {
  if (nb == MAX_SIZE_T) return nullptr;
  // Directly map large chunks.
  if (m_Params.useMmap && nb >= m_Params.mmapThreshold) {
    if (void* mem = MmapAlloc(nb)) return mem;
  }
  // Otherwise grow by a new non-contiguous segment.
  const u64 req = u64(nb) + TopFootSize() + 1;
  if (req >= u64(MAX_SIZE_T) - m_Params.granularity) return nullptr;
  // The extra byte in req makes the new top strictly larger than nb, as the test at the end
  // demands.
  const u32 tsize = granularity_align(static_cast<u32>(req), m_Params.granularity);
  char* tbase = static_cast<char*>(m_System->MapSegment(tsize));
  if (!tbase) return nullptr;
  const u32 mmapFlag = SEGMENT_MAPPED;

  if ((m_Footprint += tsize) > m_MaxFootprint) m_MaxFootprint = m_Footprint;

  if (!IsInitialized()) {  // first-time initialisation
    m_Seg.base = R(tbase);
    // A direct mapping may have set a lower address before the first segment existed, so the
    // smaller one is kept.
    m_LeastAddr = (m_LeastAddr == nullptr || tbase < m_LeastAddr) ? tbase : m_LeastAddr;
    m_Seg.size = tsize;
    m_Seg.flags = mmapFlag;
    m_Seg.next = 0;
    InitBins();
    InitTop(reinterpret_cast<mchunk*>(tbase), tsize - TopFootSize());
  } else {
    // Try to merge with an existing segment.
    DlSegment* sp = &m_Seg;
    while (sp != nullptr && tbase != SegBase(sp) + sp->size) sp = NextSegment(sp);
    // Only the segment that contains top can grow at its end, since top has to reach up to the
    // segment's foot.
    if (sp != nullptr && (sp->flags & SEGMENT_MAPPED) == mmapFlag && SegmentHolding(reinterpret_cast<char*>(m_Top)) == sp) {
      // Append.
      sp->size += tsize;
      // Top now covers its former foot as well, and a new foot is written at the new end.
      InitTop(m_Top, m_Topsize + tsize);
    } else {
      if (tbase < m_LeastAddr) m_LeastAddr = tbase;
      sp = &m_Seg;
      while (sp != nullptr && SegBase(sp) != tbase + tsize) sp = NextSegment(sp);
      if (sp != nullptr && (sp->flags & SEGMENT_MAPPED) == mmapFlag) {
        char* oldbase = SegBase(sp);
        // The record keeps its place in the list; only the range it describes grows downwards.
        sp->base = R(tbase);
        sp->size += tsize;
        return PrependAlloc(tbase, oldbase, nb);
      }
      if (!AddSegment(tbase, tsize, mmapFlag)) {
        m_Footprint -= tsize;
        Unmap(tbase, tsize);
        return nullptr;
      }
    }
  }

  if (nb < m_Topsize) {  // allocate from new or extended top space
    const u32 rsize = m_Topsize -= nb;
    mchunk* p = m_Top;
    mchunk* r = m_Top = chunk_plus_offset(p, nb);
    r->head = rsize | PINUSE_BIT;
    set_size_and_pinuse_of_inuse_chunk(p, nb);
    DL_CHECK(CheckTopChunk(m_Top));
    DL_CHECK(CheckMallocedChunk(chunk2mem(p), nb));
    return chunk2mem(p);
  }
  return nullptr;
}

// Gives back segments that consist of one free chunk and returns the bytes released. The first
// record is embedded in the heap and is not considered.
uptr DlHeap::ReleaseUnusedSegments() {
  uptr released = 0;
  u32 nsegs = 0;
  if (!IsInitialized()) return 0;
  DlSegment* pred = &m_Seg;
  DlSegment* sp = NextSegment(pred);
  while (sp != nullptr) {
    char* base = SegBase(sp);
    const u32 size = sp->size;
    DlSegment* next = NextSegment(sp);
    ++nsegs;
    if (sp->flags & SEGMENT_MAPPED) {
      mchunk* p = align_as_chunk(base);
      // Free neighbours are merged, so an empty segment has one chunk reaching to its foot.
      const u32 psize = chunksize(p);
      // Can unmap if the first chunk holds the entire segment and is not pinned.
      if (p != m_Top && !cinuse(p) && reinterpret_cast<char*>(p) + psize >= base + size - TopFootSize()) {
        tchunk* tp = static_cast<tchunk*>(p);
        const bool wasDv = p == m_Dv;
        if (wasDv) {
          m_Dv = nullptr;
          m_Dvsize = 0;
        } else {
          // The chunk must leave its bin before the memory goes, or the tree would point into
          // released pages.
          UnlinkLargeChunk(tp);
        }
        // A record kept inside its segment goes with it: read its link first.
        const auto nextRecord = sp->next;
        if (Unmap(base, size)) {
          released += size;
          m_Footprint -= size;
          pred->next = nextRecord;  // unlink the obsolete record
          if (m_Params.externalRecords) m_System->DeleteSegmentRecord(sp);
          // pred stays where it was, because the record behind it no longer exists.
          sp = pred;
        } else if (wasDv) {  // back out when it cannot be given back
          m_Dv = p;
          m_Dvsize = psize;
        } else {
          // The unmapping failed, so the chunk returns to the tree under its old size.
          InsertLargeChunk(tp, psize);
        }
      }
    }
    pred = sp;
    sp = next;
  }
  // Sets the number of large frees until the next sweep. It grows with the number of segments,
  // which spreads the cost of the walk.
  if (m_Params.releaseCheckRate) m_ReleaseChecks = nsegs > m_Params.releaseCheckRate ? nsegs : m_Params.releaseCheckRate;
  return released;
}

bool DlHeap::SysTrim(u32 pad) {
  uptr released = 0;
  if (pad < MAX_REQUEST && IsInitialized()) {
    pad += TopFootSize();  // ensure enough room for segment overhead
    if (m_Topsize > pad) {
      // Shrink the top space in granularity-size units, keeping at least one.
      const u32 unit = m_Params.granularity;
      // With a unit of 65,536, a top of 200,000 and a pad of 16 this gives 196,608, leaving 3,392
      // bytes in top. An excess of exactly one unit gives 0.
      const u32 extra = ((m_Topsize - pad + (unit - 1)) / unit - 1) * unit;
      DlSegment* sp = SegmentHolding(reinterpret_cast<char*>(m_Top));
      if ((sp->flags & SEGMENT_MAPPED) && extra && sp->size >= extra && !HasSegmentLink(sp)) {
        const u32 newsize = sp->size - extra;
        // Succeeds only if the tail consists of whole reservations, as Unmap demands. Otherwise
        // top stays as it is.
        if (Unmap(SegBase(sp) + newsize, extra)) released = extra;
      }
      if (released != 0) {
        sp->size -= static_cast<u32>(released);
        m_Footprint -= released;
        // Writes a new header and foot, since the old foot went with the released tail.
        InitTop(m_Top, m_Topsize - static_cast<u32>(released));
        DL_CHECK(CheckTopChunk(m_Top));
      }
    }
    released += ReleaseUnusedSegments();
    // On failure, disable autotrim to avoid repeated failed future calls.
    if (released == 0) m_TrimCheck = MAX_SIZE_T;
  }
  return released != 0;
}

bool DlHeap::Trim(u32 pad) { return SysTrim(pad); }

// The first record is a member of the heap and cannot be relinked, so the two records swap
// contents instead. Pointers to either record describe a different segment afterwards.
void DlHeap::MoveSegmentToFront(DlSegment* sp) {
  if (sp == &m_Seg) return;
  DlSegment* pred = &m_Seg;
  while (pred && NextSegment(pred) != sp) pred = NextSegment(pred);
  if (!pred) return;
  pred->next = sp->next;
  // Copied after the unlinking: if pred is the first record, its link has just changed, and an
  // older copy would make sp point to itself.
  const DlSegment head = m_Seg;
  m_Seg.base = sp->base;
  m_Seg.size = sp->size;
  m_Seg.flags = sp->flags;
  sp->base = head.base;
  sp->size = head.size;
  sp->flags = head.flags;
  sp->next = head.next;
  m_Seg.next = R(sp);
}

// Called for a large free chunk that is dv or not yet in any bin, so there is nothing to unlink
// from a tree. True means that the segment is gone and p must not be touched again.
bool DlHeap::TryReleaseSegmentOnFree(Chunk* p, u32 psize, bool isDv) {
  DlSegment* sp = SegmentHolding(reinterpret_cast<char*>(p));
  if (!sp) return false;
  if (sp != &m_Seg && (sp->flags & SEGMENT_MAPPED)) {
    char* base = SegBase(sp);
    const u32 size = sp->size;
    if (p == align_as_chunk(base) && reinterpret_cast<char*>(p) + psize >= base + size - TopFootSize()) {
      if (isDv) {
        m_Dv = nullptr;
        m_Dvsize = 0;
      }
      // A record kept inside its segment goes with it: read its link first.
      const auto nextRecord = sp->next;
      if (Unmap(base, size)) {
        m_Footprint -= size;
        DlSegment* pred = &m_Seg;
        while (NextSegment(pred) != sp) pred = NextSegment(pred);
        pred->next = nextRecord;
        if (m_Params.externalRecords) m_System->DeleteSegmentRecord(sp);
        return true;
      }
      if (isDv) {
        // The memory stayed, so dv gets its chunk back. Without dv the caller still holds p and
        // puts it in a bin.
        m_Dv = p;
        m_Dvsize = psize;
      }
    }
  }
  // Records kept inside the segments describe their own segment; only external
  // records can change places.
  if (m_Params.externalRecords) MoveSegmentToFront(sp);
  return false;
}

void DlHeap::ReleaseAll() {
  if (IsInitialized()) {
    DlSegment* sp = &m_Seg;
    while (sp) {
      // Link, base and size are read before the release, since the record itself may lie in the
      // memory that goes.
      DlSegment* next = NextSegment(sp);
      char* base = SegBase(sp);
      const u32 size = sp->size;
      const bool external = sp != &m_Seg && m_Params.externalRecords;
      // A record kept inside a segment is read before that segment goes.
      if (Unmap(base, size)) m_Footprint -= size;
      if (external) m_System->DeleteSegmentRecord(sp);
      sp = next;
    }
  }
  // Init clears the counters, so they are saved here. A segment that could not be unmapped also
  // stays in the footprint.
  const uptr footprint = m_Footprint, peak = m_MaxFootprint;
  Init(m_Params, m_System);
  m_Footprint = footprint;  // directly mapped chunks still held
  m_MaxFootprint = peak;
}

// ----- release -----

void DlHeap::Free(void* mem) {
  // Frees in one pass: merge with a free chunk in front, then with top, dv or a free chunk behind,
  // then try to return the segment, and bin the result last. Merging at once keeps two free chunks
  // from being neighbours.
  if (mem == nullptr) return;
  mchunk* p = mem2chunk(mem);
  // A pointer below the heap or a chunk not in use is left alone.
  if (!RTCHECK(m_LeastAddr != nullptr && ok_address(p) && cinuse(p))) return;
  DL_CHECK(CheckInuseChunk(p));
  u32 psize = chunksize(p);
  mchunk* next = chunk_plus_offset(p, psize);
  if (!pinuse(p)) {
    u32 prevsize = p->prev_foot;
    if ((prevsize & IS_MMAPPED_BIT) != 0) {
      prevsize &= ~IS_MMAPPED_BIT;
      // Rebuilds the mapping's full length: a chunk of 327,664 at offset 0 plus 16 gives 327,680.
      // Such a chunk touches no bin.
      psize += prevsize + MMAP_FOOT_PAD;
      if (Unmap(reinterpret_cast<char*>(p) - prevsize, psize)) m_Footprint -= psize;
      return;
    }
    mchunk* prev = chunk_minus_offset(p, prevsize);
    psize += prevsize;
    p = prev;
    if (!RTCHECK(ok_address(prev))) return;  // consolidate backward
    if (p != m_Dv) {
      // prevsize is the size it was binned under. The merged size would lead to the wrong bin.
      UnlinkChunk(p, prevsize);
    } else if ((next->head & INUSE_BITS) == INUSE_BITS) {
      m_Dvsize = psize;
      set_free_with_pinuse(p, psize, next);
      if (psize >= m_Params.releaseThreshold) TryReleaseSegmentOnFree(p, psize, true);
      return;
    }
  }

  if (!RTCHECK(ok_next(p, next) && pinuse(next))) return;
  if (!cinuse(next)) {  // consolidate forward
    if (next == m_Top) {
      const u32 tsize = m_Topsize += psize;
      m_Top = p;
      p->head = tsize | PINUSE_BIT;
      // dv was merged backwards and is now part of top, so it must not stay a separate victim.
      if (p == m_Dv) {
        m_Dv = nullptr;
        m_Dvsize = 0;
      }
      if (tsize > m_TrimCheck) SysTrim(0);
      return;
    }
    if (next == m_Dv) {
      const u32 dsize = m_Dvsize += psize;
      m_Dv = p;
      // No PINUSE bit needs clearing behind it, because the chunk after the old dv already has a
      // free one in front.
      set_size_and_pinuse_of_free_chunk(p, dsize);
      if (dsize >= m_Params.releaseThreshold) TryReleaseSegmentOnFree(p, dsize, true);
      return;
    }
    const u32 nsize = chunksize(next);
    psize += nsize;
    UnlinkChunk(next, nsize);
    set_size_and_pinuse_of_free_chunk(p, psize);
    if (p == m_Dv) {
      m_Dvsize = psize;
      if (psize >= m_Params.releaseThreshold) TryReleaseSegmentOnFree(p, psize, true);
      return;
    }
  } else {
    set_free_with_pinuse(p, psize, next);
  }
  // Tried before binning, so a released segment leaves no link behind in a bin.
  if (psize >= m_Params.releaseThreshold && TryReleaseSegmentOnFree(p, psize, false)) return;
  if (is_small(psize)) {
    InsertSmallChunk(p, psize);
    DL_CHECK(CheckFreeChunk(p));
  } else {
    InsertLargeChunk(static_cast<tchunk*>(p), psize);
    DL_CHECK(CheckFreeChunk(p));
    // A rate of 0 turns the periodic sweep off. Only frees that end in a tree bin count down.
    if (m_Params.releaseCheckRate && --m_ReleaseChecks == 0) ReleaseUnusedSegments();
  }
}

// ----- reallocation and alignment -----

void* DlHeap::ResizeInPlace(void* mem, u32 bytes) {
  if (bytes >= MAX_REQUEST) return nullptr;
  mchunk* oldp = mem2chunk(mem);
  const u32 oldsize = chunksize(oldp);
  mchunk* next = chunk_plus_offset(oldp, oldsize);
  if (!RTCHECK(m_LeastAddr != nullptr && ok_address(oldp) && cinuse(oldp) && ok_next(oldp, next) && pinuse(next)))
    return nullptr;
  // Nothing has been changed up to here, so a null result leaves the block valid and the caller
  // may copy instead.
  const u32 nb = request2size(bytes);
  mchunk* newp = nullptr;
  void* extra = nullptr;
  // A mapped chunk has 8 bytes of overhead, but nb includes only 4, hence the extra word in the
  // test.
  if (is_mmapped(oldp)) {
    // A mapped chunk stays when it is big enough but not too big.
    if (!is_small(nb) && oldsize >= nb + SIZE_T_SIZE && (oldsize - nb) <= (m_Params.granularity << 1)) newp = oldp;
  } else if (oldsize >= nb) {  // already big enough
    const u32 rsize = oldsize - nb;
    newp = oldp;
    if (rsize >= MIN_CHUNK_SIZE) {
      mchunk* remainder = chunk_plus_offset(newp, nb);
      // This call sets PINUSE in the remainder's head and the next one keeps it. The remainder
      // thus looks like an ordinary used chunk, and Free can merge it with what follows.
      set_inuse(newp, nb);
      set_inuse(remainder, rsize);
      extra = chunk2mem(remainder);
    }
  } else if (next == m_Top && oldsize + m_Topsize > nb) {  // expand into top
    // The test above is strict, so top does not shrink to nothing.
    const u32 newsize = oldsize + m_Topsize;
    const u32 newtopsize = newsize - nb;
    mchunk* newtop = chunk_plus_offset(oldp, nb);
    set_inuse(oldp, nb);
    newtop->head = newtopsize | PINUSE_BIT;
    m_Top = newtop;
    m_Topsize = newtopsize;
    newp = oldp;
  }
  if (!newp) return nullptr;
  if (extra) Free(extra);
  DL_CHECK(CheckInuseChunk(newp));
  return chunk2mem(newp);
}

// Tries in place first and copies only when that fails. On a null result the old block is still
// valid. A size of 0 does not free: it counts as a minimum chunk.
void* DlHeap::Realloc(void* mem, u32 bytes) {
  if (mem == nullptr) return Malloc(bytes);
  if (bytes >= MAX_REQUEST) return nullptr;
  mchunk* oldp = mem2chunk(mem);
  if (!RTCHECK(m_LeastAddr != nullptr && ok_address(oldp) && cinuse(oldp))) return nullptr;
  if (void* same = ResizeInPlace(mem, bytes)) return same;
  void* newmem = Malloc(bytes);
  if (newmem != nullptr) {
    // Copies the smaller of old usable size and new request, so that neither block is overrun.
    const u32 oc = chunksize(oldp) - overhead_for(oldp);
    std::memcpy(newmem, mem, oc < bytes ? oc : bytes);
    Free(mem);
  }
  return newmem;
}

// Allocates enough to hold an aligned spot wherever the block lands, then frees the parts before
// and after it.
void* DlHeap::Memalign(u32 alignment, u32 bytes) {
  if (alignment <= MALLOC_ALIGNMENT) return Malloc(bytes);
  if (alignment < MIN_CHUNK_SIZE) alignment = MIN_CHUNK_SIZE;
  if ((alignment & (alignment - 1)) != 0) {  // ensure a power of 2
    // Rounds up to a power of two: 24 becomes 32. The shift reaches 0 when no such power fits in
    // 32 bits.
    u32 a = MALLOC_ALIGNMENT << 1;
    while (a < alignment && a) a <<= 1;
    if (!a) return nullptr;
    alignment = a;
  }
  if (bytes >= MAX_REQUEST - alignment) return nullptr;
  const u32 nb = request2size(bytes);
  const u64 req = u64(nb) + alignment + MIN_CHUNK_SIZE - CHUNK_OVERHEAD;
  if (req >= MAX_REQUEST) return nullptr;
  char* mem = static_cast<char*>(Malloc(static_cast<u32>(req)));
  if (mem == nullptr) return nullptr;
  void* leader = nullptr;
  void* trailer = nullptr;
  mchunk* p = mem2chunk(mem);
  if ((reinterpret_cast<uptr>(mem) % alignment) != 0) {  // misaligned
    // Find an aligned spot inside the chunk. The leading part must be at least
    // a minimum chunk, so that it can be freed on its own.
    char* br = reinterpret_cast<char*>(
        mem2chunk(reinterpret_cast<char*>((reinterpret_cast<uptr>(mem + alignment - 1)) & ~uptr(alignment - 1))));
    // With alignment 64 and mem at 0x1038 the chunk is at 0x1030 and br at 0x1038, only 8 bytes
    // on. It moves to 0x1078, so the result is 0x1080 and the leader has 72 bytes.
    char* pos = static_cast<u32>(br - reinterpret_cast<char*>(p)) >= MIN_CHUNK_SIZE ? br : br + alignment;
    mchunk* newp = reinterpret_cast<mchunk*>(pos);
    const u32 leadsize = static_cast<u32>(pos - reinterpret_cast<char*>(p));
    const u32 newsize = chunksize(p) - leadsize;
    if (is_mmapped(p)) {  // for mapped chunks, just adjust the offset
      // The offset grows by the skipped bytes, so Free still finds the start of the mapping. The
      // mark in bit 0 survives, as leadsize is a multiple of 8.
      newp->prev_foot = p->prev_foot + leadsize;
      newp->head = newsize | CINUSE_BIT;
    } else {  // otherwise give back the leader, use the rest
      set_inuse(newp, newsize);
      // Also sets PINUSE in newp, whose head held leftover payload until now. Freeing the leader
      // at the end clears it again.
      set_inuse(p, leadsize);
      leader = chunk2mem(p);
    }
    p = newp;
  }
  // Give back spare room at the end.
  if (!is_mmapped(p)) {
    const u32 size = chunksize(p);
    if (size > nb + MIN_CHUNK_SIZE) {
      const u32 remainderSize = size - nb;
      mchunk* remainder = chunk_plus_offset(p, nb);
      set_inuse(p, nb);
      set_inuse(remainder, remainderSize);
      trailer = chunk2mem(remainder);
    }
  }
  DL_ASSERT(chunksize(p) >= nb);
  DL_ASSERT((reinterpret_cast<uptr>(chunk2mem(p)) % alignment) == 0);
  DL_CHECK(CheckInuseChunk(p));
  if (leader) Free(leader);
  if (trailer) Free(trailer);
  return chunk2mem(p);
}

// ----- queries -----

u32 DlHeap::ChunkSize(const void* mem) const {
  if (!mem) return 0;
  const mchunk* p = mem2chunk(mem);
  return cinuse(p) ? chunksize(p) : 0;
}

// Usable bytes can exceed the request: 13 bytes take a 24-byte chunk and report 20. A chunk that
// is not in use gives 0.
u32 DlHeap::UsableSize(const void* mem) const {
  if (!mem) return 0;
  const mchunk* p = mem2chunk(mem);
  return cinuse(p) ? chunksize(p) - overhead_for(p) : 0;
}

bool DlHeap::IsMapped(const void* mem) const { return mem && is_mmapped(mem2chunk(mem)); }

DlHeapInfo DlHeap::Info() const {
  DlHeapInfo nm;
  if (IsInitialized()) {
    u32 nfree = 1;  // top always free
    // Counted up front, because the walk below stops when it reaches top.
    uptr mfree = m_Topsize + TopFootSize();
    uptr sum = mfree;
    for (const DlSegment* s = &m_Seg; s; s = NextSegment(s)) {
      char* base = SegBase(s);
      const mchunk* q = align_as_chunk(base);
      while (reinterpret_cast<const char*>(q) >= base && reinterpret_cast<const char*>(q) < base + s->size &&
             q != m_Top && q->head != FENCEPOST_HEAD) {
        const u32 sz = chunksize(q);
        sum += sz;
        if (!cinuse(q)) {
          mfree += sz;
          ++nfree;
        }
        q = next_chunk(q);
      }
    }
    nm.arena = sum;
    nm.ordblks = nfree;
    // What the walk did not cover: mostly direct mappings, plus fence posts.
    nm.hblkhd = m_Footprint - sum;
    nm.usmblks = m_MaxFootprint;
    nm.uordblks = m_Footprint - mfree;
    nm.fordblks = mfree;
    nm.keepcost = m_Topsize;
  }
  return nm;
}

// ----- consistency checks -----

void DlHeap::CheckAnyChunk(const Chunk* p) const {
  DL_ASSERT((is_aligned(chunk2mem(p))) || (p->head == FENCEPOST_HEAD));
  DL_ASSERT(ok_address(p));
}

void DlHeap::CheckTopChunk(const Chunk* p) const {
  const DlSegment* sp = SegmentHolding(reinterpret_cast<const char*>(p));
  const u32 sz = chunksize(p);
  DL_ASSERT(sp != 0);
  if (!sp) return;
  DL_ASSERT((is_aligned(chunk2mem(p))) || (p->head == FENCEPOST_HEAD));
  DL_ASSERT(ok_address(p));
  DL_ASSERT(sz == m_Topsize);
  DL_ASSERT(sz > 0);
  // Top has to end exactly where its segment's foot begins.
  DL_ASSERT(sz == static_cast<u32>((SegBase(sp) + sp->size) - reinterpret_cast<const char*>(p)) - TopFootSize());
  DL_ASSERT(pinuse(p));
  DL_ASSERT(!next_pinuse(p));
}

void DlHeap::CheckMmappedChunk(const Chunk* p) const {
  const u32 sz = chunksize(p);
  // The inverse of the split in MmapAlloc: chunk, offset and foot make up the whole mapping.
  const u32 len = sz + (p->prev_foot & ~IS_MMAPPED_BIT) + MMAP_FOOT_PAD;
  DL_ASSERT(is_mmapped(p));
  DL_ASSERT((is_aligned(chunk2mem(p))) || (p->head == FENCEPOST_HEAD));
  DL_ASSERT(ok_address(p));
  DL_ASSERT(!is_small(sz));
  DL_ASSERT((len & (m_Params.pageSize - 1)) == 0 || (len & (m_Params.granularity - 1)) == 0);
  DL_ASSERT(chunk_plus_offset(p, sz)->head == FENCEPOST_HEAD);
  DL_ASSERT(chunk_plus_offset(p, sz + SIZE_T_SIZE)->head == 0);
}

void DlHeap::CheckInuseChunk(const Chunk* p) const {
  CheckAnyChunk(p);
  DL_ASSERT(cinuse(p));
  DL_ASSERT(next_pinuse(p));
  // If not pinuse and not mmapped, the previous chunk has an ok offset.
  DL_ASSERT(is_mmapped(p) || pinuse(p) || next_chunk(prev_chunk(p)) == p);
  if (is_mmapped(p)) CheckMmappedChunk(p);
}

void DlHeap::CheckFreeChunk(const Chunk* p) const {
  const u32 sz = p->head & ~(PINUSE_BIT | CINUSE_BIT);
  const mchunk* next = chunk_plus_offset(p, sz);
  CheckAnyChunk(p);
  DL_ASSERT(!cinuse(p));
  DL_ASSERT(!next_pinuse(p));
  DL_ASSERT(!is_mmapped(p));
  // dv and top are in no bin, so their link fields mean nothing and are not examined.
  if (p != m_Dv && p != m_Top) {
    if (sz >= MIN_CHUNK_SIZE) {
      DL_ASSERT((sz & CHUNK_ALIGN_MASK) == 0);
      DL_ASSERT(is_aligned(chunk2mem(p)));
      DL_ASSERT(next->prev_foot == sz);
      DL_ASSERT(pinuse(p));
      // A free chunk behind it would mean that a merge was missed.
      DL_ASSERT(next == m_Top || cinuse(next));
      if (is_small(sz)) {
        DL_ASSERT(p->fd == 0 || C(p->fd)->bk == R(p));
        DL_ASSERT(p->bk == 0 ? m_Smallbins[small_index(sz)] == R(p) : C(p->bk)->fd == R(p));
      } else {
        DL_ASSERT(C(p->fd)->bk == R(p));
        DL_ASSERT(C(p->bk)->fd == R(p));
      }
    } else {
      DL_ASSERT(sz == SIZE_T_SIZE);
    }
  }
}

// s is the padded chunk size, not the caller's byte count. A surplus of 16 or more would mean that
// a split was missed.
void DlHeap::CheckMallocedChunk(const void* mem, u32 s) const {
  if (mem == nullptr) return;
  const mchunk* p = mem2chunk(mem);
  const u32 sz = p->head & ~(PINUSE_BIT | CINUSE_BIT);
  CheckInuseChunk(p);
  DL_ASSERT((sz & CHUNK_ALIGN_MASK) == 0);
  DL_ASSERT(sz >= MIN_CHUNK_SIZE);
  DL_ASSERT(sz >= s);
  // Unless mapped, size is less than MIN_CHUNK_SIZE more than the request.
  DL_ASSERT(is_mmapped(p) || sz < (s + MIN_CHUNK_SIZE));
}

// Checks one node with its ring of equal sizes, then recurses into the children of the ring's
// single tree node.
void DlHeap::CheckTree(const TreeChunk* t) const {
  const tchunk* head = nullptr;
  const tchunk* u = t;
  const u32 tindex = t->index;
  const u32 tsize = chunksize(t);
  const u32 idx = compute_tree_index(tsize);
  DL_ASSERT(tindex == idx);
  DL_ASSERT(tsize >= MIN_LARGE_SIZE);
  DL_ASSERT(tsize >= minsize_for_tree_index(idx));
  DL_ASSERT((idx == NTREEBINS - 1) || (tsize < minsize_for_tree_index((idx + 1))));
  do {  // traverse through chain of same-sized nodes
    CheckAnyChunk(u);
    DL_ASSERT(u->index == tindex);
    DL_ASSERT(chunksize(u) == tsize);
    DL_ASSERT(!cinuse(u));
    DL_ASSERT(!next_pinuse(u));
    DL_ASSERT(T(u->fd)->bk == R(u));
    DL_ASSERT(T(u->bk)->fd == R(u));
    if (u->parent == 0) {
      DL_ASSERT(u->child[0] == 0);
      DL_ASSERT(u->child[1] == 0);
    } else {
      DL_ASSERT(head == 0);  // only one node on chain has parent
      head = u;
      DL_ASSERT(u->parent != R(u));
      DL_ASSERT(u->parent == kTreeRoot ? m_Treebins[tindex] == R(u)
                                       : (T(u->parent)->child[0] == R(u) || T(u->parent)->child[1] == R(u)));
      if (u->child[0] != 0) {
        DL_ASSERT(T(u->child[0])->parent == R(u));
        DL_ASSERT(u->child[0] != R(u));
        CheckTree(T(u->child[0]));
      }
      if (u->child[1] != 0) {
        DL_ASSERT(T(u->child[1])->parent == R(u));
        DL_ASSERT(u->child[1] != R(u));
        CheckTree(T(u->child[1]));
      }
      if (u->child[0] != 0 && u->child[1] != 0) DL_ASSERT(chunksize(T(u->child[0])) < chunksize(T(u->child[1])));
    }
    u = T(u->fd);
  } while (u != t);
  DL_ASSERT(head != 0);
}

void DlHeap::CheckTreebin(u32 i) const {
  const tchunk* t = T(m_Treebins[i]);
  const bool empty = (m_Treemap & (1U << i)) == 0;
  if (t == nullptr) DL_ASSERT(empty);
  if (!empty && t) CheckTree(t);
}

void DlHeap::CheckSmallbin(u32 i) const {
  const bool empty = (m_Smallmap & (1U << i)) == 0;
  if (m_Smallbins[i] == 0) DL_ASSERT(empty);
  if (empty) return;
  for (const mchunk* p = C(m_Smallbins[i]); p; p = C(p->fd)) {
    const u32 size = chunksize(p);
    CheckFreeChunk(p);
    DL_ASSERT(small_index(size) == i);
    DL_ASSERT(p->fd == 0 || chunksize(C(p->fd)) == chunksize(p));
    const mchunk* q = next_chunk(p);
    // The neighbour must be in use, since free neighbours are merged. Fence posts are left out
    // because their head describes no real chunk.
    if (q->head != FENCEPOST_HEAD) CheckInuseChunk(q);
  }
}

// Looks the chunk up by size, as insertion would place it. The checks use it to prove both
// presence and absence.
bool DlHeap::BinFind(const Chunk* x) const {
  const u32 size = chunksize(x);
  if (is_small(size)) {
    const u32 sidx = small_index(size);
    if (!(m_Smallmap & (1U << sidx))) return false;
    for (const mchunk* p = C(m_Smallbins[sidx]); p; p = C(p->fd))
      if (p == x) return true;
    return false;
  }
  const u32 tidx = compute_tree_index(size);
  if (!(m_Treemap & (1U << tidx))) return false;
  const tchunk* t = T(m_Treebins[tidx]);
  u32 sizebits = size << leftshift_for_tree_index(tidx);
  while (t != nullptr && chunksize(t) != size) {
    t = T(t->child[(sizebits >> (SIZE_T_BITSIZE - 1)) & 1]);
    sizebits <<= 1;
  }
  if (t != nullptr) {
    const tchunk* u = t;
    do {
      if (u == x) return true;
    } while ((u = T(u->fd)) != t);
  }
  return false;
}

// Walks every segment chunk by chunk and ties the chunk headers to the bins. The sum it returns
// must not exceed the footprint.
uptr DlHeap::TraverseAndCheck() const {
  uptr sum = 0;
  if (!IsInitialized()) return 0;
  sum += m_Topsize + TopFootSize();
  for (const DlSegment* s = &m_Seg; s; s = NextSegment(s)) {
    char* base = SegBase(s);
    const mchunk* q = align_as_chunk(base);
    const mchunk* lastq = nullptr;
    DL_ASSERT(pinuse(q));
    while (reinterpret_cast<const char*>(q) >= base && reinterpret_cast<const char*>(q) < base + s->size &&
           q != m_Top && q->head != FENCEPOST_HEAD) {
      sum += chunksize(q);
      if (cinuse(q)) {
        DL_ASSERT(!BinFind(q));
        CheckInuseChunk(q);
      } else {
        DL_ASSERT(q == m_Dv || BinFind(q));
        DL_ASSERT(lastq == 0 || cinuse(lastq));  // not 2 consecutive free
        CheckFreeChunk(q);
      }
      lastq = q;
      q = next_chunk(q);
    }
  }
  return sum;
}

// Bins first, then dv and top, then the full walk. Each in-use or free chunk is searched for in
// its bin, so this is costly on a large heap.
void DlHeap::CheckState() const {
  for (u32 i = 0; i < NSMALLBINS; ++i) CheckSmallbin(i);
  for (u32 i = 0; i < NTREEBINS; ++i) CheckTreebin(i);
  if (m_Dvsize != 0) {  // check dv chunk
    CheckAnyChunk(m_Dv);
    DL_ASSERT(m_Dvsize == chunksize(m_Dv));
    DL_ASSERT(m_Dvsize >= MIN_CHUNK_SIZE);
    DL_ASSERT(BinFind(m_Dv) == 0);
  }
  if (m_Top != nullptr) {  // check top chunk
    CheckTopChunk(m_Top);
    DL_ASSERT(m_Topsize == chunksize(m_Top));
    DL_ASSERT(m_Topsize > 0);
    DL_ASSERT(BinFind(m_Top) == 0);
  }
  const uptr total = TraverseAndCheck();
  DL_ASSERT(total <= m_Footprint);
  DL_ASSERT(m_Footprint <= m_MaxFootprint);
}

void* DlArenaSystem::MapSegment(u32 size) { return Map(size, false); }
void* DlArenaSystem::MapDirect(u32 size) { return Map(size, true); }

// Segments are taken from the low end of the arena and direct mappings from the high end, which
// helps new segments adjoin older ones. If the commit fails, the reservation is given back, so the
// caller sees either usable memory or null.
void* DlArenaSystem::Map(u32 size, bool topDown) {
  void* p = Arena::Reserve(nullptr, size, topDown);
  if (p && !Arena::Commit(p, size)) {
    Arena::Release(p);
    p = nullptr;
  }
  return p;
}

bool DlArenaSystem::QueryRegion(void* address, MemRegionInfo& info) { return Arena::Query(address, info); }
// The size is not needed: the arena releases the whole reservation that starts at base and refuses
// any other address.
bool DlArenaSystem::ReleaseRegion(void* base, uptr) { return Arena::Release(base); }

}  // namespace Keel
