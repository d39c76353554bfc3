// A render object's side of its filing in the visibility structures: leaving them when it is
// destroyed or overwritten, the volumes it is filed in, and the move notice a new matrix
// sends. Declared with the object (sources/core/rx3_object.h).
#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visibility/rx3_visibilityvolume.h"

RX3_Object::~RX3_Object() {
  RX3_VisibilityManager* manager = RX3_VisibilityManager::Current();
  if (m_RequestA >= 0 || m_RequestB >= 0) manager->CancelObjectRequests(this);
  if (HasVolumeLinks() || (m_Flags & kFlagFrameObject)) {
    RX3_RendererLock lock;
    if (HasVolumeLinks()) manager->SetObjectVolumes(this, nullptr, 0);
    // the frame-object list must not keep a destroyed object
    if (m_Flags & kFlagFrameObject) manager->RemoveFrameObject(this);
  }
  SetBoundingVolume(nullptr);
  // ~CommandTarget cancels the records still pending for the object.
}

void RX3_Object::CopyFrom(const RX3_Object& other) {
  // the volumes must not keep an object that no longer knows it is filed in them
  if (HasVolumeLinks()) RX3_VisibilityManager::Current()->SetObjectVolumes(this, nullptr, 0);
  SetBoundingVolume(nullptr);
  m_World = other.m_World;
  m_FrameStamp = other.m_FrameStamp;
  m_PassMask = other.m_PassMask;
  m_RenderMask = other.m_RenderMask;
  m_Flags = other.m_Flags & ~(kFlagFrameObject | kFlagWantsMoves);
  m_Visibility = other.m_Visibility;
  m_InitialVisibility = other.m_InitialVisibility;
  m_ViewDistance = other.m_ViewDistance;
  m_QueryStamp = 0;
  m_VolumeLinks = nullptr;
}

u32 RX3_Object::GetVolumeCount() const {
  u32 count = 0;
  for (const RX3_VolumeNode* node = m_VolumeLinks; node; node = node->next) ++count;
  return count;
}

u16 RX3_Object::GetVolume(u32 index) const {
  for (const RX3_VolumeNode* node = m_VolumeLinks; node; node = node->next, --index)
    if (index == 0) return node->volume->GetId();
  return 0xFFFF;
}

void RX3_Object::SetMatrix(const mth::Matrix44& matrix) {
  m_World = matrix;
  m_Flags |= kFlagMatrixChanged;
  if (m_Flags & kFlagWantsMoves) RX3_VisibilityManager::Current()->ObjectMoved(this);
}
