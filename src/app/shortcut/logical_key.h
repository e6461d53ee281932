#pragma once

// A key named by its meaning (see logical_key_ids.h for the id space).

#include <QString>
#include <QtGlobal>

#include <optional>

namespace tallybird {

class LogicalKey
{
public:
    explicit LogicalKey(qint64 id) : m_id(id) {}

    // The logical key of a Qt key code when nothing better is known about the key (no layout
    // information): character codes lower-cased, modifiers as their left variant, other keys
    // by their offset in Qt's special-key range. Answers id 0 for Qt::Key_unknown.
    static LogicalKey fromQtKey(int qtKey);

    qint64 id() const { return m_id; }

    // The key's own display label: the character for character keys ("SPACE" style names
    // for blanks), Qt's portable name for other keys ("Esc", "F1", "PgDown"), a name for the
    // modifiers; empty when no key has this id.
    QString keyLabel() const;

    // The Qt key code of a non-character key, if the id lies in that range.
    std::optional<int> qtKey() const;

    friend bool operator==(const LogicalKey &, const LogicalKey &) = default;

private:
    qint64 m_id;
};

} // namespace tallybird
