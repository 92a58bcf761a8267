#pragma once

#include "model/HandoffItem.h"

#include <QWidget>

#include <functional>

class QBoxLayout;
class QEnterEvent;

namespace vellumtide {

class CardThumbnail;
class PlainButton;

// The card shown in the screen corner for one arrived item: who sent it by which channel,
// what it is, and what to do next (drag the image out, copy the text in it, open the link,
// close the card). It tells its owner when the pointer enters and leaves it.
class CornerHUDView final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int cardWidth = 344;
    static constexpr int heightWithFile = 164;
    static constexpr int heightWithoutFile = 108;
    static constexpr qreal cornerRadius = 12;

    CornerHUDView(HandoffItem item, std::function<void()> onDismiss,
                  std::function<void(bool)> onHoverChange, QWidget* parent = nullptr);

    const HandoffItem& item() const { return m_item; }

    // The card's height for an item: decided by the presence of a file alone.
    static int heightFor(const HandoffItem& item);

    // How a one-time code is shown: six characters as two groups of three.
    static QString formattedCode(const QString& code);

    // Whether `text` is a link the desktop can open: a well-formed URL with a scheme.
    static bool isOpenableLink(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildContent();
    void addHeadline(QBoxLayout* column);
    void runOCR(const QString& path);
    void openLink();
    void reportHover(bool hovering);

    HandoffItem m_item;
    std::function<void()> m_onDismiss;
    std::function<void(bool)> m_onHoverChange;
    QWidget* m_header = nullptr;
    PlainButton* m_ocrButton = nullptr;
    bool m_hovering = false;
};

} // namespace vellumtide
