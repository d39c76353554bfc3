/*
 * Keeps a raster of one-byte cells as run-length blocks and unpacks a window of them into cells.
 * LoadGridObject reads the fields and the packed blocks; Allocate must succeed first, because the
 * codec and the coordinate conversions divide and index by its sizes. DecodeWindow fills the
 * window through DecodeBlock, which prefers a block's copy in blockBuffers to its data in packed.
 * CenterWindow encodes the blocks that stay in view into blockBuffers, changes the offset and
 * decodes again. Positions convert to full-grid cells and then to window cells, and FindBestGrid
 * picks the grid for a position.
 */
#include "engine/types/grid/gridmodifier.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/grid/gridlibrary.h"
#include "engine/world/world.h"
#include "engine/world/worldfilecursor.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

GridModifier::GridModifier() { typeIndex = kType; }

GridModifier::~GridModifier() = default;

bool GridModifier::Allocate(u16 blocksX, u16 blocksY, u16 windowX, u16 windowY, u8 cellsX, u8 cellsY, f32 size) {
  // Every later division and index uses these sizes.
  if (!blocksX || !blocksY || !windowX || !windowY || !cellsX || !cellsY) return false;
  if (!std::isfinite(size) || size <= 0.0f) return false;
  const u32 width = u32(windowX) * cellsX;
  const u32 height = u32(windowY) * cellsY;
  // The side bound lets GridSearchRecord hold a cell coordinate in an s16, with -1 left free to
  // mean no parent. The area is multiplied in 64 bits.
  if (width > kMaxWindowSide || height > kMaxWindowSide || u64(width) * height > kMaxWindowCells) return false;
  gridBlocksX = blocksX;
  gridBlocksY = blocksY;
  windowBlocksX = windowX;
  windowBlocksY = windowY;
  blockCellsX = cellsX;
  blockCellsY = cellsY;
  cellSize = size;
  windowOffsetX = windowOffsetY = 0;
  const size_t blocks = size_t(blocksX) * blocksY;
  blockOffsets.assign(blocks, -1);
  // Clearing before the resize drops the copies of an earlier layout. Resize alone would keep
  // them, and DecodeBlock would take them before packed.
  blockBuffers.clear();
  blockBuffers.resize(blocks);
  cells.assign(size_t(width) * height, 0);
  records.assign(size_t(width) * height, GridSearchRecord{0.0f, 0, 0, GridSearchRecord::kUnvisited});
  return true;
}

void GridModifier::FreeBlockBuffers() {
  for (std::vector<u8>& buffer : blockBuffers) std::vector<u8>().swap(buffer);
}

void GridModifier::Destroy(u32 flag) {
  // A refused release returns before anything is freed, so the other users keep a working grid.
  // Without a loading service the destruction goes ahead.
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used by another object
  Modifier::Destroy(flag);
  std::vector<std::vector<u8>>().swap(blockBuffers);
  std::vector<u8>().swap(packed);
  std::vector<s32>().swap(blockOffsets);
  std::vector<u8>().swap(cells);
  std::vector<GridSearchRecord>().swap(records);
  if (flag) delete this;
}

void GridModifier::Reinit() {
  // The buffers go first, because DecodeBlock would otherwise read a block's run-time copy and not
  // its packed data.
  FreeBlockBuffers();
  windowOffsetX = windowOffsetY = 0;
  DecodeWindow();
}

Modifier* GridModifier::Create(void* newOwner, Modifier* existing) {
  auto* grid = existing ? dynamic_cast<GridModifier*>(existing) : new GridModifier;
  if (!grid) return nullptr;
  grid->origin = {0.0f, 0.0f, 0.0f};
  grid->Allocate(1, 1, 1, 1, kDefaultBlockCells, kDefaultBlockCells, 1.0f);
  std::vector<u8> scratch(grid->MaxEncodedSize());
  const u32 length = grid->EncodeBlock(0, 0, scratch.data());
  if (length) {
    grid->packed.assign(scratch.begin(), scratch.begin() + length);
    grid->blockOffsets[0] = 0;
  } else {
    grid->packed.assign(4, 0);  // an empty block keeps offset -1 and a single zero word
  }
  grid->owner = newOwner;
  return grid;
}

