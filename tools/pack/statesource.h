// The pack tool's State steps: text descriptions (".wtx") of a State object, of a state kit and
// of a playlist. One statement a line, '#' starts a comment, numbers in C notation; "version N"
// sets the header's version (at most the type's newest) and "bigendian" writes the payload
// big-endian.
//
//   state     flags F  id I  kit KEY (in order): a State modifier file (".stm", tag STM, type 79,
//             version 1 by default) naming its state kits: from version 1 on a counted list of
//             keys, at version 0 one key (the null key when no kit is named)
//   statekit  state NAME PLAYLIST [VALUE] (in order; NAME is one word): a state kit (".stk", tag
//             STK, version 2 by default) of named states, each naming the playlist it plays; the
//             value (0 by default) is stored from version 1 on
//   playlist  item CLIP [REPEATS] (in order; 1 by default)  once  shuffled [FIRST]: a playlist
//             (".stb", tag STB, version 0) of clips, each played REPEATS times, in file order
//             or shuffled anew every pass (item FIRST first when given), in a loop or, with
//             once, to its end
#pragma once

#include <string>
#include <vector>

#include "tools/pack/packwriter.h"

namespace pack {

// Whether the description's first statement names one of the kinds above.
bool IsStateSource(const std::string& source);
// Compiles the description into one file under key, named after the source with the kind's
// extension. False with a message naming the line when the description has an error.
bool CompileStateSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                        std::string* error);

}  // namespace pack
