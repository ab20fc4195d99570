// The command surface: the only way the interface reaches the core. The
// interface holds a std::shared_ptr<qh_core::CoreApi>; qh_core::Core is the
// one implementation. Operations keep their slot order; asynchronous ones
// start their body on the core's runtime at once and return a CommandFuture,
// synchronous ones answer directly.
//
//   auto done = core->request_shutdown(qh_core::ShutdownReason::WindowClosed);
//   co_await done.get();  // the interface waits at most 3 s for it
#pragma once

#include <qh_core/command.hpp>
#include <qh_core/shutdown_reason.hpp>

namespace qh_core {

class CoreApi {
 public:
  virtual ~CoreApi() = default;

  // Slot 5. Logs "[App] Shutdown requested: " + the reason's name and
  // cancels the core's token before it returns; the future completes when the
  // file-hash cache has been saved on the runtime.
  virtual CommandFuture<void> request_shutdown(ShutdownReason reason) = 0;

 protected:
  CoreApi() = default;
  CoreApi(const CoreApi&) = default;
  CoreApi& operator=(const CoreApi&) = default;
};

}  // namespace qh_core
