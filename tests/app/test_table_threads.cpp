// The controller table shared between a monitor-like thread that rewrites it
// and a GUI-like thread that copies it: every copy is one whole state.
#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <cstring>
#include <memory>

#include "app/hvraidapi.h"
#include "tests/app/support/tables.h"

using namespace apptest;

namespace {

bool sameTable(const ControllerTable& a, const ControllerTable& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(TableThreads, EveryCopyIsOneWholeState) {
    CHVRaidAPI api;
    const ControllerTable empty;
    const ControllerTable stripe = tableOf({stripeController(), plainController()});
    constexpr int kRounds = 2000;

    std::atomic<bool> writerDone{false};
    std::unique_ptr<QThread> writer(QThread::create([&] {
        for (int i = 0; i < kRounds; ++i) {
            api.scanControllers();
            api.withLibrary([&](ControllerTable& table) { table = stripe; });
            api.refreshController(0);
            api.refreshPortPages(1);
        }
        writerDone = true;
    }));
    writer->start();

    int copies = 0;
    int torn = 0;
    int stripeCopies = 0;
    while (!writerDone) {
        const ControllerTable copy = api.copyControllers();
        if (sameTable(copy, stripe))
            ++stripeCopies;
        else if (!sameTable(copy, empty))
            ++torn;
        SelectionKey key = makeSelectionKey(kSelectNothing, 0);
        api.normaliseSelection(key);
        ++copies;
    }
    ASSERT_TRUE(writer->wait());

    EXPECT_EQ(torn, 0) << "of " << copies << " copies";
    EXPECT_GT(copies, 0);
    RecordProperty("copies", copies);
    RecordProperty("stripeCopies", stripeCopies);
}

}  // namespace
