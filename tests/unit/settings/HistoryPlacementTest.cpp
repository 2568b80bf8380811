/*
 * Tests CHistoryList and the window placement helpers. The list keeps typed entries as string
 * values named by a prefix plus an index, such as "IP Address0", under one key. The placement
 * helpers save and restore a window rectangle under a key. Each test gets its own temp store, and
 * Reload builds a fresh list so that it reads only what was saved.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/registry/RegistryKey.h"
#include "settings/HistoryList.h"
#include "settings/Placement.h"

using namespace qv;
using namespace qv::reg;

namespace
{
constexpr const char* kKey = "Software\\Felmarch Software\\Quorvane\\Settings\\Trace Route";

class HistoryTest : public ::testing::Test
{
protected:
    void WriteValues(const std::vector<std::pair<std::string, std::string>>& arrValues)
    {
        RegistryKey key(&m_store);
        // The key goes through "%s", the same format-and-argument form the list's Load and Save
        // calls take.
        ASSERT_EQ(key.Create(RootKey::CurrentUser, "%s", kKey), ERROR_SUCCESS);
        for (const auto& [strName, strValue] : arrValues)
            ASSERT_EQ(key.WriteString(strName, strValue), ERROR_SUCCESS);
    }
    std::vector<std::string> Reload(size_t nMax = CHistoryList::kDefaultMaxEntries)
    {
        CHistoryList list(&m_store);
        list.SetMaxEntries(nMax);
        list.LoadHistory("IP Address", "%s", kKey);
        return list.Entries();
    }

    qv::test::CTempDir m_dir;
    CRegistryStore m_store{m_dir / "registry.sqlite"};
};
} // namespace

TEST_F(HistoryTest, LoadStopsAtTheFirstGapOrEmptyValueOrTheMaximum)
{
    // Index 2 is missing, so loading stops after "a" and "b", and "IP Address3" is never read.
    WriteValues({{"IP Address0", "a"}, {"IP Address1", "b"}, {"IP Address3", "d"}});
    EXPECT_EQ(Reload(), (std::vector<std::string>{"a", "b"}));
    // An empty value at index 2 also ends the list.
    WriteValues({{"IP Address2", ""}});
    EXPECT_EQ(Reload(), (std::vector<std::string>{"a", "b"}));
    WriteValues({{"IP Address2", "c"}});
    EXPECT_EQ(Reload(), (std::vector<std::string>{"a", "b", "c", "d"}));
    // With a maximum of 3, loading stops at three entries even though four are stored.
    EXPECT_EQ(Reload(3), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(HistoryTest, SaveAppendsNewTypedTextOnce)
{
    CHistoryList list(&m_store);
    list.LoadHistory("IP Address", "%s", kKey);
    // Empty text adds nothing, and text already in the list is not added again, so the order stays
    // that of first appearance.
    EXPECT_EQ(list.SaveHistory("IP Address", "10.0.0.1", "%s", kKey), ERROR_SUCCESS);
    EXPECT_EQ(list.SaveHistory("IP Address", "", "%s", kKey), ERROR_SUCCESS);
    EXPECT_EQ(list.SaveHistory("IP Address", "host", "%s", kKey), ERROR_SUCCESS);
    EXPECT_EQ(list.SaveHistory("IP Address", "10.0.0.1", "%s", kKey), ERROR_SUCCESS);
    EXPECT_EQ(Reload(), (std::vector<std::string>{"10.0.0.1", "host"}));
}

TEST_F(HistoryTest, FullListDropsTheOldestAndDeletedEntriesStayDeleted)
{
    CHistoryList list(&m_store);
    list.SetMaxEntries(3);
    // The fourth save into a list of three drops the oldest entry, "a".
    for (const char* psz : {"a", "b", "c", "d"})
        ASSERT_EQ(list.SaveHistory("IP Address", psz, "%s", kKey), ERROR_SUCCESS);
    EXPECT_EQ(Reload(3), (std::vector<std::string>{"b", "c", "d"}));

    // Remove(0) drops "b", and an index past the end returns false.
    ASSERT_TRUE(list.Remove(0));
    EXPECT_FALSE(list.Remove(5));
    ASSERT_EQ(list.SaveHistory("IP Address", "", "%s", kKey), ERROR_SUCCESS);
    // The save with empty text rewrites the list as c, d. Index 2 must be cleared too, or the
    // reload would give c, d, d.
    EXPECT_EQ(Reload(), (std::vector<std::string>{"c", "d"}));
}

TEST(Placement, SavesOnlyWhatIsAskedAndNothingWhileMinimized)
{
    qv::test::CTempDir dir;
    CRegistryStore store(dir / "registry.sqlite");
    const std::string strKey = "Software\\Felmarch Software\\Quorvane\\Init";
    const CWindowRect rectCurrent{1, 2, 3, 4};

    // The outcomes show the first flag stops all saving, which here leaves the current rectangle
    // untouched. The other two flags choose whether position and size are saved.
    EXPECT_EQ(SavePlacement({10, 20, 900, 700}, true, true, true, strKey, &store), ERROR_SUCCESS);
    EXPECT_EQ(RestorePlacement(rectCurrent, true, true, strKey, &store), rectCurrent);

    EXPECT_EQ(SavePlacement({10, 20, 900, 700}, false, false, true, strKey, &store), ERROR_SUCCESS);
    // Only the size was saved, so the position comes from the current rectangle.
    EXPECT_EQ(RestorePlacement(rectCurrent, true, true, strKey, &store),
              (CWindowRect{1, 2, 900, 700}));
    // Only the position was saved, so the stored 900 by 700 size stays and 5 by 6 is ignored.
    EXPECT_EQ(SavePlacement({10, 20, 5, 6}, false, true, false, strKey, &store), ERROR_SUCCESS);
    EXPECT_EQ(RestorePlacement(rectCurrent, true, true, strKey, &store),
              (CWindowRect{10, 20, 900, 700}));
    // RestorePlacement's first flag set to false keeps the current position while still applying
    // the saved size.
    EXPECT_EQ(RestorePlacement(rectCurrent, false, true, strKey, &store),
              (CWindowRect{1, 2, 900, 700}));
}

TEST(Placement, ZeroCoordinateOrSizeKeepsTheWindowsOwn)
{
    qv::test::CTempDir dir;
    CRegistryStore store(dir / "registry.sqlite");
    const std::string strKey = "Software\\Q\\Init";
    // A zero x and a zero height were saved. The restore keeps the whole current rectangle,
    // because a zero in either pair drops that pair.
    ASSERT_EQ(SavePlacement({0, 20, 900, 0}, false, true, true, strKey, &store), ERROR_SUCCESS);
    EXPECT_EQ(RestorePlacement({1, 2, 3, 4}, true, true, strKey, &store),
              (CWindowRect{1, 2, 3, 4}));
}
