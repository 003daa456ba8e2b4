#pragma once

#include <QColor>
#include <QFrame>

namespace quorral::app::browser {

// A plain rounded background, painted directly: a conversation holds hundreds of them,
// and style sheets would cost every one a pass of style-sheet polishing.
class RoundedPanel : public QFrame {
    Q_OBJECT
public:
    RoundedPanel(QColor background, qreal radius, QWidget *parent = nullptr);
    const QColor &background() const { return m_background; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_background;
    qreal m_radius;
};

} // namespace quorral::app::browser
