#pragma once

#include <QtGlobal>

#include <vector>

namespace tidewell {

// The rows of a list whose entries join only at the end and leave from
// anywhere, as the device list's items do: each entry holds the ticket it got
// when it joined, and its row is the number of entries still listed that
// joined before it. Every operation takes time logarithmic in the number of
// tickets handed out, however the rows have shifted (a binary indexed tree
// over the tickets).
class AppendOrder {
public:
    // A ticket for a new last row.
    qint64 append()
    {
        // The new node covers the tickets (i - lowbit(i), i]: those before it
        // that are still listed, and itself.
        const qint64 i = static_cast<qint64>(m_tree.size());  // 1-based index of the new ticket
        const qint64 from = i - (i & -i);
        m_tree.push_back(1 + listedUpTo(i - 1) - listedUpTo(from));
        m_listed.push_back(true);
        return i - 1;
    }

    // The entry of this ticket has left its row; a ticket already gone, or
    // never handed out, changes nothing.
    void remove(qint64 ticket)
    {
        if (ticket < 0 || ticket >= size() || !m_listed[static_cast<std::size_t>(ticket)])
            return;
        m_listed[static_cast<std::size_t>(ticket)] = false;
        for (qint64 i = ticket + 1; i < static_cast<qint64>(m_tree.size()); i += i & -i)
            --m_tree[static_cast<std::size_t>(i)];
    }

    // The row of a listed ticket's entry; -1 for a ticket that is not listed.
    int row(qint64 ticket) const
    {
        if (ticket < 0 || ticket >= size() || !m_listed[static_cast<std::size_t>(ticket)])
            return -1;
        return static_cast<int>(listedUpTo(ticket));
    }

    // More tickets handed out than entries listed by far: time to hand the
    // listed entries new tickets in row order (clear, then append each).
    bool sparse() const { return size() >= 1024 && size() > 4 * listedUpTo(size()); }

    void clear()
    {
        m_tree.assign(1, 0);
        m_listed.clear();
    }

private:
    qint64 size() const { return static_cast<qint64>(m_listed.size()); }
    // How many of the first `count` tickets are still listed.
    qint64 listedUpTo(qint64 count) const
    {
        qint64 sum = 0;
        for (qint64 i = count; i > 0; i -= i & -i)
            sum += m_tree[static_cast<std::size_t>(i)];
        return sum;
    }

    std::vector<qint64> m_tree = std::vector<qint64>(1, 0);  // m_tree[0] unused
    std::vector<bool> m_listed;
};

}  // namespace tidewell
