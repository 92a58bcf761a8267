#include "views/HistoryList.h"

#include "views/BandedScrollBar.h"
#include "views/HistoryRow.h"

#include <QHash>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace vellumtide {

HistoryList::HistoryList(ThumbnailLoader& loader, QWidget* parent)
    : QScrollArea(parent)
    , m_loader(loader)
{
    setObjectName(QStringLiteral("historyList"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBar(new BandedScrollBar(Qt::Vertical, this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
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
    m_layout->addStretch(1);
    setWidget(m_content);
    // After setWidget, which turns filling on: the rows' gaps would show the window colour.
    m_content->setAutoFillBackground(false);
}

void HistoryList::setItems(const QList<HandoffItem>& items)
{
    // Rows by id; an id can occur more than once (a message taken again after the
    // pairing was rotated), so each keeps its rows in order.
    QHash<QString, QList<HistoryRow*>> unused;
    for (HistoryRow* row : m_rows) {
        unused[row->item().id].append(row);
    }

    std::vector<HistoryRow*> next;
    next.reserve(static_cast<std::size_t>(items.size()));
    for (const HandoffItem& item : items) {
        auto found = unused.find(item.id);
        if (found != unused.end() && !found->isEmpty()) {
            HistoryRow* row = found->takeFirst();
            if (row->item() != item) {
                row->setItem(item);
            }
            next.push_back(row);
        } else {
            auto* row = new HistoryRow(item, m_loader, m_content);
            connect(row, &HistoryRow::stepRequested, this,
                    [this, row](int delta) { stepFocus(row, delta); });
            next.push_back(row);
        }
    }
    for (const QList<HistoryRow*>& rows : std::as_const(unused)) {
        for (HistoryRow* row : rows) {
            // Later: the row's own click may be what led here.
            row->hide();
            row->deleteLater();
        }
    }

    if (next != m_rows) {
        for (HistoryRow* row : m_rows) {
            m_layout->removeWidget(row);
        }
        for (std::size_t i = 0; i < next.size(); ++i) {
            m_layout->insertWidget(static_cast<int>(i), next[i]);
            // A child made while its parent is on screen stays hidden until shown.
            next[i]->show();
        }
        m_rows = std::move(next);
        updateGeometry();
    }
}

void HistoryList::stepFocus(HistoryRow* row, int delta)
{
    const auto at = std::find(m_rows.begin(), m_rows.end(), row);
    if (at == m_rows.end()) {
        return;
    }
    const auto index = std::distance(m_rows.begin(), at) + delta;
    if (index < 0 || index >= std::ssize(m_rows)) {
        return;
    }
    HistoryRow* next = m_rows[static_cast<std::size_t>(index)];
    next->setFocus(Qt::OtherFocusReason);
    ensureWidgetVisible(next, 0, 0);
}

void HistoryList::refreshAges(const QDateTime& now)
{
    for (HistoryRow* row : m_rows) {
        row->refreshAge(now);
    }
}

QSize HistoryList::sizeHint() const
{
    const QSize content = m_content->sizeHint();
    return QSize(content.width(), std::min(content.height(), maxHeight));
}

QSize HistoryList::minimumSizeHint() const
{
    return QSize(0, std::min(m_content->sizeHint().height(), 60));
}

} // namespace vellumtide
