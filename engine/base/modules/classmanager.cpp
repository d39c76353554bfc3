/*
 * Turns chains of class records into two arrays of entry pointers: one ordered by record address,
 * which owns the entries, and one ordered by class name. Registering or unregistering a chain
 * edits the first array and then rebuilds the second, so no name lookup may run in between. The
 * free functions publish and release services by writing into the records themselves. Lookups read
 * those records live, so publishing an object needs no new index.
 */
#include "engine/base/modules/classmanager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>

#include "keel/core/debugoutput.h"

namespace com {

ClassRecord ClassManager::s_ClassRecord = {"com::ClassManager", &ClassManager::Create, sizeof(ClassManager),
                                           nullptr, nullptr, nullptr};
namespace {
ClassRecordLink s_ClassManagerLink(ClassManager::s_ClassRecord);

// std::less orders pointers to unrelated objects consistently, which a plain < does not promise.
// The sort and the searches must share this order.
bool ByAddress(const ClassEntry* a, const ClassEntry* b) { return std::less<>()(a->record, b->record); }
// Unsigned byte order, as strcmp compares.
bool ByName(const ClassEntry* a, const ClassEntry* b) {
  return std::strcmp(a->record->className, b->record->className) < 0;
}
bool NameLess(const ClassEntry* a, const char* name) { return std::strcmp(a->record->className, name) < 0; }
bool LessName(const char* name, const ClassEntry* b) { return std::strcmp(name, b->record->className) < 0; }

// The position of the record in an address-ordered range, or count when absent.
u32 FindByAddress(ClassEntry* const* list, u32 count, const ClassRecord* record) {
  // The range must already be sorted by address. Absence is answered with count itself, so callers
  // compare the result with the count they passed in.
  ClassEntry* const* end = list + count;
  ClassEntry* const* at = std::lower_bound(list, end, record, [](const ClassEntry* e, const ClassRecord* r) {
    return std::less<>()(static_cast<const ClassRecord*>(e->record), r);
  });
  return at != end && (*at)->record == record ? static_cast<u32>(at - list) : count;
}

void WriteToDebugOutput(const char* line, void*) { Keel::DebugWrite(0, line); }
}  // namespace

// Null storage asks for a heap object; otherwise the object is built in the caller's memory.
Interface* ClassManager::Create(void* memory) { return memory ? new (memory) ClassManager() : new ClassManager(); }

ClassManager* GetClassManager() { return static_cast<ClassManager*>(ClassManager::s_ClassRecord.singleton); }

Interface* PublishService(ClassRecord& record, const char* interfaceName) {
  Interface* object = record.factory(nullptr);
  record.Register(object, interfaceName);
  return object;
}

void PublishObject(ClassRecord& record, Interface* object, const char* interfaceName) {
  record.Register(object, interfaceName);
}

Interface* FindService(const char* interfaceName) {
  ClassManager* manager = GetClassManager();
  ClassEntry* entry = manager ? manager->FindByInterfaceName(interfaceName) : nullptr;
  return entry ? entry->record->singleton : nullptr;
}

void ReleaseService(ClassRecord& record) {
  // The object is deleted while the record still points at it, so its destructor can still find
  // the service through the record; both words are cleared only afterwards.
  if (record.singleton) delete record.singleton;
  record.interfaceName = nullptr;
  record.singleton = nullptr;
}

ClassManager::ClassManager() : ClassManager(ClassRecordHead) {}

ClassManager::ClassManager(ClassRecord* programChain) : m_ProgramChain(programChain) {
  RegisterChain(programChain, kProgramModuleId);
}

ClassManager::~ClassManager() {
  UnregisterChain(m_ProgramChain);
  // What is left belongs to chains registered later and not yet unregistered. Only the entries are
  // deleted; the records belong to the code that declares them.
  for (u32 i = 0; i < m_List.Count(); ++i) delete m_List[i];
  m_List.Free();
  m_Index.Free();
}

bool ClassManager::RegisterChain(ClassRecord* first, s32 moduleId) {
  // New entries are appended unsorted, so the binary search may cover only the part that was
  // sorted on entry. With 5 entries present, every search sees indexes 0 to 4 and answers 5 for a
  // record not yet known.
  const u32 registered = m_List.Count();
  bool complete = true;
  for (ClassRecord* r = first; r; r = r->next) {
    // A record registers once, whichever chains it is reached through.
    if (FindByAddress(m_List.Data(), registered, r) != registered) continue;
    ClassEntry* entry = new ClassEntry{r, moduleId};
    if (!entry || !m_List.Append(entry)) {
      // The entry is null here if it could not be made, and deleting null does nothing. Leaving by
      // break still sorts and indexes what was added before.
      delete entry;
      complete = false;
      break;
    }
  }
  std::stable_sort(m_List.Data(), m_List.Data() + m_List.Count(), ByAddress);
  return RebuildIndex() && complete;
}

void ClassManager::UnregisterChain(ClassRecord* first) {
  // The walk reads the records themselves, so a library's chain has to be unregistered while the
  // library is still loaded.
  for (ClassRecord* r = first; r; r = r->next) {
    const u32 at = FindByAddress(m_List.Data(), m_List.Count(), r);
    if (at == m_List.Count()) continue;
    // The index keeps pointing at the deleted entry until RebuildIndex runs below. The removal
    // must leave the others in order, since the next turn searches the list by halves again.
    delete m_List[at];
    m_List.RemoveN(at, 1);
  }
  RebuildIndex();
}

bool ClassManager::RebuildIndex() {
  m_Index.Clear();
  if (m_List.Count() == 0) return true;
  // Makes the slots that the copy below fills. Without them lookups by class name have nothing to
  // search, while those by record or interface name still work on m_List.
  if (!m_Index.InsertN(0, m_List.Count(), nullptr)) return false;
  std::memcpy(m_Index.Data(), m_List.Data(), sizeof(ClassEntry*) * m_List.Count());
  std::sort(m_Index.Data(), m_Index.Data() + m_Index.Count(), ByName);
  return true;
}

void ClassManager::EqualRange(const char* className, u32& first, u32& last) const {
  ClassEntry** begin = m_Index.Data();
  ClassEntry** end = begin + m_Index.Count();
  // With the names A, B, B, C, a search for B gives first 1 and last 3; a search for BB gives 3
  // and 3, the empty range.
  ClassEntry** lo = std::lower_bound(begin, end, className, NameLess);
  ClassEntry** hi = std::upper_bound(lo, end, className, LessName);
  first = static_cast<u32>(lo - begin);
  last = static_cast<u32>(hi - begin);
}

ClassEntry* ClassManager::FindClass(const char* className) {
  if (!className) return nullptr;
  u32 first = 0, last = 0;
  EqualRange(className, first, last);
  // When several modules register the same name, the unstable sort decides which entry comes
  // first; FindClassInModule picks a particular one.
  return first < last ? m_Index[first] : nullptr;
}

ClassEntry* ClassManager::FindClassInModule(s32 moduleId, const char* className) {
  if (!className) return nullptr;
  u32 first = 0, last = 0;
  EqualRange(className, first, last);
  for (u32 i = first; i < last; ++i)
    if (m_Index[i]->moduleId == moduleId) return m_Index[i];
  return nullptr;
}

Interface* ClassManager::CreateInstance(const char* className) {
  ClassEntry* entry = FindClass(className);
  return entry ? entry->record->factory(nullptr) : nullptr;
}

void ClassManager::DestroyInstance(Interface* object) { delete object; }

Interface* ClassManager::GetSingleton(const char* className) {
  ClassEntry* entry = FindClass(className);
  return entry ? entry->record->singleton : nullptr;
}

ClassEntry* ClassManager::FindByInterfaceName(const char* interfaceName) {
  if (!interfaceName) return nullptr;
  // A linear walk, because neither array is ordered by interface name.
  for (u32 i = 0; i < m_List.Count(); ++i) {
    const ClassRecord* r = m_List[i]->record;
    if (!r->singleton || !r->interfaceName) continue;
    if (std::strcmp(r->interfaceName, interfaceName) == 0) return m_List[i];
  }
  return nullptr;
}

void ClassManager::Dump() { DumpTo(&WriteToDebugOutput, nullptr); }

void ClassManager::DumpTo(LineWriter writer, void* context) const {
  char line[512];
  std::snprintf(line, sizeof(line), "%-48s %-8s %-8s %-10s %-10s %-10s\n\n", "ClassName", "SizeOf", "ModuleID",
                "Singleton", "&TypeInfo", "Factory");
  writer(line, context);
  for (u32 i = 0; i < m_Index.Count(); ++i) {
    const ClassEntry* e = m_Index[i];
    // Addresses are printed whole: they do not fit 32 bits in this process.
    std::snprintf(line, sizeof(line), "%-48s %-8d %-8d 0x%08llx 0x%08llx 0x%08llx\n", e->record->className,
                  static_cast<int>(e->record->objectSize), static_cast<int>(e->moduleId),
                  static_cast<unsigned long long>(reinterpret_cast<Keel::uptr>(e->record->singleton)),
                  static_cast<unsigned long long>(reinterpret_cast<Keel::uptr>(e)),
                  static_cast<unsigned long long>(reinterpret_cast<Keel::uptr>(e->record->factory)));
    writer(line, context);
  }
  std::snprintf(line, sizeof(line), "\n%u classe(s) registered through com system\n\n", m_List.Count());
  writer(line, context);
}

ClassEntry* ClassManager::FindEntryOfRecord(const ClassRecord* record) {
  const u32 at = FindByAddress(m_List.Data(), m_List.Count(), record);
  return at == m_List.Count() ? nullptr : m_List[at];
}

}  // namespace com
