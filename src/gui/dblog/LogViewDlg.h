#pragma once

#include <QDialog>
#include <QTableView>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/MessageTarget.h"
#include "dblog/LogQuery.h"

class QComboBox;
class QDateEdit;
class QGridLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTimeEdit;
class QTimer;

namespace qv::gui
{
class CHistoryComboBox;
class CLogQueryLink;
class CLogRowsModel;

// A log list that shows a centred text while it has no rows.
class CLogTableView : public QTableView
{
    Q_OBJECT
public:
    using QTableView::QTableView;
    void SetEmptyText(const QString& strText);
    const QString& EmptyText() const { return m_strEmpty; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    QString m_strEmpty;
};

// What the Activity Log and Report Log windows share: the filter's controls, the query on the
// window's query thread with its rows arriving in blocks, the delete of a period, "Save As...",
// the automatic refresh and the stored values. The windows only show and forward: statements,
// periods, texts and the export are the core's (dblog).
class CLogViewDlg : public QDialog
{
    Q_OBJECT
public:
    ~CLogViewDlg() override;

    // After construction: closes the window with 57409 when the machine has no data source,
    // tells that the log is disabled (once the window shows), runs the query when
    // RefreshDisplayed is set. False when the window closed.
    bool Start();

    // The main window's filters: a host pattern and a preset (0 to 2), then RunQuery.
    void SetHostPattern(const QString& strPattern);
    void SetPreset(int nPreset);
    // Starts the query of the filter; false while a query or delete runs (or no data source).
    bool RunQuery();
    // "Delete...": asks 57389/57394, then deletes the period on the query thread.
    bool DeletePeriod();
    // Writes the listed rows to strPath, asking and reporting as "Save As..." does.
    bool SaveAs(const std::string& strPath);
    // The one-second timer's work at nNow (seconds since 1970): with RefreshMinute set, a query
    // when the clock's minute changed since the last one and no drop-down is open.
    void OnClockTick(int64_t nNow);

    bool IsBusy() const { return m_bBusy; }
    const CLogRowsModel* Model() const { return m_pModel; }
    CLogTableView* Table() const { return m_pTable; }
    QGroupBox* Group() const { return m_pGroup; }
    QComboBox* SourceBox() const { return m_pSource; }
    CHistoryComboBox* HostBox() const { return m_pHost; }
    QComboBox* PresetBox() const { return m_pPreset; }
    QDateEdit* FromDate() const { return m_pFromDate; }
    QTimeEdit* FromTime() const { return m_pFromTime; }
    QDateEdit* ToDate() const { return m_pToDate; }
    QTimeEdit* ToTime() const { return m_pToTime; }
    QLabel* StatusText() const { return m_pStatus; }
    QPushButton* RefreshButton() const { return m_pRefresh; }
    QPushButton* DeleteButton() const { return m_pDelete; }
    // The filter the controls make now.
    dblog::CLogFilter Filter() const;
    // Widths that show a whole time ("%c"), a host name and address, and every title.
    std::vector<int> DefaultColumnWidths() const;

public slots:
    void done(int nResult) override;

protected:
    // pszGroup: "Events" or "Data"; pszKey: the stored values' key under Settings.
    CLogViewDlg(dblog::LogTable table, const char* pszGroup, const char* pszKey, QWidget* pParent);
    // The row of the grid under the pattern where a window adds its own choices.
    QGridLayout* ChoiceGrid() const { return m_pChoices; }
    QStackedWidget* Stack() const { return m_pStack; }
    const std::string& SettingsKey() const { return m_strKey; }
    // Hooks of the report window: a query starts, its rows are all in, it found none or
    // failed; stored values are saved.
    virtual void OnQueryStarted() {}
    virtual void OnQueryDone() {}
    virtual void OnQueryEmpty() {}
    virtual void SaveExtraSettings() {}
    // Finishes construction once the subclass added its controls.
    void Finish();

private:
    void ApplyPreset(int nPreset, int64_t nNow);
    void OnMessage(const CMessage& msg);
    void SetControls(bool bIdle);
    void SetGroupCaption(const std::string& strCaption);
    void ReleaseWorker();
    void SaveSettings();
    std::string Dsn() const;

    dblog::LogTable m_table;
    std::string m_strGroup;
    std::string m_strKey;
    std::shared_ptr<CLogQueryLink> m_pLink;
    bool m_bBusy = false;
    bool m_bDeleting = false;
    bool m_bSaving = false;
    std::optional<int> m_nCloseAfterSave; // a close asked for while the list was written
    bool m_bSaved = false;
    int64_t m_nLastMinute = -1;

    QComboBox* m_pSource;
    CHistoryComboBox* m_pHost;
    QComboBox* m_pPreset;
    QLabel* m_pFromLabel;
    QDateEdit* m_pFromDate;
    QTimeEdit* m_pFromTime;
    QLabel* m_pToLabel;
    QDateEdit* m_pToDate;
    QTimeEdit* m_pToTime;
    QGridLayout* m_pChoices;
    QGroupBox* m_pGroup;
    QStackedWidget* m_pStack;
    CLogRowsModel* m_pModel;
    CLogTableView* m_pTable;
    QLabel* m_pStatus;
    QPushButton* m_pRefresh;
    QPushButton* m_pDelete;
    QPushButton* m_pSave;
    QTimer* m_pTimer;

protected:
    // For the activity window's level choice; null in the report window.
    QComboBox* m_pLevel = nullptr;
};
} // namespace qv::gui
