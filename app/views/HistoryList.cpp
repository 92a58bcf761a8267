/*
 * Keeps a scroll area of HistoryRow widgets in step with a HistoryModel by applying each row
 * signal (insert, remove, move, data change, reset) to a vector of row pointers and to the
 * vertical layout in the same order. The vector mirrors the model index for index, which
 * insertRows, removeRows and updateRows rely on. Rows ask for focus moves through stepFocus, and
 * refreshAges gathers the soonest rewording time across all rows.
 */
#include "views/HistoryList.h"

#include "state/HistoryModel.h"
#include "views/BandedScrollBar.h"
#include "views/HistoryRow.h"

#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace vellumtide {

HistoryList::HistoryList(const HistoryModel& model, ThumbnailLoader& loader, QWidget* parent)
    : QScrollArea(parent)
    , m_model(model)
    , m_loader(loader)
{
    setObjectName(QStringLiteral("historyList"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBar(new BandedScrollBar(Qt::Vertical, this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The Maximum vertical policy together with maxHeight lets the list shrink to its rows but
    // never grow past 260 pixels; beyond that it scrolls.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    setMaximumHeight(maxHeight);
    // The rows take the keyboard, one stop each; the list itself is not a stop.
    setFocusPolicy(Qt::NoFocus);
    // The body's colour shows through between the rows.
    viewport()->setAutoFillBackground(false);

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("historyRows"));
    m_layout = new QVBoxLayout(m_content);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(rowSpacing);
    // The stretch stays last because every row is inserted at its model index, which is never past
    // the rows already there.
    m_layout->addStretch(1);
    setWidget(m_content);
    // After setWidget, which turns filling on: the rows' gaps would show the window colour.
    m_content->setAutoFillBackground(false);

    // The model emits these after it has changed, so makeRow can read the new item at each
    // inserted index.
    connect(&model, &HistoryModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { insertRows(first, last); });
    connect(&model, &HistoryModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) { removeRows(first, last); });
    connect(&model, &HistoryModel::rowsMoved, this,
            [this](const QModelIndex&, int first, int last, const QModelIndex&, int destination) {
                moveRows(first, last, destination);
            });
    connect(&model, &HistoryModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                updateRows(topLeft.row(), bottomRight.row());
            });
    connect(&model, &HistoryModel::modelReset, this, &HistoryList::rebuild);
    rebuild();
}

HistoryRow* HistoryList::makeRow(int modelRow)
{
    auto* row = new HistoryRow(m_model.item(modelRow), m_loader, m_content);
    connect(row, &HistoryRow::stepRequested, this,
            [this, row](int delta) { stepFocus(row, delta); });
    return row;
}

void HistoryList::insertRows(int first, int last)
{
    for (int i = first; i <= last; ++i) {
        HistoryRow* row = makeRow(i);
        // The vector and the layout take the same index, so both keep the model's order; inserting
        // rows 0 to 1 ahead of two existing rows puts the new ones at positions 0 and 1.
        m_rows.insert(m_rows.begin() + i, row);
        m_layout->insertWidget(i, row);
        // A child made while its parent is on screen stays hidden until shown.
        row->show();
    }
    updateGeometry();
}

void HistoryList::removeRows(int first, int last)
{
    const auto begin = m_rows.begin() + first;
    const auto end = m_rows.begin() + last + 1;
    for (auto at = begin; at != end; ++at) {
        m_layout->removeWidget(*at);
        (*at)->hide();
        // Later: the row's own click may be what led here.
        (*at)->deleteLater();
    }
    m_rows.erase(begin, end);
    updateGeometry();
}

void HistoryList::moveRows(int first, int last, int destination)
{
    // `destination` counts the rows before the move; a block moving down lands that much
    // higher once it has left its place.
    const auto begin = m_rows.begin() + first;
    const auto end = m_rows.begin() + last + 1;
    // E.g. rows A B C D: moving A (0..0) to 3 rotates [0,1) past [1,3) giving B C A D; moving C
    // (2..2) to 0 rotates [0,2) and [2,3) giving C A B D.
    if (destination > last)
        std::rotate(begin, end, m_rows.begin() + destination);
    else
        std::rotate(m_rows.begin() + destination, begin, end);
    relayout();
}

void HistoryList::updateRows(int first, int last)
{
    for (int i = first; i <= last; ++i) {
        HistoryRow* row = m_rows.at(static_cast<std::size_t>(i));
        // Only rows whose item differs are handed the new version, so a wide dataChanged range
        // leaves unchanged rows untouched.
        if (row->item() != m_model.item(i))
            row->setItem(m_model.item(i));
    }
}

void HistoryList::rebuild()
{
    if (!m_rows.empty())
        removeRows(0, static_cast<int>(m_rows.size()) - 1);
    if (m_model.rowCount() > 0)
        insertRows(0, m_model.rowCount() - 1);
}

void HistoryList::relayout()
{
    // Everything is taken out and reinserted at 0..n-1, which leaves the stretch after the last
    // row.
    for (HistoryRow* row : m_rows)
        m_layout->removeWidget(row);
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        m_layout->insertWidget(static_cast<int>(i), m_rows[i]);
    updateGeometry();
}

void HistoryList::stepFocus(HistoryRow* row, int delta)
{
    const auto at = std::find(m_rows.begin(), m_rows.end(), row);
    if (at == m_rows.end()) {
        return;
    }
    // E.g. a row at index 2 with delta -1 moves focus to index 1; a row no longer in the list, or
    // a step past either end, does nothing.
    const auto index = std::distance(m_rows.begin(), at) + delta;
    if (index < 0 || index >= std::ssize(m_rows)) {
        return;
    }
    HistoryRow* next = m_rows[static_cast<std::size_t>(index)];
    next->setFocus(Qt::OtherFocusReason);
    ensureWidgetVisible(next, 0, 0);
}

std::optional<std::chrono::seconds> HistoryList::refreshAges(const QDateTime& now)
{
    std::optional<std::chrono::seconds> soonest;
    for (HistoryRow* row : m_rows) {
        const std::chrono::seconds lasts = row->refreshAge(now);
        soonest = soonest ? std::min(*soonest, lasts) : lasts;
    }
    return soonest;
}

QSize HistoryList::sizeHint() const
{
    const QSize content = m_content->sizeHint();
    return QSize(content.width(), std::min(content.height(), maxHeight));
}

QSize HistoryList::minimumSizeHint() const
{
    // The minimum is the content height capped at 60, so a short list can shrink to fit it while a
    // long one keeps at least 60 pixels.
    return QSize(0, std::min(m_content->sizeHint().height(), 60));
}

} // namespace vellumtide
