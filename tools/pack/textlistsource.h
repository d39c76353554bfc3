// Writes the files of text lists (read by LoadTextListModifier, LoadDialogList and
// LoadTextEntry, engine/ui/text/textlist.h): a text-list modifier file naming dialog lists in
// its reference table, a dialog list of items in any format version, and text entries with
// their language columns, each entry a file of its own.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/pack/packwriter.h"

namespace pack {

struct DialogItemSource {
  u32 id = 0;
  u32 rank = 0;  // stored from version 8
  u32 flags = 0;
  u32 category = 0;
  f32 cooldown = 0.0f;
  u32 texts[4] = {0, 0, 0, 0};
  std::vector<u32> enables, disables, children;
  std::vector<u32> variants;  // stored from version 6
  s16 user0 = 0, user1 = 0;   // stored from version 5
};

struct DialogListSource {
  u32 version = 10;
  bool bigEndian = false;
  std::vector<DialogItemSource> items;
  std::vector<u32> trailer;  // the word list of versions below 7
  bool emptyPayload = false;  // a header without payload
};
std::vector<u8> WriteDialogList(const DialogListSource& list);

struct TextColumnSource {
  std::u16string text;
  u32 sound = 0;  // voice-sound key, 0 for none
  u32 trackA = 0, trackB = 0;
};

struct TextEntrySource {
  u32 version = 2;
  bool bigEndian = false;
  u32 wordA = 0, wordB = 0, wordC = 0;
  std::u16string label;
  u32 subtitle = 0;
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  std::vector<TextColumnSource> columns;  // by language code
  s64 columnCountOverride = -1;           // a count byte stored in place of the real one
};
std::vector<u8> WriteTextEntry(const TextEntrySource& entry);

// A text-list modifier file ("TXT", version 2) whose references are the lists' keys.
std::vector<u8> WriteTextListModifier(const std::vector<u32>& listKeys, bool bigEndian = false, u32 flags = 0x1);

// The pack tool's text-list step: a ".wtx" description whose first statement is "txi" becomes
// a text-list modifier file (".txi") naming its lists:
//   list KEY
// one whose first statement is "txd" a dialog list (".txd") under the source's key, and each
// text it describes an entry file of its own under the text's key:
//   version V (10 by default)
//   item ID RANK FLAGS TEXTKEY...   (up to four text keys)
//   enables|disables|children|variants ID...   user U0 U1   category C   cooldown SECONDS
//                                   (of the item described last)
//   text KEY                        (starts a text entry)
//   column LANGUAGE WORDS...        (the text of the language column, words joined by spaces)
//   voice LANGUAGE SOUNDKEY         (the column's voice sound)
bool IsTextListSource(const std::string& source);
bool CompileTextListSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                           std::string* error);

}  // namespace pack
