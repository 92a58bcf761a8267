#pragma once

#include "model/HandoffItem.h"

#include <QAbstractListModel>
#include <QList>

#include <utility>

namespace vellumtide {

// The arrival history as a list model, newest first. setItems() turns the difference to
// the last list into row insertions, removals, moves and changes, so that views keep the
// rows of items that are still there.
class HistoryModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role
    {
        idRole = Qt::UserRole + 1,
        kindRole,
        itemRole
    };

    explicit HistoryModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const HandoffItem& item(int row) const { return m_items.at(row); }
    const QList<HandoffItem>& items() const { return m_items; }
    bool isEmpty() const { return m_items.isEmpty(); }

    // Items are matched by id; an id can occur more than once (a message taken again after
    // the pairing was rotated), and then its occurrences are matched in order.
    void setItems(const QList<HandoffItem>& items);

Q_SIGNALS:
    // Once after a setItems() that changed anything, when every row signal has been sent.
    void contentsChanged();

private:
    // An item's id and how many earlier items carry the same id.
    using Key = std::pair<QString, int>;
    static QList<Key> keysOf(const QList<HandoffItem>& items);

    void removeUnwanted(const QList<Key>& wanted);
    // Returns whether it moved or inserted a row.
    bool placeRow(int row, const Key& key, const HandoffItem& item);

    QList<HandoffItem> m_items;
    QList<Key> m_keys;
};

} // namespace vellumtide

Q_DECLARE_METATYPE(vellumtide::HandoffItem)
