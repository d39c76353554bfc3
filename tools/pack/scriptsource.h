// The pack tool's script step: a small text script source (".scs") becomes a script model
// file and its track files, written with the script file writer. One statement a line,
// '#' starts a comment:
//   parent 0x0B000001           the parent model's key (default: none)
//   global int Frames 0         a global variable: int or float, name, initial value
//   global curve Fade 0x00530001  a curve reference: the curve file of that key, loaded with
//                               the model
//   global int Grid[2][3] 0     an array of up to three dimensions (every element the value),
//                               after the variable before it; locals and table variables too
//   global int Count 0 reset    a global that the flagged reset puts back to its value
//   native Library Class        the native model library ("<Library>_f.so" beside the
//                               program) and its class that every instance of the model gets
//   instance 0x0B000022         also writes a script instance (the script type's data file
//                               that an object's modifier of type 0 names) of this model
//   track 0x0B000011 Main       starts a track record (at most 5; they are the initial tracks)
//   table 0x0B000030            starts a function table that the model references
//   var int|float Name 0        a variable of the last table (fctvar and its array forms reach
//                               it by its place among the table's variables)
//   func OnEvent                starts a function of the last table (its node list follows,
//                               as a track's does; a signal may bind it by name)
//   dataset 0x0B000026          starts a data set that the model references
//   entry Walker [Base]         starts an entry of the last data set, with the name of the entry
//                               it inherits missing fields from
//   field int|float Speed 3     a field of the last entry
//   ruleset 0x0B000027          starts a rule set that the model references
//   rule Walk [priority [group]]  starts a rule of the last rule set (no group: 65535)
//   onentry | onexit | action   starts the last rule's entry condition, exit condition or
//                               action: its nodes follow, as a track's do (a condition leaves
//                               its truth on the stack)
//   local int|float|stock Name[dims] [offset]
//                               a local variable of the current track or function: 4 bytes
//                               (a stock 140) after the previous local, or at the byte offset
//                               (whole words), where it may view part of another local
// and, inside a track or a function, one node a line:
//   label loop                  a jump target
//   int 5 | float 1.5 | string "text"
//   keyword wait [operand...]   a keyword by name with integer operands
//   keyword 3173 [operand...]   a keyword by number (one of two numbers that share a name)
//   jump jumpfalse loop         a jump keyword to a label
//   meta loop
//   switch other 1 one 2 two    a switch on the popped integer: the label of its case, else the
//                               default label ('-': none, the node after the switch)
//   function 7150 [owner]       a library function by registry number
//   localvar Name               pushes the named local variable
//   globalvar Name              pushes the named global variable (declared before the line)
//   csignal OnEvent             pushes a signal of the named function bound to the target
//                               instance (the running one unless the code names another)
#pragma once

#include <string>
#include <vector>

#include "tools/pack/packwriter.h"

namespace pack {

// Compiles the source; the model gets modelKey and its file name (the source's name with
// ".mdl"); each track file is named from the model's name and the track's, each function
// table's from the model's name and its position (".fct"). False with a
// message naming the line when the source has an error.
bool CompileScriptSource(const std::string& source, const std::string& name, u32 modelKey, std::vector<PackFile>& out,
                         std::string* error);

}  // namespace pack
