// The helper that works one job ahead: each job runs exactly once, on the helper or, when
// the helper has not begun it by the time the caller waits, on the caller; either way
// the caller meets its error once, at the wait.
#include "base/AheadWorker.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace tamvid;

// Verify, over many jobs of which some are begun by the helper and some are taken back
// by the waiting caller (which one is the scheduler's choice), that every job runs once
// and only once, that its work is seen after the wait, and that a job's error reaches
// the wait of that job and no other.
TEST(AheadWorker, EachJobRunsOnceAndItsErrorMeetsItsWait)
{
    AheadWorker worker;
    int runs[2000] = {};
    for (int i = 0; i < 2000; ++i) {
        const bool raises = i % 7 == 3;
        ASSERT_TRUE(worker.start([&runs, i, raises] {
            ++runs[i];
            if (raises)
                throw std::runtime_error("job " + std::to_string(i));
        }));
        if (i % 3 == 0)
            std::this_thread::yield(); // now and then the helper gets to begin first
        const std::exception_ptr error = worker.wait();
        ASSERT_EQ(runs[i], 1) << "job " << i;
        EXPECT_EQ(bool(error), raises) << "job " << i;
        EXPECT_EQ(worker.wait(), nullptr) << "an error is met once";
    }
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(runs[i], 1) << "job " << i;
}
