// The cloth tour's lines in the physics section.
#pragma once

namespace Motion {
class ClothBody;
}  // namespace Motion

namespace tour {

// The sample cloth's body in the frame world, or null before it is placed.
Motion::ClothBody* SampleClothBody();

void ReportClothLines();

}  // namespace tour
