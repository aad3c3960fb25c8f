#pragma once

// Waiting on the event loop in the widget tests, and a guard against Qt Test's checking macros.
// Those report to Qt Test's own result system, which no test object runs under GoogleTest: a
// failed QCOMPARE or timed-out QTRY_COMPARE returns from the test, which then passes. Every widget
// test gets this header first (see tests/CMakeLists.txt), so using one of them does not compile.

#include <QTest>

#include <chrono>

namespace sl::test {

// Runs the calling thread's event loop until `done()` holds or `timeout` has passed; true when it
// held. `done` is first called before any event is handled. Main thread (the QApplication's).
template <typename Predicate>
[[nodiscard]] bool waitUntil(Predicate done,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

} // namespace sl::test

#undef QVERIFY
#undef QVERIFY2
#undef QVERIFY_THROWS_EXCEPTION
#undef QVERIFY_THROWS_NO_EXCEPTION
#undef QVERIFY_EXCEPTION_THROWN
#undef QCOMPARE
#undef QCOMPARE_EQ
#undef QCOMPARE_NE
#undef QCOMPARE_LT
#undef QCOMPARE_LE
#undef QCOMPARE_GT
#undef QCOMPARE_GE
#undef QFAIL
#undef QSKIP
#undef QEXPECT_FAIL
#undef QTEST
#undef QTRY_VERIFY
#undef QTRY_VERIFY2
#undef QTRY_VERIFY_WITH_TIMEOUT
#undef QTRY_VERIFY2_WITH_TIMEOUT
#undef QTRY_COMPARE
#undef QTRY_COMPARE_WITH_TIMEOUT
#undef QTRY_COMPARE_EQ
#undef QTRY_COMPARE_NE
#undef QTRY_COMPARE_LT
#undef QTRY_COMPARE_LE
#undef QTRY_COMPARE_GT
#undef QTRY_COMPARE_GE
#undef QTRY_COMPARE_EQ_WITH_TIMEOUT
#undef QTRY_COMPARE_NE_WITH_TIMEOUT
#undef QTRY_COMPARE_LT_WITH_TIMEOUT
#undef QTRY_COMPARE_LE_WITH_TIMEOUT
#undef QTRY_COMPARE_GT_WITH_TIMEOUT
#undef QTRY_COMPARE_GE_WITH_TIMEOUT
// Use EXPECT_/ASSERT_ checks, and waitUntil() followed by one for what was waited for.
#pragma GCC poison QVERIFY QVERIFY2 QVERIFY_THROWS_EXCEPTION QVERIFY_THROWS_NO_EXCEPTION
#pragma GCC poison QVERIFY_EXCEPTION_THROWN QCOMPARE QCOMPARE_EQ QCOMPARE_NE QCOMPARE_LT QCOMPARE_LE
#pragma GCC poison QCOMPARE_GT QCOMPARE_GE QFAIL QSKIP QEXPECT_FAIL QTEST
#pragma GCC poison QTRY_VERIFY QTRY_VERIFY2 QTRY_VERIFY_WITH_TIMEOUT QTRY_VERIFY2_WITH_TIMEOUT
#pragma GCC poison QTRY_COMPARE QTRY_COMPARE_WITH_TIMEOUT QTRY_COMPARE_EQ QTRY_COMPARE_NE
#pragma GCC poison QTRY_COMPARE_LT QTRY_COMPARE_LE QTRY_COMPARE_GT QTRY_COMPARE_GE
#pragma GCC poison QTRY_COMPARE_EQ_WITH_TIMEOUT QTRY_COMPARE_NE_WITH_TIMEOUT
#pragma GCC poison QTRY_COMPARE_LT_WITH_TIMEOUT QTRY_COMPARE_LE_WITH_TIMEOUT
#pragma GCC poison QTRY_COMPARE_GT_WITH_TIMEOUT QTRY_COMPARE_GE_WITH_TIMEOUT
