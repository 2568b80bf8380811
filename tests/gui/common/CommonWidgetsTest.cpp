/*
 * Qt Test cases for the shared widgets. Each case builds its widget on its own and checks it
 * through public calls and Qt signals. The list cases feed CListModel through SetRows and watch
 * dataChanged, rowsRemoved, rowsInserted and modelReset, so only the differing cells or rows
 * should be signalled; CListView is then checked for sorting by the numeric sort key and for
 * keeping the selection on a key. The history box and window placement write to a CRegistryStore
 * in a temporary directory, and a fresh object reads it back. The wait dialog, fader and tooltip
 * style are driven by shared progress flags or by Settings values made visible through
 * PublishProcessCopies, which the tests set back afterwards.
 */
#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QWidget>

#include "TestSupport.h"
#include "gui/common/HistoryComboBox.h"
#include "gui/common/ListModel.h"
#include "gui/common/ToolTips.h"
#include "gui/common/WaitDlg.h"
#include "gui/common/WindowFader.h"
#include "gui/common/WindowPlacement.h"
#include "platform/registry/RegistryStore.h"
#include "settings/Placement.h"
#include "settings/Settings.h"

using namespace qv;
using namespace qv::gui;

namespace
{
// Builds a row whose data value is the key itself, so SelectedData can be compared against keys;
// nSortKey is what the value column sorts by, apart from its text.
CListRow Row(uint64_t nKey, const QString& strName, const QString& strValue, int64_t nSortKey)
{
    return CListRow{nKey, {strName, strValue}, -1, static_cast<int64_t>(nKey), nSortKey};
}

// Reads through view.model() rather than the CListModel, so the display texts of nColumn come back
// in the order the view shows them after sorting.
QStringList ColumnInViewOrder(const CListView& view, int nColumn)
{
    QStringList arr;
    for (int i = 0; i < view.model()->rowCount(); ++i)
        arr << view.model()->index(i, nColumn).data().toString();
    return arr;
}
} // namespace