// The grid is read with no owner: the world (or object) that places it sets the owner.
bool GridModifier::RequestLoad(void*, u32 key, void** slot, void*) {
  LoadInPlace(nullptr, key, slot, &LoadGridObject);
  return true;
}

Modifier* GridModifier::CreatePrototype(u32) { return new GridModifier; }

void GridModifier::RegisterScriptLibrary() { RegisterGridLibrary(); }

// --- Block codec ------------------------------------------------------------------------------

void GridModifier::DecodeInto(u32 i, u32 j, const u8* data, u32 size) {
  const u32 width = WindowWidth();
  const u32 baseX = i * blockCellsX;
  const u32 baseY = j * blockCellsY;
  // Clearing first means that missing data, or data that ends early, leaves zeros and not the
  // cells of the block shown here before.
  for (u32 y = 0; y < blockCellsY; ++y) std::memset(&cells[size_t(baseY + y) * width + baseX], 0, blockCellsX);
  if (!data || size < 4) return;
  // The length word bounds the runs when it fits the data it came with.
  u32 length = 0;
  std::memcpy(&length, data, 4);
  // For a block in packed, size runs to the end of all the blocks, so the length word is what ends
  // this one. A length below 4 or above size is ignored and size is the bound.
  const u32 end = length >= 4 && length <= size ? length : size;
  const u32 total = BlockCellCount();
  u32 at = 4;
  u32 cell = 0;
  while (cell < total && at < end) {
    // The top two bits choose the form. Below 0x40 the byte is one cell's value; up to 0x7F a
    // 16-bit run (low byte first) and a value follow; up to 0xBF an 8-bit run and a value; from
    // 0xC0 the low six bits are the run and a value follows. The bytes C5 03 fill five cells with
    // 0x83.
    const u8 first = data[at];
    u32 run = 0;
    u8 value = 0;
    if (first < 0x40) {
      run = 1;
      value = first;
      at += 1;
    } else if (first < 0x80) {
      if (end - at < 4) break;
      run = u32(data[at + 1]) | (u32(data[at + 2]) << 8);
      value = data[at + 3];
      at += 4;
    } else if (first < 0xC0) {
      if (end - at < 3) break;
      run = data[at + 1];
      value = data[at + 2];
      at += 3;
    } else {
      if (end - at < 2) break;
      run = first & 0x3Fu;
      value = data[at + 1];
      at += 2;
    }
    // Every non-zero value comes back as a static cell, so 0x05 becomes 0x85. EncodeBlock would
    // otherwise drop it at the next window move.
    const u8 written = value ? u8(value | kStatic) : 0;
    // A run longer than the block stops at its last cell.
    run = std::min(run, total - cell);
    for (; run; --run, ++cell) cells[size_t(baseY + cell / blockCellsX) * width + baseX + cell % blockCellsX] = written;
  }
}

void GridModifier::DecodeBlock(u32 i, u32 j) {
  if (i >= windowBlocksX || j >= windowBlocksY) return;
  const u32 gx = i + windowOffsetX;
  const u32 gy = j + windowOffsetY;
  if (gx >= gridBlocksX || gy >= gridBlocksY) return;
  const size_t block = size_t(gy) * gridBlocksX + gx;
  if (block < blockBuffers.size() && !blockBuffers[block].empty()) {
    DecodeInto(i, j, blockBuffers[block].data(), u32(blockBuffers[block].size()));
    return;
  }
  const s32 offset = block < blockOffsets.size() ? blockOffsets[block] : -1;
  // A negative offset, or one past the packed data, is an empty block.
  if (offset < 0 || size_t(offset) >= packed.size()) {
    DecodeInto(i, j, nullptr, 0);
    return;
  }
  DecodeInto(i, j, packed.data() + offset, u32(packed.size() - size_t(offset)));
}

