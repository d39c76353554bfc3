// The class manager, published as "com::ClassManagerInterface": it indexes the class
// records of the program and of loaded modules by class name, so that classes are
// created by name and published services found by their interface name.
//
// Publishing a service: construct it (or call its record's factory), then write the
// object and its interface name into the record (ClassRecord::Register); releasing
// clears both words again (ReleaseService). The registry has no lock: records are
// registered, published and released on the main thread only.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/containers/array.h"

namespace com {

// One registered record; module id -1 for a record built into the program, 0, 1, ...
// for the records of loaded modules in load order.
struct ClassEntry {
  ClassRecord* record;
  s32 moduleId;
};

constexpr s32 kProgramModuleId = -1;

class ClassManager : public Interface {
 public:
  static ClassRecord s_ClassRecord;
  static Interface* Create(void* memory);

  // Registers the program's chain (ClassRecordHead) under module id -1.
  ClassManager();
  // Registers the given chain under module id -1 (null: an empty registry).
  explicit ClassManager(ClassRecord* programChain);
  // Unregisters the program's chain and frees the entries.
  ~ClassManager() override;
  ClassManager(const ClassManager&) = delete;
  ClassManager& operator=(const ClassManager&) = delete;

  u32 GetInterfaceVersion() const override { return 3; }
  ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  // An entry with that class name (byte order), or null.
  virtual ClassEntry* FindClass(const char* className);
  // The entry with that class name registered under that module id, or null.
  virtual ClassEntry* FindClassInModule(s32 moduleId, const char* className);
  // A new object of the named class from its factory with null storage; null when the
  // name is unknown or no memory could be had.
  virtual Interface* CreateInstance(const char* className);
  // Deletes the object; null is ignored.
  virtual void DestroyInstance(Interface* object);
  // The published object of the named class, or null (unknown or unpublished).
  virtual Interface* GetSingleton(const char* className);
  // The first entry in record-address order whose record is published (object and
  // interface name both set) under an equal interface name, or null.
  virtual ClassEntry* FindByInterfaceName(const char* interfaceName);
  // Writes the registry as a table to the debug output.
  virtual void Dump();

  // Writes the table line by line (each line at most 511 characters) to the writer.
  using LineWriter = void (*)(const char* line, void* context);
  void DumpTo(LineWriter writer, void* context) const;

  // Adds every record of a chain under the module id. False when memory ran out
  // (the entries that could be made stay registered).
  bool RegisterChain(ClassRecord* first, s32 moduleId);
  // Removes the entries of every record of the chain.
  void UnregisterChain(ClassRecord* first);
  // The entry of that record, or null.
  ClassEntry* FindEntryOfRecord(const ClassRecord* record);

  // Entries in record-address order and in class-name order.
  u32 GetEntryCount() const { return m_List.Count(); }
  const ClassEntry* GetEntry(u32 index) const { return m_List[index]; }
  const ClassEntry* GetIndexEntry(u32 index) const { return m_Index[index]; }

  // The id the next loaded module receives: 0, 1, ... over the registry's life.
  s32 TakeNextModuleId() { return m_NextModuleId++; }
  s32 PeekNextModuleId() const { return m_NextModuleId; }

 private:
  bool RebuildIndex();
  // The equal range of a class name in the index, as [first, last).
  void EqualRange(const char* className, u32& first, u32& last) const;

  Array<ClassEntry*> m_List;   // owns the entries; sorted by record address
  Array<ClassEntry*> m_Index;  // the same entries sorted by class name
  ClassRecord* m_ProgramChain;
  s32 m_NextModuleId = 0;
};

// The published class manager, or null.
ClassManager* GetClassManager();

// Publishes a service: creates it through the record's factory (null storage) and
// writes the object and the interface name into the record. A failed creation still
// publishes the name with a null object, which lookups by interface name skip.
// Answers the object.
Interface* PublishService(ClassRecord& record, const char* interfaceName);
// Publishes an object made by the caller (constructed in place, say) the same way.
void PublishObject(ClassRecord& record, Interface* object, const char* interfaceName);
// Deletes a published service and clears the record's interface-name and singleton words.
void ReleaseService(ClassRecord& record);
// The object published under that interface name through the published class manager,
// or null (no manager, no such name).
Interface* FindService(const char* interfaceName);

}  // namespace com
