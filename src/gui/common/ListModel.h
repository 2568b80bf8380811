#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace qv::gui
{
// One row of a list: an identity that stays with the row across updates, the texts of its
// columns, an optional image, the caller's item data and the 64-bit key by which its numeric
// column sorts (by magnitude, not by text).
struct CListRow
{
    uint64_t nKey = 0;
    std::vector<QString> arrTexts;
    int nImage = -1;
    int64_t nData = 0;
    int64_t nSortKey = 0;

    bool operator==(const CListRow&) const = default;
};

// A table model updated in place: SetRows keeps rows whose key stays, tells views only about
// the cells that changed, removes rows that went and appends rows that came. Reset rebuilds.
class CListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int kSortRole = Qt::UserRole + 1;
    static constexpr int kKeyRole = Qt::UserRole + 2;
    static constexpr int kDataRole = Qt::UserRole + 3;

    // nKeyColumn sorts by the rows' sort keys, the other columns by their text.
    CListModel(const QStringList& arrHeaders, int nKeyColumn, QObject* pParent = nullptr);

    void SetImages(std::vector<QIcon> arrImages) { m_arrImages = std::move(arrImages); }
    // Columns aligned right besides the key column (figures that are read one under another).
    void SetRightAligned(std::vector<int> arrColumns) { m_arrRight = std::move(arrColumns); }
    void SetRows(std::vector<CListRow> arrRows);
    void Reset(std::vector<CListRow> arrRows);
    const std::vector<CListRow>& Rows() const { return m_arrRows; }
    // The row with this key, -1 when none.
    int FindKey(uint64_t nKey) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int nRole) const override;
    QVariant headerData(int nSection, Qt::Orientation orientation, int nRole) const override;

private:
    void Reindex();
    bool IsRightAligned(int nColumn) const;

    QStringList m_arrHeaders;
    int m_nKeyColumn;
    std::vector<QIcon> m_arrImages;
    std::vector<int> m_arrRight;
    std::vector<CListRow> m_arrRows;
    std::unordered_map<uint64_t, int> m_mapKeys;
};

// A report-style list over a CListModel: full-row selection, header sorting through a proxy
// that re-sorts as values change, movable columns, optional grid lines, and a text where the
// list is empty.
class CListView : public QTableView
{
    Q_OBJECT
public:
    CListView(CListModel* pModel, QWidget* pParent = nullptr);

    CListModel* Model() const { return m_pModel; }
    QSortFilterProxyModel* Proxy() const { return m_pProxy; }
    void SetEmptyText(const QString& strText) { m_strEmpty = strText; }
    // Keys of the selected rows, in view order.
    std::vector<uint64_t> SelectedKeys() const;
    // Item data of the selected rows, in view order.
    std::vector<int64_t> SelectedData() const;
    void SelectKey(uint64_t nKey);
    // Selects the rows with these keys (those still listed), the first one current.
    void SelectKeys(const std::vector<uint64_t>& arrKeys);

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    CListModel* m_pModel;
    QSortFilterProxyModel* m_pProxy;
    QString m_strEmpty;
};
} // namespace qv::gui
