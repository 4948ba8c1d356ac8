// The process-wide registry of services: gives them ids and routes messages by destination.
//
// RegService assigns the next id to a service registered with id 0, appends it and calls its
// Init(); UnregService removes the first service with the address and calls its Exit(); PostMsg
// finds the first service with the destination address and calls its Receive() on the caller's
// thread. The registry mutex is never held while Receive, Init or Exit run, so a service may post,
// register or unregister from inside them.
//
// Unregistration waits for deliveries already running into that service (other threads inside
// its Receive) to return before Exit is called, so a service may be destroyed as soon as
// UnregService returns. (A delivery on the unregistering thread itself is not waited for.)
//
// Threading: every operation may be called from any thread. The dispatcher is created on first
// use and never destroyed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "korva/MdfMsg.h"

namespace korva {

class IService;

class Dispatcher {
public:
    /// The dispatcher, created on first call under a static mutex.
    static Dispatcher* Instance();
    /// Creates the dispatcher if it does not exist yet (no locking); returns it.
    static Dispatcher* Create();

    /// kMdfBadArgument for null; otherwise the service's Init() result.
    uint32_t RegService(IService* service);
    /// 0 whether or not a service had the address.
    uint32_t UnregService(const MdfAddr& addr);
    /// kMdfBadArgument for null, else 0.
    uint32_t UnregService(IService* service);
    /// 0 when the receiver took the message (Receive returned anything but kMdfBadArgument),
    /// kMdfNotDelivered when it refused it or no service has the address. On a non-zero code the
    /// block still belongs to the caller.
    uint32_t PostMsg(MdfMsg& msg, bool urgent);

    /// Removes `service` (this very object) if it is still registered, without calling Exit, and
    /// waits for deliveries running into it. For destructors; owners normally unregister first.
    void Forget(IService* service);

    /// Number of registered services.
    uint32_t Count();
    /// True when a registered service has `addr`.
    bool IsRegistered(const MdfAddr& addr);

private:
    struct Entry {
        IService* service = nullptr;
        uint32_t inFlight = 0;  // deliveries running in service->Receive
    };

    Dispatcher() = default;

    std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<std::shared_ptr<Entry>> services_;
    uint32_t count_ = 0;
    uint32_t nextId_ = 0;
};

}  // namespace korva
