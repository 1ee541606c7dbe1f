/*
 * Exercises Observable from the watcher's side: which assignments reach a callback, and whether
 * callbacks survive an unbind during dispatch.
 */
#include "products/observable.h"

#include <gtest/gtest.h>

#include <QVariantList>

#include <vector>

TEST(Observable, StartsAsNoneAndTellsWatchersOnlyOnChange)
{
    Observable<double> position;
    int calls = 0;
    position.bind([&] { ++calls; });
    EXPECT_FALSE(position.has_value());
    EXPECT_FALSE(position.variant().isValid());

    position = 1.5;
    position = 1.5;
    EXPECT_EQ(calls, 1);
    position.reset();
    position.reset();
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(position.get().has_value());
}

TEST(Observable, ListValuesCompareByContent)
{
    Observable<std::vector<double>> limits;
    std::vector<std::vector<double>> seen;
    // Dereferencing get() holds only because each assignment here carries a value; a reset would
    // run this watcher with none.
    limits.bind([&] { seen.push_back(*limits.get()); });
    limits = std::vector<double>{1.0, -1.0};
    limits = std::vector<double>{1.0, -1.0};
    limits = std::vector<double>{2.0, -1.0};
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.back(), (std::vector<double>{2.0, -1.0}));
}

TEST(Observable, WatcherMayUnbindItselfAndOthersStillRun)
{
    Observable<int> mode;
    hc::CallbackToken self = 0;
    int first = 0, second = 0;
    // The lambda reads self by reference when it runs, after bind() has stored the token, so self
    // must be declared first.
    self = mode.bind([&] {
        ++first;
        mode.unbind(self);
    });
    mode.bind([&] { ++second; });
    mode = 1;
    mode = 2;
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(mode.bound_count(), 1u);
}
