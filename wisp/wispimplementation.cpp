#include "wisp/wispimplementation.h"

#include <new>

s32 WispLogVerbosity = 2;

namespace Wisp {

com::ClassRecord Wisp_Implementation::s_ClassRecord = {"Wisp::Wisp_Implementation", &Wisp_Implementation::Create,
                                                       sizeof(Wisp_Implementation), nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_WispLink(Wisp_Implementation::s_ClassRecord);
}  // namespace

com::Interface* Wisp_Implementation::Create(void* memory) {
  return memory ? new (memory) Wisp_Implementation() : new Wisp_Implementation();
}

Wisp_Implementation::Wisp_Implementation() {
  if (!m_FreeSlots.Reserve(kPlayerSlots) || !m_FreeSlots.Resize(kPlayerSlots)) return;  // no memory: no free slot
  for (u32 slot = 0; slot < kPlayerSlots; ++slot) m_FreeSlots[slot] = slot;
}

}  // namespace Wisp
