#pragma once

#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/MessageTarget.h"
#include "tools/WmiOperation.h"

class QComboBox;
class QPushButton;

namespace qv::gui
{
class CHistoryComboBox;
class CListModel;
class CListView;
class CDetailsDlg;

inline constexpr const char* kSearchTitle = "Search";
inline constexpr const char* kSearchConnecting = "Connecting...";
inline constexpr const char* kSearchSearching = "Searching...";
inline constexpr const char* kSearchCancelled = "Cancelled";
inline constexpr const char* kSearchFailed = "Failed";
inline constexpr const char* kSearchCompleted = "Completed";
inline constexpr const char* kMsgDetailsNoSearch =
    "Details are unavailable since no search has been initiated.";
inline constexpr const char* kMsgDetailsSearching =
    "Details are unavailable since search is currently in progress.";
inline constexpr const char* kMsgDetailsNothing =
    "Details are unavailable since nothing was found.";

// The search type box's positions.
enum SearchType : int
{
    ST_FILES = 0,
    ST_FOLDERS = 1,
    ST_PROCESSES = 2,
};

// A host as the search window lists it and its operations reach it.
struct CSearchHost
{
    std::string strDisplay;
    tools::CWmiHost host;
};

// The "Search" window: files, folders or processes of a target on every listed host at once,
// one operation per host, each row showing its host's count and status as the operations
// report them. Closing cancels the operations and returns at once: they end on their own.
class CSearchDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CSearchDlg(std::vector<CSearchHost> arrHosts, QWidget* pParent = nullptr);
    ~CSearchDlg() override;

    // "Search": nothing while the host list or the criteria is empty.
    void Search();
    // "Stop": cancels what still runs; rows report "Cancelled" as their workers end.
    void Stop();
    // The details of a host row, or the box that says why there are none; the window opened.
    CDetailsDlg* ShowDetails(int nRow);
    bool IsSearching() const;

    QComboBox* TypeBox() const { return m_pType; }
    CHistoryComboBox* CriteriaBox() const { return m_pCriteria; }
    QComboBox* DriveBox() const { return m_pDrive; }
    QPushButton* SearchButton() const { return m_pSearch; }
    QPushButton* StopButton() const { return m_pStop; }
    QPushButton* DetailsButton() const { return m_pDetails; }
    CListView* HostList() const { return m_pList; }
    // The operation of a host row, null before the first search.
    std::shared_ptr<tools::CWmiOperationBase> Operation(int nRow) const;

public slots:
    void done(int nResult) override;

private:
    struct CRun;
    int64_t OnStatus(const CMessage& msg);
    void UpdateRow(int nRow, const QString& strFound, int64_t nSortKey, const QString& strStatus);
    void SetControls(bool bIdle);
    void CancelAll();
    int CurrentRow() const;

    std::vector<CSearchHost> m_arrHosts;
    std::vector<std::unique_ptr<CRun>> m_arrRuns; // by row; empty before the first search
    int m_nSearchType = ST_FILES;

    QComboBox* m_pType;
    CHistoryComboBox* m_pCriteria;
    QComboBox* m_pDrive;
    QPushButton* m_pSearch;
    QPushButton* m_pStop;
    QPushButton* m_pDetails;
    QPushButton* m_pClose;
    CListModel* m_pModel;
    CListView* m_pList;
};
} // namespace qv::gui
