// The pack tool's physics step: a text description (".wtx") whose first statement is
// "physicsmesh" becomes a triangle mesh's physics chunk stream (".phm"), built by the
// physics library (degenerate triangles removed, edge table, volume-balanced tree) and
// written with everything it computed, so that loading it does no geometric work.
// Statements, one a line ('#' starts a comment):
//   physicsmesh        the first statement
//   vertex X Y Z       the next vertex (numbered from 0)
//   triangle A B C     a triangle of three vertex numbers
#pragma once

#include <string>
#include <vector>

#include "keel/core/types.h"
#include "tools/pack/packwriter.h"

namespace pack {

bool IsPhysicsSource(const std::string& source);
// Compiles the description into its file under key. False with a message naming the line
// when the description has an error or the mesh cannot be built.
bool CompilePhysicsSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                          std::string* error);

}  // namespace pack
