/*
 * Maps model class ids to default-data files and deserialises the stored object of such a file
 * into an instance. Loading a list fills three parallel arrays (ids, file keys, cached streams)
 * from a file's reference table, and this must happen before an apply can succeed. Both apply
 * methods pass a callback to ApplyStoredObject, which gets the stream from FindEntry, checks the
 * file header and calls back with a reader placed at the object. The lock is entered in FindEntry
 * and left in ApplyStoredObject, so it is held while the callback reads.
 */
#include "engine/script/datamanager.h"

#include <new>

#include "engine/base/reflx/identifiableservices.h"
#include "engine/base/big/fileofkey.h"
#include "engine/base/big/interface.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/memory/globalservices.h"
#include "engine/base/stream/chunkstream.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/scriptconfig.h"

namespace expo {

com::ClassRecord DataManager::s_ClassRecord = {"expo::DataManager", &DataManager::Create, sizeof(DataManager),
                                               nullptr, nullptr, nullptr};

// Linked into the class chain at static initialisation, so that the class manager finds
// the published list by its interface name.
com::ClassRecordLink s_DataManagerLink(DataManager::s_ClassRecord);

// Given memory, the object is constructed in place, so the caller must supply at least
// sizeof(DataManager) suitably aligned bytes.
com::Interface* DataManager::Create(void* memory) { return memory ? new (memory) DataManager() : new DataManager(); }

DataManager::DataManager() { m_Lock.Init(); }

DataManager::~DataManager() {
  // Entries that were never applied are still null, and deleting null does nothing.
  for (u32 i = 0; i < m_Cache.Count(); ++i) delete m_Cache[i];
  m_Cache.Free();
  m_Lock.Destroy();
}

void DataManager::LoadList() {
  const u32 key = script::ConfigKey(kListKey);  // the null key when missing
  if (key != big::NullKey) LoadListFromKey(key);
}

void DataManager::LoadListFromKey(u32 listKey) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!files || !files->OpenFile(listKey, &stream, 0) || !stream) return;
  StreamReader reader(stream, false);
  DataFileHeader header;  // with its reference table: the table is the list
  if (header.Read(reader) == DataFileHeader::kSize && header.PayloadSize() == 0 && header.RefCount() != 0) {
    m_Lock.Enter();
    const u32 count = header.RefCount();
    // Summed in 64 bits: 3 listed ids plus a count of 0xFFFFFFFE make 0x100000001, which 32 bits
    // would wrap to 1, far too little room for the appends.
    const u64 total = static_cast<u64>(m_ClassIds.Count()) + count;
    // All three reservations come before the first append, so running out of memory adds no entry
    // and the arrays stay equally long. A further list is added behind the earlier one.
    if (total <= 0xFFFFFFFFu && m_ClassIds.Reserve(static_cast<u32>(total)) && m_Keys.Reserve(static_cast<u32>(total)) &&
        m_Cache.Reserve(static_cast<u32>(total))) {
      for (u32 i = 0; i < count; ++i) {
        const ResourceRef& entry = header.Refs()[i];
        // Room is reserved: the appends cannot fail.
        m_ClassIds.Append(entry.object);
        m_Keys.Append(entry.key);
        m_Cache.Append(nullptr);
      }
    }
    m_Lock.Leave();
  }
  files->ReleaseFile(stream);
}

bool DataManager::HasModel(u32 classId) { return m_ClassIds.Find(classId) >= 0; }

MemoryStream* DataManager::FindEntry(u32 classId) {
  m_Lock.Enter();
  const s32 index = m_ClassIds.Find(classId);  // the first entry of the class
  if (index < 0) return nullptr;
  if (MemoryStream* cached = m_Cache[index]) return cached;

  // A block of at least one byte, so that an empty file is kept (and refused) like any other.
  void* block = nullptr;
  u32 size = 0;
  // Stores the allocation in block through the context besides returning it, so that the block can
  // still be freed here when the read fails after allocating.
  const auto place = [](u32 n, void* context) -> void* {
    mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
    return *static_cast<void**>(context) = allocator ? allocator->Allocate(n ? n : 1, __FILE__, __LINE__, 0) : nullptr;
  };
  const bool whole = big::ReadFileOfKey(m_Keys[index], place, &block, &size);
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  MemoryStream* stream = whole ? new (std::nothrow) MemoryStream(block, size, true) : nullptr;
  // Reached with a block when the read failed or the stream object could not be allocated, and
  // without one when nothing was allocated.
  if (!stream) {
    if (block) allocator->Free(block);
    return nullptr;  // not cached: tried again next time
  }
  // From here on the cache owns the stream, and callers must not delete it.
  m_Cache[index] = stream;
  return stream;
}

bool DataManager::ApplyStoredObject(u32 classId, ObjectReader read, void* context) {
  bool applied = false;
  if (MemoryStream* stream = FindEntry(classId)) {
    // The cached stream keeps the position its last use left, so a second apply of the class would
    // otherwise start in the middle of the file.
    stream->Seek(0);
    StreamReader headerReader(stream, false);
    DataFileHeader header(true);
    if (header.Read(headerReader) == DataFileHeader::kSize && header.Check(kDefaultDataType) == DataFileHeader::kValid) {
      // The chunks lie in the payload; short 0 of the header marks big-endian data.
      const u64 payloadEnd = static_cast<u64>(stream->Tell()) + header.PayloadSize();
      // The limit never passes the end of the stream: with the header ending at 40 in a 100-byte
      // stream, a payload of 50 gives 90, while one of 200 gives 240 and is cut to 100.
      const u32 limit = payloadEnd < stream->GetSize() ? static_cast<u32>(payloadEnd) : stream->GetSize();
      ChunkReader reader(stream, header.Short0() == 1);
      ChunkHeader object{};
      if (reader.ReadStoredObjectHeader(&object, limit)) applied = read(context, reader, object);
    }
  }
  // Balances the Enter in FindEntry, which holds the lock even when it returns null. An early
  // return above this line would leave it locked.
  m_Lock.Leave();
  return applied;
}

bool DataManager::ApplyDefaults(ModelInstance* instance) {
  if (!instance) return false;
  return ApplyStoredObject(
      instance->GetModelClassId(),
      [](void* context, ChunkReader& reader, const ChunkHeader& object) {
        return static_cast<ModelInstance*>(context)->Deserialise(reader, object, kDefaultsFilter, 0);
      },
      instance);
}

bool DataManager::ApplyDefaultsTo(void* object, u32 classId) {
  if (!object) return false;
  // The callback captures nothing and gets a single context pointer, so the three values travel in
  // this local struct. That works because the callback runs before ApplyStoredObject returns.
  struct Target {
    DataManager* manager;
    void* object;
    u32 classId;
  } target{this, object, classId};
  return ApplyStoredObject(
      classId,
      [](void* context, ChunkReader& reader, const ChunkHeader& header) {
        const Target& t = *static_cast<Target*>(context);
        reflx::IdentifiableServices* services = t.manager->Services();  // under the lock
        return services && services->ReadObjectAs(t.object, t.classId, reader, header, kEveryMember, nullptr);
      },
      &target);
}

reflx::IdentifiableServices* DataManager::Services() {
  if (!m_Services) {
    com::Interface* found = com::FindService("reflx::IdentifiableServicesInterface");
    // The class record is compared before the downcast, since another class could be published
    // under the same interface name. A failed lookup is not remembered and is repeated at the next
    // call.
    if (found && found->GetClassRecord() == &reflx::IdentifiableServices::s_ClassRecord)
      m_Services = static_cast<reflx::IdentifiableServices*>(found);
  }
  return m_Services;
}

}  // namespace expo
