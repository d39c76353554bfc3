// The models data list "expo::DataManagerInterface": which default-data file belongs to
// which model class, read once at start-up from the data file named by the configuration
// key "EXPO_ModelsDataList" (its reference table is the list: {file key, unused word,
// model class id} per entry). Each default-data file (type "RFXI": a data-file header,
// then a root node whose child is the stored object) is read whole on first use and kept;
// applying it deserialises the stored object into an instance. One recursive lock guards
// the cache and every read from a cached stream, since loaders on the loading thread and
// the main thread create model instances at the same time.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/containers/array.h"
#include "keel/thread/criticalsection.h"

struct ChunkHeader;
class ChunkReader;
class MemoryStream;

namespace reflx {
class IdentifiableServices;
}

namespace expo {

// What the data manager asks of a model instance: its class id (the 32-bit name hash of
// its class name) and its own deserialise operation over a chunk stream.
class ModelInstance {
 public:
  virtual u32 GetModelClassId() const = 0;
  // Reads the object chunk whose header was just read, taking the members the filter
  // selects; true when the instance was given data.
  virtual bool Deserialise(ChunkReader& reader, const ChunkHeader& header, u32 filter, u32 flags) = 0;

 protected:
  ~ModelInstance() = default;
};

class DataManager : public com::Interface {
 public:
  static constexpr u32 kVersion = 2;
  // The configuration key naming the list's data file.
  static constexpr const char* kListKey = "EXPO_ModelsDataList";
  // Resource type of a default-data file ("RFXI").
  static constexpr u32 kDefaultDataType = 93;
  // Field filters: default data takes members flagged 1 and unflagged ones; every member.
  static constexpr u32 kDefaultsFilter = 1;
  static constexpr u32 kEveryMember = 255;

  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  // Empty lists and an initialised lock.
  DataManager();
  // Deletes every cached stream and destroys the lock.
  ~DataManager() override;

  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  // Whether the class id is listed (without the lock: the list changes only at start-up).
  virtual bool HasModel(u32 classId);
  // Applies the default data of the instance's class through the instance's own
  // deserialise operation with kDefaultsFilter. False when the class is not listed, its
  // file cannot be read, is not a sound "RFXI" file or stores an empty root.
  virtual bool ApplyDefaults(ModelInstance* instance);
  // The same for an object of classId, read by the identifiable-object services with
  // every member; stored data of another class is not applied.
  virtual bool ApplyDefaultsTo(void* object, u32 classId);

  // Reads the list named by the configuration (nothing when the key or its file is
  // missing, when the file has a payload or an empty reference table). Start-up only.
  void LoadList();
  // The same from a known key.
  void LoadListFromKey(u32 listKey);

  u32 ModelCount() const { return m_ClassIds.Count(); }
  // The services ApplyDefaultsTo reads with; by default the published
  // "reflx::IdentifiableServicesInterface".
  void SetServices(reflx::IdentifiableServices* services) { m_Services = services; }

 private:
  // Always returns with the lock held (callers leave it): the entry's cached stream,
  // read whole on first use; null when the class is not listed or its file cannot be read.
  MemoryStream* FindEntry(u32 classId);
  // Under the lock: finds the class's cached file, checks its header, reads the root and
  // object headers and hands them to read; false when there is nothing sound to apply.
  using ObjectReader = bool (*)(void* context, ChunkReader& reader, const ChunkHeader& object);
  bool ApplyStoredObject(u32 classId, ObjectReader read, void* context);
  reflx::IdentifiableServices* Services();

  Array<u32> m_ClassIds;
  Array<u32> m_Keys;
  Array<MemoryStream*> m_Cache;  // parallel to the ids; null until first use
  Keel::CriticalSection m_Lock;
  reflx::IdentifiableServices* m_Services = nullptr;
};

}  // namespace expo
