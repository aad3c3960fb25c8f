// Reading the custom-menu file: anything but a regular file of menu size gives an empty menu.

#include "ModelFixture.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace sl::test {
namespace {

class CustomMenuTest : public ModelTest {};

TEST_F(CustomMenuTest, OnlyARegularFileOfMenuSizeIsRead) {
    make();
    const auto file = temp / "CustomMenu.ini";
    const std::string entry = "Caption1=Trace\nCommand1=traceroute %IPAddress%\n";

    std::ofstream(file) << entry;
    model->reloadCustomMenu();
    ASSERT_EQ(model->customMenu().size(), 1u);
    EXPECT_EQ(model->customMenu()[0].title, "Trace");

    // Generous for a hand-written menu: a megabyte of comments is still read.
    std::ofstream(file, std::ios::app) << std::string(1 << 20, '#');
    model->reloadCustomMenu();
    EXPECT_EQ(model->customMenu().size(), 1u);

    // Sparse: the same entry followed by zero bytes, which would parse as the same menu.
    ASSERT_EQ(::truncate(file.c_str(), off_t{64} << 20), 0);
    model->reloadCustomMenu();
    EXPECT_TRUE(model->customMenu().empty()) << "a file far past menu size";

    const auto other = [&](const std::function<void()>& makeIt, const char* what) {
        std::filesystem::remove_all(file);
        makeIt();
        model->reloadCustomMenu(); // a FIFO or /dev/zero would never return
        EXPECT_TRUE(model->customMenu().empty()) << what;
    };
    other([&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "FIFO");
    other([&] { std::filesystem::create_symlink("/dev/zero", file); }, "link to /dev/zero");
    other([&] { std::filesystem::create_directory(file); }, "folder");

    // A link to a regular menu file is read.
    std::filesystem::remove_all(file);
    std::ofstream(temp / "menu.ini") << entry;
    std::filesystem::create_symlink("menu.ini", file);
    model->reloadCustomMenu();
    EXPECT_EQ(model->customMenu().size(), 1u);
}

} // namespace
} // namespace sl::test
