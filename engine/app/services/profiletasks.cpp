/*
 * Builds the two profile tasks from the caller's pointers and sizes without copying any data; only
 * the write task has an effect, made through its owner.
 */
#include "engine/app/services/profiletasks.h"

#include "engine/app/services/playerservice.h"

namespace platform {

ReadProfileTask::ReadProfileTask(PlayerImplementation* owner, u32 player, void* destination, u32 capacity,
                                 u32* outSize)
    : ProfileTask("platform::ReadProfileTask", owner, player),
      m_Destination(destination),
      m_Capacity(capacity),
      m_OutSize(outSize) {}

WriteProfileTask::WriteProfileTask(PlayerImplementation* owner, u32 player, const void* source, u32 size)
    : ProfileTask("platform::WriteProfileTask", owner, player), m_Source(source), m_Size(size) {
  // Without an owner there is no state to mark.
  if (m_Owner) m_Owner->SetWriteState(player, 1);
}

}  // namespace platform
