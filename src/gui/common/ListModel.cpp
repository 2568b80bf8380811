/*
 * Holds a list's rows in a vector plus a key-to-position index, and shows them in a table view
 * through a sorting proxy. SetRows compares the new list with the current one by key instead of
 * resetting. It removes vanished rows in runs and signals only the changed cell span of rows that
 * stay. It then appends new rows and rebuilds m_mapKeys after each structural step. The view maps
 * keys to proxy rows to select them, and reads keys and item data back through the model's custom
 * roles.
 */
#include "gui/common/ListModel.h"

#include <QHeaderView>
#include <QPainter>
#include <algorithm>

namespace qv::gui
{
CListModel::CListModel(const QStringList& arrHeaders, int nKeyColumn, QObject* pParent)
    : QAbstractTableModel(pParent), m_arrHeaders(arrHeaders), m_nKeyColumn(nKeyColumn)
{
}

// emplace keeps the first position of a duplicate key; only Reset can bring duplicates in.
void CListModel::Reindex()
{
    m_mapKeys.clear();
    for (size_t i = 0; i < m_arrRows.size(); ++i)
        m_mapKeys.emplace(m_arrRows[i].nKey, static_cast<int>(i));
}

bool CListModel::IsRightAligned(int nColumn) const
{
    // The key column is right-aligned whatever SetRightAligned was given.
    return nColumn == m_nKeyColumn ||
           std::find(m_arrRight.begin(), m_arrRight.end(), nColumn) != m_arrRight.end();
}

int CListModel::FindKey(uint64_t nKey) const
{
    auto it = m_mapKeys.find(nKey);
    return it == m_mapKeys.end() ? -1 : it->second;
}

void CListModel::Reset(std::vector<CListRow> arrRows)
{
    beginResetModel();
    m_arrRows = std::move(arrRows);
    Reindex();
    endResetModel();
}

void CListModel::SetRows(std::vector<CListRow> arrRows)
{
    // mapNew maps each new key to its index in arrRows. A repeated key makes emplace fail and
    // falls back to a full reset.
    std::unordered_map<uint64_t, size_t> mapNew;
    for (size_t i = 0; i < arrRows.size(); ++i)
        if (!mapNew.emplace(arrRows[i].nKey, i).second)
        {
            // Keys are meant to be unique; a list that breaks that is shown as given.
            Reset(std::move(arrRows));
            return;
        }

    // Rows that went, from the end so that the positions before them stay.
    for (int nRow = static_cast<int>(m_arrRows.size()) - 1; nRow >= 0; --nRow)
    {
        if (mapNew.count(m_arrRows[static_cast<size_t>(nRow)].nKey))
            continue;
        // Working from the end, a missing row extends backwards over adjacent missing rows. If
        // keys at rows 3, 4 and 5 vanish, one removal covers 3..5, and the loop carries on below
        // row 3.
        int nFirst = nRow;
        while (nFirst > 0 && !mapNew.count(m_arrRows[static_cast<size_t>(nFirst - 1)].nKey))
            --nFirst;
        beginRemoveRows(QModelIndex(), nFirst, nRow);
        m_arrRows.erase(m_arrRows.begin() + nFirst, m_arrRows.begin() + nRow + 1);
        endRemoveRows();
        nRow = nFirst;
    }
    // After removals the surviving rows sit at new positions, so the key index is rebuilt from
    // them.
    Reindex();

    // Rows that stay: only the changed cells.
    std::vector<bool> arrSeen(arrRows.size(), false);
    const int nColumns = columnCount();
    for (size_t i = 0; i < m_arrRows.size(); ++i)
    {
        // Each remaining row's key is in mapNew, since rows without one were just removed. arrSeen
        // marks the new rows that matched.
        size_t nNew = mapNew[m_arrRows[i].nKey];
        arrSeen[nNew] = true;
        CListRow& row = m_arrRows[i];
        CListRow& next = arrRows[nNew];
        if (row == next)
            continue;
        // nFirst..nLast becomes the smallest span holding all changed cells. Changes in columns 1
        // and 3 give one signal for 1..3.
        int nFirst = nColumns, nLast = -1;
        for (int c = 0; c < nColumns; ++c)
        {
            auto text = [](const CListRow& r, int n)
            { return n < static_cast<int>(r.arrTexts.size()) ? r.arrTexts[n] : QString(); };
            // Missing texts compare as empty. Column 0 also changes with the image and the key
            // column with the sort key, as these feed DecorationRole and kSortRole.
            bool bChanged = text(row, c) != text(next, c) ||
                            (c == 0 && row.nImage != next.nImage) ||
                            (c == m_nKeyColumn && row.nSortKey != next.nSortKey);
            if (bChanged)
            {
                nFirst = std::min(nFirst, c);
                nLast = std::max(nLast, c);
            }
        }
        bool bDataChanged = row.nData != next.nData;
        row = std::move(next);
        // nData has no column of its own, so a change to it makes the span start at column 0.
        if (bDataChanged)
            nFirst = 0, nLast = std::max(nLast, 0);
        // nLast stays -1 when the rows differ only in nothing shown, such as texts beyond the
        // column count.
        if (nLast >= 0)
            emit dataChanged(index(static_cast<int>(i), nFirst), index(static_cast<int>(i), nLast));
    }

    // Rows that came, appended; the proxy puts them where they sort.
    std::vector<CListRow> arrAdded;
    for (size_t i = 0; i < arrRows.size(); ++i)
        if (!arrSeen[i])
            arrAdded.push_back(std::move(arrRows[i]));
    if (!arrAdded.empty())
    {
        const int nFirst = static_cast<int>(m_arrRows.size());
        // With 4 current rows and 2 added, this announces rows 4 to 5.
        beginInsertRows(QModelIndex(), nFirst, nFirst + static_cast<int>(arrAdded.size()) - 1);
        for (CListRow& row : arrAdded)
            m_arrRows.push_back(std::move(row));
        Reindex();
        endInsertRows();
    }
}

int CListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_arrRows.size());
}

int CListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_arrHeaders.size());
}

QVariant CListModel::data(const QModelIndex& index, int nRole) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_arrRows.size()))
        return {};
    const CListRow& row = m_arrRows[static_cast<size_t>(index.row())];
    const int nColumn = index.column();
    QString strText = nColumn < static_cast<int>(row.arrTexts.size())
                          ? row.arrTexts[static_cast<size_t>(nColumn)]
                          : QString();
    switch (nRole)
    {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return strText;
    case Qt::DecorationRole:
        // An image number outside the image list, including the default -1, gives no decoration.
        if (nColumn == 0 && row.nImage >= 0 && row.nImage < static_cast<int>(m_arrImages.size()))
            return m_arrImages[static_cast<size_t>(row.nImage)];
        return {};
    case Qt::TextAlignmentRole:
        if (IsRightAligned(nColumn))
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    // The key column sorts by number through nSortKey; other columns sort by lower-cased text, so
    // case does not change the order.
    case kSortRole:
        if (nColumn == m_nKeyColumn)
            return QVariant::fromValue<qlonglong>(row.nSortKey);
        return strText.toLower();
    case kKeyRole:
        return QVariant::fromValue<qulonglong>(row.nKey);
    case kDataRole:
        return QVariant::fromValue<qlonglong>(row.nData);
    default:
        return {};
    }
}

QVariant CListModel::headerData(int nSection, Qt::Orientation orientation, int nRole) const
{
    if (orientation == Qt::Horizontal && nRole == Qt::DisplayRole && nSection >= 0 &&
        nSection < m_arrHeaders.size())
        return m_arrHeaders[nSection];
    if (orientation == Qt::Horizontal && nRole == Qt::TextAlignmentRole)
        return QVariant::fromValue(IsRightAligned(nSection) ? Qt::AlignRight | Qt::AlignVCenter
                                                            : Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

CListView::CListView(CListModel* pModel, QWidget* pParent)
    : QTableView(pParent), m_pModel(pModel), m_pProxy(new QSortFilterProxyModel(this))
{
    m_pProxy->setSourceModel(pModel);
    m_pProxy->setSortRole(CListModel::kSortRole);
    m_pProxy->setDynamicSortFilter(true);
    setModel(m_pProxy);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSortingEnabled(true);
    setShowGrid(false);
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(true);
    // Column -1 leaves rows in model order until a header is clicked.
    sortByColumn(-1, Qt::AscendingOrder);
}

std::vector<uint64_t> CListView::SelectedKeys() const
{
    std::vector<uint64_t> arrKeys;
    if (!selectionModel())
        return arrKeys;
    QModelIndexList arrRows = selectionModel()->selectedRows();
    // selectedRows gives proxy indices in selection order; sorting them by proxy row gives view
    // order.
    std::sort(arrRows.begin(), arrRows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : arrRows)
        arrKeys.push_back(index.data(CListModel::kKeyRole).toULongLong());
    return arrKeys;
}

std::vector<int64_t> CListView::SelectedData() const
{
    std::vector<int64_t> arrData;
    if (!selectionModel())
        return arrData;
    QModelIndexList arrRows = selectionModel()->selectedRows();
    std::sort(arrRows.begin(), arrRows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : arrRows)
        arrData.push_back(index.data(CListModel::kDataRole).toLongLong());
    return arrData;
}

void CListView::SelectKey(uint64_t nKey)
{
    int nRow = m_pModel->FindKey(nKey);
    if (nRow < 0)
        return;
    // The model row is mapped through the proxy because the view shows rows in sorted order.
    QModelIndex index = m_pProxy->mapFromSource(m_pModel->index(nRow, 0));
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
    scrollTo(index);
}

void CListView::SelectKeys(const std::vector<uint64_t>& arrKeys)
{
    QItemSelection selection;
    QModelIndex first;
    for (uint64_t nKey : arrKeys)
    {
        int nRow = m_pModel->FindKey(nKey);
        if (nRow < 0)
            continue;
        QModelIndex index = m_pProxy->mapFromSource(m_pModel->index(nRow, 0));
        if (!first.isValid())
            first = index;
        selection.select(index, index);
    }
    // Keys no longer listed are skipped; if none remain, the selection is simply cleared.
    selectionModel()->select(selection,
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (first.isValid())
    {
        // NoUpdate makes the first found row current without altering the selection just made.
        selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
        scrollTo(first);
    }
}

void CListView::paintEvent(QPaintEvent* pEvent)
{
    QTableView::paintEvent(pEvent);
    // The text shows only when the source model has no rows at all.
    if (m_pModel->rowCount() == 0 && !m_strEmpty.isEmpty())
    {
        QPainter painter(viewport());
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(viewport()->rect().adjusted(4, 8, -4, -4),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_strEmpty);
    }
}
} // namespace qv::gui