void GridModifier::DecodeWindow() {
  for (u32 i = 0; i < windowBlocksX; ++i)
    for (u32 j = 0; j < windowBlocksY; ++j) DecodeBlock(i, j);
}

namespace {

u32 PutRun(u8* out, u32 run, u8 value) {
  // Values of 0x40 and more do not fit the one- and two-byte forms, so a single 0x83 becomes 80 01
  // 83. A run of 300 cells of value 5 becomes 40 2C 01 05.
  if (run == 1 && value < 0x40) {
    out[0] = value;
    return 1;
  }
  if (run < 64 && value < 0x40) {
    out[0] = u8(0xC0 | run);
    out[1] = value;
    return 2;
  }
  if (run >= 256) {
    out[0] = 0x40;
    out[1] = u8(run & 0xFF);
    out[2] = u8(run >> 8);
    out[3] = value;
    return 4;
  }
  out[0] = 0x80;
  out[1] = u8(run);
  out[2] = value;
  return 3;
}

}  // namespace

u32 GridModifier::EncodeBlock(u32 i, u32 j, u8* out, u8 valueMask, u8 keepBit) {
  if (i >= windowBlocksX || j >= windowBlocksY || !out) return 0;
  const u32 width = WindowWidth();
  const u32 baseX = i * blockCellsX;
  const u32 baseY = j * blockCellsY;
  auto at = [&](u32 cell) -> u8& {
    return cells[size_t(baseY + cell / blockCellsX) * width + baseX + cell % blockCellsX];
  };
  const u32 total = BlockCellCount();
  bool any = false;
  for (u32 c = 0; c < total; ++c) {
    u8& v = at(c);
    // This pass changes the window itself: run-time marks lack the keep bit and are erased. It
    // finishes before any run is measured, because the run loop below looks ahead at later cells.
    if (!(v & keepBit) || v == keepBit) v = 0;
    any |= v != 0;
  }
  if (!any) return 0;
  u32 length = 4;
  u32 c = 0;
  while (c < total) {
    const u8 value = at(c) & valueMask;
    u32 run = 1;
    while (c + run < total && run < 0xFFFF && (at(c + run) & valueMask) == value) ++run;
    // A run takes at most 3 bytes per cell, since the four-byte form starts at 256 cells, so out
    // stays within MaxEncodedSize.
    length += PutRun(out + length, run, value);
    c += run;
  }
  std::memcpy(out, &length, 4);
  return length;
}

void GridModifier::CenterWindow(s32 x, s32 y) {
  if (!blockCellsX || !blockCellsY) return;
  // The first block is the cell's block less half the window: with 25-cell blocks and a window of
  // 4, x = 130 gives 5 - 2 = 3. The clamp holds only this first block inside the grid; the far
  // ones may pass its end.
  const s64 wantX = std::clamp<s64>(s64(x) / blockCellsX - windowBlocksX / 2, 0, s64(gridBlocksX) - 1);
  const s64 wantY = std::clamp<s64>(s64(y) / blockCellsY - windowBlocksY / 2, 0, s64(gridBlocksY) - 1);
  const u32 newX = u32(wantX);
  const u32 newY = u32(wantY);
  // Run-time marks survive as long as the offset stays the same.
  if (newX == windowOffsetX && newY == windowOffsetY) return;
  std::vector<u8> scratch(MaxEncodedSize());
  for (u32 i = 0; i < windowBlocksX; ++i) {
    for (u32 j = 0; j < windowBlocksY; ++j) {
      const u32 gx = i + windowOffsetX;
      const u32 gy = j + windowOffsetY;
      if (gx >= gridBlocksX || gy >= gridBlocksY) continue;
      std::vector<u8>& buffer = blockBuffers[size_t(gy) * gridBlocksX + gx];
      const bool stays = gx >= newX && gx < newX + windowBlocksX && gy >= newY && gy < newY + windowBlocksY;
      // A block that leaves the window gives up its copy and is read from packed when it comes
      // back.
      if (!stays) {
        std::vector<u8>().swap(buffer);
        continue;
      }
      const u32 length = EncodeBlock(i, j, scratch.data());
      if (!length) {
        std::vector<u8>().swap(buffer);
      } else if (buffer.size() == length) {
        std::memcpy(buffer.data(), scratch.data(), length);  // same size: the buffer is reused
      } else {
        buffer.assign(scratch.begin(), scratch.begin() + length);
      }
    }
  }
  // The offset changes only after the loop, which needs the old one to match window blocks to grid
  // blocks. DecodeWindow then writes over the cells just encoded.
  windowOffsetX = u16(newX);
  windowOffsetY = u16(newY);
  DecodeWindow();
}

