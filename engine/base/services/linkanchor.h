// The engine base's link anchor: refers to the class records of the base layer's
// services, so that every program keeps them (and the statics that link them into the
// class-record chain) whether or not its own code names them.
#pragma once

namespace services {

void LinkAnchor();

}  // namespace services
