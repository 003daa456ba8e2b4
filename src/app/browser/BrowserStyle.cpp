/*
 * Supplies the browser's palette-based colours and paints its small vector symbols into icons.
 * accent and secondary read the application palette on every call, so they follow palette changes.
 * symbol draws one glyph at double resolution into a transparent pixmap. Every shape is placed as
 * a fraction of the requested size, so each glyph scales with it.
 */
#include "browser/BrowserStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

namespace quorral::app::browser::style {

QColor accent()
{
    // The palette is read anew on each call; nothing is cached here.
    return QApplication::palette().color(QPalette::Highlight);
}

QColor secondary()
{
    return QApplication::palette().color(QPalette::PlaceholderText);
}

QColor withAlpha(QColor colour, double opacity)
{
    // The colour arrives by value, so only this copy gets the new alpha; any alpha it had is
    // replaced.
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

QIcon symbol(Symbol kind, const QColor &colour, int size)
{
    // Painting at twice the logical size with a device pixel ratio of 2 keeps edges sharp on dense
    // screens. For example, size 16 gives a 32×32 pixmap that is drawn in 16-unit coordinates.
    const qreal ratio = 2;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // The outline stroke is a tenth of the size, 1.6 units at size 16.
    QPen pen(colour, s / 10.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    // This is a 15% inset on every side: at size 16 it runs from 2.4 to 13.6.
    const QRectF box(s * 0.15, s * 0.15, s * 0.7, s * 0.7);
    // Draws a check mark as fractions of `r` with a slightly heavier pen (s/9). That pen stays set
    // on the painter afterwards.
    const auto tick = [&](const QColor &c, const QRectF &r) {
        QPainterPath path;
        path.moveTo(r.left() + r.width() * 0.2, r.top() + r.height() * 0.52);
        path.lineTo(r.left() + r.width() * 0.42, r.top() + r.height() * 0.74);
        path.lineTo(r.left() + r.width() * 0.8, r.top() + r.height() * 0.28);
        p.setPen(QPen(c, s / 9.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    };
    // Draws an open three-point polyline with whatever pen is current. It has no fill, so it reads
    // as a chevron or a ridge line.
    const auto chevron = [&](QPointF a, QPointF b, QPointF c) {
        QPainterPath path;
        path.moveTo(a);
        path.lineTo(b);
        path.lineTo(c);
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    };
    switch (kind) {
    case Symbol::checkedBox:
        p.setBrush(colour);
        p.drawRoundedRect(box, s * 0.15, s * 0.15);
        // The tick is white so that it contrasts with the box's fill in any `colour`.
        tick(Qt::white, box);
        break;
    case Symbol::emptyBox:
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, s * 0.15, s * 0.15);
        break;
    case Symbol::radioOn:
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(box);
        p.setBrush(colour);
        // The pen is dropped so that the inner dot is a solid disc of radius 0.18·s inside the
        // outline circle of radius 0.35·s.
        p.setPen(Qt::NoPen);
        p.drawEllipse(box.center(), s * 0.18, s * 0.18);
        break;
    case Symbol::radioOff:
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(box);
        break;
    case Symbol::copy:
        p.setBrush(Qt::NoBrush);
        // Two unfilled, offset rounded rectangles. Both outlines show where they overlap.
        p.drawRoundedRect(QRectF(s * 0.3, s * 0.12, s * 0.5, s * 0.58), s * 0.08, s * 0.08);
        p.drawRoundedRect(QRectF(s * 0.18, s * 0.3, s * 0.5, s * 0.58), s * 0.08, s * 0.08);
        break;
    case Symbol::checkmark:
        // Unlike the box symbols, the bare checkmark spans the whole icon.
        tick(colour, QRectF(0, 0, s, s));
        break;
    case Symbol::chevronDown:
        chevron({s * 0.25, s * 0.38}, {s * 0.5, s * 0.63}, {s * 0.75, s * 0.38});
        break;
    case Symbol::chevronUp:
        chevron({s * 0.25, s * 0.62}, {s * 0.5, s * 0.37}, {s * 0.75, s * 0.62});
        break;
    case Symbol::chevronRight:
        chevron({s * 0.38, s * 0.25}, {s * 0.63, s * 0.5}, {s * 0.38, s * 0.75});
        break;
    case Symbol::magnifier:
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(s * 0.15, s * 0.15, s * 0.5, s * 0.5));
        p.drawLine(QPointF(s * 0.58, s * 0.58), QPointF(s * 0.85, s * 0.85));
        break;
    case Symbol::clear:
        p.setBrush(colour);
        p.setPen(Qt::NoPen);
        p.drawEllipse(box);
        p.setPen(QPen(Qt::white, s / 10.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.37, s * 0.37), QPointF(s * 0.63, s * 0.63));
        p.drawLine(QPointF(s * 0.63, s * 0.37), QPointF(s * 0.37, s * 0.63));
        break;
    case Symbol::photo:
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(s * 0.1, s * 0.2, s * 0.8, s * 0.6), s * 0.08, s * 0.08);
        // The chevron helper is reused here as the line inside the photo frame.
        chevron({s * 0.18, s * 0.72}, {s * 0.42, s * 0.45}, {s * 0.6, s * 0.65});
        p.drawEllipse(QPointF(s * 0.66, s * 0.38), s * 0.06, s * 0.06);
        break;
    case Symbol::bubbles:
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(s * 0.08, s * 0.12, s * 0.55, s * 0.4), s * 0.15, s * 0.15);
        p.drawRoundedRect(QRectF(s * 0.37, s * 0.45, s * 0.55, s * 0.4), s * 0.15, s * 0.15);
        break;
    }
    return QIcon(pixmap);
}

} // namespace quorral::app::browser::style
