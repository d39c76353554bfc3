// The ".skm" loader: the sounds (banks or one sound, by version), then the automatic player's
// block. Counts and lists are checked against the bytes the file has left, so that a damaged
// count never allocates beyond the file or reads out of step.
#include <new>

#include "engine/base/loa/interface.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/sound/soundbank.h"
#include "keel/core/debugoutput.h"
#include "keel/memory/ref32.h"
#include "slib/core/slibengine.h"

namespace {

// ReadU32 answers the number of bytes it read, so anything but 4 is a short read and gives false.
// The name is only passed along as a label for the field.
bool SnkReadU32(StreamReader& reader, u32* out, const char* name = nullptr) {
  return reader.ReadU32(out, name) == 4;
}

bool SnkReadKey(StreamReader& reader, u32* out) {
  // big::RefSerializer(&fileHeader, tempRef): a plain resource key.
  return reader.ReadU32(out, "big::RefSerializer(&fileHeader, tempRef)") == 4;
}

// With no loading interface nothing is requested, the output keeps its value and the caller is not
// told. The output address points into the modifier, so its bank array has to be allocated before
// the first request.
void SnkRequest(u32 key, u32* output, loa::Loader loader, u32 userValue) {
  if (loa::Interface* loading = loa::GetInterface()) loading->Request(key, output, loader, userValue, 1);
}

void SnkSayNoPlayer(u32 fileKey, const char* why) {
  Keel::DebugPrintDefault("[Loading] Sound file $k%08X: its automatic player is left out (%s)\n", fileKey, why);
}

// One activation side's condition: the zone and anchor, the script trigger or the group.
// Answers false on a short read; a script condition older than version 16 (a legacy script
// instance whose layout is not known) sets legacy.
bool SnkReadCondition(StreamReader& reader, u32 kind, u32 version, u32* zoneOrGroup, SoundAnchor& anchor,
                      ai::Trigger** trigger, bool& legacy, const char* zoneName, const char* groupName) {
  switch (kind) {
    case SnkPlayerData::kKindZone:
      if (!SnkReadU32(reader, zoneOrGroup, zoneName)) return false;
      // Both forms fill the same anchor; the version alone decides which layout is read, and
      // version 15 is the first with the newer one.
      return version >= 15 ? ReadObjectTarget(anchor, reader) : ReadLegacyObjectTarget(anchor, reader);
    case SnkPlayerData::kKindScript:
      if (version < 16) {
        // True here means "no short read", not "condition read": the instance's bytes are still
        // ahead of the reader, so the caller must test legacy before it reads anything more.
        legacy = true;
        return true;
      }
      *trigger = new (std::nothrow) ai::Trigger;
      return *trigger && (*trigger)->Read(reader);
    case SnkPlayerData::kKindGroup:
      return SnkReadU32(reader, zoneOrGroup, groupName);
    default:
      // The remaining kinds, none among them, have no condition bytes in the file, so nothing is
      // read and this is a success.
      return true;
  }
}

// The play or stop event: from version 8 a presence byte, then a trigger (version 16 on) or a
// legacy script instance (always before version 8).
bool SnkReadEvent(StreamReader& reader, u32 version, ai::Trigger** trigger, bool& legacy) {
  // Starts at 1 because files before version 8 have no presence byte: they skip the read below and
  // go on as if the event were there.
  u8 present = 1;
  if (version >= 8 && reader.Read(&present, 1) != 1) return false;
  if (!present) return true;
  if (version < 16) {
    legacy = true;
    return true;
  }
  *trigger = new (std::nothrow) ai::Trigger;
  return *trigger && (*trigger)->Read(reader);
}

// The layout of the list depends on player.localizerMode, so the mode has to be read before this
// is called. Each array is sized from a count first checked against the bytes left.
bool SnkReadLocalizers(StreamReader& reader, SnkPlayerData& player) {
  u32 count = 0;
  if (!SnkReadU32(reader, &count, "newSnk->mpt_PlayerData->mu_LocalizerCount")) return false;
  if (!count) return true;
  const u32 mode = player.localizerMode;
  if (mode == 3 || mode == 4 || mode == 5 || mode == 7) {
    // An entry is two words, 8 bytes: with 40 bytes left at most 5 entries pass. Dividing the
    // bytes left avoids multiplying the count, which could wrap: 0x20000000 * 8 is 0 in 32 bits.
    if (count > reader.BytesLeft() / 8) return false;
    player.localizerObjects = new (std::nothrow) u32[count]();
    player.localizerValues = new (std::nothrow) u32[count]();
    if (!player.localizerObjects || !player.localizerValues) return false;
    // Set only once both arrays exist, so the count never promises more than was allocated. If the
    // loop then stops on a short read, the entries not reached are still zero from the ()
    // initialisers.
    player.localizerCount = count;
    for (u32 i = 0; i < count; ++i)
      if (!SnkReadU32(reader, &player.localizerObjects[i]) || !SnkReadU32(reader, &player.localizerValues[i]))
        return false;
    return true;
  }
  // For any other mode the count word is consumed but no list is read, and localizerCount is left
  // alone.
  if (mode != 6) return true;
  // Here 8 bytes is the least a channel can take, its value and its inner count; the inner list is
  // checked on its own below.
  if (count > reader.BytesLeft() / 8) return false;
  player.channels = new (std::nothrow) SnkChannelLocalizer[count];
  player.localizerValues = new (std::nothrow) u32[count]();
  if (!player.channels || !player.localizerValues) return false;
  player.localizerCount = count;
  for (u32 c = 0; c < count; ++c) {
    SnkChannelLocalizer& channel = player.channels[c];
    u32 m = 0;
    if (!SnkReadU32(reader, &player.localizerValues[c], "newSnk->mpt_PlayerData->mai_LocalizerVolumes[ch]") ||
        !SnkReadU32(reader, &m, "pt_ChannelLocalizer->u_LocalizerCount"))
      return false;
    // Measured again for each channel, since the earlier ones have used up bytes: with 24 left, an
    // inner count of 3 passes and 4 fails.
    if (m > reader.BytesLeft() / 8) return false;
    if (!m) continue;
    channel.objects = new (std::nothrow) u32[m]();
    channel.levels = new (std::nothrow) s32[m]();
    if (!channel.objects || !channel.levels) return false;
    channel.count = m;
    for (u32 i = 0; i < m; ++i) {
      u32 level = 0;
      if (!SnkReadU32(reader, &channel.objects[i], "tmp") ||
          !SnkReadU32(reader, &level, "pt_ChannelLocalizer->ai_LocalizerVolumes[i]"))
        return false;
      // The level is read as an unsigned word and kept as signed, so 0xFFFFFFFF becomes -1.
      channel.levels[i] = static_cast<s32>(level);
    }
  }
  return true;
}

// The player block after the play activation word. legacy is set when a legacy script instance
// stands in the block: its layout is not known, so the rest cannot be read in step.
bool SnkReadPlayer(StreamReader& reader, SnkPlayerData& player, u32 version, bool& legacy) {
  bool legacyCondition = false;
  if (!SnkReadCondition(reader, player.PlayKind(), version, &player.playZoneOrGroup, player.playAnchor,
                        &player.playCondition, legacyCondition, "newSnk->mpt_PlayerData->mu_PlayActivationZde",
                        "newSnk->mpt_PlayerData->mi_PlayActivationGroup"))
    return false;
  if (legacyCondition) {
    legacy = true;
    return true;
  }
  if (!SnkReadEvent(reader, version, &player.playEvent, legacy)) return false;
  if (legacy) return true;
  u32 word = 0;
  // The || chain runs left to right, so the fields are taken in file order and reading stops at
  // the first short one. stopActivation must be in place before StopKind() is asked below.
  if (reader.ReadF32(&player.playDelay, "play delay") != 4 || reader.ReadU16(&player.maxPlayCount) != 2 ||
      reader.ReadU16(&player.maxStopCount) != 2 || !SnkReadU32(reader, &player.stopActivation))
    return false;
  if (!SnkReadCondition(reader, player.StopKind(), version, &player.stopZoneOrGroup, player.stopAnchor,
                        &player.stopCondition, legacy, "newSnk->mpt_PlayerData->mu_StopActivationZde",
                        "newSnk->mpt_PlayerData->mi_StopActivationGroup"))
    return false;
  if (legacy) return true;
  if (!SnkReadEvent(reader, version, &player.stopEvent, legacy)) return false;
  if (legacy) return true;
  if (reader.ReadF32(&player.stopDelay, "stop delay") != 4) return false;
  if (version >= 12) {
    if (reader.ReadU16(&player.localizerMode) != 2 || reader.ReadU16(&player.localizerFlags) != 2) return false;
  } else {
    // Before version 12 the mode fills a whole word and there are no flags. Only its low half is
    // kept: 0x00010006 gives mode 6.
    if (!SnkReadU32(reader, &word, "u_LocalizerMode")) return false;
    player.localizerMode = static_cast<u16>(word);
    player.localizerFlags = 0;
  }
  if (!SnkReadU32(reader, &player.localizerTarget) || !SnkReadU32(reader, &player.localizerBone)) return false;
  // An all-ones bone is stored as 255, so later code meets only that one form of it.
  if (player.localizerBone == 0xFFFFFFFFu) player.localizerBone = 255;
  if (version >= 5 && !SnkReadU32(reader, &player.maxInstance, "newSnk->mpt_PlayerData->mu_MaxInstance"))
    return false;
  return version < 6 || SnkReadLocalizers(reader, player);
}

}  // namespace

