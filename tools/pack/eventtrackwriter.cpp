/*
 * Builds event track sets, either from an EventTrackSetWriter filled by code or from a text
 * description. The compile step keeps two lists beside the writer's tracks, payload items for each
 * key and block words for each track, and the three must grow together. Only after the last
 * statement are these turned into callbacks, because some payloads depend on the final version.
 * Payload then walks the tracks in order and calls them to append their bytes, and Write puts the
 * data-file header in front.
 */
#include "tools/pack/eventtrackwriter.h"

#include <cstring>
#include <functional>
#include <utility>

#include "engine/base/stream/datafile.h"
#include "tools/pack/sourcetext.h"
#include "tools/pack/trellisgraphwriter.h"
#include "tools/pack/triggerwriter.h"

namespace pack {
namespace {

// Kinds whose keys are stored without flags and delta.
bool HeaderlessKeys(u32 kind) { return kind == 5 || kind == 16; }

// Tested for equality: version 30 alone stores a track's channel in one byte, while versions on
// both sides of it use a word.
constexpr u32 kByteChannelVersion = 30;
// Parameter keys carry two control points from this version on, clip keys a blend.
constexpr u32 kControlPointsAfter = 32;
// Both limits are exclusive, as the tests use a greater-than: the blend appears from version 32
// and the control points from version 33.
constexpr u32 kClipBlendAfter = 31;
constexpr u32 kFirstVersionWithoutNames = 36;
constexpr u16 kOneShot = 0x0008;
constexpr u32 kTrailerBytes = 32;
constexpr u32 kTextBytes = 128;

// One item of a described key's payload: a text, some words, or the whole payload of a kind's
// key statement, which depends on the set's version.
struct PayloadItem {
  bool isText = false;
  std::string text;
  std::vector<u32> words;
  u32 width = 4;  // bytes a word takes: 1, 2 or 4
  // When this is set, it writes the whole item and the text and words above are ignored.
  std::function<void(OrderedBytes&, u32 version)> typed;
};

// The kind a key statement writes, or 0 for a statement of no kind.
u32 KindOfKeyStatement(const std::string& op) {
  if (op == "rotation") return 3;
  if (op == "colour") return 8;
  if (op == "vector") return 9;
  if (op == "clip") return 17;
  if (op == "scriptevent") return 22;
  if (op == "video") return 24;
  return 0;
}

// The width must be 1, 2 or 4, and the caller checks that the values fit it, since a byte item is
// cast down when written.
PayloadItem WordsItem(std::vector<u32> words, u32 width = 4) {
  PayloadItem item;
  item.words = std::move(words);
  item.width = width;
  return item;
}

PayloadItem TextItem(const std::string& text) {
  PayloadItem item;
  item.isText = true;
  item.text = text;
  return item;
}

// Copies the bit pattern so that a float can travel in a word list and take its byte order from
// U32: 1.0f becomes 0x3F800000.
u32 FloatBits(f32 f) {
  u32 b;
  std::memcpy(&b, &f, 4);
  return b;
}

}  // namespace

std::vector<u8> EventTrackSetWriter::Payload() const {
  OrderedBytes p;
  p.big = bigEndian;
  // A count override of zero or more replaces the stored number only; the loop below still writes
  // every track. The key count of a track works the same way.
  p.U32(trackCountOverride >= 0 ? static_cast<u32>(trackCountOverride) : static_cast<u32>(tracks.size()));
  p.U32(flags);
  p.F32(tick);
  for (const EventTrackSource& t : tracks) {
    p.U32(t.targetIndex);
    p.U16(t.keyCountOverride >= 0 ? static_cast<u32>(t.keyCountOverride) : static_cast<u32>(t.keys.size()));
    p.data.push_back(static_cast<u8>(t.kind));
    p.data.push_back(t.lead);
    p.U16(t.flags);
    if (version == kByteChannelVersion) p.data.push_back(static_cast<u8>(t.channel));
    else p.U32(t.channel);
    p.data.push_back(t.option);
    p.U32(t.modifierRef);
    p.U32(t.paramId);
    p.U32(t.reserved);
    for (const EventKeySource& k : t.keys) {
      // Keys of kinds 5 and 16 start directly with their payload, so a delta or flags set on them
      // do not reach the file.
      if (!HeaderlessKeys(t.kind)) {
        p.U16(k.flags);
        p.U16(k.delta);
      }
      if (k.payload) k.payload(p);
    }
    if (t.block) t.block(p);
    // The trailer follows each track, with or without a block, so the next track starts after
    // these 32 zeros.
    p.Zeros(kTrailerBytes);
  }
  if ((flags & 0x2) && keyList) keyList(p);
  // Up to version 35 the name is stored as its length and its bytes without a terminator, then one
  // more word.
  if (version < kFirstVersionWithoutNames) {
    p.U32(static_cast<u32>(name.size()));
    p.Raw(name.data(), name.size());
    p.U32(nameWord);
  }
  // The word list needs bit 0x20 set and both bits of 0x18 clear: flags 0x20 store it, flags 0x28
  // do not.
  if ((flags & 0x20) && !(flags & 0x18)) {
    p.U32(static_cast<u32>(words.size()));
    for (u32 w : words) p.U32(w);
  }
  return p.data;
}

std::vector<u8> EventTrackSetWriter::Write() const {
  return WithDataFileHeader(ResourceTag("TRE_"), version, Payload(), bigEndian);
}

bool IsEventTrackSetSource(const std::string& source) { return SourceFirstStatement(source) == "trackset"; }

bool CompileEventTrackSetSource(const std::string& source, const std::string& name, u32 key,
                                std::vector<PackFile>& out, std::string* error) {
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1 || w[0] != "trackset") return in.Fail("the first statement is trackset");
  EventTrackSetWriter writer;
  // Each key's payload items (track by track), in the order given: a text or some words.
  std::vector<std::vector<std::vector<PayloadItem>>> items;
  // Each track's block words (after its keys), track by track.
  std::vector<std::vector<u32>> blocks;
  // Shared result of the ints calls below. Branches read it right after their own call succeeded,
  // as a later call reuses it. The arguments of ints are the first word to read and the least and
  // most numbers allowed.
  std::vector<u32> u;
  auto ints = [&](size_t first, size_t least, size_t most) { return SourceParseU32s(w, first, least, most, &u); };
  while (in.Next(w)) {
    const std::string& op = w[0];
    // Looked up again for each statement, because adding a track can move the vector's storage and
    // leave an older pointer dangling.
    EventTrackSource* track = writer.tracks.empty() ? nullptr : &writer.tracks.back();
    const bool keyed = track && !track->keys.empty();
    if (op == "version" && ints(1, 1, 1)) {
      writer.version = u[0];
    } else if (op == "bigendian" && w.size() == 1) {
      writer.bigEndian = true;
    } else if (op == "tick" && w.size() == 2 && SourceParseF32(w[1], &writer.tick)) {
    } else if (op == "flags" && ints(1, 1, 1)) {
      writer.flags = u[0];
    } else if (op == "name" && w.size() >= 2) {
      // The name was split into words, so it is joined again with single spaces.
      writer.name = w[1];
      for (size_t i = 2; i < w.size(); ++i) writer.name += " " + w[i];
    } else if (op == "words" && ints(1, 0, 1000)) {
      writer.words = u;
    } else if (op == "track" && ints(1, 1, 2) && u[0] < 256) {
      EventTrackSource t;
      t.kind = u[0];
      if (u.size() > 1) t.targetIndex = u[1];
      // The three lists are indexed by the same track number below, so each track adds an entry to
      // all of them, even if it never gets a key or a block.
      writer.tracks.push_back(t);
      items.emplace_back();
      blocks.emplace_back();
    } else if (track && ints(1, 1, 1) &&
               (op == "trackflags" || op == "channel" || op == "option" || op == "modifier" || op == "param" ||
                op == "lead")) {
      if (op == "trackflags") track->flags = static_cast<u16>(u[0]);
      if (op == "channel") track->channel = u[0];
      if (op == "option") track->option = static_cast<u8>(u[0]);
      if (op == "modifier") track->modifierRef = u[0];
      if (op == "param") track->paramId = u[0];
      if (op == "lead") track->lead = static_cast<u8>(u[0]);
    } else if (track && op == "key" && ints(1, 1, 2) && u[0] < 0x10000 && (u.size() < 2 || u[1] < 0x10000)) {
      // A plain key gives its delta first and its flags second, the reverse of their order in the
      // file. Its payload comes from the word, half, byte, float and text statements that follow.
      EventKeySource k;
      k.delta = static_cast<u16>(u[0]);
      if (u.size() > 1) k.flags = static_cast<u16>(u[1]);
      track->keys.push_back(k);
      items.back().emplace_back();
    } else if (const u32 kind = KindOfKeyStatement(op)) {
      // A key of the track's kind with its whole payload: key DELTA, then the kind's values.
      if (!track) return in.Fail("a " + op + " key needs a track");
      // Clip keys fit tracks of kind 17 and 19; the other statements need exactly their own kind.
      if (track->kind != kind && !(kind == 17 && track->kind == 19))
        return in.Fail("a " + op + " key belongs to a track of kind " + std::to_string(kind) +
                       (kind == 17 ? " or 19" : "") + ", not " + std::to_string(track->kind));
      u32 delta = 0;
      if (w.size() < 2 || !SourceParseU32(w[1], &delta) || delta > 0xFFFF)
        return in.Fail("a " + op + " key starts with its delta in ticks (0 to 65535)");
      std::vector<f32> f;
      auto floats = [&](size_t least, size_t most) {
        f.clear();
        // Word 0 is the statement and word 1 the delta, so the key's values start at word 2 and
        // the limits are shifted by two.
        if (w.size() < 2 + least || w.size() > 2 + most) return false;
        for (size_t i = 2; i < w.size(); ++i) {
          f.emplace_back();
          if (!SourceParseF32(w[i], &f.back())) return false;
        }
        return true;
      };
      PayloadItem item;
      EventKeySource k;
      k.delta = static_cast<u16>(delta);
      if (kind == 3) {
        if (!floats(4, 4)) return in.Fail("a rotation key is DELTA X Y Z W (a quaternion)");
        // No typed writer is set: the four words go through the general word loop and are the same
        // in every version.
        item.words = {FloatBits(f[0]), FloatBits(f[1]), FloatBits(f[2]), FloatBits(f[3])};
      } else if (kind == 8 || kind == 9) {
        if (kind == 8) {
          if (!ints(2, 1, 1)) return in.Fail("a colour key is DELTA COLOUR (a packed colour word)");
          // The two zeros bring the colour to three words, the size of a vector, so both kinds
          // share the writer below.
          item.words = {u[0], 0, 0};
        } else {
          if (!floats(3, 3)) return in.Fail("a vector key is DELTA X Y Z");
          item.words = {FloatBits(f[0]), FloatBits(f[1]), FloatBits(f[2])};
        }
        // The version is a parameter, not captured, because a version statement may still follow
        // this key. At version 32 the payload is 12 bytes, at 33 it is 36.
        item.typed = [words = item.words](OrderedBytes& p, u32 version) {
          for (u32 v : words) p.U32(v);
          if (version > kControlPointsAfter) p.Zeros(24);  // two control points
        };
      } else if (kind == 17) {
        // DELTA CLIP [SPEED [FLAGS [BLEND [OFFSET [FRAME]]]]]
        if (w.size() < 3 || w.size() > 8)
          return in.Fail("a clip key is DELTA CLIP [SPEED [FLAGS [BLEND [OFFSET [FRAME]]]]]");
        u32 clip = 0, flagsWord = 0, blend = 0, offset = 0, frame = 0;
        f32 speed = 1.0f;
        bool good = SourceParseU32(w[2], &clip);
        if (good && w.size() > 3) good = SourceParseF32(w[3], &speed);
        // Word i goes to entry i - 4: word 4 is the flags, 5 the blend, 6 the offset and 7 the
        // frame. Values left out keep the defaults above.
        u32* halves[] = {&flagsWord, &blend, &offset, &frame};
        for (size_t i = 4; good && i < w.size(); ++i)
          good = SourceParseU32(w[i], halves[i - 4]) && *halves[i - 4] <= 0xFFFF;
        if (!good)
          return in.Fail("a clip key's clip is a key, its speed a number, its flags, blend, offset and frame 16-bit");
        // Captures by value, since the locals are gone when it runs. The payload is 15 bytes, or
        // 17 with the blend.
        item.typed = [=](OrderedBytes& p, u32 version) {
          p.U16(flagsWord);
          p.data.push_back(0);
          if (version > kClipBlendAfter) p.U16(blend);
          p.U32(clip);
          p.U16(offset);
          p.U16(frame);
          p.F32(speed);
        };
      } else if (kind == 22) {
        // DELTA [CLASS OPERATION [OBJECT [BYTE...]]]: a one-shot key; without a trigger its chunk is empty.
        k.flags = kOneShot;
        std::vector<u8> block;
        if (w.size() > 2) {
          TriggerSource trigger;
          std::string why;
          if (!ParseTriggerWords(w, 2, &trigger, &why)) return in.Fail("a script-event key: " + why);
          block = TriggerBlock(trigger);
        }
        // The chunk is made at writing time because it depends on the byte order, which a later
        // bigendian statement can still change.
        item.typed = [block](OrderedBytes& p, u32) {
          p.U32(0);
          const std::vector<u8> chunk = StoredTriggerChunk(block, p.big);
          p.Raw(chunk.data(), chunk.size());
        };
      } else {
        if (!ints(2, 1, 2)) return in.Fail("a video key is DELTA VIDEO [WORD]");
        item.words = {u[0], u.size() > 1 ? u[1] : 0};
      }
      track->keys.push_back(k);
      items.back().emplace_back();
      // The key already has its payload here, and a word or text statement after it appends to
      // that payload.
      items.back().back().push_back(item);
    } else if (track && op == "videotrack" && ints(1, 3, 3)) {
      if (track->kind != 24) return in.Fail("videotrack sets the block of a track of kind 24");
      // This replaces the track's block, whereas the block statement adds to what is there.
      blocks.back() = u;
    } else if (keyed && op == "word" && ints(1, 1, 64)) {
      items.back().back().push_back(WordsItem(u));
    } else if (keyed && (op == "half" || op == "byte") && ints(1, 1, 64)) {
      // With a width of 1 or 2 the limit below is 1 << 8 = 256 or 1 << 16 = 65536, the first value
      // that no longer fits.
      const u32 width = op == "half" ? 2 : 1;
      for (u32 v : u)
        if (v >= (1u << (8 * width))) return in.Fail("a value does not fit its width: " + std::to_string(v));
      items.back().back().push_back(WordsItem(u, width));
    } else if (track && op == "block" && ints(1, 1, 64)) {
      blocks.back().insert(blocks.back().end(), u.begin(), u.end());
    } else if (keyed && op == "float" && w.size() >= 2 && w.size() <= 65) {
      std::vector<u32> bits;
      for (size_t i = 1; i < w.size(); ++i) {
        f32 f;
        if (!SourceParseF32(w[i], &f)) return in.Fail("malformed float: " + w[i]);
        u32 b;
        std::memcpy(&b, &f, 4);
        bits.push_back(b);
      }
      items.back().back().push_back(WordsItem(bits));
    } else if (keyed && op == "text" && w.size() >= 2) {
      std::string text = w[1];
      for (size_t i = 2; i < w.size(); ++i) text += " " + w[i];
      // A length of 128 is refused too, so the fixed field keeps at least one zero after the text.
      if (text.size() >= kTextBytes) return in.Fail("a key's text holds at most 127 characters");
      items.back().back().push_back(TextItem(text));
    } else {
      return in.Fail("unknown or malformed statement for a track set: " + op);
    }
  }
  for (size_t t = 0; t < writer.tracks.size(); ++t) {
    // This waits for the end because the block may be given after the track's keys, by either
    // statement.
    if (writer.tracks[t].kind == 24 && blocks[t].empty())
      return in.Fail("track " + std::to_string(t) + " plays videos (kind 24) and needs its block: videotrack or block");
    for (size_t k = 0; k < writer.tracks[t].keys.size(); ++k) {
      // A key without items keeps an empty callback, which Payload skips, so only its flags and
      // delta are stored.
      if (items[t][k].empty()) continue;
      // The items and the version are copied into the callback, which therefore does not depend on
      // the lists here. The version is final by now.
      writer.tracks[t].keys[k].payload = [keyItems = items[t][k], version = writer.version](OrderedBytes& p) {
        for (const PayloadItem& item : keyItems) {
          if (item.typed) {
            item.typed(p, version);
            continue;
          }
          if (item.isText) {
            // The buffer starts as zeros, so a shorter text is padded to the full 128 bytes. A
            // text item has no words, and the loop after it does nothing.
            char text[kTextBytes] = {};
            std::memcpy(text, item.text.data(), item.text.size());
            p.Raw(text, kTextBytes);
          }
          for (u32 v : item.words) {
            if (item.width == 1) p.data.push_back(static_cast<u8>(v));
            else if (item.width == 2) p.U16(v);
            else p.U32(v);
          }
        }
      };
    }
    if (!blocks[t].empty())
      writer.tracks[t].block = [words = blocks[t]](OrderedBytes& p) {
        // Block words are stored in full width, after the track's last key and before its trailer.
        for (u32 v : words) p.U32(v);
      };
  }
  PackFile packed;
  packed.name = ReplaceExtension(name, ".tre");
  packed.key = key;
  packed.data = writer.Write();
  out.push_back(std::move(packed));
  return true;
}

}  // namespace pack
