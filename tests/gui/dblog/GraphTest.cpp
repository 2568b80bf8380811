/*
 * Renders CGraph into images and checks the pixels against the plot geometry from the dblog
 * helpers. CheckCurve recomputes the plot area with ComputePlotArea and counts red pixels inside
 * and outside it. For each plot column it picks a point with GraphPointIndex and a row with
 * GraphPixelRow at the graph's scale top, and expects red there. The data rows cover scale choice,
 * values up to 2^64-1, more points than columns and controls down to the bare margins. A second
 * test checks that an empty graph draws only background, that a message stays in the middle, and
 * that Reset drops the points.
 */
#include <QTest>
#include <cstdint>
#include <limits>
#include <vector>

#include "dblog/LogQuery.h"
#include "dblog/ReportGraph.h"
#include "gui/dblog/Graph.h"

using namespace qv;
using namespace qv::gui;

namespace
{
// Opaque pure red, the curve colour the checks look for.
constexpr QRgb kRed = 0xffff0000;

bool IsRed(const QImage& image, int x, int y)
{
    // Forcing the alpha byte to ff compares only the colour, whatever alpha the image stores.
    return (image.pixel(x, y) | 0xff000000) == kRed;
}

// Red pixels outside the plot, and plot columns whose expected curve pixel is not red.
struct CCurveCheck
{
    int nRedOutside = 0;
    int nRedInside = 0;
    int nColumnsMissed = 0;
};

CCurveCheck CheckCurve(const CGraph& graph, const QImage& image,
                       const std::vector<uint64_t>& arrValues)
{
    const dblog::CPlotArea plot = dblog::ComputePlotArea(image.width(), image.height());
    CCurveCheck check;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
        {
            if (!IsRed(image, x, y))
                continue;
            // Inside means within nLeft..Right() and nTop..Bottom() inclusive; when the plot is
            // not drawable, every red pixel counts as outside.
            const bool bInside = plot.IsDrawable() && x >= plot.nLeft && x <= plot.Right() &&
                                 y >= plot.nTop && y <= plot.Bottom();
            ++(bInside ? check.nRedInside : check.nRedOutside);
        }
    // Without a plot or points there is no expected curve, so only the red counts are returned.
    if (!plot.IsDrawable() || arrValues.empty())
        return check;
    const auto nWidth = static_cast<size_t>(plot.nWidth);
    for (size_t c = 0; c < nWidth; ++c)
    {
        // Each column picks one point, so with 5000 points on a 600-pixel control several points
        // share a column and only the chosen one is checked.
        const size_t nPoint = dblog::GraphPointIndex(c, nWidth, arrValues.size());
        const int y = dblog::GraphPixelRow(arrValues[nPoint], graph.GraphScale().dTop, plot);
        if (!IsRed(image, plot.nLeft + static_cast<int>(c), y))
            ++check.nColumnsMissed;
    }
    return check;
}
} // namespace

class CGraphTest : public QObject
{
    Q_OBJECT

private slots:
    void CurveStaysInsideThePlot_data()
    {
        QTest::addColumn<std::vector<uint64_t>>("arrValues");
        QTest::addColumn<bool>("bBase1024");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("nTicks");
        QTest::addColumn<QString>("strTopLabel");
        // kMax is 2^64-1, the largest value the scale must place.
        constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
        std::vector<uint64_t> arrMany;
        // 5000 points, more than the plot has columns, with values kept below 1300 by the modulo.
        for (uint64_t i = 0; i < 5000; ++i)
            arrMany.push_back(i * 7919 % 1300);
        const QSize normal(600, 300);
        // A row with nTicks 0 skips the scale checks and tests only the drawing; the top label is
        // what GraphYLabel(0, ...) gives.
        QTest::newRow("all zero") << std::vector<uint64_t>{0, 0, 0} << false << normal << 3
                                  << "2 B/s";
        // 1536 on a 1024 base is 1.5 kB/s, which the scale rounds up to a 2 kB/s top with 3 ticks.
        QTest::newRow("1536 on 1024")
            << std::vector<uint64_t>{0, 1536, 700} << true << normal << 3 << "2 kB/s";
        QTest::newRow("37 percent")
            << std::vector<uint64_t>{12, 37, 5} << false << normal << 9 << "40 %";
        // Values up to 130 give a 150 % top with 7 ticks, as 37 gives 40 % with 9.
        QTest::newRow("130 on 1000")
            << std::vector<uint64_t>{130, 1, 99} << false << normal << 7 << "150 %";
        QTest::newRow("2^64-1") << std::vector<uint64_t>{kMax, 0, kMax / 2, kMax} << true << normal
                                << 0 << "";
        QTest::newRow("2^63 and 0")
            << std::vector<uint64_t>{uint64_t{1} << 63, 0} << false << normal << 0 << "";
        QTest::newRow("more points than columns") << arrMany << false << normal << 0 << "";
        QTest::newRow("one point") << std::vector<uint64_t>{500} << false << normal << 0 << "";
        QTest::newRow("60x40 control")
            << std::vector<uint64_t>{kMax, 3} << false << QSize(60, 40) << 0 << "";
        // A control exactly the size of the margins, and one a pixel larger each way, probe the
        // edge of IsDrawable.
        QTest::newRow("exactly the margins")
            << std::vector<uint64_t>{kMax, 3} << false
            << QSize(dblog::kGraphMarginLeft + dblog::kGraphMarginRight,
                     dblog::kGraphMarginTop + dblog::kGraphMarginBottom)
            << 0 << "";
        QTest::newRow("one pixel of plot")
            << std::vector<uint64_t>{kMax, 3} << false
            << QSize(dblog::kGraphMarginLeft + dblog::kGraphMarginRight + 1,
                     dblog::kGraphMarginTop + dblog::kGraphMarginBottom + 1)
            << 0 << "";
    }