bool ReadSnkFields(StreamReader& reader, SnkModifier& snk, u32 fileKey) {
  // A dataVersion other than zero is taken as it stands and no word is consumed; only zero makes
  // the version come from the stream. The value read stays local and is not written back to snk.
  u32 version = snk.dataVersion;
  if (version == 0 && !SnkReadU32(reader, &version, "version")) return false;
  if (version < 4) return true;
  u32 bankKey = 0;
  u32 soundKey = 0;
  if (version >= 17) {
    if (!SnkReadU32(reader, &snk.m_useBank, "newSnk->m_useBank")) return false;
    if (snk.m_useBank) {
      u32 count = 0;
      if (!SnkReadU32(reader, &count, "newSnk->m_bankCount")) return false;
      if (count > reader.BytesLeft() / 4) return false;
      // Both arrays must exist before the loop, which stores each key and hands out the address of
      // the matching bank slot. If a key comes up short, the requests already made remain.
      if (!snk.AllocateBanks(count) || !snk.AllocateKeys(count)) return false;
      for (u32 i = 0; i < count; ++i) {
        if (!SnkReadKey(reader, &snk.m_keys[i])) return false;
        SnkRequest(snk.m_keys[i], &snk.m_banks[i], &SLib::LoadSoundBankResource, 0);
      }
    } else {
      if (!SnkReadKey(reader, &soundKey) || !SnkReadU32(reader, &snk.m_soundFileType, "newSnk->m_soundFileType"))
        return false;
      // For a type that is not a sound kind the key has been read but is neither stored nor
      // requested, and loading goes on to the activation word.
      if (SnkModifier::IsSoundKind(snk.m_soundFileType)) {
        if (!snk.AllocateKeys(1)) return false;
        snk.m_keys[0] = soundKey;
        SnkRequest(soundKey, &snk.m_sound, &SLib::LoadSoundResource, snk.m_soundFileType);
      }
    }
  } else {
    if (!SnkReadKey(reader, &bankKey) || !SnkReadKey(reader, &soundKey) ||
        !SnkReadU32(reader, &snk.m_soundFileType, "newSnk->m_soundFileType"))
      return false;
    if (!snk.AllocateKeys(1)) return false;
    // Before version 17 both keys are in the file and the type picks one; the other is dropped.
    // m_useBank is not in these files, so it is set here to match the newer form.
    if (SnkModifier::IsSoundKind(snk.m_soundFileType)) {
      snk.m_useBank = 0;
      snk.m_keys[0] = soundKey;
      SnkRequest(soundKey, &snk.m_sound, &SLib::LoadSoundResource, snk.m_soundFileType);
    } else {
      snk.m_useBank = 1;
      if (!snk.AllocateBanks(1)) return false;
      snk.m_keys[0] = bankKey;
      SnkRequest(bankKey, &snk.m_banks[0], &SLib::LoadSoundBankResource, 0);
    }
  }
  u32 activation = 0;
  if (!SnkReadU32(reader, &activation, "play activation")) return false;
  // Only the low byte holds the kind: 0x0305 gives 5. Before version 8 the block is read even for
  // kind none, and the player is then discarded below.
  if ((activation & 0xFF) == SnkPlayerData::kKindNone && version >= 8) return true;
  auto* player = new (std::nothrow) SnkPlayerData;
  if (!player) return false;
  // Must be set before SnkReadPlayer, which begins by asking PlayKind() which condition to read.
  player->playActivation = activation;
  player->fileKey = fileKey;
  bool legacy = false;
  const bool read = SnkReadPlayer(reader, *player, version, legacy);
  if (legacy) SnkSayNoPlayer(fileKey, "it holds a script instance of the old form");
  else if (!read) SnkSayNoPlayer(fileKey, "its block ends early or its lists exceed the file");
  // The player is attached only when its block was read whole and its kind is not none. A legacy
  // block also loses its player but still answers true, while a short one answers false.
  if (!read || legacy || player->PlayKind() == SnkPlayerData::kKindNone) {
    delete player;
    return read;
  }
  snk.m_player = player;
  return true;
}

void* LoadSnkObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  // A stack object that serves only to call Create; the new modifier gets the pointer recovered
  // from the slot's 32-bit userValue.
  SnkModifier prototype;
  auto* snk = static_cast<SnkModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!snk) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!snk->OpenDataFileInItsOrder(slot->key, reader, header)) {
    delete snk;
    return nullptr;
  }
  // A short file keeps what was read: the requests made stand.
  ReadSnkFields(reader, *snk, slot->key);
  // The table comes after the fields and is freed at once, as nothing here uses its entries. These
  // closing steps run even when the fields ended early.
  header.ReadRefTable(reader);
  header.FreeRefTable();
  Modifier::CloseDataFile(reader);
  return snk;
}