class CCommonWidgetsTest : public QObject
{
    Q_OBJECT

private slots:
    void ListUpdatesOnlyChangedCells()
    {
        CListModel model({"Name", "Value"}, 1);
        model.SetRows({Row(1, "a", "1 %", 1), Row(2, "b", "2 %", 2), Row(3, "c", "3 %", 3)});
        // The spies are attached after the first fill, so they count only what the later SetRows
        // calls signal.
        QSignalSpy spyChanged(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy spyReset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy spyRemoved(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy spyInserted(&model, &QAbstractItemModel::rowsInserted);

        // Only key 2's value changes, from "2 %" to "7 %", so exactly one dataChanged is expected,
        // covering row 1, column 1 alone; the name column and the other rows are not signalled.
        model.SetRows({Row(1, "a", "1 %", 1), Row(2, "b", "7 %", 7), Row(3, "c", "3 %", 3)});
        QCOMPARE(spyChanged.count(), 1);
        const auto topLeft = spyChanged[0][0].value<QModelIndex>();
        const auto bottomRight = spyChanged[0][1].value<QModelIndex>();
        QCOMPARE(topLeft.row(), 1);
        QCOMPARE(topLeft.column(), 1);
        QCOMPARE(bottomRight.column(), 1);

        // One row goes, one comes: no reset, the others keep their place.
        model.SetRows({Row(2, "b", "7 %", 7), Row(3, "c", "3 %", 3), Row(4, "d", "4 %", 4)});
        QCOMPARE(spyReset.count(), 0);
        QCOMPARE(spyRemoved.count(), 1);
        QCOMPARE(spyInserted.count(), 1);
        QCOMPARE(model.rowCount(), 3);
        // FindKey gives -1 for a key no longer present and the row position otherwise.
        QCOMPARE(model.FindKey(1), -1);
        QVERIFY(model.FindKey(4) >= 0);
        QCOMPARE(model.index(model.FindKey(2), 1).data().toString(), QString("7 %"));

        // Removing rows that are not neighbours.
        model.SetRows({Row(3, "c", "3 %", 3)});
        // From keys {2, 3, 4} to {3}: rows 0 and 2 go with row 1 between them, and key 3 ends at
        // row 0.
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.FindKey(3), 0);
        // Even emptying the list removes rows instead of resetting the model.
        model.SetRows({});
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(spyReset.count(), 0);
    }

    // Each case pairs sort keys with the value texts in the expected ascending order; the texts
    // are the numbers themselves, so plain text order would differ, e.g. "10" before "9".
    void ValueColumnSortsByMagnitude_data()
    {
        QTest::addColumn<QList<qlonglong>>("keys");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("text order differs")
            << QList<qlonglong>{10, 9, 1000000000000LL} << QStringList{"9", "10", "1000000000000"};
        // 4294967296 is 2^32, so a 32-bit sort key could not keep these values apart.
        QTest::newRow("beyond 32 bits") << QList<qlonglong>{5000000000LL, 4294967296LL, 1}
                                        << QStringList{"1", "4294967296", "5000000000"};
        QTest::newRow("negative") << QList<qlonglong>{0, -1, 3} << QStringList{"-1", "0", "3"};
    }
    void ValueColumnSortsByMagnitude()
    {
        QFETCH(QList<qlonglong>, keys);
        QFETCH(QStringList, expected);
        CListModel model({"Name", "Value"}, 1);
        std::vector<CListRow> arrRows;
        // Keys start at 1; each number is both the shown text and the sort key.
        for (int i = 0; i < keys.size(); ++i)
            arrRows.push_back(Row(static_cast<uint64_t>(i + 1), QString("h%1").arg(i),
                                  QString::number(keys[i]), keys[i]));
        model.SetRows(arrRows);
        CListView view(&model);
        view.sortByColumn(1, Qt::AscendingOrder);
        QCOMPARE(ColumnInViewOrder(view, 1), expected);
    }

    void SelectionFollowsRowWhenValuesResort()
    {
        CListModel model({"Name", "Value"}, 1);
        model.SetRows({Row(1, "a", "1", 1), Row(2, "b", "2", 2), Row(3, "c", "3", 3)});
        CListView view(&model);
        view.sortByColumn(1, Qt::AscendingOrder);
        // Key 1 starts as the first row of the ascending value sort.
        view.SelectKey(1);
        QCOMPARE(view.SelectedKeys(), std::vector<uint64_t>{1});
        // Key 1's value goes from 1 to 9, so the sorted order becomes b (2), c (3), a (9); the
        // selection must follow key 1 to the last row and not stay on the first position.
        model.SetRows({Row(1, "a", "9", 9), Row(2, "b", "2", 2), Row(3, "c", "3", 3)});
        QCOMPARE(ColumnInViewOrder(view, 0), (QStringList{"b", "c", "a"}));
        QCOMPARE(view.SelectedKeys(), std::vector<uint64_t>{1});
        QCOMPARE(view.SelectedData(), std::vector<int64_t>{1});
    }

    void HistoryComboRemembersAndForgets()
    {
        test::CTempDir dir;
        reg::CRegistryStore store(dir / "registry.sqlite");
        const std::string strKey = "Software\\Test\\History";
        {
            CHistoryComboBox combo(nullptr, &store);
            combo.LoadHistory("Host", strKey);
            // The repeated "alpha" and the empty text save without error but add no entry, leaving
            // two.
            for (const char* psz : {"alpha", "beta", "alpha", ""})
            {
                combo.setEditText(psz);
                QCOMPARE(combo.SaveHistory("Host", strKey), 0L);
            }
            QCOMPARE(combo.count(), 2);
        }
        CHistoryComboBox combo(nullptr, &store);
        combo.LoadHistory("Host", strKey);
        QCOMPARE(combo.count(), 2);
        // The last saved "alpha" is first after reloading, and loading leaves the edit text empty.
        QCOMPARE(combo.itemText(0), QString("alpha"));
        QCOMPARE(combo.currentText(), QString());

        // Delete on the popup view removes its current entry, here "alpha", so "beta" moves to
        // index 0.
        combo.view()->setCurrentIndex(combo.model()->index(0, 0));
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(combo.view(), &key);
        QCOMPARE(combo.count(), 1);
        QCOMPARE(combo.itemText(0), QString("beta"));
    }

    void PlacementRestoresStoredRectangle()
    {
        test::CTempDir dir;
        reg::CRegistryStore store(dir / "registry.sqlite");
        const std::string strKey = "Software\\Test\\Init";
        QWidget window;
        window.setMinimumSize(200, 150);
        window.setGeometry(10, 10, 300, 200);
        // Nothing stored: the window keeps its rectangle.
        RestoreWindowPlacement(&window, strKey, true, true, &store);
        QCOMPARE(window.size(), QSize(300, 200));

        // The stored rectangle is 640 by 480 at 40,50; restoring must give that size.
        QCOMPARE(SavePlacement({40, 50, 640, 480}, false, true, true, strKey, &store), 0L);
        RestoreWindowPlacement(&window, strKey, true, true, &store);
        QCOMPARE(window.size(), QSize(640, 480));
        // A stored size below the window's minimum gives the minimum.
        QCOMPARE(SavePlacement({40, 50, 100, 100}, false, true, true, strKey, &store), 0L);
        RestoreWindowPlacement(&window, strKey, true, true, &store);
        QCOMPARE(window.size(), QSize(200, 150));
    }

    void WaitDialogClosesWhenWorkerDone()
    {
        CWaitProgress progress;
        // While m_bBusy1 is set the dialog keeps polling the progress object and showing its
        // message, and the title counts the elapsed time from 00:00.
        progress.m_bBusy1 = 1;
        progress.SetMessage("Connecting to host...");
        CWaitDlg dlg(progress);
        dlg.show();
        QTRY_COMPARE(dlg.MessageLabel()->text(), QString("Connecting to host..."));
        QVERIFY(dlg.windowTitle().startsWith("Progress [00:00:"));
        // Clearing the busy flag lets the next poll close the dialog with Accepted.
        progress.m_bBusy1 = 0;
        QTRY_VERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }

    void WaitDialogCancelWaitsForWorker()
    {
        CWaitProgress progress;
        progress.m_bBusy2 = 1;
        CWaitDlg dlg(progress);
        dlg.show();
        // Cancel only raises m_bCancelled and shows kWaitCancelling; the dialog stays open while
        // m_bBusy2 is set.
        QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
        QCOMPARE(progress.m_bCancelled.load(), 1);
        QCOMPARE(dlg.MessageLabel()->text(), QString(kWaitCancelling));
        // Still busy: polls go on (the elapsed time in the title grows), the dialog stays.
        QTRY_COMPARE_WITH_TIMEOUT(dlg.windowTitle(), QString("Progress [00:00:01]"), 5000);
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.MessageLabel()->text(), QString(kWaitCancelling));
        // Once the worker is no longer busy the dialog closes, and a cancelled wait ends as
        // Rejected.
        progress.m_bBusy2 = 0;
        QTRY_VERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
    }

