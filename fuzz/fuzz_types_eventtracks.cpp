// Feeds arbitrary bytes to the track-set loader as the file of one key, with every kind number
// that has a class registered: the passive and moving kinds engine creation registers, and a
// kind whose keys carry one word for each of the others. A loaded set is resolved, its keys are walked,
// inserted and removed, and it is freed. With QEX_FUZZ_SEEDS=<folder> set, sets written by the
// pack tool's writer go there first: both byte orders, versions 30, 32, 35 and 36, a keyless
// track, comments, markers, position keys with paths (legacy flags in versions below 33) and
// end markers, sound keys, script-event keys, the start-like kinds (snippets, data keys,
// animation switches, clips, dialogue lines with their block, nested sets), rotation,
// angle-channel, parameter and attach keys, camera keys (points of every set version's layout,
// referenced and with paths, an effect, an end marker), video keys with their block, an event
// key list and a word list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/anim/eventtrackset.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/interface.h"
#include "engine/types/events/attachkind.h"
#include "engine/types/events/camerakind.h"
#include "engine/types/events/parameterkinds.h"
#include "engine/types/events/passivekinds.h"
#include "engine/types/graphic/cameraeffects.h"
#include "engine/types/events/transformkinds.h"
#include "engine/types/events/videokind.h"
#include "engine/types/events/scripteventkind.h"
#include "engine/types/events/soundkind.h"
#include "engine/types/events/startkinds.h"
#include "engine/world/worldfilecursor.h"
#include "engine/world/worldseams.h"
#include "fuzz/modifierfile_seeds.h"
#include "tools/pack/eventtrackwriter.h"

namespace {

constexpr u32 kSetFuzzKey = 0x00900001;

class WordKey : public EventKey {
 public:
  static constexpr u32 kLeastBytes = EventKey::kLeastBytes + 4;
  bool Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) override {
    if (!EventKey::Load(stream, header, runningTime, setVersion)) return false;
    word = stream.U32();
    return stream.Ok();
  }
  u32 word = 0;
};

FakeBigFiles g_SetFiles;

void SetUpSetsOnce() {
  big::SetInterface(&g_SetFiles);
  for (u32 kind = 0; kind <= 24; ++kind)
    EventTrackKinds::Register(kind, [] { return static_cast<EventTrack*>(new EventKeyTrack<WordKey>); });
  RegisterPassiveEventKinds();
  RegisterTransformEventKinds();
  RegisterSoundEventKind();
  RegisterScriptEventKind();
  RegisterStartEventKinds();
  RegisterCameraEventKind();
  RegisterVideoEventKind();
  world::GetSeams().createCameraOrientEffect = &CreateCameraOrientEffect;
}

// A camera key of the set version's layout: a point (referenced, with a two-point cubic path in
// the first), an effect of kind 2 (a zeroed rumble record), or an end marker.
pack::EventKeySource CameraKeySource(u16 delta, u32 version, u32 mode, u16 flags) {
  pack::EventKeySource key;
  key.delta = delta;
  key.flags = flags;
  key.payload = [version, mode, flags](pack::OrderedBytes& p) {
    if (version >= 35) {
      p.U16(0xFFFF);
      p.U32(1);
    }
    p.U16(static_cast<u16>(mode));
    p.data.push_back(0);
    if (version < 33) p.data.push_back(0x10);
    if (flags & EventKey::kEndMarker) return;
    if (mode == CameraKey::kEffect) {
      p.U32(0);
      p.U32(1);
      p.U32(2);
      p.Zeros(44);
      return;
    }
    p.U32(0);
    p.U32(2);
    if (version >= 33) p.data.push_back(0);
    if (version < 34) {
      p.F32(0.0f);
      p.F32(0.0f);
      p.F32(0.0f);
      p.F32(1.0f);
    } else {
      for (u32 c = 0; c < 3; ++c) {
        p.U32(1);
        p.F32(10.0f * static_cast<f32>(c));
        p.F32(1.0f);
        p.F32(1.0f);
      }
    }
    p.F32(1.0f);
    p.F32(2.0f);
    p.F32(3.0f);
    p.F32(0.8f);
    if (version >= 34) p.U32(1);
    if (version >= 33) {
      p.U32(0);
      p.U32(0);
      if (flags & CameraKey::kHasPath) p.U32(2);
    } else if (flags & (CameraKey::kHasPath | CameraKey::kReferenced)) {
      p.U32(2);
    }
    if (flags & CameraKey::kHasPath) {
      p.U32(2);
      for (int i = 0; i < 6; ++i) p.F32(static_cast<f32>(i));
    }
    if (flags & CameraKey::kReferenced) {
      p.U32(0x00900010);
      p.U32(0x80000003u);
    }
  };
  return key;
}

