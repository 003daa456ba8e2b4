/*
 * Paints the frame as one antialiased, borderless rounded rectangle in the stored colour and
 * radius; the base frame drawing is never called, so no frame line shows.
 */
#include "browser/RoundedPanel.h"

#include <QPainter>

namespace quorral::app::browser {

RoundedPanel::RoundedPanel(QColor background, qreal radius, QWidget *parent)
    : QFrame(parent), m_background(background), m_radius(radius)
{
}

void RoundedPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_background);
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

} // namespace quorral::app::browser
