/*
 * Serves a log window's rows to Qt views as a flat table. Clear and Append change the held
 * CLogRows inside Qt's reset and insert notifications. data builds a cell's text or icon only when
 * a view asks for it. The column count is fixed at construction from the table's titles.
 */
#include "gui/dblog/LogRowsModel.h"

#include "gui/dblog/LogSave.h"

namespace qv::gui
{
CLogRowsModel::CLogRowsModel(dblog::LogTable table, QObject* pParent)
    : QAbstractTableModel(pParent), m_rows(table),
      m_nColumns(static_cast<int>(dblog::LogColumnTitles(table).size()))
{
}

void CLogRowsModel::Clear()
{
    beginResetModel();
    // A fresh block gives the memory of a large result back.
    m_rows = dblog::CLogRows(m_rows.Table());
    endResetModel();
}

void CLogRowsModel::Append(dblog::CLogRows&& rows)
{
    // An empty block is skipped, because beginInsertRows needs a last row not below the first.
    if (rows.Empty())
        return;
    const int nFirst = static_cast<int>(m_rows.Size());
    // With 100 rows shown and a block of 50 arriving, rows 100 to 149 are announced.
    beginInsertRows({}, nFirst, nFirst + static_cast<int>(rows.Size()) - 1);
    m_rows.Append(std::move(rows));
    endInsertRows();
}

int CLogRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.Size());
}

int CLogRowsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_nColumns;
}

QVariant CLogRowsModel::data(const QModelIndex& index, int nRole) const
{
    if (!index.isValid() || static_cast<size_t>(index.row()) >= m_rows.Size())
        return {};
    const auto nRow = static_cast<size_t>(index.row());
    if (nRole == Qt::DisplayRole || nRole == Qt::ToolTipRole)
        return QString::fromStdString(
            dblog::LogCellText(m_rows, nRow, static_cast<size_t>(index.column())));
    // Only the first column of the activity table carries the level icon; in the report table,
    // columns from the fourth on are right-aligned.
    if (nRole == Qt::DecorationRole && index.column() == 0 &&
        m_rows.Table() == dblog::LogTable::Activity)
        return LogLevelIcon(m_rows.Level(nRow));
    if (nRole == Qt::TextAlignmentRole && index.column() >= 3 &&
        m_rows.Table() == dblog::LogTable::Report)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant CLogRowsModel::headerData(int nSection, Qt::Orientation orientation, int nRole) const
{
    // Only horizontal display titles within the column count are answered.
    if (orientation != Qt::Horizontal || nRole != Qt::DisplayRole || nSection < 0 ||
        nSection >= m_nColumns)
        return {};
    return QString(dblog::LogColumnTitles(m_rows.Table())[static_cast<size_t>(nSection)]);
}
} // namespace qv::gui
