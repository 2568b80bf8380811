/*
 * Draws a line graph of a CGraphSeries into a QImage. The window calls Reset, then AddPoint for
 * each point, then Scale, then Draw. Render lays out the plot area and draws the axes, grid lines
 * and labels from the scale, then one curve vertex per pixel column. paintEvent shows the cached
 * image, or renders afresh when the image's size no longer matches the widget. resizeEvent
 * re-renders at the new size.
 */
#include "gui/dblog/Graph.h"

#include <QPainter>
#include <QPalette>
#include <vector>

namespace qv::gui
{
namespace
{
QString Q(const std::string& str)
{
    return QString::fromStdString(str);
}
} // namespace

CGraph::CGraph(QWidget* pParent) : QWidget(pParent)
{
    setObjectName("Graph");
    setMinimumSize(200, 120);
    // Starts with no points and an empty unit.
    Reset({});
}

void CGraph::Reset(const std::string& strUnit)
{
    m_series.Reset(strUnit, false);
    // The scale must be computed again with Scale after new points, since Render reads only
    // m_scale.
    m_scale = {};
}

void CGraph::AddPoint(int64_t nX, uint64_t nY)
{
    m_series.AddPoint(nX, nY);
}

void CGraph::Scale(bool bBase1024)
{
    m_series.bBase1024 = bBase1024;
    // Only the largest y value, the base and the unit enter the scale, so points added later need
    // another Scale call.
    m_scale = dblog::ComputeGraphScale(m_series.nMaxY, bBase1024, m_series.strUnit);
}

void CGraph::Draw()
{
    m_image = Render(size());
    // update schedules a paint, and that paint shows m_image because the image now matches the
    // widget's size.
    update();
}

QImage CGraph::Render(const QSize& size) const
{
    // A zero-sized widget still gets a 1×1 image, since a QImage of zero size is null and cannot
    // be painted on.
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    image.fill(palette().color(QPalette::Button));
    QPainter painter(&image);
    QFont font = painter.font();
    font.setPixelSize(13);
    font.setWeight(QFont::Normal);
    painter.setFont(font);
    const dblog::CPlotArea plot = dblog::ComputePlotArea(size.width(), size.height());
    // With no points, or a scale whose nNice is 0, only the centred message is drawn. An empty
    // message leaves just the background.
    if (m_series.Size() == 0 || m_scale.nNice == 0)
    {
        painter.setPen(palette().color(QPalette::ButtonText));
        painter.drawText(image.rect(), Qt::AlignCenter, Q(m_strMessage));
        return image;
    }
    // A plot area too small to draw leaves the plain background, with no message.
    if (!plot.IsDrawable())
        return image;
    // The plot is filled black, and the axes and then the curve are drawn over it.
    painter.fillRect(plot.nLeft, plot.nTop, plot.nWidth, plot.nHeight, Qt::black);
    DrawAxes(painter, plot);
    DrawCurve(painter, plot);
    return image;
}

void CGraph::DrawAxes(QPainter& painter, const dblog::CPlotArea& plot) const
{
    using namespace dblog;
    const QPen tickPen(Qt::black, 3, Qt::SolidLine, Qt::FlatCap);
    const QPen gridPen(QColor(128, 128, 128), 1);
    const QColor text = palette().color(QPalette::ButtonText);
    const int nTickTop = plot.Bottom() + 2;
    for (int i = 0; i < kGraphXTicks; ++i)
    {
        const int x = GraphXTick(i, plot);
        // The first and last ticks lie on the plot's edges, so only the inner ticks get a grid
        // line.
        if (i > 0 && i < kGraphXTicks - 1)
        {
            painter.setPen(gridPen);
            painter.drawLine(x, plot.nTop, x, plot.Bottom());
        }
        painter.setPen(tickPen);
        painter.drawLine(x, nTickTop, x, nTickTop + kGraphTickLength - 1);
        // Each x label is the x value of the point the curve draws at that tick's column, so
        // labels match the curve.
        const size_t nPoint = GraphPointIndex(static_cast<size_t>(x - plot.nLeft),
                                              static_cast<size_t>(plot.nWidth), m_series.Size());
        painter.setPen(text);
        // The label box is 120 pixels wide, centred on the tick, and fills the bottom margin below
        // the tick mark.
        const QRect rcLabel(x - 60, nTickTop + kGraphTickLength, 120,
                            kGraphMarginBottom - kGraphTickLength - 2);
        painter.drawText(rcLabel, Qt::AlignHCenter | Qt::AlignTop,
                         Q(GraphTimeLabel(m_series.arrX[nPoint])));
    }
    painter.setPen(gridPen);
    for (int y : GraphYGridLines(m_scale.nTicks, plot))
        painter.drawLine(plot.nLeft, y, plot.Right(), y);
    const int nTickRight = plot.nLeft - 3;
    for (int i = 0; i < m_scale.nTicks; ++i)
    {
        const int y = GraphYTick(i, m_scale.nTicks, plot);
        painter.setPen(tickPen);
        painter.drawLine(nTickRight - kGraphTickLength + 1, y, nTickRight, y);
        painter.setPen(text);
        // y labels are right-aligned in the margin left of the tick marks, 16 pixels tall and
        // centred on the tick.
        const QRect rcLabel(0, y - 8, nTickRight - kGraphTickLength - 3, 16);
        painter.drawText(rcLabel, Qt::AlignRight | Qt::AlignVCenter, Q(GraphYLabel(i, m_scale)));
    }
}

void CGraph::DrawCurve(QPainter& painter, const dblog::CPlotArea& plot) const
{
    // One vertex per pixel column: a million points cost no more than the plot is wide.
    std::vector<QPoint> arrPoints;
    arrPoints.reserve(static_cast<size_t>(plot.nWidth));
    const size_t nWidth = static_cast<size_t>(plot.nWidth);
    for (size_t c = 0; c < nWidth; ++c)
    {
        // Each column takes the point GraphPointIndex gives for it, so the curve always has
        // exactly plot.nWidth vertices.
        const size_t nPoint = dblog::GraphPointIndex(c, nWidth, m_series.Size());
        arrPoints.emplace_back(plot.nLeft + static_cast<int>(c),
                               dblog::GraphPixelRow(m_series.arrY[nPoint], m_scale.dTop, plot));
    }
    painter.setPen(QPen(QColor(255, 0, 0), 1));
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The rasteriser may end a steep segment one pixel beyond its end point.
    painter.setClipRect(QRect(plot.nLeft, plot.nTop, plot.nWidth, plot.nHeight));
    // A one-column plot has a single vertex, which is drawn as a point rather than as a polyline.
    if (arrPoints.size() == 1)
        painter.drawPoint(arrPoints[0]);
    else
        painter.drawPolyline(arrPoints.data(), static_cast<int>(arrPoints.size()));
    painter.setClipping(false);
}

void CGraph::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The cached image is reused while its size matches. On a mismatch, an image is rendered for
    // this paint only and is not kept.
    if (m_image.size() == size())
        painter.drawImage(0, 0, m_image);
    else
        painter.drawImage(0, 0, Render(size()));
}

void CGraph::resizeEvent(QResizeEvent*)
{
    // Re-rendering here keeps the cache at the widget's size, so the following paints can reuse
    // it.
    m_image = Render(size());
}
} // namespace qv::gui
