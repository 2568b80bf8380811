#pragma once

#include <QAbstractTableModel>

#include "dblog/LogRows.h"

namespace qv::gui
{
// The rows of a log window's list as the core keeps them (compactly); a cell's text is made
// only when a view asks for it, so a million rows cost no more than the core's block of them.
class CLogRowsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit CLogRowsModel(dblog::LogTable table, QObject* pParent = nullptr);

    const dblog::CLogRows& Rows() const { return m_rows; }
    void Clear();
    // Moves a block of the query's rows behind those shown.
    void Append(dblog::CLogRows&& rows);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int nRole) const override;
    QVariant headerData(int nSection, Qt::Orientation orientation, int nRole) const override;

private:
    dblog::CLogRows m_rows;
    int m_nColumns;
};
} // namespace qv::gui
