#pragma once

#include "model/HandoffItem.h"

#include <QDateTime>
#include <QWidget>

#include <chrono>

class QLabel;

namespace vellumtide {

class Badge;
class ElidedLabel;
class PlainButton;
class ThumbnailLoader;
class ThumbnailTile;

// One entry of the popover's history: the thumbnail or kind tile, the title, the channel
// badge and age, and a button that puts the item on the clipboard again.
class HistoryRow final : public QWidget
{
    Q_OBJECT

public:
    HistoryRow(HandoffItem item, ThumbnailLoader& loader, QWidget* parent = nullptr);

    const HandoffItem& item() const { return m_item; }
    // Shows another version of the item; the thumbnail is decoded again only when the
    // file changed.
    void setItem(HandoffItem item);
    // Rewords the row's age as seen at `now`; returns how long the wording holds.
    std::chrono::seconds refreshAge(const QDateTime& now);

    ThumbnailTile* tile() const { return m_tile; }

    // Puts the item on the clipboard again, as the copy button does (Enter on the row).
    void activate();
    // What a screen reader says for the row: kind, title, channel and age.
    QString spokenDescription() const;

    // The item's text, else its file name, else its kind with a capital first letter.
    static QString title(const HandoffItem& item);
    // The image file when the item has one, else its text; an item with neither copies
    // nothing.
    static void copyToClipboard(const HandoffItem& item);

Q_SIGNALS:
    // The arrow keys ask for the row above (-1) or below (+1) to take the focus.
    void stepRequested(int delta);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void showItem();
    static QString kindName(HandoffKind kind);

    HandoffItem m_item;
    ThumbnailTile* m_tile = nullptr;
    ElidedLabel* m_title = nullptr;
    Badge* m_badge = nullptr;
    QLabel* m_age = nullptr;
    PlainButton* m_copy = nullptr;
};

} // namespace vellumtide
