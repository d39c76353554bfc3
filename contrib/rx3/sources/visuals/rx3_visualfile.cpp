/*
 * Turns a visual file, found by key, into a new visual object. The opener gets the stream and
 * always hands it back, while the reader checks the header, picks the kind, creates the visual
 * through that kind's registrar and lets it load the rest. The fields must be consumed in file
 * order, since each read starts where the last one stopped.
 */
#include "contrib/rx3/sources/visuals/rx3_visualfile.h"

#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "contrib/rx3/sources/visuals/rx3_visualtemplate.h"
#include "engine/base/big/interface.h"
#include "engine/base/loa/interface.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/base/stream/streamreader.h"

namespace {

constexpr u32 kVisualFileGeometric = 1;
constexpr u32 kVisualFileLod = 2;
constexpr u16 kVisualFileBigEndian = 1;
constexpr u32 kVisualFileBoxWords = 10;  // minimum, maximum, centre and one spare word

RX3_Visual* VisualFileRead(DataStream* stream, u32 key) {
  StreamReader reader(stream, false);
  DataFileHeader header(true);
  // The order matters: the payload size means something only after the header has been read in
  // full.
  if (!stream->GetSize() || header.Read(reader) != DataFileHeader::kSize || !header.PayloadSize()) {
    SayRefusedFile("visual", key, "it is empty or its header is cut short");
    return nullptr;
  }
  // The header is always little-endian; the payload is in the file's order.
  reader.Init(stream, header.Short0() == kVisualFileBigEndian);
  u32 type = 0;
  if (reader.ReadU32(&type, "type") != 4) {
    SayRefusedFile("visual", key, "the payload ends before its kind");
    return nullptr;
  }
  RX3_VisualKindId kind;
  if (type == kVisualFileGeometric) {
    kind = RX3_VisualKindId::kGeometric;
  } else if (type == kVisualFileLod) {
    kind = RX3_VisualKindId::kLod;
  } else {
    SayRefusedFile("visual", key, "unknown visual kind");
    return nullptr;
  }
  // The file's number is not the table's row, so it was translated above: 2 in the file selects
  // kLod, which is row 4.
  RX3_VisualTemplate* kindTemplate = RX3_GetVisualKindTemplate(kind);
  RX3_Visual* visual = kindTemplate ? kindTemplate->Create() : nullptr;
  if (!visual) return nullptr;
  u16 flags = 0;
  reader.ReadU16(&flags, "visual->mu16_VISFlags");
  visual->SetVisualFlags(flags);
  // These ten words (40 bytes) have no destination, but they must be consumed so that Load starts
  // at the kind's own payload.
  for (u32 i = 0; i < kVisualFileBoxWords; ++i) reader.ReadU32(nullptr, "box");
  visual->Load(reader, header);
  return visual;
}

}  // namespace

RX3_Visual* LoadVisualReference(u32 key) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, 0) || !stream) return nullptr;
  RX3_Visual* visual = VisualFileRead(stream, key);
  // VisualFileRead never releases the stream, so this covers its refusals as well as its
  // successes.
  files->ReleaseFile(stream);
  return visual;
}

// The void pointer holds an RX3_Visual address, so the receiver must cast it back to that type and
// not straight to a derived kind.
void* RX3_LoadVisualSlot(loa::RequestSlot* slot) { return slot ? LoadVisualReference(slot->key) : nullptr; }
