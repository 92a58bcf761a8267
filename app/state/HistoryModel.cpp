/*
 * Keeps a list of handoff items and a parallel list of their keys in step, and shows them to views
 * through display, id, kind and item roles. setItems() reconciles the old rows with a new list in
 * two passes. First removeUnwanted() drops every row whose key is absent. Then placeRow() walks
 * the new list from the top, moving, inserting or updating one row at a time, so that each step is
 * one model signal.
 */
#include "state/HistoryModel.h"

#include <QSet>

namespace vellumtide {

HistoryModel::HistoryModel(QObject* parent)
    : QAbstractListModel(parent)
{}

int HistoryModel::rowCount(const QModelIndex& parent) const
{
    // A list: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const HandoffItem& entry = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        // The display text falls back from text to filename to id, taking whichever is present
        // first.
        return entry.text.value_or(entry.filename.value_or(entry.id));
    case idRole:
        return entry.id;
    case kindRole:
        return static_cast<int>(entry.kind);
    case itemRole:
        return QVariant::fromValue(entry);
    default:
        return {};
    }
}

QHash<int, QByteArray> HistoryModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(idRole, "id");
    names.insert(kindRole, "kind");
    names.insert(itemRole, "item");
    return names;
}

QList<HistoryModel::Key> HistoryModel::keysOf(const QList<HandoffItem>& items)
{
    QHash<QString, int> seen;
    QList<Key> keys;
    keys.reserve(items.size());
    for (const HandoffItem& entry : items)
        keys.append({entry.id, seen[entry.id]++});
    return keys;
}

void HistoryModel::setItems(const QList<HandoffItem>& items)
{
    const QList<Key> wanted = keysOf(items);
    const qsizetype countBefore = m_items.size();
    removeUnwanted(wanted);
    // Removals alone count as a change, even if placeRow() then finds every remaining row already
    // in place.
    bool changed = m_items.size() != countBefore;
    for (int row = 0; row < wanted.size(); ++row)
        changed = placeRow(row, wanted.at(row), items.at(row)) || changed;
    if (changed)
        Q_EMIT contentsChanged();
}

void HistoryModel::removeUnwanted(const QList<Key>& wanted)
{
    const QSet<Key> keep(wanted.begin(), wanted.end());
    // From the bottom up, a run of neighbours at a time, so that the rows above keep their
    // numbers while their neighbours below go.
    int last = static_cast<int>(m_keys.size()) - 1;
    while (last >= 0) {
        if (keep.contains(m_keys.at(last))) {
            --last;
            continue;
        }
        int first = last;
        // Grows the run upward while the row above is also unwanted: with keys kept, x, y, kept
        // and last at 2, first ends at 1, and rows 1 to 2 go in one removal.
        while (first > 0 && !keep.contains(m_keys.at(first - 1)))
            --first;
        beginRemoveRows(QModelIndex(), first, last);
        m_items.remove(first, last - first + 1);
        m_keys.remove(first, last - first + 1);
        endRemoveRows();
        last = first - 1;
    }
}

bool HistoryModel::placeRow(int row, const Key& key, const HandoffItem& item)
{
    bool placed = false;
    if (row >= m_keys.size() || m_keys.at(row) != key) {
        // Every row above `row` is already in its place, so the item is below or new.
        const auto from = static_cast<int>(m_keys.indexOf(key, row));
        if (from >= 0) {
            // from is always greater than row here, so row itself is the destination index.
            beginMoveRows(QModelIndex(), from, from, QModelIndex(), row);
            m_items.move(from, row);
            m_keys.move(from, row);
            endMoveRows();
        } else {
            beginInsertRows(QModelIndex(), row, row);
            m_items.insert(row, item);
            m_keys.insert(row, key);
            endInsertRows();
            // A freshly inserted row already holds the new item, so it needs no data comparison.
            return true;
        }
        placed = true;
    }
    // Compares the whole item, so changed content under an unchanged key becomes a dataChanged of
    // just this row.
    if (m_items.at(row) != item) {
        m_items[row] = item;
        const QModelIndex at = index(row);
        Q_EMIT dataChanged(at, at);
        return true;
    }
    return placed;
}

} // namespace vellumtide
