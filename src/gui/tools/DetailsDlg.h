#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/WmiOperation.h"

class QMenu;
class QPushButton;
class QTableView;

namespace qv::gui
{
class CFoundModel;

inline constexpr const char* kMsgDeleteQuestion = "Are you sure you want to delete \"%s\" on '%s'?";
inline constexpr const char* kMsgTerminateQuestion =
    "Are you sure you want to terminate the process \"%s\" on '%s'?";

// Runs an operation under the wait dialog: the operation must post to CToolRelay::Instance();
// fnStart starts it. Cancel in the wait dialog cancels it. Returns the operation's final status,
// or WMIS_NONE when the wait ended before it (the application's loops ending).
int RunWmiUnderWait(const std::shared_ptr<tools::CWmiOperationBase>& pOperation,
                    const std::function<bool()>& fnStart, QWidget* pParent,
                    const std::function<void(QDialog*)>& fnBeforeWait = {});
// A delete or terminate that did what was asked: completed with no refusal.
bool WmiSucceeded(const tools::CWmiOperationBase& operation);

// A details window's title: "File Details [host]" and its sisters.
std::string DetailsTitle(int nSearchType, const std::string& strHost);

// What one host's search found, as a list over a model: files and folders with their sizes,
// times and hidden flag, or processes with their path, id, priority and memory. "Delete..." or
// "Terminate..." acts on the selected row under the wait dialog; only a success removes it.
class CDetailsDlg : public QDialog
{
    Q_OBJECT
public:
    // nSearchType: SearchType. The list that does not match the type is ignored.
    CDetailsDlg(tools::CWmiHost host, std::string strHostText, int nSearchType,
                std::vector<tools::CFoundFile> arrFiles,
                std::vector<tools::CFoundProcess> arrProcesses, QWidget* pParent = nullptr);
    ~CDetailsDlg() override;

    // Delete or terminate the item of a view row after the question; true when it went.
    bool ActOnRow(int nViewRow);
    void ActOnSelection();

    QTableView* List() const { return m_pList; }
    CFoundModel* Model() const { return m_pModel; }
    QPushButton* ActionButton() const { return m_pAction; }
    QMenu* ContextMenu() const { return m_pMenu; }
    int SearchType() const { return m_nSearchType; }

    // Gets the wait dialog before it runs (tests drive it from here).
    std::function<void(QDialog*)> m_fnBeforeWait;

public slots:
    void done(int nResult) override;

private:
    // The item of the selected row, -1 when none or several.
    int64_t SelectedItem() const;

    tools::CWmiHost m_host;
    std::string m_strHostText;
    int m_nSearchType;
    bool m_bActing = false;

    CFoundModel* m_pModel;
    QTableView* m_pList;
    QPushButton* m_pAction;
    QMenu* m_pMenu;
};
} // namespace qv::gui
