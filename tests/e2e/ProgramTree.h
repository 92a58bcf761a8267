#pragma once

// The program as the end-to-end scenarios read it: through its accessibility tree, as a
// screen reader does. Controls are found by role and name; texts are read from the tree.

#include "support/AccessibleTree.h"

#include <QString>

#include <optional>

namespace vellumtide::test {

// AT-SPI's role names for what the program shows.
namespace role {
inline const QString button = QStringLiteral("push button");
inline const QString checkBox = QStringLiteral("check box");
inline const QString label = QStringLiteral("label");
inline const QString list = QStringLiteral("list");
inline const QString listItem = QStringLiteral("list item");
inline const QString image = QStringLiteral("image");
inline const QString notification = QStringLiteral("notification");
inline const QString progressBar = QStringLiteral("progress bar");
} // namespace role

// How long a scenario waits for the tree to show something.
constexpr int treeWaitMs = 60000;

// The tree of `pid` once it shows a node with `role` and `name`.
std::optional<AccessibleNode> waitForNode(qint64 pid, const QString& role, const QString& name);

// Presses the showing control with `role` and `name` through its action, once it shows.
// Empty on success, else why not.
QString press(qint64 pid, const QString& role, const QString& name);

// The history rows (list items) in the order shown, top first.
QList<const AccessibleNode*> historyRows(const AccessibleNode& tree);

// The status pill's text: the label in the popover's header that names the link or phone.
QString statusText(const AccessibleNode& tree);

// The arrival or transfer card showing, if one is.
const AccessibleNode* shownCard(const AccessibleNode& tree);

} // namespace vellumtide::test
