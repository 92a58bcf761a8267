#pragma once

#include "hud/HUDCard.h"
#include "model/HandoffItem.h"

#include <functional>

class QBoxLayout;

namespace vellumtide {

class CardThumbnail;
class PlainButton;

// Whether an arrived item was put on the clipboard (auto-copy on, and read back from it),
// or its card offers a copy button instead and says so: because auto-copy is off, or
// because the copy did not reach the clipboard.
enum class ArrivalCopy
{
    copied,
    offered,
    notCopied
};

// The card shown in the screen corner for one arrived item: who sent it by which channel,
// what it is, and what to do next (drag the image out, copy the text in it, open the link,
// close the card). It tells its owner when the pointer enters and leaves it.
class CornerHUDView final : public HUDCard
{
    Q_OBJECT

public:
    static constexpr int heightWithFile = 164;
    static constexpr int heightWithoutFile = 108;

    CornerHUDView(HandoffItem item, std::function<void()> onDismiss,
                  std::function<void(bool)> onHoverChange, QWidget* parent = nullptr);
    CornerHUDView(HandoffItem item, ArrivalCopy copy, std::function<void()> onDismiss,
                  std::function<void(bool)> onHoverChange, QWidget* parent = nullptr);

    const HandoffItem& item() const { return m_item; }

    // The card's height for an item: decided by the presence of a file alone.
    static int heightFor(const HandoffItem& item);

    // How a one-time code is shown: six characters as two groups of three.
    static QString formattedCode(const QString& code);

    // Whether `text` is a link the card may open: a well-formed http or https URL with a
    // host, or a mailto URL with an address.
    static bool isOpenableLink(const QString& text);

private:
    void buildContent();
    void addHeadline(QBoxLayout* column, int textLines);
    void runOCR(const QString& path);
    void openLink();
    void copyItem();

    HandoffItem m_item;
    ArrivalCopy m_copy = ArrivalCopy::copied;
    PlainButton* m_ocrButton = nullptr;
    PlainButton* m_copyButton = nullptr;
};

} // namespace vellumtide
