/*
 * Draws every icon in code with QPainter. Each drawing works in a 16-unit square, and Render runs
 * it at five pixmap sizes, scaling the painter, and gathers them into one QIcon. Host images pair
 * a screen colour from ScreenColor with an optional badge from DrawMark, chosen through a
 * nine-entry table. The alert frames, the Find Computers images and the resource-kind icons reuse
 * the monitor drawing or draw their own shapes.
 */
#include "gui/common/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace qv::gui
{
namespace
{
enum class Screen
{
    Valid,
    Connecting,
    Stopped
};
enum class Mark
{
    None,
    Alert,
    Triggers
};

QColor ScreenColor(Screen screen)
{
    switch (screen)
    {
    case Screen::Valid:
        return QColor(0x2e, 0xa0, 0x43);
    case Screen::Connecting:
        return QColor(0xe0, 0xa0, 0x20);
    case Screen::Stopped:
        // Stopped breaks out to the grey after the switch, which also serves any value outside the
        // enum.
        break;
    }
    return QColor(0x90, 0x90, 0x90);
}

// A monitor on a stand, in a 16-unit square scaled to the pixmap.
void DrawMonitor(QPainter& painter, const QColor& colorScreen, bool bGraph)
{
    painter.setPen(QPen(QColor(0x30, 0x30, 0x38), 1.0));
    painter.setBrush(QColor(0x50, 0x50, 0x58));
    // The frame spans y 1.5 to 12 and the screen is inset inside it. The neck and foot hang below
    // the frame's bottom edge, down to 15.
    painter.drawRoundedRect(QRectF(1, 1.5, 14, 10.5), 1.5, 1.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colorScreen);
    painter.drawRect(QRectF(2.5, 3, 11, 7.5));
    painter.setBrush(QColor(0x50, 0x50, 0x58));
    painter.drawRect(QRectF(6.5, 12, 3, 1.5));
    painter.drawRect(QRectF(4, 13.5, 8, 1.5));
    if (bGraph)
    {
        // The graph stays inside the screen rectangle (x 3 to 12.5, y 4 to 9.5) and is drawn white
        // over the screen's colour.
        QPainterPath path;
        path.moveTo(3, 9.5);
        path.lineTo(5.5, 7);
        path.lineTo(8, 8.5);
        path.lineTo(12.5, 4);
        painter.setPen(QPen(Qt::white, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
}

void DrawMark(QPainter& painter, Mark mark)
{
    if (mark == Mark::None)
        return;
    painter.setPen(QPen(Qt::white, 0.8));
    painter.setBrush(mark == Mark::Alert ? QColor(0xd0, 0x20, 0x20) : QColor(0x20, 0x60, 0xd0));
    // The badge's centre is (9.5 + 3.1, 8.5 + 3.1) = (12.6, 11.6), on the screen's lower right
    // corner. The glyphs below use x 12.6 as their axis; the Triggers dot sits at the centre.
    painter.drawEllipse(QRectF(9.5, 8.5, 6.2, 6.2));
    painter.setPen(QPen(Qt::white, 1.3, Qt::SolidLine, Qt::RoundCap));
    if (mark == Mark::Alert)
    {
        painter.drawLine(QPointF(12.6, 10), QPointF(12.6, 12));
        painter.drawPoint(QPointF(12.6, 13.4));
    }
    else
        painter.drawPoint(QPointF(12.6, 11.6));
}

QIcon Render(const std::function<void(QPainter&)>& fnDraw)
{
    QIcon icon;
    for (int nSize : {16, 24, 32, 48, 64})
    {
        // Each size scales the 16-unit drawing: at 48 pixels the factor is 3, so the frame's
        // 14-unit width becomes 42 pixels.
        QPixmap pixmap(nSize, nSize);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(nSize / 16.0, nSize / 16.0);
        fnDraw(painter);
        // The painter is ended so that all drawing on the pixmap is finished before it is added to
        // the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
} // namespace

QIcon AppIcon()
{
    return Render([](QPainter& painter) { DrawMonitor(painter, QColor(0x1f, 0x6f, 0xb5), true); });
}

QIcon HostListImage(int nImage)
{
    // Image numbers as the host record chooses them.
    static constexpr struct
    {
        Screen screen;
        Mark mark;
    } kImages[9] = {
        {Screen::Connecting, Mark::None},     {Screen::Valid, Mark::None},
        {Screen::Stopped, Mark::None},        {Screen::Valid, Mark::Alert},
        {Screen::Stopped, Mark::Alert},       {Screen::Connecting, Mark::Alert},
        {Screen::Connecting, Mark::Triggers}, {Screen::Valid, Mark::Triggers},
        {Screen::Stopped, Mark::Triggers},
    };
    // Numbers outside 0 to 8, such as -1 or 9, fall back to entry 2: a grey screen with no mark.
    if (nImage < 0 || nImage > 8)
        nImage = 2;
    const auto& image = kImages[nImage];
    return Render(
        [&image](QPainter& painter)
        {
            // Only a valid screen carries the graph line.
            DrawMonitor(painter, ScreenColor(image.screen), image.screen == Screen::Valid);
            DrawMark(painter, image.mark);
        });
}

std::vector<QIcon> HostListImages()
{
    std::vector<QIcon> arrImages;
    for (int i = 0; i <= 8; ++i)
        arrImages.push_back(HostListImage(i));
    return arrImages;
}

std::vector<QIcon> AlertFrames()
{
    // The screen pulses from the program's blue to alarm red and back.
    std::vector<QIcon> arrFrames;
    // The second and fourth colours are equal, so the cycle runs blue, purple, red, purple, then
    // repeats.
    const QColor colors[] = {QColor(0x1f, 0x6f, 0xb5), QColor(0x90, 0x48, 0x78),
                             QColor(0xd0, 0x20, 0x20), QColor(0x90, 0x48, 0x78)};
    for (const QColor& color : colors)
        arrFrames.push_back(Render(
            [&color](QPainter& painter)
            {
                DrawMonitor(painter, color, true);
                // Only the frame whose colour equals the red entry gets the alert badge.
                DrawMark(painter, color == QColor(0xd0, 0x20, 0x20) ? Mark::Alert : Mark::None);
            }));
    return arrFrames;
}
std::vector<QIcon> FindComputersImages()
{
    const QColor colorBlue(0x1f, 0x6f, 0xb5);
    // A domain or workgroup still being searched: a globe of meridians and parallels.
    QIcon domain = Render(
        [&colorBlue](QPainter& painter)
        {
            painter.setPen(QPen(colorBlue, 1.1));
            painter.setBrush(QColor(0xdc, 0xe8, 0xf5));
            painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
            painter.setBrush(Qt::NoBrush);
            // The narrow ellipse gives the meridians. The three lines give the equator and two
            // parallels; the outer two are shorter so that they stay inside the circle.
            painter.drawEllipse(QRectF(5, 1.5, 6, 13));
            painter.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
            painter.drawLine(QPointF(3, 4.5), QPointF(13, 4.5));
            painter.drawLine(QPointF(3, 11.5), QPointF(13, 11.5));
        });
    // A computer found on the network, and one that is in the host list already (checked).
    QIcon computer =
        Render([](QPainter& painter) { DrawMonitor(painter, QColor(0x8c, 0xb4, 0xdc), false); });
    QIcon listed = Render(
        [](QPainter& painter)
        {
            DrawMonitor(painter, ScreenColor(Screen::Valid), false);
            painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPolyline(QPolygonF({QPointF(5, 6.8), QPointF(7.2, 9), QPointF(11, 4.5)}));
        });
    return {domain, computer, listed};
}
} // namespace qv::gui

namespace qv::gui
{
QIcon ResourceKindIcon(int nKind)
{
    return Render(
        [nKind](QPainter& painter)
        {
            const QColor colorLine(0x30, 0x30, 0x30);
            painter.setPen(QPen(colorLine, 1.0));
            // Codes 0 to 3 have their own shapes. Any other code, including a negative one, draws
            // the connection rings.
            switch (nKind)
            {
            case 0: // a chip with pins
                painter.setBrush(QColor(0x4a, 0x7a, 0xb0));
                painter.drawRect(QRectF(4, 4, 8, 8));
                for (int i = 0; i < 3; ++i)
                {
                    // The pins sit at 5.5, 8 and 10.5 along each of the chip's four sides, each
                    // reaching 2.5 units outward from the body.
                    const double d = 5.5 + 2.5 * i;
                    painter.drawLine(QPointF(d, 1.5), QPointF(d, 4));
                    painter.drawLine(QPointF(d, 12), QPointF(d, 14.5));
                    painter.drawLine(QPointF(1.5, d), QPointF(4, d));
                    painter.drawLine(QPointF(12, d), QPointF(14.5, d));
                }
                break;
            case 1: // a drive with its light
                painter.setBrush(QColor(0xb0, 0xb0, 0xb8));
                painter.drawRoundedRect(QRectF(1.5, 5, 13, 6), 1.5, 1.5);
                painter.setBrush(QColor(0x2e, 0xa0, 0x43));
                painter.drawEllipse(QPointF(12, 8), 1.0, 1.0);
                break;
            case 2: // a network socket
                painter.setBrush(QColor(0xe0, 0xa0, 0x20));
                painter.drawRect(QRectF(2.5, 3.5, 11, 9));
                painter.setBrush(colorLine);
                painter.drawRect(QRectF(5.5, 9, 5, 3.5));
                break;
            case 3: // a memory module
                painter.setBrush(QColor(0x2e, 0xa0, 0x43));
                painter.drawRect(QRectF(1.5, 5, 13, 6));
                painter.setBrush(QColor(0x20, 0x20, 0x20));
                for (int i = 0; i < 4; ++i)
                    painter.drawRect(QRectF(2.8 + 3.1 * i, 6.5, 1.8, 3));
                break;
            default: // two linked rings: a connection
                painter.setBrush(Qt::NoBrush);
                painter.setPen(QPen(QColor(0x1f, 0x6f, 0xb5), 2.0));
                // Each ring spans 7 units and their centres lie 5 apart, so they overlap between x
                // 7 and 9.
                painter.drawEllipse(QPointF(5.5, 8), 3.5, 3.5);
                painter.drawEllipse(QPointF(10.5, 8), 3.5, 3.5);
                break;
            }
        });
}
} // namespace qv::gui
