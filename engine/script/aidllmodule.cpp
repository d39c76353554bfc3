#include "engine/script/aidllmodule.h"

#include <new>

namespace aidll {

com::ClassRecord AiLibraryModule::s_ClassRecord = {"SCR2CPP", &AiLibraryModule::Create, sizeof(AiLibraryModule),
                                                   nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_Link(AiLibraryModule::s_ClassRecord);
}  // namespace

com::Interface* AiLibraryModule::Create(void* memory) {
  return memory ? new (memory) AiLibraryModule() : new AiLibraryModule();
}

}  // namespace aidll
