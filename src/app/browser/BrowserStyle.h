/*
 * Declares fixed colours as inline constants, so one definition is shared by every translation
 * unit. It also declares the palette-following colour functions and the Symbol kinds that symbol()
 * paints, at 16 units unless a size is given.
 */
#pragma once

#include <QColor>
#include <QIcon>

// The browser's colours and its small drawn symbols.
namespace quorral::app::browser::style {

inline const QColor t1{237, 235, 228};
inline const QColor t2{135, 132, 143};
inline const QColor t3{78, 75, 87};
inline const QColor gold{221, 185, 146};
inline const QColor sf2{23, 23, 28};
inline const QColor codeString{140, 179, 146};

QColor accent();
QColor secondary();
QColor withAlpha(QColor colour, double opacity);

enum class Symbol {
    checkedBox,
    emptyBox,
    radioOn,
    radioOff,
    copy,
    checkmark,
    chevronDown,
    chevronUp,
    chevronRight,
    magnifier,
    clear,
    photo,
    bubbles,
};
QIcon symbol(Symbol kind, const QColor &colour, int size = 16);

} // namespace quorral::app::browser::style
