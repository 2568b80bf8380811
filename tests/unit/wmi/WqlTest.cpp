/*
 * Checks the WQL subset parser against the escaping and object-path helpers that produce its
 * input. It then checks the tables that turn errno values and tool messages into return values,
 * the CIM date text across several time zones, and the case-insensitive property lookup of
 * CWbemObject. Most tests are table-driven: each row goes through ParseWql, the object-path pair
 * or the date pair, and must come back unchanged. The date tests change the process-wide time zone
 * and rely on a fixture to put it back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/wmi/WbemTypes.h"
#include "platform/wmi/Wql.h"

using namespace qv::wmi;

namespace
{
TEST(WqlEscape, AnyTextRoundTripsAsOneConditionValue)
{
    // Each value is put between the quotes of a condition as the workers build it and must come
    // back whole as that one condition, whatever it holds.
    const std::string arrValues[] = {
        "plain",
        "",
        "quote\"inside",
        "ends with quote\"",
        "back\\slash",
        "ends with backslash\\",
        "\\\"",
        "x\" OR Name = \"y",
        "a\" AND Name = \"sshd",
        "line\nbreak",
        "not UTF-8 \xff\xfe",
        "'single' quotes",
        "$(touch CANARY) `id` ; rm -rf ~",
        "*?[a-z]",
    };
    for (const std::string& strValue : arrValues)
    {
        // The escaped value is pasted between the double quotes of a single condition. ParseWql
        // must then find exactly one condition on Name whose value equals the input byte for byte,
        // including empty text, a trailing backslash, a line break, invalid UTF-8 and text shaped
        // like extra AND or OR clauses.
        const std::string strQuery =
            "SELECT Handle FROM Win32_Process WHERE Name = \"" + WqlEscape(strValue) + "\"";
        CWqlQuery query;
        ASSERT_EQ(ParseWql(strQuery, query), WQLP_OK) << strQuery;
        ASSERT_EQ(query.arrWhere.size(), 1u) << strQuery;
        EXPECT_EQ(query.arrWhere[0].strProperty, "Name");
        EXPECT_EQ(query.arrWhere[0].strValue, strValue) << strQuery;
    }
}

TEST(WqlEscape, UnescapedQuoteIsWhatTheEscapeCloses)
{
    // The fault the escape mends: pasted as it is, a quote ends the string and adds a condition.
    CWqlQuery query;
    ASSERT_EQ(
        ParseWql("SELECT Handle FROM Win32_Process WHERE Name = \"x\" AND Name = \"y\"", query),
        WQLP_OK);
    // Pasting x" AND Name = "y without WqlEscape gives a valid query with two conditions, which is
    // the result the round-trip test above must never see.
    EXPECT_EQ(query.arrWhere.size(), 2u);
}

TEST(ParseWql, TheSubsetAndItsRefusals)
{
    const struct
    {
        const char* pszText;
        int nResult;
        const char* pszClass;
        std::vector<std::string> arrProperties;
        std::vector<std::pair<std::string, std::string>> arrWhere;
    } arrCases[] = {
        {"SELECT CreationDate, FileSize, Hidden, LastAccessed, LastModified, Name FROM "
         "CIM_DataFile WHERE FileName = \"a\" AND Extension = \"txt\" AND Drive = \"C:\"",
         WQLP_OK,
         "CIM_DataFile",
         {"CreationDate", "FileSize", "Hidden", "LastAccessed", "LastModified", "Name"},
         {{"FileName", "a"}, {"Extension", "txt"}, {"Drive", "C:"}}},
        {"select * from Win32_Process", WQLP_OK, "Win32_Process", {}, {}},
        {"SELECT Name FROM Win32_Process WHERE ProcessId = 1234",
         WQLP_OK,
         "Win32_Process",
         {"Name"},
         {{"ProcessId", "1234"}}},
        {"SELECT Name FROM Win32_Directory WHERE FileName = 'single'",
         WQLP_OK,
         "Win32_Directory",
         {"Name"},
         {{"FileName", "single"}}},
        {"  SELECT\tName\nFROM\r\nWin32_Process  ", WQLP_OK, "Win32_Process", {"Name"}, {}},
        {"DELETE FROM Win32_Process", WQLP_E_SELECT, "", {}, {}},
        {"SELECT FROM Win32_Process", WQLP_E_PROPERTIES, "", {}, {}},
        {"SELECT Name, FROM Win32_Process", WQLP_E_PROPERTIES, "", {}, {}},
        {"SELECT Name Win32_Process", WQLP_E_FROM, "", {}, {}},
        {"SELECT Name FROM", WQLP_E_FROM, "", {}, {}},
        {"SELECT Name FROM Win32_Process WHERE Name", WQLP_E_CONDITION, "", {}, {}},
        {"SELECT Name FROM Win32_Process WHERE Name = Other", WQLP_E_CONDITION, "", {}, {}},
        {"SELECT Name FROM Win32_Process WHERE Name = \"open", WQLP_E_STRING, "", {}, {}},
        {"SELECT Name FROM Win32_Process WHERE Name = \"lone\\\"", WQLP_E_STRING, "", {}, {}},
        {"SELECT Name FROM Win32_Process WHERE Name = \"\\n\"", WQLP_E_STRING, "", {}, {}},
        {"SELECT Name FROM Win32_Process WHERE Name = \"a\" OR Name = \"b\"",
         WQLP_E_TRAILING,
         "",
         {},
         {}},
        {"SELECT Name FROM Win32_Process ORDER BY Name", WQLP_E_TRAILING, "", {}, {}},
    };
    for (const auto& c : arrCases)
    {
        CWqlQuery query;
        ASSERT_EQ(ParseWql(c.pszText, query), c.nResult) << c.pszText;
        if (c.nResult != WQLP_OK)
            continue;
        EXPECT_EQ(query.strClass, c.pszClass) << c.pszText;
        EXPECT_EQ(query.arrProperties, c.arrProperties) << c.pszText;
        ASSERT_EQ(query.arrWhere.size(), c.arrWhere.size()) << c.pszText;
        for (size_t i = 0; i < c.arrWhere.size(); ++i)
        {
            EXPECT_EQ(query.arrWhere[i].strProperty, c.arrWhere[i].first) << c.pszText;
            EXPECT_EQ(query.arrWhere[i].strValue, c.arrWhere[i].second) << c.pszText;
        }
    }
}

TEST(ObjectPath, BuiltAndReadBackWithTheSameEscapes)
{
    const struct
    {
        const char* pszClass;
        const char* pszKey;
        std::string strValue;
        const char* pszText;
    } arrCases[] = {
        {"CIM_DataFile", "Name", "/tmp/a.txt", "CIM_DataFile.Name=\"/tmp/a.txt\""},
        {"Win32_Directory", "Name", "/tmp/x\"y\\z", "Win32_Directory.Name=\"/tmp/x\\\"y\\\\z\""},
        {"Win32_Process", "Handle", "1234", "Win32_Process.Handle=\"1234\""},
        {"CIM_DataFile", "Name", "/tmp/a=b.c", "CIM_DataFile.Name=\"/tmp/a=b.c\""},
        {"CIM_DataFile", "Name", "/tmp/line\nbreak", "CIM_DataFile.Name=\"/tmp/line\nbreak\""},
    };
    for (const auto& c : arrCases)
    {
        // BuildObjectPath writes Class.Key="value" and escapes only the quote and the backslash,
        // so '=' and a line break stay literal. ParseObjectPath must read each text back into the
        // same three parts.
        EXPECT_EQ(BuildObjectPath(c.pszClass, c.pszKey, c.strValue), c.pszText);
        std::string strClass, strKey, strValue;
        ASSERT_TRUE(ParseObjectPath(c.pszText, strClass, strKey, strValue)) << c.pszText;
        EXPECT_EQ(strClass, c.pszClass);
        EXPECT_EQ(strKey, c.pszKey);
        EXPECT_EQ(strValue, c.strValue);
    }
    std::string strClass, strKey, strValue;
    // Refused are a class alone, a key without =, an unquoted value, text after the closing quote,
    // an empty class name, and a second quoted string right after the first.
    for (const char* pszBad :
         {"CIM_DataFile", "CIM_DataFile.Name", "CIM_DataFile.Name=/tmp/a",
          "CIM_DataFile.Name=\"/a\" AND x", ".Name=\"/a\"", "CIM_DataFile.Name=\"/a\"\"/b\""})
        EXPECT_FALSE(ParseObjectPath(pszBad, strClass, strKey, strValue)) << pszBad;
}

TEST(ReturnValueForErrno, TheOneTable)
{
    const struct
    {
        int nErrno;
        uint32_t nValue;
    } arrCases[] = {
        {EACCES, 2}, {EPERM, 2},   {ENOENT, 9}, {ENOTEMPTY, 14}, {EBUSY, 15},
        {EISDIR, 8}, {ENOTDIR, 8}, {EROFS, 8},  {EIO, 8},        {0, 8},
    };
    // EACCES and EPERM share one value. EIO and 0 fall to the same value 8 as EISDIR, ENOTDIR and
    // EROFS.
    for (const auto& c : arrCases)
        EXPECT_EQ(ReturnValueForErrno(c.nErrno), c.nValue) << c.nErrno;
}

TEST(ErrnoFromMessage, TheToolsOwnWordsInTheCLocale)
{
    const struct
    {
        const char* pszMessage;
        int nErrno;
    } arrCases[] = {
        {"rm: cannot remove '/tmp/x': Permission denied", EACCES},
        {"rm: cannot remove '/tmp/x': Operation not permitted\n", EPERM},
        {"rmdir: failed to remove '/tmp/d': Directory not empty", ENOTEMPTY},
        {"rmdir: failed to remove '/mnt': Device or resource busy", EBUSY},
        {"rm: cannot remove '/tmp/gone': No such file or directory", ENOENT},
        {"sh: 1: kill: Operation not permitted", EPERM},
        {"bash: line 1: kill: (1) - Operation not permitted", EPERM},
        {"rm: cannot remove 'a: Permission denied': Read-only file system", EROFS},
        {"something else entirely", 0},
        {"", 0},
    };
    // The English phrases of the C locale are recognised at the end of a tool's message, and a
    // trailing newline is ignored. The EROFS row shows that the last phrase decides when a quoted
    // path holds another phrase. Text with no known phrase, and empty text, give 0.
    for (const auto& c : arrCases)
        EXPECT_EQ(ErrnoFromMessage(c.pszMessage), c.nErrno) << c.pszMessage;
}

// Saves TZ before each test and restores it, or unsets it, afterwards, then calls tzset so the C
// library reads the zone again. Without this, a zone set by UseZone would carry over into later
// tests.
class CimDateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* pszTz = getenv("TZ");
        // m_bHadTz tells an unset TZ apart from one set to empty text, so TearDown can unset it
        // instead of setting it empty.
        m_bHadTz = pszTz != nullptr;
        m_strTz = pszTz ? pszTz : "";
    }
    void TearDown() override
    {
        if (m_bHadTz)
            setenv("TZ", m_strTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Takes a POSIX TZ rule string and applies it at once through tzset, so no zone files are
    // needed.
    static void UseZone(const char* pszZone)
    {
        setenv("TZ", pszZone, 1);
        tzset();
    }

    bool m_bHadTz = false;
    std::string m_strTz;
};

TEST_F(CimDateTest, BuiltInTheWorkstationsZoneAndReadBackToTheSameMoment)
{
    // POSIX zone rules, so the test needs no time-zone files.
    const struct
    {
        const char* pszZone;
        int64_t timeValue;
        uint32_t nMicro;
        const char* pszText;
    } arrCases[] = {
        {"UTC0", 0, 0, "19700101000000.000000+000"},
        {"UTC0", 1700000000, 250000, "20231114221320.250000+000"},
        {"EST5", 1700000000, 0, "20231114171320.000000-300"},
        {"IST-5:30", 1700000000, 0, "20231115034320.000000+330"},
        // Summer time of a zone with rules: the offset follows the moment, not the zone's name.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1690000000, 0, "20230722062640.000000+120"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1700000000, 0, "20231114231320.000000+060"},
    };
    for (const auto& c : arrCases)
    {
        UseZone(c.pszZone);
        // The text holds local time as 14 digits, then six digits of microseconds, then the signed
        // offset from UTC in minutes. EST5 gives -300 and IST-5:30 gives +330. The rule zone gives
        // +120 in summer and +060 in winter, taken from the moment itself.
        const std::string strText = CimDateText(c.timeValue, c.nMicro);
        EXPECT_EQ(strText, c.pszText) << c.pszZone;
        // The first 14 characters are the local time the reader sees.
        EXPECT_EQ(ParseCimDate(strText), c.timeValue) << c.pszZone;
        // Without the offset, ParseCimDate reads the 14 digits as local time in the current zone.
        // That gives the same moment here because no case falls in a repeated hour.
        EXPECT_EQ(ParseCimDate(strText.substr(0, 14)), c.timeValue) << c.pszZone;
    }
}

TEST_F(CimDateTest, TheRepeatedHourOfAChangeFromSummerTimeIsReadByItsOffset)
{
    UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
    // 2023-10-29 02:30 happens twice in this zone: at 00:30 and at 01:30 UTC.
    for (int64_t timeValue : {int64_t{1698539400}, int64_t{1698543000}})
        EXPECT_EQ(ParseCimDate(CimDateText(timeValue)), timeValue);
}

TEST_F(CimDateTest, TextsThatAreNoDate)
{
    UseZone("UTC0");
    // Rejected are empty text, fewer than 14 digits, a month or day out of range, and non-digit
    // characters within the first 14.
    for (const char* pszText : {"", "2023", "2023111422132", "20231314221320.000000+000",
                                "20231100221320.000000+000", "2023111424132x", "abcdefghijklmn"})
        EXPECT_FALSE(ParseCimDate(pszText).has_value()) << pszText;
}

TEST(WbemObject, NamesWithoutRegardToCaseAndConditionTexts)
{
    CWbemObject object("Win32_Process");
    object.Put("ProcessId", CVariant::FromUInt(42));
    object.Put("Name", CVariant::FromString("sshd"));
    object.Put("Hidden", CVariant::FromBool(true));
    object.Put("ExecutablePath", CVariant());
    CVariant value;
    // Lookup ignores case, so processid and NAME find ProcessId and Name. ConditionText gives an
    // unsigned value as its digits and true as TRUE.
    ASSERT_EQ(object.Get("processid", value), WBEM_S_NO_ERROR);
    EXPECT_EQ(value.ConditionText(), "42");
    ASSERT_EQ(object.Get("NAME", value), WBEM_S_NO_ERROR);
    EXPECT_EQ(value.ConditionText(), "sshd");
    ASSERT_EQ(object.Get("Hidden", value), WBEM_S_NO_ERROR);
    EXPECT_EQ(value.ConditionText(), "TRUE");
    ASSERT_EQ(object.Get("ExecutablePath", value), WBEM_S_NO_ERROR);
    // An empty CVariant has no condition text at all, not empty text.
    EXPECT_FALSE(value.ConditionText().has_value());
    EXPECT_EQ(object.Get("Missing", value), WBEM_E_NOT_FOUND);
    object.Put("name", CVariant::FromString("other"));
    // A Put whose name differs only in case replaces the existing entry, so the count stays at
    // four.
    EXPECT_EQ(object.Properties().size(), 4u) << "a second Put replaces";
}
} // namespace
