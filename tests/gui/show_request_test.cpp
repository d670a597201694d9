/*
 * Checks both ends of a show request: ask() fails while no server listens, then succeeds and
 * raises showRequested once.
 */
#include "show_request.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

namespace iserial::testing {
namespace {

TEST(ShowRequest, ASecondCopyAsksTheRunningOneToShowItself) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = QStringLiteral("CN model setting tool");
    EXPECT_FALSE(ShowRequestServer::ask(dir.path(), name)) << "nobody listens yet";
    ShowRequestServer server(dir.path(), name);
    ASSERT_TRUE(server.listening());
    QSignalSpy spy(&server, &ShowRequestServer::showRequested);
    EXPECT_TRUE(ShowRequestServer::ask(dir.path(), name));
    // wait() counts only signals arriving after it starts, so delivery has to come through the
    // event loop.
    EXPECT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.count(), 1);
}

}  // namespace
}  // namespace iserial::testing
