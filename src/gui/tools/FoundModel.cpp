#include "gui/tools/FoundModel.h"

#include <algorithm>
#include <numeric>

#include "format/DateTimeFormat.h"
#include "format/ValueFormat.h"
#include "tools/FoundOrder.h"

namespace qv::gui
{
namespace
{
QString Q(const std::string& str)
{
    return QString::fromStdString(str);
}

QString TimeText(const std::optional<int64_t>& time)
{
    return time ? Q(FormatLocalTime(*time, "%x %X")) : QString();
}

const char* const kFileHeaders[] = {"Name",          "File Size",     "Creation Time",
                                    "Last Modified", "Last Accessed", "Hidden"};
const char* const kProcessHeaders[] = {"Name",     "Creation Time", "Executable Path", "Process ID",
                                       "Priority", "Memory",        "Peak Memory"};
} // namespace

CFoundModel::CFoundModel(bool bProcesses, std::vector<tools::CFoundFile> arrFiles,
                         std::vector<tools::CFoundProcess> arrProcesses, QObject* pParent)
    : QAbstractTableModel(pParent), m_bProcesses(bProcesses)
{
    if (bProcesses)
        m_arrProcesses = std::move(arrProcesses);
    else
        m_arrFiles = std::move(arrFiles);
    m_arrRows.resize(ItemCount());
    std::iota(m_arrRows.begin(), m_arrRows.end(), 0U);
}

int CFoundModel::RowOf(size_t nItem) const
{
    auto it = std::find(m_arrRows.begin(), m_arrRows.end(), static_cast<uint32_t>(nItem));
    return it == m_arrRows.end() ? -1 : static_cast<int>(it - m_arrRows.begin());
}

void CFoundModel::RemoveItem(size_t nItem)
{
    const int nRow = RowOf(nItem);
    if (nRow < 0)
        return;
    beginRemoveRows(QModelIndex(), nRow, nRow);
    m_arrRows.erase(m_arrRows.begin() + nRow);
    endRemoveRows();
}

int CFoundModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_arrRows.size());
}

int CFoundModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_bProcesses ? int{tools::FPC_COUNT} : int{tools::FFC_COUNT};
}

bool CFoundModel::IsRightAligned(int nColumn) const
{
    if (m_bProcesses)
        return nColumn == tools::FPC_ID || nColumn == tools::FPC_PRIORITY ||
               nColumn == tools::FPC_MEMORY || nColumn == tools::FPC_PEAK;
    return nColumn == tools::FFC_SIZE;
}

QString CFoundModel::Text(size_t nItem, int nColumn) const
{
    if (m_bProcesses)
    {
        const tools::CFoundProcess& p = m_arrProcesses[nItem];
        switch (nColumn)
        {
        case tools::FPC_NAME:
            return Q(tools::DisplayText(p.strName));
        case tools::FPC_CREATED:
            return TimeText(p.timeCreation);
        case tools::FPC_PATH:
            return Q(tools::DisplayText(p.strExecutablePath));
        case tools::FPC_ID:
            return QString::number(p.nProcessId);
        case tools::FPC_PRIORITY:
            return QString::number(p.nPriority);
        case tools::FPC_MEMORY:
            return Q(FormatBytes(static_cast<int64_t>(p.nWorkingSet)));
        case tools::FPC_PEAK:
            return Q(FormatBytes(static_cast<int64_t>(p.nPeakWorkingSet)));
        default:
            return {};
        }
    }
    const tools::CFoundFile& f = m_arrFiles[nItem];
    switch (nColumn)
    {
    case tools::FFC_NAME:
        return Q(tools::DisplayText(f.strName));
    case tools::FFC_SIZE:
        return Q(FormatBytes(static_cast<int64_t>(f.nSize)));
    case tools::FFC_CREATED:
        return TimeText(f.timeCreation);
    case tools::FFC_MODIFIED:
        return TimeText(f.timeModified);
    case tools::FFC_ACCESSED:
        return TimeText(f.timeAccessed);
    case tools::FFC_HIDDEN:
        return Q(FormatYesNo(f.bHidden));
    default:
        return {};
    }
}

QVariant CFoundModel::data(const QModelIndex& index, int nRole) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_arrRows.size()))
        return {};
    const size_t nItem = m_arrRows[static_cast<size_t>(index.row())];
    switch (nRole)
    {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return Text(nItem, index.column());
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(IsRightAligned(index.column())
                                       ? Qt::AlignRight | Qt::AlignVCenter
                                       : Qt::AlignLeft | Qt::AlignVCenter);
    case kItemRole:
        return QVariant::fromValue<qulonglong>(nItem);
    default:
        return {};
    }
}

QVariant CFoundModel::headerData(int nSection, Qt::Orientation orientation, int nRole) const
{
    if (orientation != Qt::Horizontal || nSection < 0 || nSection >= columnCount())
        return {};
    if (nRole == Qt::DisplayRole)
        return QString(m_bProcesses ? kProcessHeaders[nSection] : kFileHeaders[nSection]);
    if (nRole == Qt::TextAlignmentRole)
        return QVariant::fromValue(IsRightAligned(nSection) ? Qt::AlignRight | Qt::AlignVCenter
                                                            : Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

void CFoundModel::sort(int nColumn, Qt::SortOrder order)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList arrBefore = persistentIndexList();
    std::vector<uint32_t> arrItemsBefore;
    arrItemsBefore.reserve(static_cast<size_t>(arrBefore.size()));
    for (const QModelIndex& index : arrBefore)
        arrItemsBefore.push_back(m_arrRows[static_cast<size_t>(index.row())]);

    if (nColumn < 0)
        std::sort(m_arrRows.begin(), m_arrRows.end());
    else if (m_bProcesses)
        tools::SortFoundRows(m_arrProcesses, m_arrRows, nColumn, order == Qt::DescendingOrder);
    else
        tools::SortFoundRows(m_arrFiles, m_arrRows, nColumn, order == Qt::DescendingOrder);

    // Selection and current row follow their items.
    std::vector<int> arrRowOf(ItemCount(), -1);
    for (size_t i = 0; i < m_arrRows.size(); ++i)
        arrRowOf[m_arrRows[i]] = static_cast<int>(i);
    QModelIndexList arrAfter;
    arrAfter.reserve(arrBefore.size());
    for (qsizetype i = 0; i < arrBefore.size(); ++i)
        arrAfter.push_back(
            index(arrRowOf[arrItemsBefore[static_cast<size_t>(i)]], arrBefore[i].column()));
    changePersistentIndexList(arrBefore, arrAfter);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
} // namespace qv::gui