// --- Coordinates ------------------------------------------------------------------------------

bool GridModifier::WorldToCell(const mth::Vector3& position, s32& x, s32& y) const {
  const u32 width = GridWidth();
  const u32 height = GridHeight();
  auto convert = [&](f32 p, f32 o, u32 count, s32& out) {
    // With origin 10, cell size 0.5 and p = 13.2 this gives cell 6. The range tests come before
    // the cast, which is undefined for values an s32 cannot hold. A position exactly on the far
    // edge gives count, so it takes the last cell and still returns true.
    const f64 f = std::floor((f64(p) - o) / cellSize);
    if (!(f >= 0.0)) out = 0;  // below the origin (or not a number)
    else if (f >= f64(count)) out = s32(count) - 1;
    else out = s32(f);
    return p >= o && f64(p) <= f64(o) + f64(count) * cellSize;
  };
  const bool inX = convert(position.x, origin.x, width, x);
  const bool inY = convert(position.y, origin.y, height, y);
  return inX && inY;
}

bool GridModifier::CellToWindow(s32 x, s32 y, s32& wx, s32& wy) const {
  // x and y are copies, so a caller may pass the same variables for input and output, as the
  // search does. At block offset 3 with 25-cell blocks, full-grid cell 80 is window cell 5.
  const s64 rx = s64(x) - s64(windowOffsetX) * blockCellsX;
  const s64 ry = s64(y) - s64(windowOffsetY) * blockCellsY;
  bool ok = true;
  if (rx < 0 || rx >= s64(WindowWidth())) {
    wx = s32(WindowWidth()) - 1;
    ok = false;
  } else {
    wx = s32(rx);
  }
  if (ry < 0 || ry >= s64(WindowHeight())) {
    wy = s32(WindowHeight()) - 1;
    ok = false;
  } else {
    wy = s32(ry);
  }
  return ok;
}

mth::Vector3 GridModifier::CellCentre(s32 wx, s32 wy) const {
  const f32 cx = (f32(u32(windowOffsetX) * blockCellsX) + f32(wx) + 0.5f) * cellSize;
  const f32 cy = (f32(u32(windowOffsetY) * blockCellsY) + f32(wy) + 0.5f) * cellSize;
  return {origin.x + cx, origin.y + cy, origin.z};
}

bool GridModifier::Contains(const mth::Vector3& p) const {
  return p.x >= origin.x && f64(p.x) <= f64(origin.x) + f64(GridWidth()) * cellSize && p.y >= origin.y &&
         f64(p.y) <= f64(origin.y) + f64(GridHeight()) * cellSize;
}

