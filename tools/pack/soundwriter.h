// Sound descriptor records as the sound engine reads them: the 32-byte data-file header, the u32
// version, 16-bit tagged fields in the order given (file entries, inserts with their records,
// aux sends, micro sends, any tag), tag 0, the two-word trailer and the extras of versions 13 to
// 16, then the reference table that names the wave files. Either byte order.
//
// The pack tool's descriptor step: a text description (".wtx") whose first statement is
// "sounddescriptor", or a sound source (".ssc") whose first statement is "descriptor", becomes a
// descriptor record. Statements, one a line ('#' starts a comment):
//   sounddescriptor                the first statement
//   version N                      the record version (22 when not given)
//   bigendian                      the record in big-endian order
//   word TAG VALUE                 a tag and its 32-bit payload (a number with '.' is a float)
//   half TAG VALUE                 a tag and its 16-bit payload
//   tag TAG                        a tag without payload
//   file INDEX BLANK CHANCE DELAY DELTADELAY VOLUME FLAGS   tag 1, entry version 1
//   insert KIND VERSION WORD...    tag 18 and the record's words ("h:N" is a 16-bit word)
//   auxsend SLOT VERSION FLAGS LEVEL CURVEKEY                tag 20 and the record
//   microsend MICRO LEVEL          tag 28
//   reference KEY [FLAGWORD [KIND]] a reference-table entry (flag word 0, kind 10 by default)
#pragma once

#include <array>
#include <string>
#include <vector>

#include "keel/core/types.h"
#include "tools/pack/packwriter.h"
#include "tools/pack/waveencoder.h"

namespace pack {

// One stored word of a record: 32 bits, or 16 when half.
struct RecordWord {
  u32 value = 0;
  bool half = false;
};
RecordWord FloatWord(f32 value);
// A word of a text description: "h:N" a 16-bit word, a number with '.' a real, a leading '-'
// the two's complement, else a number in C notation. False for anything else.
bool ParseRecordWord(const std::string& text, RecordWord* word);

struct DescriptorField {
  u16 tag = 0;
  std::vector<RecordWord> payload;
};

struct AuxSendRecord {
  u32 version = 2;
  u32 flags = 0;
  s32 level = 0;
  u32 curveKey = 0;
};

struct SoundDescriptorDesc {
  u32 version = 22;
  bool bigEndian = false;
  std::vector<DescriptorField> fields;  // in order; tag 0 follows them
  // The reference table: {key, flag word, kind} (waves are kind 10).
  std::vector<std::array<u32, 3>> references;
};

// Field builders.
DescriptorField DescriptorWord(u16 tag, u32 value);
DescriptorField DescriptorHalf(u16 tag, u16 value);
// Tag 1 (or 23): the index and entry version word, then the six words of the entry.
DescriptorField DescriptorFile(u16 tag, u32 index, u16 entryVersion, f32 blank, f32 chance, f32 delay, f32 deltaDelay,
                               f32 volume, u32 flags);
// Tag 18: the kind and record version word, then the record.
DescriptorField DescriptorInsert(u16 kind, u16 recordVersion, const std::vector<RecordWord>& record);
// Tag 20: the slot and version word, then the aux-send record.
DescriptorField DescriptorAuxSend(u16 slot, u16 tagVersion, const AuxSendRecord& record);
// Tag 28: the micro, then its level.
DescriptorField DescriptorMicroSend(u32 micro, s32 level);
// An aux-send record's words: version, flags, level, (versions 0 and 1: a pad word), the curve
// key, (versions 0 and 1: a pad word).
std::vector<RecordWord> AuxSendWords(const AuxSendRecord& record);

std::vector<u8> WriteSoundDescriptor(const SoundDescriptorDesc& descriptor);

bool IsSoundDescriptorSource(const std::string& source);
// Compiles the description into its record under key. False with a message naming the line
// when the description has an error.
bool CompileSoundDescriptorSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                        std::string* error);

// ---- Sound banks.
//
// A bank file: the 32-byte data-file header (type "SNK_") whose reference table names the
// bank's items in order as {key, flags, sound data kind}, and the payload: the u32 version (0
// is the one the engine loads) and 128 bytes per item, which the engine skips (written as
// zeros). A reference whose flags hold 0x10000000 is not requested.
//
// The pack tool's bank step: a text description (".wtx") whose first statement is "soundbank",
// or a sound source (".ssc") whose first statement is "bank".
// Statements, one a line ('#' starts a comment):
//   soundbank                      the first statement
//   version N                      the payload version (0 when not given)
//   bigendian                      the payload in big-endian order
//   item KEY [KIND [FLAGS]]        the next item: a sound data key (kind 3, a descriptor, and
//                                  flags 0 by default)
struct SoundBankDesc {
  u32 version = 0;
  bool bigEndian = false;
  std::vector<std::array<u32, 3>> items;  // {key, flags, kind}
};

std::vector<u8> WriteSoundBank(const SoundBankDesc& bank);

bool IsSoundBankSource(const std::string& source);
bool CompileSoundBankSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                            std::string* error);

// ---- Sound-bank modifiers (SNK, engine type 22).
//
// An SNK file: the data-file header (type "SNK", the file's version), the common modifier
// header (current form), then by version: from 17 the bank flag and either the bank count and
// keys or the single sound's key and kind; 4 to 16 one bank key, the sound key and the kind
// (a sound kind 3, 5, 6 or 7 plays the sound, any other the bank); from 4 the play activation
// word (kind 0: no automatic player), then the player block's words as given.
//
// The sound source's "snk" kind. Statements, one a line ('#' starts a comment):
//   snk                            the first statement
//   version N                      the file version (17 when not given; at least 4)
//   bigendian                      the file in big-endian order
//   flags WORD                     the modifier header's flags (0x200F when not given)
//   id N                           the modifier header's id (0 when not given)
//   bank KEY                       the next bank (version 17 on: as many as given)
//   sound KEY KIND                 the single sound and its data kind, instead of banks
//   activation WORD                the play activation word (0 when not given)
//   word WORD...                   32-bit words of the player block after it, in order with
//   half VALUE...                  its 16-bit fields
//   byte VALUE...                  and its bytes (the events' presence bytes)
constexpr u32 kSnkType = 22;

struct SnkPlayerWord {
  u32 value = 0;
  u32 size = 4;  // bytes: 1, 2 or 4
};

struct SnkFileDesc {
  u32 version = 17;
  bool bigEndian = false;
  u32 modifierFlags = 0x200F;
  u16 id = 0;
  std::vector<u32> banks;
  u32 sound = 0;
  u32 soundKind = 0;
  u32 activation = 0;
  std::vector<SnkPlayerWord> player;
};

std::vector<u8> WriteSnkFile(const SnkFileDesc& snk);

// ---- Sound sources (".ssc"): one resource each, by the first statement: "wave" a wave record
// (EncodeWaveSource; with "headers 1" its header part goes to headers), "descriptor" a sound
// descriptor, "bank" a sound bank, "snk" a sound-bank modifier file, "snl" a sound-linker file
// and "snldata" its linker data (snlwriter.h). False with a message naming the line on an error.
bool CompileSoundSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                        SoundHeaderRecords* headers, std::string* error);

}  // namespace pack
