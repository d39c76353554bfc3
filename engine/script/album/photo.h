// The PHOTO_ script library: in-game photos in the process-wide photo album
// (PhotoScriptAlbum, engine/base/image/photoalbum.h) and their display on photo-displayer
// textures.
//
// A photo is taken in three steps. PHOTO_Take asks the renderer for a capture of the
// album's rectangle, of the screen or, with a viewpoint set, of an extra view drawn from the
// viewpoint camera for the capture. The completion runs on the drawing thread: it turns the
// pixels into RGB rows and compresses them to JPEG in a buffer of its own, starting at the
// album's quality and lowering it by 5 until the photo fits the album's largest size (at
// quality 5 at the latest; a photo that does not fit then is not kept). The album takes
// the result on the main thread, at the next PHOTO_ call or engine frame
// (PhotoScript::Frame), never while the drawing thread works: a new photo, or an existing
// one's bytes replaced, and the last-photo number set either way. One capture at a time:
// a PHOTO_Take while one is under way is dropped.
//
// Each function is a registry pair: the native declared here and the stack adapter built
// from it (PhotoPairs). Texture sources and visuals pass as 32-bit references; the texture
// functions do nothing for a null source. Main thread, except PhotoScript::CaptureComplete.
#pragma once

#include "keel/core/types.h"

class GameObject;
class RX3_PhotoDisplayerSource;
class RX3_Texture;
class RX3_Visual;
struct PhotoAlbum;
struct ScriptFunctionRecord;

// ---- The album --------------------------------------------------------------------------
// Captures the album's rectangle as photo number (see above); nothing while a capture is
// under way or without a renderer.
void PHOTO_Take(s64 number);
// Width and height of 32 or less become 32.
void PHOTO_SetRect(s64 x, s64 y, s64 width, s64 height);
// Each side: the largest power of two not above it, 0 below 1.
void PHOTO_SetResolution(s64 width, s64 height);
// A limit not above the current one (unsigned) first removes every photo numbered at or
// above it.
void PHOTO_SetMax(s64 limit);
s64 PHOTO_Exist(s64 number);  // 1 or 0
void PHOTO_Delete(s64 number);
// When both exist: the destination's JPEG bytes become the source's; it keeps its width
// and height.
void PHOTO_Copy(s64 source, s64 destination);
// When the source exists (and differs): the destination photo goes and the source takes
// its number.
void PHOTO_Move(s64 destination, s64 source);
void PHOTO_Dump(u32 value);  // discards the value (registered with the empty native)
// The number of the last photo taken (also one that was not kept); -1 before the first.
s64 PHOTO_NewPhoto();
// The album for 0, else null.
PhotoAlbum* PHOTO_GetData(s64 n);
// The smallest stored number above number, -1 when there is none.
s64 PHOTO_GetNextId(s64 number);
// Later captures come from the camera object's view (until it goes, or the reset).
void PHOTO_ViewpointSet(GameObject* camera);
// Later captures come from the screen.
void PHOTO_ViewpointReset(GameObject* ignored);

// ---- Photo-displayer textures ------------------------------------------------------------
// The photo-displayer source of collected texture slot of material material of the set
// that element element of the visual draws with; null when an index is out of range or
// the texture has no source of the photo-displayer kind.
RX3_PhotoDisplayerSource* PHOTO_TextureGet(RX3_Visual* visual, s64 element, s64 material, s64 slot);
s64 PHOTO_TextureGetPhotoId(RX3_PhotoDisplayerSource* source);  // the shown number; -1 for null
void PHOTO_TextureSetPhotoId(RX3_PhotoDisplayerSource* source, s64 number);
// The source shows the album (any non-null album reference: there is one album, followed
// through its moves), or no album for null.
void PHOTO_TextureSetData(RX3_PhotoDisplayerSource* source, PhotoAlbum* album);
void PHOTO_TextureRefresh(RX3_PhotoDisplayerSource* source);
// A size above 0 turns the border on with that size and colour, else off.
void PHOTO_TextureBorderSet(RX3_PhotoDisplayerSource* source, s64 size, u32 colour);
// on != 0 with columns and rows above 0: a mosaic of at most 8 x 8; otherwise no mosaic.
void PHOTO_TextureMosaicSet(RX3_PhotoDisplayerSource* source, s64 on, s64 columns, s64 rows);
// Ignored outside the mosaic's columns and rows.
void PHOTO_TextureMosaicCellSet(RX3_PhotoDisplayerSource* source, s64 column, s64 row, s64 number);

// The library's pairs (owner 0, the script type) by ascending number.
const ScriptFunctionRecord* PhotoPairs(u32* count);

// ---- The library's state ------------------------------------------------------------------
namespace PhotoScript {

// The album for photo numbers below 100 (ScriptRegistry::Create); false without memory.
bool Create();
// Frees the album and drops the viewpoint and any capture under way (ScriptRegistry::Destroy).
void Destroy();
// A new empty album with the same limit; the viewpoint goes, and a capture under way is
// not kept (the world reset).
void ResetWorld();
// The main thread's step: the album takes a finished capture; a viewpoint capture keeps
// its extra view queued and is asked of the renderer once the view has been drawn.
void Frame();
// A capture is under way (requested, drawing, or waiting for the album).
bool Busy();
// The completion handed to RX3_Renderer::RequestCapture: width x height pixels of 4 bytes
// (rows of width x 4 bytes), or null when nothing was read. Drawing thread.
void CaptureComplete(const u8* pixels, u32 width, u32 height, RX3_Texture* target);

}  // namespace PhotoScript
