// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The count of a record's users: the last put releases, once, on whichever
// thread makes it, and sees what every user wrote before its put.
#include "internal/kref.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A record with its users' count and what its release saw.
struct Record {
    corekit::Kref refs;
    int releases = 0;
    std::thread::id released_on;
};

bool put(Record &record)
{
    return record.refs.put([&record] {
        record.releases++;
        record.released_on = std::this_thread::get_id();
    });
}

TEST(Kref, OnlyThePutOfTheLastReferenceReleases)
{
    struct Case {
        const char *what;
        int gets;
    };
    const Case cases[] = {
        {"the maker's reference alone", 0},
        {"one further user", 1},
        {"many further users", 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Record record;
        record.refs.init();
        for (int i = 0; i < c.gets; i++)
            record.refs.get();
        for (int i = 0; i < c.gets; i++) {
            EXPECT_FALSE(put(record));
            EXPECT_EQ(record.releases, 0);
        }
        EXPECT_TRUE(put(record));
        EXPECT_EQ(record.releases, 1);
        EXPECT_EQ(record.released_on, std::this_thread::get_id());
    }
}

// The maker gives each thread a reference and puts its own first, so the
// last put is a worker's. Each worker writes its own cell of the record
// before its put; the release must see all of them (ThreadSanitizer sees
// a missing order as a race).
TEST(Kref, TheLastPutFromAnyThreadReleasesOnceAndSeesEveryUsersWrites)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    const std::thread::id maker = std::this_thread::get_id();
    for (int round = 0; round < kRounds; round++) {
        struct Shared {
            corekit::Kref refs;
            int written[kThreads] = {};
            int seen = 0;
            int releases = 0;
            std::thread::id released_on;
        } shared;
        shared.refs.init();
        for (int t = 0; t < kThreads; t++)
            shared.refs.get();
        auto release = [&shared] {
            shared.releases++;
            shared.released_on = std::this_thread::get_id();
            for (int cell : shared.written)
                shared.seen += cell;
        };
        ASSERT_FALSE(shared.refs.put(release));

        std::atomic<bool> go{false};
        std::atomic<int> last_puts{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < kThreads; t++) {
            workers.emplace_back([&, t] {
                while (!go.load())
                    std::this_thread::yield();
                shared.written[t] = 1;
                if (shared.refs.put(release))
                    last_puts++;
            });
        }
        go = true;
        for (std::thread &worker : workers)
            worker.join();
        ASSERT_EQ(last_puts.load(), 1) << "round " << round;
        ASSERT_EQ(shared.releases, 1) << "round " << round;
        ASSERT_EQ(shared.seen, kThreads) << "round " << round;
        ASSERT_NE(shared.released_on, maker) << "round " << round;
    }
}

} // namespace
