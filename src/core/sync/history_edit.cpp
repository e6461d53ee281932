/*
 * Applies clipboard changes that came from other devices to the local history through one database
 * session. Each changing method lets HistoryStore do the work, then appends a Change to m_changes
 * only if something was affected, so the list holds real effects in call order. The session is
 * borrowed and must outlive the object.
 */
#include "history_edit.h"

#include "hybrid_clock.h"
#include "statement.h"

namespace tallybird::core::sync {

bool HistoryEdit::insert(const Import &im)
{
    bool exists = false;
    {
        Statement find = m_session.prepare("SELECT copied_at FROM entries WHERE id = ?1");
        find.bindText(1, im.item.id);
        // Equal stamps count as already applied: an entry at 500 ignores an import stamped 500,
        // while 501 moves it.
        if (find.step()) {
            exists = true;
            // A later local copy of the same content keeps its place.
            if (find.columnInt64(0) >= im.stamp)
                return false;
        }
    }
    if (!exists && im.item.data.empty())
        return false;
    HistoryStore::Prepared p;
    if (im.item.data.empty()) {
        p.item = &im.item;
        p.id = im.item.id;
    } else {
        p = HistoryStore::prepare(im.item);
    }
    Change c;
    c.stored = HistoryStore::insert(m_session, p, m_capacity, im.stamp);
    m_changes.push_back(std::move(c));
    return true;
}

void HistoryEdit::remove(const std::vector<std::string> &ids)
{
    std::vector<std::string> gone = HistoryStore::remove(m_session, ids);
    if (!gone.empty())
        m_changes.push_back(Change{Change::Kind::removed, {}, std::move(gone)});
}

void HistoryEdit::clearThrough(std::int64_t stamp)
{
    // The bound is exclusive, so stamp 1000 goes out as 1001 to include entries copied at 1000;
    // saturating keeps the largest stamp from wrapping round.
    std::vector<std::string> gone = HistoryStore::forgetUnpinnedBefore(m_session, saturatingAdd(stamp, 1));
    if (!gone.empty())
        m_changes.push_back(Change{Change::Kind::removed, {}, std::move(gone)});
}

void HistoryEdit::setPinned(const std::string &id, bool pinned)
{
    std::vector<std::string> changed = HistoryStore::setPinned(m_session, id, pinned);
    if (!changed.empty())
        m_changes.push_back(
            Change{pinned ? Change::Kind::pinned : Change::Kind::unpinned, {}, std::move(changed)});
}

bool HistoryEdit::contains(const std::string &id) const { return HistoryStore::contains(m_session, id); }

} // namespace tallybird::core::sync
