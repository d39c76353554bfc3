/*
 * Gives a text string a transform to follow, read from a game object through its weak handle.
 * StringDisplayAttach checks the string, takes the handle and wraps it in an anchor, which the
 * display can then ask for the transform.
 */
#include "engine/world/stringanchor.h"

#include <new>

#include "contrib/rx3/sources/materials/rx3_stringdisplay.h"
#include "engine/world/gameobject.h"

namespace {

class GameObjectStringAnchor final : public StringAnchor {
 public:
  // Takes over the caller's weak reference, which the destructor gives back.
  explicit GameObjectStringAnchor(ObjectHandle* handle) : m_Handle(handle) {}
  ~GameObjectStringAnchor() override {
    if (m_Handle) m_Handle->ReleaseWeak();
  }
  GameObjectStringAnchor(const GameObjectStringAnchor&) = delete;
  GameObjectStringAnchor& operator=(const GameObjectStringAnchor&) = delete;

  bool GetTransform(ObjectTransform& out) override {
    // The handle outlives the object, so the object must be checked before it is used.
    if (!m_Handle || !m_Handle->IsAlive() || !m_Handle->object) return false;
    const ObjectTransform* world = m_Handle->object->WorldBlock();
    if (!world) return false;
    out = *world;
    return true;
  }

 private:
  ObjectHandle* m_Handle;
};

}  // namespace

bool StringDisplayAttach(s32 index, GameObject* object, u32 mode) {
  StringDisplay* display = StringDisplay::Get();
  if (!display || !display->GetString(index)) return false;
  StringAnchor* anchor = nullptr;
  if (object) {
    object->GetWorldTransform();  // brings a dirty world transform up to date
    ObjectHandle* handle = nullptr;
    object->GetHandle(&handle);
    // An object without a handle cannot be followed safely: it anchors like no object.
    if (handle) {
      anchor = new (std::nothrow) GameObjectStringAnchor(handle);
      // No anchor exists to release the reference, so it is given back here.
      if (!anchor) handle->ReleaseWeak();
    }
  }
  return display->SetAnchor(index, anchor, mode);
}
