/*
 * Checks the life of the symlink that gives a device a fixed name: made in the constructor,
 * removed in the destructor, and careful about what already stands at its path. Each test works in
 * a temporary directory of its own.
 */
#include "tools/vdev/DeviceLink.h"
#include "tools/vdev/VdevError.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

class DeviceLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vdev-link-XXXXXX").string();
        // mkdtemp fills in the X characters in place, so pattern holds the real name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        link_ = dir_ / "ttyV0";
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    fs::path link_;
};

TEST_F(DeviceLinkTest, PointsAtTheDeviceAndGoesAwayWithIt) {
    {
        vdev::DeviceLink link(link_, "/dev/pts/77");
        ASSERT_TRUE(fs::is_symlink(link_));
        EXPECT_EQ(fs::read_symlink(link_), "/dev/pts/77");
    }
    // symlink_status looks at the link itself; a plain exists would follow it and report a
    // dangling link as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link_)));
    EXPECT_TRUE(fs::is_empty(dir_)) << "no temporary left behind";
}

TEST_F(DeviceLinkTest, ReplacesALinkLeftByAnEarlierRun) {
    fs::create_symlink("/dev/pts/3", link_);
    vdev::DeviceLink link(link_, "/dev/pts/77");
    EXPECT_EQ(fs::read_symlink(link_), "/dev/pts/77");
}

TEST_F(DeviceLinkTest, RefusesToReplaceAnythingButALink) {
    std::ofstream(link_) << "precious";
    EXPECT_THROW(vdev::DeviceLink(link_, "/dev/pts/77"), vdev::VdevError);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link_)));
    EXPECT_EQ(fs::file_size(link_), 8u);

    const fs::path folder = dir_ / "folder";
    fs::create_directory(folder);
    EXPECT_THROW(vdev::DeviceLink(folder, "/dev/pts/77"), vdev::VdevError);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));

    // The parent directory must exist already; it is not created.
    EXPECT_THROW(vdev::DeviceLink(dir_ / "missing" / "ttyV0", "/dev/pts/77"), vdev::VdevError);
}

TEST_F(DeviceLinkTest, LeavesALinkThatALaterRunTookOver) {
    {
        vdev::DeviceLink link(link_, "/dev/pts/77");
        // The link now names 78 and not 77, so the destructor has to leave it alone.
        fs::remove(link_);
        fs::create_symlink("/dev/pts/78", link_);
    }
    EXPECT_EQ(fs::read_symlink(link_), "/dev/pts/78");
}

} // namespace