GridModifier* GridModifier::FindBestGrid(const mth::Vector3& position) {
  GridModifier* best = nullptr;
  f32 bestDz = 0.0f;
  f32 bestScore = 0.0f;
  WorldManager& manager = WorldManager::Get();
  for (u32 w = 0; w < manager.worlds.Count(); ++w) {
    const auto* world = static_cast<const World*>(manager.worlds[w]);
    if (!world) continue;
    for (s32 at = world->FindModifierIndex(kType, -1); at >= 0; at = world->FindModifierIndex(kType, at)) {
      auto* grid = dynamic_cast<GridModifier*>(world->WorldModifierAt(u32(at)));
      if (!grid || !grid->Contains(position)) continue;
      const f32 dz = std::fabs(position.z - grid->origin.z);
      // The closeness: the squared horizontal distance to the grid's centre over a quarter
      // of its squared diagonal.
      const f32 w2 = f32(grid->GridWidth()) * grid->cellSize;
      const f32 h2 = f32(grid->GridHeight()) * grid->cellSize;
      const f32 dx = position.x - (grid->origin.x + w2 * 0.5f);
      const f32 dy = position.y - (grid->origin.y + h2 * 0.5f);
      // The score is 0 at the centre and 1 at a corner whatever the grid's size: on 40 x 30 units
      // a corner gives (400 + 225) / 625.
      const f32 score = (dx * dx + dy * dy) / (0.25f * (w2 * w2 + h2 * h2));
      bool take = !best;
      if (best) take = std::fabs(dz - bestDz) > kHeightTie ? dz < bestDz : score < bestScore;
      if (take) {
        best = grid;
        bestDz = dz;
        bestScore = score;
      }
    }
  }
  return best;
}

// --- Loading ----------------------------------------------------------------------------------

void* LoadGridObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  auto* grid = new GridModifier;
  grid->owner = Keel::FromRef32(slot->userValue);
  StreamReader reader;
  DataFileHeader header(true);
  if (!grid->OpenDataFileInItsOrder(slot->key, reader, header)) {
    grid->Destroy(1);
    return nullptr;
  }
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  grid->origin = in.Vec3("mst_Pos");
  grid->windowOriginX = in.F32();
  grid->windowOriginY = in.F32();
  const f32 size = in.F32();
  const u16 blocksX = in.U16();
  const u16 blocksY = in.U16();
  const u16 windowX = in.U16();
  const u16 windowY = in.U16();
  const u16 offsetX = in.U16();
  const u16 offsetY = in.U16();
  const u8 cellsX = in.U8();
  const u8 cellsY = in.U8();
  const char* why = nullptr;
  // The block table is checked against the bytes left before anything is sized by it.
  if (!in.Ok() || !in.Fits(u64(blocksX) * blocksY, 4)) {
    why = "the file ends inside its fields";
  } else if (!grid->Allocate(blocksX, blocksY, windowX, windowY, cellsX, cellsY, size)) {
    why = "a block, window or cell size is zero, too large or not a positive number";
  } else {
    const u32 blocks = u32(blocksX) * blocksY;
    // A stored 0xFFFFFFFF turns into -1, the mark of an empty block. An offset past the packed
    // data is kept as read, since DecodeBlock treats it as empty too.
    for (u32 b = 0; b < blocks && in.Ok(); ++b) grid->blockOffsets[b] = s32(in.U32());
    const u32 packedSize = in.U32();
    // A size beyond the bytes left becomes a read failure before the resize can allocate for it.
    if (in.Ok() && !in.Fits(packedSize, 1)) in.Fail();
    if (in.Ok()) {
      if (packedSize) {
        grid->packed.resize(packedSize);
        in.Bytes(grid->packed.data(), packedSize);
      } else {
        grid->packed.assign(4, 0);  // no packed data: a single zero word
      }
    }
    if (!in.Ok()) why = "the file ends inside its block table or packed data";
  }
  Modifier::CloseDataFile(reader);
  if (why) {
    grid->RefuseDataFile(slot->key, why);
    grid->Destroy(1);
    return nullptr;
  }
  // These are set after Allocate, which zeroes the offset. No block is decoded here, so the cells
  // are still 0 when the grid is returned.
  grid->windowOffsetX = offsetX;
  grid->windowOffsetY = offsetY;
  return grid;
}
