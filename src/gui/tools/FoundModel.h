#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <vector>

#include "tools/WmiOperation.h"

namespace qv::gui
{
// What one search found, as a table: the items are kept as found and formatted only for the
// cells a view asks for, so a list of 100,000 opens, sorts and closes without holding the
// window up. Rows are positions into the items; a sort reorders them by the items' values.
class CFoundModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // The position of a row's item (stable across sorts and removals).
    static constexpr int kItemRole = Qt::UserRole + 2;

    // bProcesses: the process list is shown and the file list ignored, else the reverse.
    CFoundModel(bool bProcesses, std::vector<tools::CFoundFile> arrFiles,
                std::vector<tools::CFoundProcess> arrProcesses, QObject* pParent = nullptr);

    bool IsProcesses() const { return m_bProcesses; }
    const tools::CFoundFile& File(size_t nItem) const { return m_arrFiles[nItem]; }
    const tools::CFoundProcess& Process(size_t nItem) const { return m_arrProcesses[nItem]; }
    size_t ItemCount() const { return m_bProcesses ? m_arrProcesses.size() : m_arrFiles.size(); }
    // The row of an item, -1 when it is not listed (removed).
    int RowOf(size_t nItem) const;
    // Takes the item's row out of the list; the item stays for anything still referring to it.
    void RemoveItem(size_t nItem);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int nRole) const override;
    QVariant headerData(int nSection, Qt::Orientation orientation, int nRole) const override;
    // A column below 0 restores the order of the search.
    void sort(int nColumn, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    QString Text(size_t nItem, int nColumn) const;
    bool IsRightAligned(int nColumn) const;

    bool m_bProcesses;
    std::vector<tools::CFoundFile> m_arrFiles;
    std::vector<tools::CFoundProcess> m_arrProcesses;
    std::vector<uint32_t> m_arrRows; // item positions in view order
};
} // namespace qv::gui
