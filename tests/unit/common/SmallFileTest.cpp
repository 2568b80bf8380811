/*
 * Tests ReadSmallFile and the privacy helpers. ReadSmallFile reads a regular file, or a link to
 * one, up to a size limit. It returns -1 when the file cannot be opened, -2 for devices, pipes and
 * folders, and -3 when the file is over the limit, with an error that starts with the path.
 * MakeFolderPrivate and MakeFilePrivate set modes 0700 and 0600. They return 1 with a notice
 * giving the old and new modes, 0 when nothing changes, and -1 for a link.
 */
#include "common/SmallFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"

using namespace qv;

namespace
{
// Uses lstat, so a link's own mode is read and not its target's.
mode_t ModeOf(const std::filesystem::path& path)
{
    struct stat st
    {
    };
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}
} // namespace

TEST(SmallFile, ReadsRegularFilesUpToTheLimitAndRefusesTheRest)
{
    test::CTempDir dir;
    test::WriteFile(dir / "four", "1234");
    test::WriteFile(dir / "empty", "");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.qvf");
    // A link to a regular file is followed and read, while a link to a device is refused as a
    // device.
    std::filesystem::create_symlink(dir / "four", dir / "link-to-four");

    const struct
    {
        std::string strPath;
        size_t nMax;
        int nResult;
        std::string strText;
        std::string strError; // a part of the error text
    } arrCases[] = {
        {(dir / "four").string(), 4, 0, "1234", ""},
        {(dir / "link-to-four").string(), 4, 0, "1234", ""},
        {(dir / "empty").string(), 4, 0, "", ""},
        {(dir / "four").string(), 3, -3, "", "larger than 3 bytes"},
        {(dir / "absent").string(), 4, -1, "", "No such file"},
        // Neither an endless device nor a pipe without a writer holds the reader.
        {"/dev/zero", 1 << 20, -2, "", "a device"},
        {(dir / "zero.qvf").string(), 1 << 20, -2, "", "a device"},
        {(dir / "fifo").string(), 4, -2, "", "a pipe"},
        {dir.Path().string(), 4, -2, "", "a folder"},
    };
    for (const auto& c : arrCases)
    {
        // Starts with "old" so that the expected empty text on failure shows the output is
        // cleared, not left as it was.
        std::string strText = "old";
        std::string strError;
        EXPECT_EQ(ReadSmallFile(c.strPath, c.nMax, strText, strError), c.nResult) << c.strPath;
        EXPECT_EQ(strText, c.strText) << c.strPath;
        if (c.nResult != 0)
        {
            // rfind at position 0 tests that the error starts with the path followed by ": ".
            EXPECT_EQ(strError.rfind(c.strPath + ": ", 0), 0u) << strError;
            EXPECT_NE(strError.find(c.strError), std::string::npos) << strError;
        }
    }
}

TEST(SmallFile, MakesFoldersAndFilesPrivateAndSaysWhatChanged)
{
    test::CTempDir dir;
    std::filesystem::path pathFolder = dir / "config";
    std::filesystem::path pathFile = pathFolder / "store";
    std::filesystem::create_directory(pathFolder);
    test::WriteFile(pathFile, "x");
    ASSERT_EQ(chmod(pathFolder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(pathFile.c_str(), 0644), 0);

    std::string strNotice;
    // Changing the mode returns 1 with a notice of the old and new modes in octal.
    EXPECT_EQ(MakeFolderPrivate(pathFolder.string(), strNotice), 1);
    EXPECT_EQ(strNotice, pathFolder.string() + ": mode was 0755, is now 0700");
    EXPECT_EQ(ModeOf(pathFolder), 0700u);
    EXPECT_EQ(MakeFilePrivate(pathFile.string(), strNotice), 1);
    EXPECT_EQ(strNotice, pathFile.string() + ": mode was 0644, is now 0600");
    EXPECT_EQ(ModeOf(pathFile), 0600u);

    // Already private, or absent: nothing to say.
    strNotice.clear();
    // A second call has nothing to change, and an absent file is not an error. All return 0 and
    // leave the notice empty.
    EXPECT_EQ(MakeFolderPrivate(pathFolder.string(), strNotice), 0);
    EXPECT_EQ(MakeFilePrivate(pathFile.string(), strNotice), 0);
    EXPECT_EQ(MakeFilePrivate((pathFolder / "absent").string(), strNotice), 0);
    EXPECT_TRUE(strNotice.empty());

    // A link is never followed to change what it points at.
    std::filesystem::create_symlink(pathFile, pathFolder / "link");
    ASSERT_EQ(chmod(pathFile.c_str(), 0644), 0);
    // A link is refused with -1, and the file it points at keeps mode 0644.
    EXPECT_EQ(MakeFilePrivate((pathFolder / "link").string(), strNotice), -1);
    EXPECT_NE(strNotice.find("expected a regular file"), std::string::npos) << strNotice;
    EXPECT_EQ(ModeOf(pathFile), 0644u);
}
