// What the TextField and TextFormat script classes share: the empty edit-text character
// script-made fields show. Used under the player's lock.
#pragma once

namespace Wisp {

struct Character;
class MovieClip;

// The movie's empty edit-text character (0xFFF9) that script-made fields show, made when
// missing; null on no memory or when the id holds another kind.
Character* EmptyEditText(MovieClip& movie);

}  // namespace Wisp
