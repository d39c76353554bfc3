/*
 * Serves general-purpose blocks from a DlHeap and lends that heap its system memory. Calls that
 * touch the heap take m_Lock and go on to m_Heap; when the heap needs pages it calls back into
 * System, which asks the page marker so that the pages carry this allocator's id. The allocator
 * therefore has to be registered before its first mapping. Some paths take m_Lock twice on one
 * thread, so the lock has to be re-entrant. The last part places the library's default allocator
 * in a static buffer and tears it down again.
 */
#include "keel/memory/memallocdl283.h"

#include <cstring>
#include <new>

#include "core/initializer_steps.h"
#include "keel/core/assert.h"
#include "keel/core/config.h"
#include "keel/core/system.h"
#include "keel/memory/memdefaultallocator.h"
#include "keel/memory/memhook.h"
#include "keel/memory/mempagemarker.h"
#include "keel/memory/memsyspage.h"

namespace Keel {

namespace {
constexpr const char* kFile = "src\\memory\\dlmalloc283\\memallocdl283";
// Each record request asks the pool for exactly this many bytes, so DlSegment may grow up to 24
// bytes before this value has to follow.
constexpr u32 kSegmentRecordSize = 24;
static_assert(sizeof(DlSegment) <= kSegmentRecordSize, "a segment record fits a pool block");
}  // namespace

// ----- system memory through the page marker -----

namespace {
// The page marker, or null (with the misuse reported) outside the library's run.
MemPageMarker* Marker(MemInterface& owner) {
  // A null from here becomes a null or false from the System method that asked, which tells the
  // heap that the request was refused.
  MemPageMarker* marker = KEEL_GOBJ(MemPageMarker);
  return KEEL_IS_LIVE(MemPageMarker) && owner.GetPageAllocator() ? marker : nullptr;
}
}  // namespace

// The owner goes along with the request, so the marker tags the pages with its id and adds the
// size to its system memory count. A later free that names no allocator finds its way back through
// that tag.
void* MemAllocDL283::System::MapSegment(u32 size) {
  MemPageMarker* marker = Marker(m_Owner);
  if (!marker) return nullptr;
  return marker->AllocatePages(nullptr, size,
                                                 MemPageInterface::PAGE_RESERVE | MemPageInterface::PAGE_COMMIT,
                                                 &m_Owner, *m_Owner.GetPageAllocator());
}

// Differs from MapSegment in PAGE_TOPDOWN alone. The pages are tagged in the same way, so the
// sweep in the destructor returns them too.
void* MemAllocDL283::System::MapDirect(u32 size) {
  MemPageMarker* marker = Marker(m_Owner);
  if (!marker) return nullptr;
  return marker->AllocatePages(nullptr, size,
                      MemPageInterface::PAGE_RESERVE | MemPageInterface::PAGE_COMMIT | MemPageInterface::PAGE_TOPDOWN,
                      &m_Owner, *m_Owner.GetPageAllocator());
}

bool MemAllocDL283::System::QueryRegion(void* address, MemRegionInfo& info) {
  MemPageMarker* marker = Marker(m_Owner);
  if (!marker) return false;
  return marker->QueryRegion(address, info, *m_Owner.GetPageAllocator());
}

// Has to go through the marker as the mapping did, since the ownership entries and the owner's
// memory count change together with the pages.
bool MemAllocDL283::System::ReleaseRegion(void* base, uptr size) {
  MemPageMarker* marker = Marker(m_Owner);
  if (!marker) return false;
  return marker->FreePages(base, size, MemPageInterface::PAGE_RELEASE, &m_Owner, *m_Owner.GetPageAllocator());
}

// Comes from the pool and not from m_Heap, so a request made from inside the heap does not lead
// back into it.
DlSegment* MemAllocDL283::System::NewSegmentRecord() {
  return static_cast<DlSegment*>(m_Owner.m_SegmentPool.Allocate(kSegmentRecordSize));
}

void MemAllocDL283::System::DeleteSegmentRecord(DlSegment* record) { m_Owner.m_SegmentPool.Free(record); }

// ----- construction -----

namespace {
// The system page allocator, or null (with the misuse reported) outside the library's run.
MemPageInterface* SystemPages() {
  MemSysPage* pages = KEEL_GOBJ(MemSysPage);
  return KEEL_IS_LIVE(MemSysPage) ? pages : nullptr;
}
}  // namespace

// Outside the library's run SystemPages gives null. Construct then falls back to
// KEEL_HW_MEM_PAGE_SIZE, and System refuses to map pages.
MemAllocDL283::MemAllocDL283() : MemAllocDL283(SystemPages()) {}

MemAllocDL283::MemAllocDL283(MemPageInterface* pageAllocator)
    : MemInterface(pageAllocator), m_SegmentPool(kSegmentRecordSize, 4, pageAllocator), m_System(*this) {
  // Registration hands out the id that the marker asserts on when pages are requested. Without a
  // live marker the allocator keeps the void id, and the destructor then skips the page release.
  if (KEEL_IS_LIVE(MemPageMarker)) MemPageMarker::s_Instance->RegisterAllocator(*this);
  Construct();
}

void MemAllocDL283::Construct() {
  DlHeapParams params;
  params.pageSize = 0;  // not set yet
  {
    ScopedLock<SpinLock> guard(m_ParamLock);
    params.magic = 0x58585858;
    params.useMmap = true;
  }
  const ConfigBlock& config = Config();
  params.mmapThreshold = config.DLMallocMmapThreshold;
  params.trimThreshold = config.DLMallocTrimThreshold;
  params.pageSize = GetPageAllocator() ? GetPageAllocator()->GetPageSize() : KEEL_HW_MEM_PAGE_SIZE;
  // A configured granularity of 0 means one page: with 65536-byte pages 0 gives 65536, while
  // 131072 is taken as it is.
  params.granularity = config.DLMallocGranularity ? config.DLMallocGranularity : params.pageSize;
  params.releaseThreshold = params.granularity;
  params.releaseCheckRate = 0;
  params.externalRecords = true;
  params.retryDirectAfterRelease = true;
#ifdef NDEBUG
  params.checks = false;  // the algorithm's checks run in debug builds
#else
  params.checks = true;
#endif
  params.reportFile = kFile;
  // Tests for a power of two. 65536 & 65535 is 0 and passes; 98304 & 98303 is 65536 and is
  // reported.
  if ((params.granularity & (params.granularity - 1)) != 0)
    AssertFailed("KEEL_ALIGNED(mparams.granularity, mparams.granularity)", "", kFile, __LINE__);
  if ((params.pageSize & (params.pageSize - 1)) != 0)
    AssertFailed("KEEL_ALIGNED(mparams.page_size, mparams.page_size)", "", kFile, __LINE__);
  // The thresholds and the check flag are starting values: SetReleaseFreeSegments and SetChecks
  // change them later through Params().
  m_Heap.Init(params, &m_System);
}

// The order matters. Hooks hear of the end while the pages are still there; the pages go back
// while the id is still valid, since the marker finds them by it; unregistering comes last because
// it asserts that no system memory is held and then clears the id. Blocks still in use vanish with
// their pages.
MemAllocDL283::~MemAllocDL283() {
  MemAnnounceReadyToDestroy(*this);
  if (KEEL_IS_LIVE(MemPageMarker) && GetId() != VOID_ALLOC_ID && GetPageAllocator()) {
    MemPageMarker::s_Instance->ReleaseAllocatorPages(*this, *GetPageAllocator());
    MemPageMarker::s_Instance->UnregisterAllocator(*this);
  }
  // The segment-record pool's destructor gives its own pages back.
}

// ----- operations -----

void* MemAllocDL283::Allocate(u32 size) {
  // Zero bytes give null, so a null result alone does not mean that memory ran out.
  if (size == 0) return nullptr;
  ScopedLock<SpinLock> guard(m_Lock);
  return m_Heap.Malloc(size);
}

void* MemAllocDL283::AllocateAligned(u32 size, u32 alignment) {
  if (size == 0) return nullptr;
  ScopedLock<SpinLock> guard(m_Lock);
  return m_Heap.Memalign(alignment, size);
}

void* MemAllocDL283::Reallocate(void* pointer, u32 size) {
  // The null and zero-size cases are handed on before the lock is taken, as Allocate and Free lock
  // for themselves.
  if (!pointer) return Allocate(size);
  if (size == 0) {
    Free(pointer);
    return nullptr;
  }
  ScopedLock<SpinLock> guard(m_Lock);
  return m_Heap.Realloc(pointer, size);
}

// Tries to resize in place, and otherwise allocates, copies and frees. If the new block cannot be
// had, the result is null and the old block stays valid and untouched.
void* MemAllocDL283::ReallocateAligned(void* pointer, u32 size, u32 alignment) {
  if (!pointer) return size ? AllocateAligned(size, alignment) : nullptr;
  if (size == 0) {
    Free(pointer);
    return nullptr;
  }
  ScopedLock<SpinLock> guard(m_Lock);
  if (size >= DlHeap::kMaxRequest) return nullptr;
  // In-place resizing keeps the address, so it is tried just when the present address already
  // meets the alignment. An alignment of 0 asks for nothing.
  if (alignment == 0 || KEEL_PTR_TO_ADDR(pointer) % alignment == 0) {
    if (void* same = m_Heap.ResizeInPlace(pointer, size)) return same;
  }
  // Takes m_Lock a second time on this thread. Holding it throughout keeps the old block stable
  // until its contents are copied.
  void* fresh = AllocateAligned(size, alignment);
  if (!fresh) return nullptr;
  // The copy is limited by the smaller block: with 104 usable bytes, growing to 200 copies 104 and
  // shrinking to 40 copies 40.
  const u32 old = m_Heap.UsableSize(pointer);
  std::memcpy(fresh, pointer, old < size ? old : size);
  m_Heap.Free(pointer);
  return fresh;
}

void MemAllocDL283::Free(void* pointer) {
  if (!pointer) return;
  // The free reads the chunk's header (the word just below the block) first
  // thing under the lock: start fetching it while the lock is taken.
  __builtin_prefetch(static_cast<const char*>(pointer) - 4);
  ScopedLock<SpinLock> guard(m_Lock);
  m_Heap.Free(pointer);
}

uptr MemAllocDL283::GetMaxAllocationSize() { return GetSystemInfo().addressSpaceSize; }

// The overhead depends on how the block was obtained, mapped on its own or cut from a segment. A
// chunk size of 0 reports an overhead of 0 as well.
u32 MemAllocDL283::GetSize(void* pointer, u32* overhead) {
  ScopedLock<SpinLock> guard(m_Lock);
  const u32 size = m_Heap.ChunkSize(pointer);
  if (overhead) *overhead = size ? (m_Heap.IsMapped(pointer) ? DlHeap::kMappedOverhead : DlHeap::kChunkOverhead) : 0;
  return size;
}

void MemAllocDL283::Trim() {
  ScopedLock<SpinLock> guard(m_Lock);
  m_Heap.Trim(0);
  // Locks again inside the lock held here, so trimming and releasing form one step for other
  // threads.
  ReleaseUnusedSegments();
}

uptr MemAllocDL283::ReleaseUnusedSegments() {
  ScopedLock<SpinLock> guard(m_Lock);
  return m_Heap.ReleaseUnusedSegments();
}

// Enabling lowers both thresholds to one granularity unit, replacing the configured trim
// threshold. Disabling raises the release threshold to the largest u32 and leaves the trim
// threshold as it stands.
void MemAllocDL283::SetReleaseFreeSegments(bool enable) {
  ScopedLock<SpinLock> guard(m_Lock);
  DlHeapParams& params = m_Heap.Params();
  if (enable) {
    params.releaseThreshold = params.granularity;
    params.trimThreshold = params.granularity;
  } else {
    params.releaseThreshold = 0xFFFFFFFF;
  }
}

void MemAllocDL283::SetChecks(bool on) {
  ScopedLock<SpinLock> guard(m_Lock);
  m_Heap.Params().checks = on;
}

void MemAllocDL283::CheckHeap() {
  ScopedLock<SpinLock> guard(m_Lock);
  m_Heap.CheckState();
}

// ----- the library's default allocator -----

KEEL_DEFINE_SINGLETON(MemDefaultAllocator);

namespace {
// Static storage, because the default allocator cannot come from the memory it is there to
// provide.
alignas(MemDefaultAllocator) unsigned char g_DefaultAllocatorBuffer[sizeof(MemDefaultAllocator)];
}

void Steps::StartMemDefaultAllocator() {
  KEEL_PUBLISH(MemDefaultAllocator, new (g_DefaultAllocatorBuffer) MemDefaultAllocator());
}

void Steps::StopMemDefaultAllocator() {
  // The pointer is read before KEEL_RETIRE, which ends the instance's public life.
  // DefaultAllocator() thus stops handing it out before its destructor runs. A null or already
  // retired pointer skips the destructor.
  MemDefaultAllocator* allocator = MemDefaultAllocator::s_Instance;
  KEEL_RETIRE(MemDefaultAllocator);
  if (allocator && allocator != RetiredPointer<MemDefaultAllocator>()) allocator->~MemDefaultAllocator();
}

}  // namespace Keel
