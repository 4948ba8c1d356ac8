// An AudioProcessCallback that records finish and error, with waits on them.
#pragma once

#include <chrono>
#include <utility>
#include <vector>

#include <mivora/native/audio.h>

#include "support/EventLog.h"

namespace mivora::test {

class AudioEvents : public AudioProcessCallback {
public:
    void finish() override { log_.push({'f', 0}); }
    void error(int code) override { log_.push({'e', code}); }
    bool waitFinished(std::chrono::seconds timeout = std::chrono::seconds(60)) { return log_.waitUntil(Finished, timeout); }
    bool finished() const { return log_.read(Finished); }
    std::vector<int> errors() const {
        std::vector<int> codes;
        for (const Event& e : log_.snapshot())
            if (e.first == 'e') codes.push_back(e.second);
        return codes;
    }

private:
    using Event = std::pair<char, int>;  ///< 'f' finish, 'e' error with its code
    static bool Finished(const std::vector<Event>& events) {
        for (const Event& e : events)
            if (e.first == 'f') return true;
        return false;
    }
    EventLog<Event> log_;
};

}  // namespace mivora::test
