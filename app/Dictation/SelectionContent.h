#pragma once

#include <QByteArray>
#include <QList>

namespace vesk {

/// One form of a selection's content as X11 hands it over: the target it answers
/// ("UTF8_STRING", "image/png"), and the type and format (8, 16 or 32 bits) of the property it
/// is written as, with the items as Xlib holds them.
struct SelectionData {
    QByteArray target;
    QByteArray type;
    int format = 8;
    QByteArray bytes;

    bool operator==(const SelectionData &) const = default;
};

/// Every form of a selection's content, in the owner's order.
using SelectionContent = QList<SelectionData>;

} // namespace vesk
