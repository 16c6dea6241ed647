// Another thread inside the controller library, as a monitor poll is, until
// released. A caller that waited for the library would never return, so the
// holder gives up after a long while and says so.
#pragma once

#include <chrono>
#include <future>
#include <thread>

#include "app/hvraidapi.h"

namespace guitest {

class LibraryHolder {
public:
    LibraryHolder()
        : thread_([this] {
              g_raidApi.withLibrary([this] {
                  held_.set_value();
                  timedOut_ = released_.wait_for(std::chrono::seconds(20)) == std::future_status::timeout;
              });
          }) {
        held_.get_future().wait();
    }
    ~LibraryHolder() { release(); }
    LibraryHolder(const LibraryHolder&) = delete;
    LibraryHolder& operator=(const LibraryHolder&) = delete;

    // Lets the library go; false when the holder had given up waiting, that
    // is when someone kept it from being released in time.
    bool release() {
        if (thread_.joinable()) {
            release_.set_value();
            thread_.join();
        }
        return !timedOut_;
    }

private:
    std::promise<void> held_;
    std::promise<void> release_;
    std::future<void> released_ = release_.get_future();
    bool timedOut_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace guitest
