// The registry's ids: unique while held, the smallest free one first, reused after unregister.
#include "visualisation/picking/object_library.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <set>
#include <stdexcept>

namespace {

// Overrides nothing: the tests only compare its address.
struct Handler : picking::PickHandler {};

TEST(ObjectLibrary, IdsAreUniqueWhileHeldAndReusedAfterUnregister)
{
    // A local library gives up the process-wide place at the end of the test, so the next test can
    // make its own.
    ObjectLibrary library;
    Handler h;
    std::set<int> ids;
    for (int i = 0; i < 5; ++i) {
        const int id = library.get_available_id();
        EXPECT_NE(id, picking::NO_PICK_ID);
        EXPECT_TRUE(ids.insert(id).second) << "id " << id << " handed out twice";
        // Every second id is only reserved, never registered: it must not be handed out again either.
        if (i % 2 == 0)
            library.register_handler(id, &h);
    }
    // 1, 3 and 5 are registered by now, 2 and 4 only reserved.
    EXPECT_EQ(ids, (std::set<int>{1, 2, 3, 4, 5}));

    library.unregister(3);
    library.unregister(2);
    // 3 was freed before 2, yet 2 comes first: the order of release does not count. After 3 the
    // next is 6, because 4 is still reserved and 5 registered.
    EXPECT_EQ(library.get_available_id(), 2);
    EXPECT_EQ(library.get_available_id(), 3);
    EXPECT_EQ(library.get_available_id(), 6);
    EXPECT_EQ(library.handler(1), &h);
    // 3 is held again but has no handler until it is registered.
    EXPECT_EQ(library.handler(3), nullptr);
}

TEST(ObjectLibrary, RefusesBadRegistrations)
{
    ObjectLibrary library;
    Handler h;
    const int id = library.get_available_id();
    library.register_handler(id, &h);
    struct Case {
        const char *what;
        int id;
        picking::PickHandler *handler;
    };
    // The last case uses id + 1, which is in range and free, so only the null handler can be the
    // reason for the refusal.
    for (const Case &c : {Case{"id 0", 0, &h}, Case{"negative id", -4, &h}, Case{"beyond 24 bits", picking::MAX_PICK_ID + 1, &h},
                          Case{"taken id", id, &h}, Case{"no handler", id + 1, nullptr}}) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(library.register_handler(c.id, c.handler), std::invalid_argument);
    }
    // The failed attempts changed nothing.
    EXPECT_EQ(library.size(), 1u);
    EXPECT_EQ(library.handler(id), &h);
}

TEST(ObjectLibrary, UnregisterTellsThePickersOnlyForRegisteredIds)
{
    ObjectLibrary library;
    Handler h;
    QSignalSpy spy(&library, &ObjectLibrary::unregistered);
    const int reserved = library.get_available_id();
    const int registered = library.get_available_id();
    library.register_handler(registered, &h);
    // Neither a reserved id nor 999, which was never handed out, may raise the signal; the single
    // one counted belongs to the registered id.
    library.unregister(reserved);
    library.unregister(999);
    library.unregister(registered);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), registered);
}

TEST(ObjectLibrary, IsASingleton)
{
    ObjectLibrary library;
    EXPECT_EQ(ObjectLibrary::instance(), &library);
    // Caught by hand instead of with EXPECT_THROW because the message is checked too.
    try {
        ObjectLibrary second;
        FAIL() << "a second library was made";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "object_library ObjectLibrary(): The ObjectLibrary has already been initialised!");
    }
    EXPECT_EQ(ObjectLibrary::instance(), &library);
}

} // namespace
