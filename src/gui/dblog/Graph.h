#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <string>

#include "dblog/ReportGraph.h"

namespace qv::gui
{
// The report window's line graph of one resource: the whole picture is drawn into an off-screen
// image (Draw), which the widget then shows. It knows nothing of the database: the window feeds
// it points, a unit and a base. Scale and mappings are the core's (dblog/ReportGraph.h).
class CGraph : public QWidget
{
    Q_OBJECT
public:
    explicit CGraph(QWidget* pParent = nullptr);

    // Empties the points and the scale and keeps the unit ("B/s", or "" for plain numbers).
    void Reset(const std::string& strUnit);
    void AddPoint(int64_t nX, uint64_t nY);
    // The text shown instead of a graph when there is nothing to draw; empty for none.
    void SetMessage(const std::string& strMessage) { m_strMessage = strMessage; }
    // The y scale of the points so far; base 1024 when bBase1024, else 1000.
    void Scale(bool bBase1024);
    // Renders the image at the widget's size and shows it.
    void Draw();

    // The picture at any size, as Draw renders it.
    QImage Render(const QSize& size) const;
    const QImage& Image() const { return m_image; }
    size_t PointCount() const { return m_series.Size(); }
    const dblog::CGraphScale& GraphScale() const { return m_scale; }
    const std::string& Message() const { return m_strMessage; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    void DrawAxes(QPainter& painter, const dblog::CPlotArea& plot) const;
    void DrawCurve(QPainter& painter, const dblog::CPlotArea& plot) const;

    dblog::CGraphSeries m_series;
    dblog::CGraphScale m_scale;
    std::string m_strMessage;
    QImage m_image;
};
} // namespace qv::gui
