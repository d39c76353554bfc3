// A renderer object for the visibility tests: placed at a position with a view distance of
// 1000 and a sphere of the given radius as bounds (none when the radius is 0).
#pragma once

#include "contrib/rx3/sources/core/rx3_object.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/bounding/boundingvolume.h"

class RX3PlacedTestObject final : public RX3_Object {
 public:
  RX3PlacedTestObject(const mth::Vector3& at, f32 radius) : RX3_Object(0x20) {
    Place(at);
    SetViewDistance(1000.0f);
    if (radius > 0) {
      Sphere* sphere = NewPooledVolume<Sphere>(mth::Vector3{0, 0, 0}, radius);
      SetBoundingVolume(sphere);
      sphere->Release();
    }
  }
  void Place(const mth::Vector3& at) {
    mth::Matrix44 m;
    m.SetIdentity();
    m.SetRow(3, at, 1.0f);
    SetMatrix(m);
  }
};
