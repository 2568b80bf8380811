/*
 * Tests CReplacingFile. Open prepares a replacement for the target, Write adds text, and Commit
 * puts the text in place of the target. The text must not show before the commit, the target keeps
 * its mode, and no extra file is left behind. The codes seen are 0 for success, -1 for a failed
 * open, -2 for a commit with nothing open or after a failed write, and -3 for a failed final
 * rename. IsReadOnlyFile is checked against each write bit.
 */
#include "common/ReplacingFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "FailingDisk.h"
#include "TestSupport.h"

using namespace qv;

namespace
{
// Only the permission bits, masked with 0777, are compared.
mode_t ModeOf(const std::filesystem::path& path)
{
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Counts folder entries, so any leftover temporary file shows as an extra entry.
size_t FilesIn(const std::filesystem::path& folder)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

// Replaces the file with a text larger than any buffer; true when it was refused and the old
// file and folder are as they were.
bool RefusedAndKept(const std::filesystem::path& path, const std::string& strOld)
{
    // Counted before Open, so a temporary file left after the failure would raise the count.
    const size_t nFiles = FilesIn(path.parent_path());
    CReplacingFile file;
    if (file.Open(path.string()) != 0)
        return false;
    // 1000 lines of 1000 bytes make about 1 MB, far above the 64 KiB size limit below. Write
    // results are ignored, and the refusal is judged only by Commit returning -2.
    const std::string strLine(1000, 'x');
    for (int i = 0; i < 1000; ++i)
        file.Write(strLine);
    return file.Commit() == -2 && !file.GetLastError().empty() && test::ReadFile(path) == strOld &&
           FilesIn(path.parent_path()) == nFiles;
}
} // namespace

TEST(ReplacingFile, ReplacesTheTargetKeepingItsMode)
{
    test::CTempDir dir;
    const auto path = dir / "list.txt";
    test::WriteFile(path, "old");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    CReplacingFile file;
    ASSERT_EQ(file.Open(path.string()), 0);
    // More than the buffer holds, so that the text reaches the file in several writes.
    std::string strExpected;
    for (int i = 0; i < 20000; ++i)
    {
        const std::string strLine = "line " + std::to_string(i) + "\r\n";
        strExpected += strLine;
        ASSERT_TRUE(file.Write(strLine));
    }
    // Nothing reaches the target before the commit.
    EXPECT_EQ(test::ReadFile(path), "old");
    ASSERT_EQ(file.Commit(), 0) << file.GetLastError();
    EXPECT_EQ(test::ReadFile(path), strExpected);
    EXPECT_EQ(ModeOf(path), 0640u);
    // Only the target remains, so the temporary file was moved into place and not left beside it.
    EXPECT_EQ(FilesIn(dir.Path()), 1u);
}

TEST(ReplacingFile, AnUncommittedFileLeavesNothingBehind)
{
    test::CTempDir dir;
    {
        CReplacingFile file;
        ASSERT_EQ(file.Open((dir / "new.txt").string()), 0);
        file.Write("abandoned");
    }
    // Destroying an uncommitted file removes its temporary file and does not create the target.
    EXPECT_EQ(FilesIn(dir.Path()), 0u);
}

TEST(ReplacingFile, AFolderThatCannotTakeTheFileFailsAtOpen)
{
    test::CTempDir dir;
    CReplacingFile file;
    // A missing parent folder fails at Open with -1 and an error naming the folder. A later Commit
    // then returns -2.
    EXPECT_EQ(file.Open((dir / "missing" / "x.txt").string()), -1);
    EXPECT_NE(file.GetLastError().find("missing"), std::string::npos) << file.GetLastError();
    EXPECT_EQ(file.Commit(), -2);
}

TEST(ReplacingFile, ARenameOverAFolderFailsAndKeepsIt)
{
    test::CTempDir dir;
    std::filesystem::create_directory(dir / "taken");
    test::WriteFile(dir / "taken" / "inside", "kept");
    CReplacingFile file;
    // Open accepts a path that is a folder, so the failure appears only at the rename with -3. The
    // folder's contents stay and no temporary file is left.
    ASSERT_EQ(file.Open((dir / "taken").string()), 0);
    file.Write("text");
    EXPECT_EQ(file.Commit(), -3);
    EXPECT_EQ(test::ReadFile(dir / "taken" / "inside"), "kept");
    EXPECT_EQ(FilesIn(dir.Path()), 1u);
}

TEST(ReplacingFile, ReadOnlyMeansNoWriteBitForAnyone)
{
    test::CTempDir dir;
    const struct
    {
        const char* pszName;
        int nMode; // -1: no such file
        bool bReadOnly;
    } arrCases[] = {{"missing", -1, false},   {"none", 0444, true},
                    {"owner", 0644, false},   {"group", 0464, false},
                    {"other", 0446, false},   {"nothing-at-all", 0000, true},
                    {"exec-only", 0555, true}};
    // A file is read-only only when no one has a write bit. A missing file is not read-only and
    // sets bExists to false.
    for (const auto& c : arrCases)
    {
        const auto path = dir / c.pszName;
        if (c.nMode >= 0)
        {
            test::WriteFile(path, "x");
            ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.nMode)), 0);
        }
        bool bExists = false;
        EXPECT_EQ(IsReadOnlyFile(path.string(), bExists), c.bReadOnly) << c.pszName;
        EXPECT_EQ(bExists, c.nMode >= 0) << c.pszName;
    }
}

TEST(ReplacingFile, AFailedWriteKeepsTheOldFile)
{
    test::CTempDir dir;
    const auto path = dir / "kept.txt";
    // A full tmpfs (ENOSPC) and a file size limit (EFBIG).
    test::ChildResult nFull = test::RunOnFullTmpfs(
        dir.Path(), [&] { test::WriteFile(path, "previous"); },
        [&] { return RefusedAndKept(path, "previous"); });
    if (nFull == test::kChildSkipped)
        GTEST_LOG_(INFO) << "no right to mount a tmpfs: the full-disk case was not run";
    else
        EXPECT_EQ(nFull, test::kChildPassed);
    test::WriteFile(path, "previous");
    EXPECT_EQ(
        test::RunWithFileSizeLimit(64 * 1024, [&] { return RefusedAndKept(path, "previous"); }),
        test::kChildPassed);
    // The size limit applied only in the child, and the old text must still be intact afterwards.
    EXPECT_EQ(test::ReadFile(path), "previous");
}
