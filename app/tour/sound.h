// What the sound tour shares with its mixes and players (soundmix.cpp).
#pragma once

namespace SLib {
class SoundObject;
}

namespace tour {

// The kind of a container's child in words.
const char* ChildKindName(SLib::SoundObject* child);

}  // namespace tour
