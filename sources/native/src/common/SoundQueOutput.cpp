#include "common/SoundQueOutput.h"

#include <chrono>
#include <thread>

namespace Wk::common {

SoundElement* SoundQueOutput::obtain() {
    if (!queue_) return nullptr;
    // The queue's blocking obtain cannot be interrupted without disturbing its slot count, so
    // room is polled; a full queue is the exception (its reader keeps up in normal running).
    for (int spins = 0;; ++spins) {
        if (SoundElement* e = queue_->tryObtain()) return e;
        if (wake_.exchange(false)) return nullptr;
        if (spins < 64) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
}

}  // namespace Wk::common
