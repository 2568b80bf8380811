/*
 * Fetches the update server's page on a QtConcurrent worker and shows it in a view that loads no
 * resources. The worker gets copies of the server settings and a shared abort flag and touches
 * nothing of the dialog; the future watcher calls Fetched on the GUI thread with the page or the
 * error text. Both done and the destructor raise the flag, and the shared pointer keeps the flag
 * alive for a worker that outlives the dialog.
 */
#include "gui/tools/UpdateDlg.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "app/HostTools.h"
#include "app/MainWindowLogic.h"
#include "common/StringFormat.h"
#include "common/UserInterface.h"
#include "gui/common/WindowPlacement.h"
#include "settings/RegistryPaths.h"
#include "update/UpdateCheck.h"

namespace qv::gui
{
namespace
{
std::string PlacementKey()
{
    return Format(kSettingsKeyFormat, kMakerName, kProductName, "Check For Updates");
}
} // namespace

bool OpenUrlWithDesktop(const std::string& strUrl)
{
    // The failure text is built up front for the launch to show later; the result is true when
    // StartToolLaunch returns an empty string.
    const std::string strFailure = Format(kMsgFailedDocs, strUrl.c_str());
    return StartToolLaunch(OpenLaunch(strUrl, strFailure, MB_ICONERROR), nullptr).empty();
}

CUpdatePageView::CUpdatePageView(QWidget* pParent) : QTextBrowser(pParent)
{
    setObjectName("UpdatePage");
    // A clicked link does not navigate the view; the dialog's anchorClicked handler decides where
    // it goes.
    setOpenLinks(false);
    setOpenExternalLinks(false);
}

QVariant CUpdatePageView::loadResource(int nType, const QUrl& url)
{
    // Images, style sheets and frames of a server's page stay where they are: the window shows
    // only the text it was sent.
    (void)nType;
    // Every request is refused with an empty value, and its address is recorded.
    m_arrRefused << url.toString();
    return {};
}

CUpdateDlg::CUpdateDlg(const update::CServerConfig& config, OpenUrlFn fnOpenUrl, QWidget* pParent)
    : QDialog(pParent), m_config(config), m_fnOpenUrl(std::move(fnOpenUrl)),
      m_pPage(new CUpdatePageView(this)), m_pBrowser(new QPushButton("Open in &Browser", this))
{
    setObjectName("UpdateWindow");
    setWindowTitle(kUpdateDlgTitle);
    setAttribute(Qt::WA_DeleteOnClose);
    setSizeGripEnabled(true);
    setMinimumSize(420, 300);
    resize(640, 480);
    m_pBrowser->setToolTip("Open the update page in your web browser.");
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    pButtons->addButton(m_pBrowser, QDialogButtonBox::ActionRole);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(m_pPage, 1);
    pLayout->addWidget(pButtons);
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_pBrowser, &QPushButton::clicked, this,
            [this] { m_fnOpenUrl(update::UpdatePageUrl(m_config)); });
    connect(m_pPage, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& url)
            {
                // Relative links are the server's own pages.
                const QUrl base(QString::fromStdString(m_config.strBase + m_config.strScriptPath));
                // Relative links resolve against the script path, e.g. base path /cgi/update and
                // link news give /cgi/news; only http and https reach the browser.
                const QUrl target = base.resolved(url);
                if (target.scheme() == "http" || target.scheme() == "https")
                    m_fnOpenUrl(target.toString().toStdString());
            });
    RestoreWindowPlacement(this, PlacementKey());

    m_pPage->setPlainText(
        QString::fromStdString(Format(kUpdatePageLoadingText, m_config.strBase.c_str())));
    // Connected before setFuture, so a request that finishes at once still calls Fetched.
    connect(&m_watcher, &QFutureWatcher<CFetch>::finished, this, &CUpdateDlg::Fetched);
    m_watcher.setFuture(QtConcurrent::run(
        [config = m_config, pAbort = m_pAbort]
        {
            CFetch fetch;
            fetch.nResult =
                update::FetchUpdatePage(config, fetch.strPage, fetch.strError, pAbort.get());
            return fetch;
        }));
}

CUpdateDlg::~CUpdateDlg()
{
    // The worker ends its request on its own; nobody waits for it here.
    *m_pAbort = true;
}

void CUpdateDlg::Fetched()
{
    const CFetch fetch = m_watcher.result();
    // Replaces the initial 1; the images and style sheets setHtml asks for go through loadResource
    // and are refused.
    m_nResult = fetch.nResult;
    if (fetch.nResult == 0)
        m_pPage->setHtml(QString::fromStdString(fetch.strPage));
    else
        m_pPage->setPlainText(QString::fromStdString(fetch.strError));
    m_bLoaded = true;
}

void CUpdateDlg::done(int nResult)
{
    *m_pAbort = true;
    SaveWindowPlacement(this, PlacementKey());
    QDialog::done(nResult);
}
} // namespace qv::gui
