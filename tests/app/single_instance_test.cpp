#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <filesystem>

namespace morvane::app {
namespace {

TEST(SingleInstance, ASecondStartAsksTheFirstToReopen) {
    char pattern[] = "/tmp/morvane-instance-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::filesystem::path folder = std::filesystem::path(pattern) / "Morvane";
    int reopened = 0;
    auto first = SingleInstance::claim([&] { ++reopened; }, folder);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    EXPECT_EQ(SingleInstance::claim([] {}, folder), nullptr);
    QElapsedTimer waited;
    waited.start();
    while (reopened == 0 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(reopened, 1);

    // Once the first has ended, the next start is the first again.
    first.reset();
    EXPECT_NE(SingleInstance::claim([] {}, folder), nullptr);
    std::filesystem::remove_all(pattern);
}

TEST(SingleInstance, RefusesAFolderOthersCanEnter) {
    char pattern[] = "/tmp/morvane-instance-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::filesystem::permissions(pattern, std::filesystem::perms::all);
    EXPECT_THROW(SingleInstance::claim([] {}, pattern), std::system_error);
    std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace morvane::app
