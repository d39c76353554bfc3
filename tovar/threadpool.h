// The library's thread pool, one of its singletons. Start-up creates it and shut-down
// destroys it; the engine gives it no workers, and it holds nothing yet.
#pragma once

namespace Tovar {

class TovarThreadPool {
 public:
  TovarThreadPool() = default;
  virtual ~TovarThreadPool() = default;
  TovarThreadPool(const TovarThreadPool&) = delete;
  TovarThreadPool& operator=(const TovarThreadPool&) = delete;
};

}  // namespace Tovar