    void CurveStaysInsideThePlot()
    {
        QFETCH(std::vector<uint64_t>, arrValues);
        QFETCH(bool, bBase1024);
        QFETCH(QSize, size);
        QFETCH(int, nTicks);
        QFETCH(QString, strTopLabel);
        CGraph graph;
        // Base-1024 rows and rows whose label ends in B/s, such as "all zero", use the B/s unit;
        // the others use %.
        graph.Reset(bBase1024 || strTopLabel.endsWith("B/s") ? "B/s" : "%");
        int64_t nTime = 1718186400;
        // Points are a minute apart; only their order and values matter to the checks.
        for (uint64_t nValue : arrValues)
            graph.AddPoint(nTime += 60, nValue);
        // Scale runs after the points are added so that its top fits them.
        graph.Scale(bBase1024);
        if (nTicks)
        {
            QCOMPARE(graph.GraphScale().nTicks, nTicks);
            QCOMPARE(QString::fromStdString(dblog::GraphYLabel(0, graph.GraphScale())),
                     strTopLabel);
        }
        const QImage image = graph.Render(size);
        QCOMPARE(image.size(), size);
        const CCurveCheck check = CheckCurve(graph, image, arrValues);
        QCOMPARE(check.nRedOutside, 0);
        QCOMPARE(check.nColumnsMissed, 0);
        const dblog::CPlotArea plot = dblog::ComputePlotArea(size.width(), size.height());
        if (!plot.IsDrawable())
        {
            // Background only: no plot, no curve, no tick.
            QCOMPARE(check.nRedInside, 0);
            // Every pixel must equal the top-left one.
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    QCOMPARE(image.pixel(x, y), image.pixel(0, 0));
            return;
        }
        // A drawable plot must hold some of the curve.
        QVERIFY(check.nRedInside > 0);
        // The plot fills exactly the control less its margins: inside only the black ground,
        // the grey grid and the curve; the background right of it and above it.
        const QRgb background = image.pixel(0, 0);
        const QList<QRgb> arrPlotColours = {QColor(Qt::black).rgb(), qRgb(128, 128, 128), kRed};
        for (int y = plot.nTop; y <= plot.Bottom(); ++y)
        {
            for (int x = plot.nLeft; x <= plot.Right(); ++x)
                QVERIFY2(arrPlotColours.contains(image.pixel(x, y)),
                         qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
            // The column right of the plot exists only when the control is wider than the plot's
            // right edge, so it is checked only then.
            if (plot.Right() + 1 < image.width())
                QCOMPARE(image.pixel(plot.Right() + 1, y), background);
        }
        // The row just above the plot belongs to the top margin and must be plain background.
        for (int x = plot.nLeft; x <= plot.Right(); ++x)
            QCOMPARE(image.pixel(x, plot.nTop - 1), background);
    }

    void NothingToDrawShowsTheMessage()
    {
        CGraph graph;
        // No points: Scale and Render must still give a full-size image.
        graph.Reset("B/s");
        graph.Scale(true);
        const QSize size(400, 200);
        const QImage blank = graph.Render(size);
        graph.SetMessage(dblog::kMsgGraphNoData);
        const QImage message = graph.Render(size);
        // Without a message the centre pixel is background like the corner.
        QCOMPARE(blank.pixel(size.width() / 2, size.height() / 2), blank.pixel(0, 0));
        int nBlankDiffers = 0;
        int nMessageDiffers = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
            {
                nBlankDiffers += blank.pixel(x, y) != blank.pixel(0, 0);
                if (message.pixel(x, y) != message.pixel(0, 0))
                {
                    ++nMessageDiffers;
                    // Centred: the text keeps to the middle band.
                    QVERIFY(y > size.height() / 4 && y < size.height() * 3 / 4);
                    QVERIFY(x > size.width() / 8 && x < size.width() * 7 / 8);
                }
            }
        QCOMPARE(nBlankDiffers, 0);
        QVERIFY(nMessageDiffers > 0);

        // Draw shows the picture at the widget's size; a reset forgets the points.
        graph.resize(300, 150);
        graph.AddPoint(1, 5);
        graph.Scale(false);
        graph.Draw();
        QCOMPARE(graph.Image().size(), QSize(300, 150));
        QCOMPARE(graph.PointCount(), size_t{1});
        // Reset takes the new unit and clears the points.
        graph.Reset("%");
        QCOMPARE(graph.PointCount(), size_t{0});
    }
};

QTEST_MAIN(CGraphTest)
#include "GraphTest.moc"
