#pragma once

#include <QDialog>
#include <QFutureWatcher>
#include <QStringList>
#include <QTextBrowser>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "update/HttpForm.h"

class QPushButton;

namespace qv::gui
{
// Hands an address to the desktop's browser; true when the browser could be asked.
using OpenUrlFn = std::function<bool(const std::string& strUrl)>;
// The program's way of opening an address: xdg-open without a shell and without waiting; a
// failure it reports when it ends arrives later as a box ("Failed to open '%s'. ...").
bool OpenUrlWithDesktop(const std::string& strUrl);

inline constexpr const char* kUpdateDlgTitle = "Check for Updates";
inline constexpr const char* kUpdatePageLoadingText = "Getting the update page from %s...";

// Shows a page from the update server as rich text and nothing more: no script runs (the view
// has no script engine) and no resource is loaded, neither remote nor local; the addresses it
// was asked for are kept. Links go to the browser.
class CUpdatePageView : public QTextBrowser
{
    Q_OBJECT
public:
    explicit CUpdatePageView(QWidget* pParent = nullptr);
    QVariant loadResource(int nType, const QUrl& url) override;
    const QStringList& RefusedResources() const { return m_arrRefused; }

private:
    QStringList m_arrRefused;
};

// The "Check for Updates" window: the page the update server returns for the update request,
// fetched on a worker. "Open in Browser" hands the page's address to the browser. Closing
// aborts a request still running and returns at once.
class CUpdateDlg : public QDialog
{
    Q_OBJECT
public:
    CUpdateDlg(const update::CServerConfig& config, OpenUrlFn fnOpenUrl,
               QWidget* pParent = nullptr);
    ~CUpdateDlg() override;

    CUpdatePageView* PageView() const { return m_pPage; }
    QPushButton* BrowserButton() const { return m_pBrowser; }
    // The request has ended (page or failure shown).
    bool IsLoaded() const { return m_bLoaded; }
    // 0 with a page, else the FetchUpdatePage result (while loading: 1).
    int Result() const { return m_nResult; }

public slots:
    void done(int nResult) override;

private:
    struct CFetch
    {
        int nResult = 0;
        std::string strPage;
        std::string strError;
    };
    void Fetched();

    update::CServerConfig m_config;
    OpenUrlFn m_fnOpenUrl;
    CUpdatePageView* m_pPage;
    QPushButton* m_pBrowser;
    std::shared_ptr<std::atomic<bool>> m_pAbort = std::make_shared<std::atomic<bool>>(false);
    QFutureWatcher<CFetch> m_watcher;
    bool m_bLoaded = false;
    int m_nResult = 1;
};
} // namespace qv::gui
