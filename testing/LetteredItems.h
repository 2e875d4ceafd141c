#pragma once

#include <map>

#include <QList>
#include <QString>

#include "Models/Uuid.h"

namespace vesk::testing {

/// Library items named by single letters, for the tests of lists that change in place: each
/// letter is always the same item (the same id), and a letter followed by "*" is that item
/// under a new title. `make(letter, renamed)` fills in everything but the id.
template <typename Item, typename Make>
QList<Item> letteredItems(const QString &letters, Make make)
{
    static std::map<QChar, Uuid> ids;
    QList<Item> list;
    for (qsizetype i = 0; i < letters.size(); ++i) {
        const QChar letter = letters[i];
        if (letter == u'*')
            continue;
        Item item = make(letter, i + 1 < letters.size() && letters[i + 1] == u'*');
        item.id = ids.try_emplace(letter, Uuid::random()).first->second;
        list.append(item);
    }
    return list;
}

} // namespace vesk::testing
