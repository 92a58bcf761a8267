#pragma once

#include "model/HandoffItem.h"

#include <QList>
#include <QScrollArea>

#include <vector>

class QVBoxLayout;

namespace vellumtide {

class HistoryRow;
class ThumbnailLoader;

// The scrolling list of history rows, at most maxHeight tall. setItems() keeps the row of
// every item that is still there (matched by id), so its thumbnail is not decoded again.
class HistoryList final : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr int maxHeight = 260;
    static constexpr int rowSpacing = 8;

    explicit HistoryList(ThumbnailLoader& loader, QWidget* parent = nullptr);

    void setItems(const QList<HandoffItem>& items);
    // The rows, in the order of the items.
    const std::vector<HistoryRow*>& rows() const { return m_rows; }
    void refreshAges(const QDateTime& now);
    // Moves the keyboard focus from `row` to the row `delta` places away, if there is one.
    void stepFocus(HistoryRow* row, int delta);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    ThumbnailLoader& m_loader;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_layout = nullptr;
    std::vector<HistoryRow*> m_rows;
};

} // namespace vellumtide
