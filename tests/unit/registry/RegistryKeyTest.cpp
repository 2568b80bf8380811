/*
 * Tests a key and value store that works like a registry and keeps its data in one file.
 * RegistryKey binds to a CRegistryStore pointer, opens or creates a path under a root, reads and
 * writes DWORD and string values, and deletes them. CRegistryStore owns the file, the file's
 * modes, its batches and the notices it hands out once. Each fixture test gets a fresh temp folder
 * and store. The tests pin down several rules: how paths are normalized, that names ignore case,
 * that a failed read yields the default, how nested batches behave, and what happens when the file
 * is damaged or cannot be created.
 */
#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

#include "TestSupport.h"
#include "platform/registry/RegistryKey.h"

using namespace qv::reg;

namespace
{
// m_dir is declared before m_store, so the folder exists when the store is built and is removed
// only after the store is destroyed, since members are destroyed in reverse order.
class RegistryKeyTest : public ::testing::Test
{
protected:
    qv::test::CTempDir m_dir;
    CRegistryStore m_store{m_dir / "registry.sqlite"};
};
} // namespace

TEST_F(RegistryKeyTest, OpenFailsForMissingKeyAndCreateMakesItWithParents)
{
    RegistryKey key(&m_store);
    // Open never creates anything. The "%s" in the path is filled from the extra argument, which
    // is the same expansion the path check further down expects.
    EXPECT_EQ(key.Open(RootKey::CurrentUser, "Software\\%s\\Quorvane\\Info", "Maker"),
              ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(key.IsOpen());
    // Create makes every missing parent as well, which the later Open of the bare
    // "Software\\Maker" parent proves.
    ASSERT_EQ(key.Create(RootKey::CurrentUser, "Software\\%s\\Quorvane\\Info", "Maker"),
              ERROR_SUCCESS);
    EXPECT_EQ(key.Path(), "Software\\Maker\\Quorvane\\Info");
    RegistryKey parent(&m_store);
    // Path segments match regardless of case, so "software\\MAKER" finds the key created as
    // "Software\\Maker".
    EXPECT_EQ(parent.Open(RootKey::CurrentUser, "software\\MAKER"), ERROR_SUCCESS);
    // The classes root is a hierarchy of its own.
    EXPECT_EQ(parent.Open(RootKey::ClassesRoot, "Software\\Maker"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryKeyTest, ValuesRoundTripAndNamesIgnoreCase)
{
    RegistryKey key(&m_store);
    ASSERT_EQ(key.Create(RootKey::CurrentUser, "Software\\Q"), ERROR_SUCCESS);
    // The DWORD is written from an int32_t, and reading it back gives -1 again, with no sign lost.
    EXPECT_EQ(key.WriteDword("Number", -1), ERROR_SUCCESS);
    EXPECT_EQ(key.WriteString("Text", "caf\xc3\xa9"), ERROR_SUCCESS);
    RegistryKey again(&m_store);
    // Leading, doubled and trailing separators are ignored, so this names the same key as
    // "Software\\Q".
    ASSERT_EQ(again.Open(RootKey::CurrentUser, "\\software\\\\q\\"), ERROR_SUCCESS);
    int32_t n = 0;
    std::string str;
    // Value names ignore case. The default 7 is used only if the read fails.
    EXPECT_EQ(again.ReadDword("NUMBER", n, 7), ERROR_SUCCESS);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(again.ReadString("text", str, "x"), ERROR_SUCCESS);
    EXPECT_EQ(str, "caf\xc3\xa9");
    // Writing through the second handle with a lowercase name replaces the one existing value
    // instead of adding another, and the first handle sees the new value.
    EXPECT_EQ(again.WriteDword("number", 5), ERROR_SUCCESS);
    EXPECT_EQ(key.ReadDword("Number", n, 7), ERROR_SUCCESS);
    EXPECT_EQ(n, 5);
}

TEST_F(RegistryKeyTest, LongStringIsReadWholeAndCutAtFirstNul)
{
    RegistryKey key(&m_store);
    ASSERT_EQ(key.Create(RootKey::CurrentUser, "Software\\Q"), ERROR_SUCCESS);
    // The two marks at indexes 1023 and 4999 catch a read that drops, shifts or truncates bytes
    // near those points of a 5000-byte value.
    std::string strLong(5000, 'a');
    strLong[1023] = 'b';
    strLong[4999] = 'z';
    ASSERT_EQ(key.WriteString("Long", strLong), ERROR_SUCCESS);
    std::string str;
    EXPECT_EQ(key.ReadString("Long", str, ""), ERROR_SUCCESS);
    EXPECT_EQ(str, strLong);
    // The stored value has a NUL at index 2, and reading stops there: "ab\0cd" comes back as "ab".
    ASSERT_EQ(key.WriteString("Nul", std::string("ab\0cd", 5)), ERROR_SUCCESS);
    EXPECT_EQ(key.ReadString("Nul", str, ""), ERROR_SUCCESS);
    EXPECT_EQ(str, "ab");
}

TEST_F(RegistryKeyTest, FailedReadsYieldTheDefault)
{
    RegistryKey key(&m_store);
    ASSERT_EQ(key.Create(RootKey::CurrentUser, "Software\\Q"), ERROR_SUCCESS);
    ASSERT_EQ(key.WriteString("Text", "12345"), ERROR_SUCCESS);
    ASSERT_EQ(key.WriteString("Short", "1"), ERROR_SUCCESS);
    ASSERT_EQ(key.WriteDword("Number", 3), ERROR_SUCCESS);
    int32_t n = 0;
    std::string str;
    // "12345" is stored as a string of 6 bytes with its NUL, which is more than the 4 bytes a
    // DWORD holds, so the read reports ERROR_MORE_DATA and n gets the default 42.
    EXPECT_EQ(key.ReadDword("Text", n, 42), ERROR_MORE_DATA);
    EXPECT_EQ(n, 42);
    // "1" takes 2 bytes, too few for a DWORD. Only failure is checked here, not a particular code.
    EXPECT_NE(key.ReadDword("Short", n, 43), ERROR_SUCCESS);
    EXPECT_EQ(n, 43);
    ASSERT_EQ(key.WriteString("Four", "abc"), ERROR_SUCCESS); // 4 bytes with its NUL
    // Even with exactly 4 bytes, a string value is not read as a DWORD, so the type counts and not
    // only the size.
    EXPECT_NE(key.ReadDword("Four", n, 46), ERROR_SUCCESS);
    EXPECT_EQ(n, 46);
    EXPECT_EQ(key.ReadDword("Missing", n, 44), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(n, 44);
    // Reading a DWORD value as a string fails in the same way, leaving the default "def".
    EXPECT_NE(key.ReadString("Number", str, "def"), ERROR_SUCCESS);
    EXPECT_EQ(str, "def");
    key.Close();
    // After Close, reads and writes return ERROR_INVALID_HANDLE, and the read still writes its
    // default.
    EXPECT_EQ(key.ReadDword("Number", n, 45), ERROR_INVALID_HANDLE);
    EXPECT_EQ(n, 45);
    EXPECT_EQ(key.WriteDword("Number", 1), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryKeyTest, DeleteValueAlsoRemovesSubkeyOfSameName)
{
    RegistryKey key(&m_store);
    ASSERT_EQ(key.Create(RootKey::ClassesRoot, ".qvf"), ERROR_SUCCESS);
    // The empty name is the key's default value.
    ASSERT_EQ(key.WriteString("", "QuorvaneFile"), ERROR_SUCCESS);
    ASSERT_EQ(key.Create(RootKey::ClassesRoot, "Top"), ERROR_SUCCESS);
    ASSERT_EQ(key.WriteString("Child", "x"), ERROR_SUCCESS);
    RegistryKey child(&m_store);
    ASSERT_EQ(child.Create(RootKey::ClassesRoot, "Top\\Child"), ERROR_SUCCESS);

    // Deleting the value "Child" also removes the subkey Top\Child, so a second delete finds
    // nothing and returns ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(key.DeleteValue("Child"), ERROR_SUCCESS);
    EXPECT_EQ(child.Open(RootKey::ClassesRoot, "Top\\Child"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.DeleteValue("Child"), ERROR_FILE_NOT_FOUND);

    // The empty name is the default value; deleting it removes a key without subkeys.
    ASSERT_EQ(key.Open(RootKey::ClassesRoot, ".qvf"), ERROR_SUCCESS);
    EXPECT_EQ(key.DeleteValue(""), ERROR_SUCCESS);
    EXPECT_EQ(key.Open(RootKey::ClassesRoot, ".qvf"), ERROR_FILE_NOT_FOUND);

    // A key with subkeys stays.
    ASSERT_EQ(key.Create(RootKey::ClassesRoot, "Type\\Shell"), ERROR_SUCCESS);
    ASSERT_EQ(key.Open(RootKey::ClassesRoot, "Type"), ERROR_SUCCESS);
    ASSERT_EQ(key.WriteString("", "v"), ERROR_SUCCESS);
    // Type has the subkey Shell, so the call returns ERROR_ACCESS_DENIED and the subkey still
    // opens afterwards.
    EXPECT_EQ(key.DeleteValue(""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(key.Open(RootKey::ClassesRoot, "Type\\Shell"), ERROR_SUCCESS);
}

TEST(RegistryStore, DamagedFileFallsBackToDefaultsAndIsReportedOnce)
{
    qv::test::CTempDir dir;
    // 8192 bytes of 'x' are not a valid database. The store must cope without rewriting the file.
    qv::test::WriteFile(dir / "registry.sqlite", std::string(8192, 'x'));
    CRegistryStore store(dir / "registry.sqlite");
    RegistryKey key(&store);
    // Create reports ERROR_BADDB, and every read then falls back to its default.
    EXPECT_EQ(key.Create(RootKey::CurrentUser, "Software\\Q"), ERROR_BADDB);
    int32_t n = 0;
    EXPECT_NE(key.ReadDword("Number", n, 9), ERROR_SUCCESS);
    EXPECT_EQ(n, 9);
    // TakeFailureNotice hands out the message naming the file once, then returns an empty string.
    std::string strNotice = store.TakeFailureNotice();
    EXPECT_NE(strNotice.find("registry.sqlite"), std::string::npos) << strNotice;
    EXPECT_EQ(store.TakeFailureNotice(), "");
    // The damaged file is left as it was for the user to inspect or restore.
    EXPECT_EQ(qv::test::ReadFile(dir / "registry.sqlite"), std::string(8192, 'x'));
}

namespace
{
// Masking with 0777 keeps only the permission bits and drops the file type and the special bits. A
// failed stat gives 0, so a missing file fails any mode check.
unsigned ModeOf(const std::filesystem::path& path)
{
    struct stat st
    {
    };
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}
} // namespace

TEST(RegistryStore, FolderAndFilesArePrivateWhetherNewOrFound)
{
    qv::test::CTempDir dir;
    // With umask 022, plain creation would give 0755 folders and 0644 files, so the 0700 and 0600
    // modes seen below come from the store itself. The old mask is put back at the end.
    const mode_t nUmask = umask(022);
    // A new folder and store.
    {
        CRegistryStore store(dir / "new" / "registry.sqlite");
        RegistryKey key(&store);
        ASSERT_EQ(key.Create(RootKey::CurrentUser, "Software\\Q"), ERROR_SUCCESS);
        ASSERT_EQ(key.WriteString("Password", "scrambled"), ERROR_SUCCESS);
        EXPECT_EQ(ModeOf(dir / "new"), 0700u);
        EXPECT_EQ(ModeOf(dir / "new" / "registry.sqlite"), 0600u);
        // The write-ahead file next to the store exists after a write and gets 0600 as well.
        EXPECT_EQ(ModeOf(dir / "new" / "registry.sqlite-wal"), 0600u);
        EXPECT_EQ(store.TakeModeNotice(), "");
    }
    // One that an earlier version left readable by everybody.
    std::filesystem::path pathFolder = dir / "new";
    // Loosening the modes makes the next store's constructor tighten them again and record one
    // notice line per path in the form "path: mode was X, is now Y".
    ASSERT_EQ(chmod(pathFolder.c_str(), 0755), 0);
    ASSERT_EQ(chmod((pathFolder / "registry.sqlite").c_str(), 0644), 0);
    CRegistryStore store(pathFolder / "registry.sqlite");
    EXPECT_TRUE(store.IsUsable());
    EXPECT_EQ(ModeOf(pathFolder), 0700u);
    EXPECT_EQ(ModeOf(pathFolder / "registry.sqlite"), 0600u);
    std::string strNotice = store.TakeModeNotice();
    EXPECT_NE(strNotice.find(pathFolder.string() + ": mode was 0755, is now 0700"),
              std::string::npos)
        << strNotice;
    EXPECT_NE(strNotice.find("registry.sqlite: mode was 0644, is now 0600"), std::string::npos)
        << strNotice;
    // The mode notice is also handed out only once.
    EXPECT_EQ(store.TakeModeNotice(), "");
    umask(nUmask);
}

TEST(RegistryStore, UnwritableFolderFallsBackToDefaults)
{
    qv::test::CTempDir dir;
    qv::test::WriteFile(dir / "file", "");
    // A folder path below a plain file cannot be created, for root as for anybody.
    CRegistryStore store(dir / "file" / "sub" / "registry.sqlite");
    EXPECT_FALSE(store.IsUsable());
    EXPECT_FALSE(store.TakeFailureNotice().empty());
}

TEST(RegistryStore, DefaultFolderFollowsTheEnvironment)
{
    // The program's own variable wins. Without it, XDG_CONFIG_HOME plus a program subfolder is
    // used, and then HOME/.config plus the same subfolder. Unsetting each variable in turn exposes
    // the next choice.
    setenv("QUORVANE_CONFIG_DIR", "/tmp/qvcfg", 1);
    EXPECT_EQ(CRegistryStore::DefaultFolder(), "/tmp/qvcfg");
    unsetenv("QUORVANE_CONFIG_DIR");
    setenv("XDG_CONFIG_HOME", "/tmp/xdg", 1);
    EXPECT_EQ(CRegistryStore::DefaultFolder(), "/tmp/xdg/quorvane");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/tmp/home", 1);
    EXPECT_EQ(CRegistryStore::DefaultFolder(), "/tmp/home/.config/quorvane");
}

TEST_F(RegistryKeyTest, BatchIsSeenByOthersWholeOnceItEnds)
{
    RegistryKey key(&m_store);
    ASSERT_EQ(key.Create(RootKey::CurrentUser, "Software\\Q"), ERROR_SUCCESS);
    ASSERT_EQ(key.WriteDword("A", 1), ERROR_SUCCESS);
    // A second store on the same file gives a second, independent connection, which is used to
    // check what others can see.
    CRegistryStore other(m_dir / "registry.sqlite");
    RegistryKey otherKey(&other);
    ASSERT_EQ(otherKey.Open(RootKey::CurrentUser, "Software\\Q"), ERROR_SUCCESS);
    int32_t n = 0;
    {
        // Changes made during the batch become visible to other connections only when the batch
        // ends.
        CRegistryBatch batch(m_store);
        {
            // Nested batches join the outer one.
            CRegistryBatch inner(m_store);
            ASSERT_EQ(key.WriteDword("A", 2), ERROR_SUCCESS);
        }
        ASSERT_EQ(key.Create(RootKey::CurrentUser, "Software\\Q\\Sub"), ERROR_SUCCESS);
        ASSERT_EQ(key.WriteString("B", "new"), ERROR_SUCCESS);
        std::string str;
        EXPECT_EQ(key.ReadString("B", str, ""), ERROR_SUCCESS); // this connection sees its writes
        EXPECT_EQ(str, "new");
        EXPECT_EQ(otherKey.ReadDword("A", n, 0), ERROR_SUCCESS);
        EXPECT_EQ(n, 1);
        RegistryKey probe(&other);
        EXPECT_EQ(probe.Open(RootKey::CurrentUser, "Software\\Q\\Sub"), ERROR_FILE_NOT_FOUND);
        // End commits the whole batch. Afterwards the other connection sees A as 2 and the new Sub
        // key together.
        EXPECT_EQ(batch.End(), ERROR_SUCCESS);
    }
    EXPECT_EQ(otherKey.ReadDword("A", n, 0), ERROR_SUCCESS);
    EXPECT_EQ(n, 2);
    RegistryKey probe(&other);
    EXPECT_EQ(probe.Open(RootKey::CurrentUser, "Software\\Q\\Sub"), ERROR_SUCCESS);
}
