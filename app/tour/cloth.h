// The cloth tour's lines in the physics section.
#pragma once

namespace tour {

void ReportClothLines();

}  // namespace tour
