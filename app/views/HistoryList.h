#pragma once

#include <QScrollArea>

#include <chrono>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace vellumtide {

class HistoryModel;
class HistoryRow;
class ThumbnailLoader;

// The scrolling list of history rows, at most maxHeight tall, one row per row of the model.
// It follows the model's row signals, so the row of an item that stays keeps its widget and
// its thumbnail is not decoded again. The model must outlive the list.
class HistoryList final : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr int maxHeight = 260;
    static constexpr int rowSpacing = 8;

    HistoryList(const HistoryModel& model, ThumbnailLoader& loader, QWidget* parent = nullptr);
    // The rows, in the order of the items.
    const std::vector<HistoryRow*>& rows() const { return m_rows; }
    // Rewords every row's age as seen at `now`; returns how long until the first wording
    // changes, or nothing when there are no rows.
    std::optional<std::chrono::seconds> refreshAges(const QDateTime& now);
    // Moves the keyboard focus from `row` to the row `delta` places away, if there is one.
    void stepFocus(HistoryRow* row, int delta);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void insertRows(int first, int last);
    void removeRows(int first, int last);
    void moveRows(int first, int last, int destination);
    void updateRows(int first, int last);
    void rebuild();
    HistoryRow* makeRow(int modelRow);
    // Puts the layout's widgets in the order of m_rows.
    void relayout();

    const HistoryModel& m_model;
    ThumbnailLoader& m_loader;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_layout = nullptr;
    std::vector<HistoryRow*> m_rows;
};

} // namespace vellumtide
