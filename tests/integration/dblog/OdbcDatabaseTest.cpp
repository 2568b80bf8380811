/*
 * Tests the ODBC layer and the table setup against each database system of the test environment.
 * OdbcSystemTest runs once per system index, each test starting after ResetDatabase. It checks
 * connection information, driver error text, grouped multi-row inserts, creation and reuse of the
 * log tables, and detection of read-only connections. Further tests cover a PostgreSQL sequence
 * clash, an unknown data source name and the listing of data sources; for the listing, the ODBC
 * ini variables are pointed at an empty folder and then set back.
 */
#include "DbTestEnv.h"
#include "common/StringFormat.h"
#include "dblog/LogTables.h"

#include <gtest/gtest.h>

#include "../../support/TestSupport.h"

#include <cstdlib>

namespace qv::dblog::test
{
namespace
{
// The parameter is an index into Systems(); SetUp resets that database before each test, so no
// table from an earlier test remains.
class OdbcSystemTest : public ::testing::TestWithParam<size_t>
{
protected:
    const DbSystem& Db() const { return Systems()[GetParam()]; }
    void SetUp() override { ResetDatabase(Db()); }
};

TEST_P(OdbcSystemTest, ConnectReadsTheFourInformationTexts)
{
    OdbcDatabase db;
    ASSERT_EQ(db.Connect(Db().strDsn), 0) << db.GetLastError();
    // The DBMS name read at connect must be recognized as the system the environment says it is.
    EXPECT_EQ(RecognizeDatabase(db.GetDbmsName()), Db().system) << db.GetDbmsName();
    EXPECT_FALSE(db.GetDbmsVersion().empty());
    EXPECT_FALSE(db.GetDriverName().empty());
    EXPECT_FALSE(db.GetDriverVersion().empty());
    EXPECT_FALSE(db.IsReadOnly());
    // Records and prints the four texts, so a run's output shows which servers and drivers were
    // tested.
    RecordProperty("dbms", db.GetDbmsName() + " " + db.GetDbmsVersion() + " / " +
                               db.GetDriverName() + " " + db.GetDriverVersion());
    std::printf("%s: SQL_DBMS_NAME '%s', SQL_DBMS_VER '%s', SQL_DRIVER_NAME '%s', "
                "SQL_DRIVER_VER '%s'\n",
                Db().strLabel.c_str(), db.GetDbmsName().c_str(), db.GetDbmsVersion().c_str(),
                db.GetDriverName().c_str(), db.GetDriverVersion().c_str());
}

TEST_P(OdbcSystemTest, DatabaseErrorKeepsTheDriversText)
{
    OdbcDatabase db;
    ASSERT_EQ(db.Connect(Db().strDsn), 0) << db.GetLastError();
    EXPECT_EQ(db.ExecuteDirect("SELECT NO_SUCH_COLUMN FROM NO_SUCH_TABLE"), -1);
    // Compared in lower case, so the check does not depend on the case in which the driver echoes
    // the names.
    EXPECT_NE(ToLower(db.GetLastError()).find("no_such"), std::string::npos) << db.GetLastError();
    // A failed statement does not count as a lost connection.
    EXPECT_FALSE(db.LastErrorLostConnection());
}

// Rows grouped into multi-row statements arrive whole and in order at every group boundary,
// the last group shorter than the others, texts as data.
TEST_P(OdbcSystemTest, RowsGroupedIntoStatementsArriveInOrder)
{
    OdbcDatabase db;
    ASSERT_EQ(db.Connect(Db().strDsn), 0) << db.GetLastError();
    // Dropped first with the result ignored, so a table left by a failed run cannot make the
    // create fail.
    db.ExecuteDirect("DROP TABLE QV_ROWS");
    ASSERT_EQ(db.ExecuteDirect("CREATE TABLE QV_ROWS (N INTEGER, T VARCHAR(100))"), 0)
        << db.GetLastError();
    const struct
    {
        size_t nRows;
        size_t nPerStatement;
    } arrCases[] = {{1, 3}, {3, 3}, {7, 3}, {5, 1}, {4, 0}};
    for (const auto& c : arrCases)
    {
        ASSERT_EQ(db.ExecuteDirect("DELETE FROM QV_ROWS"), 0) << db.GetLastError();
        // The number column keeps its values in arrNumber; the default-built text column uses
        // arrText.
        BatchColumn number{.bText = false};
        BatchColumn text;
        for (size_t i = 0; i < c.nRows; ++i)
        {
            number.arrNumber.push_back(static_cast<int64_t>(i));
            // Each text holds a quote, a backslash, a second statement and a comment marker; had
            // it run as SQL, the DELETE would empty the table and the checks below would fail.
            text.arrText.push_back(Format("'%zu\\'); DELETE FROM QV_ROWS; -- \xc3\xa9", i));
        }
        ASSERT_EQ(db.ExecuteRows("INSERT INTO QV_ROWS(N, T)", {number, text}, c.nPerStatement), 0)
            << db.GetLastError();
        std::vector<std::vector<std::string>> arrRows;
        // ORDER BY N returns the rows in the order they were given, so each text is compared at
        // its own index.
        ASSERT_EQ(db.Query("SELECT T FROM QV_ROWS ORDER BY N", {}, arrRows), 0);
        ASSERT_EQ(arrRows.size(), c.nRows) << c.nRows << " rows, " << c.nPerStatement;
        for (size_t i = 0; i < c.nRows; ++i)
            EXPECT_EQ(arrRows[i][0], text.arrText[i]);
    }
    EXPECT_EQ(db.ExecuteDirect("DROP TABLE QV_ROWS"), 0);
}

TEST_P(OdbcSystemTest, VerificationCreatesBothTablesOnceAndAcceptsThemAfter)
{
    CRecordingUserInterface ui;
    // On an empty database both verifications create their table without showing anything.
    EXPECT_EQ(VerifyActivityDataSource(Db().strDsn, ui), 0);
    EXPECT_EQ(VerifyReportDataSource(Db().strDsn, ui), 0);
    EXPECT_TRUE(ui.Requests().empty()) << ui.Requests()[0].strText;

    OdbcDatabase db;
    ASSERT_EQ(db.Connect(Db().strDsn), 0);
    EXPECT_TRUE(ActivityTableExists(db));
    EXPECT_TRUE(ReportTableExists(db));
    // A row inserted by hand shows that verifying again keeps existing data.
    ASSERT_EQ(db.ExecuteDirect("INSERT INTO QV_APPLOG(APP_ADDTIME, APP_HOSTNAME, APP_HOSTADDRESS, "
                               "APP_TYPE, APP_MESSAGE) VALUES('2024-01-02 03:04:05', 'h', "
                               "'10.0.0.1', 2, 'kept')"),
              0)
        << db.GetLastError();

    // An existing table is accepted and nothing is created again (which would fail and show
    // a message), nothing dropped.
    EXPECT_EQ(VerifyActivityDataSource(Db().strDsn, ui), 0);
    EXPECT_EQ(VerifyReportDataSource(Db().strDsn, ui), 0);
    EXPECT_TRUE(ui.Requests().empty());
    const auto arrRows = QueryAll(Db(), "SELECT APP_ID, APP_ADDTIME, APP_MESSAGE FROM QV_APPLOG");
    ASSERT_EQ(arrRows.size(), 1u);
    // APP_ID was not given in the insert, so the table supplies it; the first row gets 1.
    EXPECT_EQ(arrRows[0][0], "1");
    // Only the first 19 characters, the date and time to the second, are compared, since a system
    // may return more.
    EXPECT_EQ(arrRows[0][1].substr(0, 19), "2024-01-02 03:04:05");
    EXPECT_EQ(arrRows[0][2], "kept");

    // A second creation fails at its first statement with 57382 (or 57395 where only the
    // indexes clash, which cannot happen here).
    EXPECT_EQ(CreateActivityTable(db, ui), -2);
    ASSERT_EQ(ui.Requests().size(), 1u);
    EXPECT_EQ(ui.Requests()[0].strText,
              "Failed to create table in database. Make sure your ODBC driver is SQL-92 "
              "compliant.");
}

TEST_P(OdbcSystemTest, ReadOnlyConnectionIsRefusedEvenWithTheTable)
{
    // Systems without a read-only data source name skip this test.
    if (Db().strReadOnlyDsn.empty())
        GTEST_SKIP() << "the SQLite driver has no read-only connection";
    CRecordingUserInterface ui;
    ASSERT_EQ(VerifyActivityDataSource(Db().strDsn, ui), 0);
    OdbcDatabase db;
    ASSERT_EQ(db.Connect(Db().strReadOnlyDsn), 0) << db.GetLastError();
    EXPECT_TRUE(db.IsReadOnly());
    // The probe connection is closed before verification opens its own.
    db.Close();
    // The table exists, yet verification fails with -2 and an error box.
    EXPECT_EQ(VerifyActivityDataSource(Db().strReadOnlyDsn, ui), -2);
    ASSERT_EQ(ui.Requests().size(), 1u);
    EXPECT_EQ(ui.Requests()[0].strText,
              "Data source '" + Db().strReadOnlyDsn + "' is connected to a read-only database.");
    EXPECT_EQ(ui.Requests()[0].nType, MB_OK | MB_ICONERROR);
}

TEST_P(OdbcSystemTest, SessionThatRefusesWritesCountsAsReadOnly)
{
    // The drivers of MariaDB and SQLite answer SQL_DATA_SOURCE_READ_ONLY with "N" whatever the
    // session allows; the session itself is asked.
    const char* pszReadOnly = "PRAGMA query_only=1";
    if (Db().system == DatabaseSystem::PostgreSql)
        pszReadOnly = "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY";
    else if (Db().system == DatabaseSystem::MySql)
        pszReadOnly = "SET SESSION TRANSACTION READ ONLY";
    OdbcDatabase db;
    ASSERT_EQ(db.Connect(Db().strDsn), 0) << db.GetLastError();
    EXPECT_FALSE(db.IsReadOnly());
    ASSERT_EQ(db.ExecuteDirect(pszReadOnly), 0) << db.GetLastError();
    // IsReadOnly asks the session, so it now reports true, and a create is refused with -1.
    EXPECT_TRUE(db.IsReadOnly());
    EXPECT_EQ(db.ExecuteDirect("CREATE TABLE QV_READONLY_PROBE(A INTEGER)"), -1);
}

std::string SystemName(const ::testing::TestParamInfo<size_t>& info)
{
    return Systems()[info.param].strLabel;
}

// Indices 0 to 2, each run named by its system's label.
INSTANTIATE_TEST_SUITE_P(Dblog, OdbcSystemTest, ::testing::Values(0u, 1u, 2u), SystemName);

TEST(DblogOdbcPostgreSql, ExistingSequenceFailsBeforeTheTable)
{
    // Index 0 is taken as the PostgreSQL system.
    const DbSystem& pg = Systems()[0];
    ResetDatabase(pg);
    OdbcDatabase db;
    ASSERT_EQ(db.Connect(pg.strDsn), 0);
    // The existing sequence makes the creation fail, and no table is left behind, as
    // ActivityTableExists confirms.
    ASSERT_EQ(db.ExecuteDirect("CREATE SEQUENCE APPLOGSEQ"), 0);
    CRecordingUserInterface ui;
    EXPECT_EQ(CreateActivityTable(db, ui), -2);
    EXPECT_FALSE(ActivityTableExists(db));
    ASSERT_EQ(ui.Requests().size(), 1u);
    EXPECT_NE(ui.Requests()[0].strText.find("Failed to create table"), std::string::npos);
}

TEST(DblogOdbcVerification, UnknownDataSourceShowsTheDriverManagersText)
{
    CRecordingUserInterface ui;
    EXPECT_EQ(VerifyActivityDataSource("qv_no_such_source", ui), -1);
    ASSERT_EQ(ui.Requests().size(), 1u);
    EXPECT_NE(ui.Requests()[0].strText.find("Data source name not found"), std::string::npos)
        << ui.Requests()[0].strText;
}

TEST(DblogOdbcDataSources, ListsThePrivateDataSources)
{
    // Called first with its result unused, so whatever it prepares is in place before the list is
    // read.
    Systems();
    std::vector<std::string> arrNames, arrDescriptions;
    ASSERT_EQ(ListDataSources(SQL_FETCH_FIRST, arrNames, arrDescriptions), 0);
    // Five names in this order, with as many descriptions as names.
    EXPECT_EQ(arrNames, (std::vector<std::string>{"qv_pg", "qv_pg_ro", "qv_maria", "qv_maria_ro",
                                                  "qv_sqlite"}));
    EXPECT_EQ(arrNames.size(), arrDescriptions.size());

    // A machine without any data source: the first fetch fails.
    const std::string strIni = std::getenv("ODBCINI");
    qv::test::CTempDir empty;
    const std::string strEmptyIni = (empty / "odbc.ini").string();
    qv::test::WriteFile(strEmptyIni, "");
    // Both the user ini and the system ini point at the empty folder, so no data source is found
    // and the first fetch returns -3.
    setenv("ODBCINI", strEmptyIni.c_str(), 1);
    setenv("ODBCSYSINI", empty.Path().c_str(), 1);
    arrNames.clear();
    EXPECT_EQ(ListDataSources(SQL_FETCH_FIRST, arrNames, arrDescriptions), -3);
    // Set back so later tests see the test data sources again.
    setenv("ODBCINI", strIni.c_str(), 1);
    setenv("ODBCSYSINI", DsnFolder().c_str(), 1);
}
} // namespace
} // namespace qv::dblog::test