    void FadeStepsReachTheirTarget()
    {
        int nAlpha = 255;
        int nSteps = 0;
        // Steps from opaque to kFadeLowAlpha, capped at 100 so a sequence that never lands on the
        // target fails the count instead of looping.
        while (nAlpha != kFadeLowAlpha && nSteps < 100)
            nAlpha = NextFadeAlpha(nAlpha, kFadeLowAlpha), ++nSteps;
        QCOMPARE(nAlpha, kFadeLowAlpha);
        QCOMPARE(nSteps, 11);
        // A step that would pass the target returns the target itself, both downwards from 130 and
        // upwards from 250 to 255.
        QCOMPARE(NextFadeAlpha(130, kFadeLowAlpha), kFadeLowAlpha);
        QCOMPARE(NextFadeAlpha(250, 255), 255);
    }

    void FaderTurnsRoundAndFollowsSetting()
    {
        Settings settings;
        QWidget window;
        CWindowFader fader(&window);
        // With WindowAlpha off, a drag leaves the target at full opacity; PublishProcessCopies
        // follows each change so the fader reads the new value.
        settings.WindowAlpha = false;
        settings.PublishProcessCopies();
        fader.DragStarted();
        QCOMPARE(fader.Target(), 255);

        settings.WindowAlpha = true;
        settings.PublishProcessCopies();
        fader.DragStarted();
        // The fade runs by itself after DragStarted; ending the drag mid-fade turns it back up to
        // 255, and a second drag reaches the low alpha.
        QTRY_VERIFY(fader.Alpha() < 255);
        fader.DragEnded();
        QTRY_COMPARE(fader.Alpha(), 255);
        fader.DragStarted();
        QTRY_COMPARE(fader.Alpha(), kFadeLowAlpha);
        fader.DragEnded();
        QTRY_COMPARE(fader.Alpha(), 255);
        // Set back to off so later tests start from the same setting.
        settings.WindowAlpha = false;
        settings.PublishProcessCopies();
    }

    void ToolTipDelayFollowsSetting()
    {
        Settings settings;
        CToolTipStyle style("Fusion");
        for (int nDelay : {0, 500, 2500})
        {
            settings.TooltipDelay = nDelay;
            settings.PublishProcessCopies();
            // The style answers the wake-up delay from the published TooltipDelay, so each value
            // must come back unchanged, 0 included.
            QCOMPARE(style.styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, nullptr, nullptr),
                     nDelay);
        }
        // Restores 500 for the tests that follow.
        settings.TooltipDelay = 500;
        settings.PublishProcessCopies();
    }
};

// QTEST_MAIN creates the application object and runs each private slot as a test; the moc include
// supplies the Q_OBJECT code for the class defined in this source.
QTEST_MAIN(CCommonWidgetsTest)
#include "CommonWidgetsTest.moc"
