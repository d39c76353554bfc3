// Script triggers as the loaders of logic graphs and track sets read them: a stored-trigger
// chunk (an 8-byte id and the block's length, in the file's byte order) around the trigger's
// block, which is the trigger stored as a reflected object (a root node around its class
// chunk, always little-endian). The block names the operation to call by its model class and
// member name (their 32-bit name hashes), the object whose native-AI model runs it (a key; 0
// for the AI universe) and the parameter bytes it is called over.
//
// In text descriptions a trigger is written as the words CLASS OPERATION [OBJECT [BYTE...]]: a
// class or an operation given as a number is taken as its id, as a name it is hashed; the bytes
// are the parameter bytes the operation is called over (a trigger without any is not callable).
#pragma once

#include <string>
#include <vector>

#include "keel/core/types.h"

namespace pack {

struct TriggerSource {
  u32 classId = 0xFFFFFFFFu;  // the model class that owns the operation (none by default)
  u32 operationId = 0;        // the operation's member name hash
  u32 object = 0;             // key of the object whose model runs it; 0: the AI universe
  std::vector<u8> parameters;
};

// The trigger's block (what the stored-trigger chunk wraps).
std::vector<u8> TriggerBlock(const TriggerSource& trigger);
// The whole stored-trigger chunk of the trigger, the length in the file's byte order.
std::vector<u8> TriggerChunk(const TriggerSource& trigger, bool bigEndian);
// The id of a class or operation word: a number as it is, a name by its name hash.
u32 TriggerNameId(const std::string& word);
// Reads CLASS OPERATION [OBJECT [BYTE...]] from words[first] on (to the end); false with why
// when there are too few words or the object or a byte is not a number (or a byte above 255).
bool ParseTriggerWords(const std::vector<std::string>& words, size_t first, TriggerSource* out, std::string* why);

}  // namespace pack
