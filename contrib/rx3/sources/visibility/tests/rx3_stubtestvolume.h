// A visibility volume for the tests that does nothing of its own: no blocks, no objects,
// no links. Tests derive from it and override what they watch.
#pragma once

#include "contrib/rx3/sources/visibility/rx3_visibilityvolume.h"

class RX3StubTestVolume : public RX3_VisibilityVolume {
 public:
  using RX3_VisibilityVolume::RX3_VisibilityVolume;
  void Rebuild() override {}
  RX3_Footprint* AddObject(RX3_Object*) override { return nullptr; }
  void RemoveObject(RX3_Object*, RX3_Footprint*) override {}
  void SortObjects() override {}
  void ResortObject(RX3_Object*, RX3_Footprint*) override {}
  void RemoveAllObjects() override {}
  void AddOccluder(RX3_Occluder*) override {}
  void RemoveOccluder(RX3_Occluder*) override {}
  void AddLink(RX3_VisibilityVolume*, RX3_PortalLink*) override {}
  void RemoveLink(RX3_PortalLink*) override {}
  void RemoveLinksTo(RX3_VisibilityVolume*) override {}
  void CollectAll(RX3_ObjectVisitor*) override {}
  void CollectIntersecting(const mth::SphereShape&, RX3_ObjectVisitor*) override {}
  void Traverse(RX3_ClipFrustum*, bool, const RX3_ClipFrustum*, u32) override {}
  void PushContents(RX3_ClipFrustum*) override {}
};
