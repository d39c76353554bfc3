#include "engine/script/datamanager.h"

#include <new>

namespace expo {

com::ClassRecord DataManager::s_ClassRecord = {"expo::DataManager", &DataManager::Create, sizeof(DataManager),
                                               nullptr, nullptr, nullptr};

com::Interface* DataManager::Create(void* memory) { return memory ? new (memory) DataManager() : new DataManager(); }

DataManager::DataManager() { m_Lock.Init(); }

DataManager::~DataManager() { m_Lock.Destroy(); }

}  // namespace expo
