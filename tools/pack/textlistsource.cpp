/*
 * Turns a text description into the binary files of a text list. CompileTextListSource reads one
 * statement at a time into plain structs and calls the Write functions only after the last
 * statement, so a failed description adds nothing to out. A txi source gives one modifier file; a
 * txd source gives one dialog list followed by an entry file for each text statement. The writers
 * choose which fields to store by format version, and each puts the data-file header before its
 * finished payload.
 */
#include "tools/pack/textlistsource.h"

#include <array>
#include <cstdio>

#include "engine/base/stream/datafile.h"
#include "tools/pack/sourcetext.h"

namespace pack {

namespace {

constexpr u32 kTextListType = 8;
constexpr u32 kTextListVersion = 2;
constexpr u32 kDialogListVersion = 10;
constexpr u32 kNotSelectable = 0x2000;
constexpr u32 kMaxColumns = 32;

// UTF-8 text as UTF-16 (characters beyond 16 bits as surrogate pairs); false when malformed.
bool Utf16Of(const std::string& text, std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    const u8 lead = static_cast<u8>(text[i]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start a
    // character, such as the continuation byte 0x80. The size test on the next line keeps the
    // inner loop inside the string.
    const u32 length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (!length || i + length > text.size()) return false;
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three and 0x07 for
    // four.
    u32 code = length == 1 ? lead : lead & (0x7F >> length);
    for (u32 k = 1; k < length; ++k) {
      const u8 next = static_cast<u8>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code > 0xFFFF) {
      // For 0x1F600 the remainder is 0xF600, which gives the pair 0xD83D, 0xDE00.
      code -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return true;
}

void WideString(OrderedBytes& p, const std::u16string& text) {
  // The length counts bytes, not characters, and no terminator follows: a two-letter text stores 4
  // and then two 16-bit units.
  p.U32(static_cast<u32>(text.size() * 2));
  for (char16_t c : text) p.U16(c);
}

void Item(OrderedBytes& p, const DialogItemSource& item, u32 v) {
  p.U32(item.id);
  if (v > 7) p.U32(item.rank);
  p.U32(item.flags);
  // Each list's length is stored in one byte, so a list may hold at most 255 ids; the parser
  // enforces that limit. Below version 6 the last count is left out together with the variants
  // themselves.
  const u8 bytes[5] = {static_cast<u8>(item.category), static_cast<u8>(item.enables.size()),
                       static_cast<u8>(item.disables.size()), static_cast<u8>(item.children.size()),
                       static_cast<u8>(item.variants.size())};
  p.Raw(bytes, v > 5 ? 5 : 4);
  p.F32(item.cooldown);
  for (u32 text : item.texts) {
    p.U32(text);
    // Before version 7 every text key is followed by a second word, so the four keys take 32 bytes
    // instead of 16.
    if (v < 7) p.U32(0);
  }
  for (const std::vector<u32>* ids : {&item.enables, &item.disables, &item.children})
    for (u32 id : *ids) p.U32(id);
  if (v > 5)
    for (u32 id : item.variants) p.U32(id);
  // Only version 6 has this word, and only for items with this flag, so the item's size depends on
  // its flags there.
  if (v == 6 && (item.flags & kNotSelectable)) p.U32(0);
  p.Zeros(64);
  if (v > 5) p.Zeros(8);
  if (v < 10) p.Zeros(19 * 4);
  if (v > 3 && v < 10) p.Zeros(2 * 8);  // two old script records without an instance
  if (v > 4) {
    p.U16(static_cast<u16>(item.user0));
    p.U16(static_cast<u16>(item.user1));
  }
  if (v >= 9) p.Zeros(12);  // the script instance's chunk: an id and an empty block
}

}  // namespace

std::vector<u8> WriteDialogList(const DialogListSource& list) {
  OrderedBytes p;
  p.big = list.bigEndian;
  const u32 v = list.version;
  // With emptyPayload set, even the counts are left out and the file is just its header.
  if (!list.emptyPayload) {
    // Up to version 6 the payload repeats the version that the header also carries.
    if (v <= 6) p.U32(v);
    p.U32(static_cast<u32>(list.items.size()));
    if (v < 7) p.U32(static_cast<u32>(list.trailer.size()));
    for (const DialogItemSource& item : list.items) Item(p, item, v);
    // Versions 2 and 3 have one more word between the items and the trailer, whose length was
    // already written ahead of the items.
    if (v == 2 || v == 3) p.U32(0);
    if (v < 7)
      for (u32 word : list.trailer) p.U32(word);
  }
  return WithDataFileHeader(ResourceTag("TXD_"), v, p.data, list.bigEndian);
}

std::vector<u8> WriteTextEntry(const TextEntrySource& entry) {
  OrderedBytes p;
  p.big = entry.bigEndian;
  // An override changes the count byte alone. The loop below still writes the real columns, so the
  // two can be made to disagree.
  const u8 columns = static_cast<u8>(entry.columnCountOverride >= 0 ? entry.columnCountOverride : entry.columns.size());
  p.Raw(&columns, 1);
  p.U32(entry.wordA);
  // wordC sits between wordA and wordB, so a version 1 entry has wordB directly after wordA.
  if (entry.version > 1) p.U32(entry.wordC);
  p.U32(entry.wordB);
  WideString(p, entry.label);
  const u8 bytes[2] = {static_cast<u8>(entry.subtitle), static_cast<u8>(entry.pairs.size())};
  p.Raw(bytes, 2);
  for (const auto& [first, second] : entry.pairs) {
    WideString(p, first);
    WideString(p, second);
  }
  for (const TextColumnSource& column : entry.columns) {
    WideString(p, column.text);
    p.U32(column.sound);
    p.U32(column.trackA);
    p.U32(column.trackB);
  }
  // The type tag of a text entry is not read; the list's tag marks where it belongs.
  return WithDataFileHeader(ResourceTag("TXD_"), entry.version, p.data, entry.bigEndian);
}

std::vector<u8> WriteTextListModifier(const std::vector<u32>& listKeys, bool bigEndian, u32 flags) {
  OrderedBytes p;
  p.big = bigEndian;
  p.ModifierHeader(flags, kTextListType, 0);
  p.U32(0);  // the first list's reference
  // The payload holds only the number of lists; their keys go into the reference table.
  p.U32(static_cast<u32>(listKeys.size()));
  std::vector<u8> file = WithDataFileHeader(ResourceTag("TXT"), kTextListVersion, p.data, bigEndian);
  std::vector<std::array<u32, 3>> refs;
  for (u32 key : listKeys) refs.push_back({key, 1u, 0u});
  // The table is appended to the complete file, so it comes after the header has been built around
  // the payload.
  AppendReferenceTable(file, refs);
  return file;
}

bool IsTextListSource(const std::string& source) {
  const std::string first = SourceFirstStatement(source);
  return first == "txi" || first == "txd";
}

bool CompileTextListSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                           std::string* error) {
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1) return in.Fail("the first statement is txi or txd");
  const bool modifier = w[0] == "txi";
  std::vector<u32> lists;
  DialogListSource list;
  std::vector<std::pair<u32, TextEntrySource>> texts;
  while (in.Next(w)) {
    std::vector<u32> u;
    const std::string& op = w[0];
    // Both pointers are fetched again for each statement, because adding an item or a text can
    // move the vector's elements. They are null until the first item or text, which makes the
    // statements that need one fail.
    DialogItemSource* item = list.items.empty() ? nullptr : &list.items.back();
    TextEntrySource* text = texts.empty() ? nullptr : &texts.back().second;
    f32 seconds = 0.0f;
    u32 language = 0;
    if (modifier && op == "list" && SourceParseU32s(w, 1, 1, 1, &u)) {
      lists.push_back(u[0]);
    } else if (!modifier && op == "version" && SourceParseU32s(w, 1, 1, 1, &u) && u[0] >= 2 && u[0] <= kDialogListVersion) {
      list.version = u[0];
    } else if (!modifier && op == "item" && SourceParseU32s(w, 1, 3, 7, &u)) {
      DialogItemSource added;
      added.id = u[0];
      added.rank = u[1];
      added.flags = u[2];
      // Three to seven numbers were accepted, so i - 3 stays within the four text slots; slots not
      // given keep 0.
      for (size_t i = 3; i < u.size(); ++i) added.texts[i - 3] = u[i];
      list.items.push_back(added);
    } else if (!modifier && item && (op == "enables" || op == "disables" || op == "children" || op == "variants") &&
               SourceParseU32s(w, 1, 1, 255, &u)) {
      (op == "enables" ? item->enables : op == "disables" ? item->disables : op == "children" ? item->children
                                                                                                : item->variants) = u;
    } else if (!modifier && item && op == "user" && SourceParseU32s(w, 1, 2, 2, &u) && u[0] <= 0xFFFF && u[1] <= 0xFFFF) {
      // The range test admits the full 16 bits, so a negative value is written as its bit pattern:
      // 0xFFFF becomes -1.
      item->user0 = static_cast<s16>(u[0]);
      item->user1 = static_cast<s16>(u[1]);
    } else if (!modifier && item && op == "category" && SourceParseU32s(w, 1, 1, 1, &u) && u[0] <= 0xFF) {
      item->category = u[0];
    } else if (!modifier && item && op == "cooldown" && w.size() == 2 && SourceParseF32(w[1], &seconds)) {
      item->cooldown = seconds;
    } else if (!modifier && op == "text" && SourceParseU32s(w, 1, 1, 1, &u) && u[0] != 0) {
      // The version statement does not reach text entries; each one keeps the default version of
      // TextEntrySource.
      texts.push_back({u[0], TextEntrySource()});
    } else if (!modifier && text && op == "column" && w.size() >= 3 && SourceParseU32(w[1], &language) &&
               language < kMaxColumns) {
      std::string words = w[2];
      for (size_t i = 3; i < w.size(); ++i) words += " " + w[i];
      // Columns are indexed by language, so gaps are filled with empty ones: a first column for
      // language 3 also creates 0, 1 and 2. The limit was tested before this, which bounds the
      // growth.
      if (text->columns.size() <= language) text->columns.resize(language + 1);
      if (!Utf16Of(words, &text->columns[language].text)) return in.Fail("a column's text is not UTF-8");
    } else if (!modifier && text && op == "voice" && SourceParseU32s(w, 1, 2, 2, &u) && u[0] < kMaxColumns) {
      // A voice may come before or after its column's text, since either statement creates the
      // column.
      if (text->columns.size() <= u[0]) text->columns.resize(u[0] + 1);
      text->columns[u[0]].sound = u[1];
    } else {
      return in.Fail("unknown or malformed statement for a text list: " + op);
    }
  }
  PackFile packed;
  packed.key = key;
  if (modifier) {
    packed.name = ReplaceExtension(name, ".txi");
    packed.data = WriteTextListModifier(lists);
    out.push_back(std::move(packed));
    return true;
  }
  packed.name = ReplaceExtension(name, ".txd");
  packed.data = WriteDialogList(list);
  out.push_back(std::move(packed));
  for (const auto& [textKey, entry] : texts) {
    PackFile file;
    file.key = textKey;
    char suffix[16];
    // The text's key keeps the entry names of one source apart: key 0x12 gives the suffix
    // _00000012.txe. With its terminator the suffix takes 14 of the 16 characters.
    std::snprintf(suffix, sizeof(suffix), "_%08X.txe", textKey);
    file.name = ReplaceExtension(name, suffix);
    file.data = WriteTextEntry(entry);
    out.push_back(std::move(file));
  }
  return true;
}

}  // namespace pack
