/*
 * Checks that an instance lock has one holder at a time, and where the lock settles when there is
 * no runtime directory or when the directory under tmp was prepared by others. Each test builds
 * its own runtime, tmp and home directories below a fresh root and hands them to the lock through
 * Places, so it depends on no real user directory. A second lock object in the same process plays
 * the second copy of the program.
 */
#include "instance_lock.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace iserial::testing {
namespace {

namespace fs = std::filesystem;

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "iserial-instance-lock-XXXXXX").string();
        // mkdtemp fills in the X's in place. On failure the assertion leaves SetUp with root_
        // still empty, which TearDown checks before it removes anything.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }

    // A place under the test's own directory, made with `mode`.
    std::string dir(const std::string& name, mode_t mode = 0700) const {
        const std::string path = root_ + "/" + name;
        // New directories get their mode through the umask, 0755 under 022, so the exact mode has
        // to be set by a chmod afterwards.
        fs::create_directories(path);
        ::chmod(path.c_str(), mode);
        return path;
    }
    // Where the lock should live under tmp: uid 1000 gives tmp/usbiserial-setting-1000. The
    // planted obstacles go to this same path.
    std::string ownTmpDir(const std::string& tmp) const {
        return tmp + "/usbiserial-setting-" + std::to_string(getuid());
    }

    std::string root_;
};

TEST_F(InstanceLockTest, OneHolderAtATimeAndFreeAgainOnceItIsGone) {
    const InstanceLock::Places places{dir("runtime"), dir("tmp", 01777), dir("home")};
    auto first = std::make_unique<InstanceLock>(kInstanceLockName, places);
    EXPECT_TRUE(first->held());
    EXPECT_EQ(first->directory(), places.runtimeDir);
    const InstanceLock second(kInstanceLockName, places);
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(second.heldElsewhere());
    EXPECT_EQ(second.directory(), places.runtimeDir) << "where to ask the holder to show itself";
    // Destruction releases the lock. `second` is still alive here, but it never held the lock and
    // so cannot keep `third` out.
    first.reset();
    const InstanceLock third(kInstanceLockName, places);
    EXPECT_TRUE(third.held());
}

TEST_F(InstanceLockTest, WithoutARuntimeDirectoryItLivesInADirectoryOfTheUsersOwn) {
    const std::string tmp = dir("tmp", 01777);
    const InstanceLock::Places places{{}, tmp, dir("home")};
    const InstanceLock lock(kInstanceLockName, places);
    ASSERT_TRUE(lock.held());
    EXPECT_EQ(lock.directory(), ownTmpDir(tmp));
    struct stat info {};
    // lstat does not follow links, so a symbolic link here would be judged by its own mode.
    ASSERT_EQ(::lstat(lock.directory().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(lock.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(InstanceLock(kInstanceLockName, places).heldElsewhere());
}

// What another user could plant in a shared /tmp must not keep the program
// from starting, nor let two copies run.
TEST_F(InstanceLockTest, APlaceOthersPreparedIsNotTrusted) {
    struct Case {
        const char* name;
        bool needsRoot;
        void (*plant)(const std::string& own, const std::string& elsewhere);
    };
    const Case cases[] = {
        {"a directory others may write", false,
         [](const std::string& own, const std::string&) {
             fs::create_directories(own);
             ::chmod(own.c_str(), 0777);
         }},
        {"a symbolic link to a directory elsewhere", false,
         [](const std::string& own, const std::string& elsewhere) {
             fs::create_directories(elsewhere);
             fs::create_directory_symlink(elsewhere, own);
         }},
        {"a directory of another user", true,
         [](const std::string& own, const std::string&) {
             fs::create_directories(own);
             ::chmod(own.c_str(), 0700);
             const passwd* nobody = ::getpwnam("nobody");
             ASSERT_NE(nobody, nullptr);
             ASSERT_EQ(::chown(own.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a directory away takes root; other users pass over this case only.
        if (c.needsRoot && getuid() != 0) continue;
        // The index gives each case its own pair, such as tmp-0 and home-0, so nothing planted or
        // locked earlier carries over.
        const std::string tmp = dir(std::string("tmp-") + std::to_string(&c - cases), 01777);
        const std::string home = dir(std::string("home-") + std::to_string(&c - cases));
        c.plant(ownTmpDir(tmp), tmp + "/elsewhere");
        const InstanceLock::Places places{{}, tmp, home};
        const InstanceLock first(kInstanceLockName, places);
        ASSERT_TRUE(first.held()) << "the program still starts";
        EXPECT_EQ(first.directory(), home + "/.cache/usbiserial-setting");
        EXPECT_TRUE(InstanceLock(kInstanceLockName, places).heldElsewhere())
            << "and still only once";
    }
}

}  // namespace
}  // namespace iserial::testing