// A position key with a cubic path of two points (legacy flags 2 below version 33), bone
// relative in version 30 with its four skipped bytes.
pack::EventKeySource PositionKeySource(u16 delta, u32 version) {
  pack::EventKeySource key;
  key.delta = delta;
  key.flags = version == 30 ? 0x8020 : 0x0020;
  key.payload = [version](pack::OrderedBytes& p) {
    p.U32(2);
    if (version == 30) p.U32(0);
    p.U32(2);
    for (int i = 0; i < 6; ++i) p.F32(static_cast<f32>(i));
    p.F32(1.0f);
    p.F32(2.0f);
    p.F32(3.0f);
  };
  return key;
}

pack::EventKeySource WordKeySource(u16 delta, u32 word) {
  pack::EventKeySource key;
  key.delta = delta;
  key.payload = [word](pack::OrderedBytes& p) { p.U32(word); };
  return key;
}

void WriteSetSeeds(const std::string& folder) {
  std::vector<std::vector<uint8_t>> seeds;
  for (const bool big : {false, true}) {
    for (u32 version : {30u, 32u, 35u, 36u}) {
      pack::EventTrackSetWriter writer;
      writer.version = version;
      writer.bigEndian = big;
      writer.flags = version == 35 ? 0x22 : 0;
      writer.name = "seed";
      writer.words = {1, 2};
      pack::EventTrackSource words;
      words.kind = 15;  // a kind no class claims: the fuzz target's one-word keys
      words.keys = {WordKeySource(10, 1), WordKeySource(20, 2), WordKeySource(0, 3)};
      pack::EventTrackSource keyless;
      keyless.kind = 2;
      pack::EventTrackSource comments;
      comments.kind = CommentKey::kKind;
      pack::EventKeySource comment;
      comment.delta = 30;
      comment.payload = [](pack::OrderedBytes& p) {
        p.Raw("seed", 4);
        p.Zeros(CommentKey::kTextBytes - 4);
        p.U32(0x00AAAAFF);
        p.U32(0);
      };
      comments.keys = {comment, comment};
      pack::EventTrackSource markers;
      markers.kind = MarkerKey::kKind;
      markers.keys.resize(3);
      pack::EventTrackSource positions;
      positions.kind = PositionKey::kKind;
      positions.keys = {PositionKeySource(10, version), PositionKeySource(10, version)};
      // Version 32 with flag 0x8: the last key is stored as its header only.
      if (version == 32) writer.flags = 0x8;
      positions.keys.emplace_back();
      if (version != 32) positions.keys.back() = PositionKeySource(0, version);
      writer.tracks = {words, keyless, comments, markers, positions};
      // Sound keys (a sound, none, a kind of 0) and script-event keys (a trigger chunk without a block).
      pack::EventTrackSource sounds;
      sounds.kind = SoundKey::kKind;
      for (const u32 sound : {0x00A00050u, 0u, 0x00A00051u}) {
        pack::EventKeySource key;
        key.delta = 10;
        key.payload = [sound](pack::OrderedBytes& p) {
          p.U32(sound);
          p.U32(sound ? 10 : 0);
        };
        sounds.keys.push_back(key);
      }
      pack::EventTrackSource events;
      events.kind = ScriptEventKey::kKind;
      pack::EventKeySource event;
      event.flags = EventKey::kOneShot;
      event.payload = [](pack::OrderedBytes& p) {
        p.U32(0);
        p.Zeros(8);
        p.U32(0);
      };
      events.keys = {event, event};
      writer.tracks.push_back(sounds);
      writer.tracks.push_back(events);
      // The start-like kinds: script snippets (code words, none), data keys, animation switches
      // of key versions 0 and 4, clips, dialogue lines with their block, nested sets (none).
      pack::EventTrackSource snippets;
      snippets.kind = 1;
      for (const u32 n : {3u, 0u, 1u}) {
        pack::EventKeySource key;
        key.delta = 10;
        key.payload = [n](pack::OrderedBytes& p) {
          p.U32(n);
          for (u32 i = 1; i < n; ++i) p.U32(0x140000 + i);
        };
        snippets.keys.push_back(key);
      }
      pack::EventTrackSource data;
      data.kind = 5;
      data.keys.resize(2);
      pack::EventTrackSource switches;
      switches.kind = 13;
      for (const u32 keyVersion : {0u, 4u}) {
        pack::EventKeySource key;
        key.delta = 10;
        key.payload = [keyVersion, version](pack::OrderedBytes& p) {
          if (keyVersion == 0) {
            p.data.push_back(0);
            p.U16(1);
            p.Zeros(4 + 4 * (version >= 6 ? 8 : 4));
            return;
          }
          p.data.push_back(0xFF);
          p.U32(keyVersion);
          p.U16(1);
          p.U32(0);
          p.F32(1.0f);
          p.U16(30);
        };
        switches.keys.push_back(key);
      }
      pack::EventTrackSource clips;
      clips.kind = 17;
      for (const u32 clip : {0x00700050u, 0u}) {
        pack::EventKeySource key;
        key.delta = 10;
        key.payload = [clip, version](pack::OrderedBytes& p) {
          p.U16(0x0C);
          p.data.push_back(0);
          if (version > 31) p.U16(10);
          p.U32(clip);
          p.U16(0);
          p.U16(0);
          p.F32(1.0f);
        };
        clips.keys.push_back(key);
      }
      pack::EventTrackSource dialogue;
      dialogue.kind = 21;
      dialogue.keys = {WordKeySource(10, 0), WordKeySource(0, 0)};
      for (pack::EventKeySource& key : dialogue.keys) key.payload = [](pack::OrderedBytes& p) { p.Zeros(8); };
      dialogue.block = [](pack::OrderedBytes& p) {
        p.U32(1);
        p.U32(0x3);
        p.U32(0);
        p.U32(0x1234);
        p.Zeros(12);
      };
      pack::EventTrackSource nested;
      nested.kind = 23;
      nested.keys = {WordKeySource(10, 0), WordKeySource(0, 0)};
      for (pack::EventKeySource& key : nested.keys)
        key.payload = [version](pack::OrderedBytes& p) {
          p.U32(0);
          if (version >= 35) {
            p.U32(0);
            p.F32(1.0f);
          }
        };
      pack::EventTrackSource cameras;
      cameras.kind = CameraKey::kKind;
      cameras.keys = {CameraKeySource(10, version, CameraKey::kPoint, 0x8020),
                      CameraKeySource(10, version, CameraKey::kEffect, 0),
                      CameraKeySource(10, version, CameraKey::kPoint, CameraKey::kHold),
                      CameraKeySource(0, version, 0, EventKey::kEndMarker)};
      pack::EventTrackSource videos;
      videos.kind = VideoKey::kKind;
      videos.keys = {WordKeySource(10, 0x00A00070), WordKeySource(10, 0x00A00071), WordKeySource(0, 0)};
      for (pack::EventKeySource& key : videos.keys) {
        const pack::PayloadWriter words = key.payload;
        key.payload = [words](pack::OrderedBytes& p) {
          words(p);
          p.U32(0);
        };
      }
      videos.block = [](pack::OrderedBytes& p) {
        p.U32(0);
        p.U32(1);
        p.U32(0);
      };
      for (pack::EventTrackSource* t : {&snippets, &data, &switches, &clips, &dialogue, &nested, &cameras, &videos})
        writer.tracks.push_back(*t);
      // The other moving kinds: a rotation, three angle channels, a float parameter (control
      // points from version 33) and an attach key with its offset (a 16-bit bone id in version 30).
      const auto moving = [&writer](u32 kind, pack::PayloadWriter payload) {
        pack::EventTrackSource track;
        track.kind = kind;
        pack::EventKeySource key;
        key.delta = 10;
        key.payload = payload;
        track.keys = {key, key};
        track.keys.back().delta = 0;
        writer.tracks.push_back(track);
      };
      moving(RotationKey::kKind, [](pack::OrderedBytes& p) {
        for (f32 v : {0.0f, 0.0f, 0.0f, 1.0f}) p.F32(v);
      });
      moving(ChannelKey::kKind, [](pack::OrderedBytes& p) {
        for (u32 c = 1; c <= 3; ++c) {
          p.U32(c);
          for (f32 v : {10.0f, 1.0f, 2.0f}) p.F32(v);
        }
      });
      moving(ParameterKey::kFloatKind, [version](pack::OrderedBytes& p) {
        for (int i = 0; i < (version > 32 ? 9 : 3); ++i) p.F32(static_cast<f32>(i));
      });
      moving(AttachKey::kKind, [version](pack::OrderedBytes& p) {
        p.U32(0x00200001);
        if (version == 30) {
          p.U16(255);
          p.U16(0);
        } else {
          p.U32(255);
        }
        p.U32(0x0D);
        for (int m = 0; m < 2; ++m)
          for (int i = 0; i < 16; ++i) p.F32(i % 5 == 0 ? 1.0f : 0.0f);
        for (f32 v : {1.0f, 2.0f, 3.0f}) p.F32(v);
        p.U32(0);
      });
      writer.keyList = [](pack::OrderedBytes& p) {
        p.U16(0);
        p.U32(1);
        p.U32(5);
        p.U32(1);
        p.F32(0.0f);
        p.F32(1.0f);
        p.U32(1);
        p.U32(0);
        p.U32(42);
      };
      seeds.push_back(writer.Write());
    }
  }
  modfuzz::WriteSeeds(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUpSetsOnce(), true);
  (void)ready;
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteSetSeeds(folder);
    return true;
  }();
  (void)seeded;
  g_SetFiles.files[kSetFuzzKey].assign(data, data + size);
  loa::RequestSlot slot = {kSetFuzzKey, 0, nullptr, &LoadEventTrackSet};
  if (auto* set = static_cast<EventTrackSet*>(LoadEventTrackSet(&slot))) {
    set->ResolveOnce();
    for (u32 t = 0; t < set->tracks.Count(); ++t) {
      EventTrack* track = set->tracks[t];
      s32 offset = 0;
      (void)track->FindKeyAtTime(track->GetDuration(), &offset);
      for (u32 k = 0; k < track->GetKeyCount(); ++k) (void)track->GetKeySpan(k);
      if (track->InsertKey(track->GetKeyCount() / 2)) track->RemoveKey(0);
    }
    set->Release();
  }
  return 0;
}
