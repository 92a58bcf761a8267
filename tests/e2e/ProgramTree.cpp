/*
 * Reads and drives the program through its accessibility tree. Each helper either polls the tree
 * until something shows or searches one tree already read. History rows come back in screen order,
 * and the status pill and card are found by role.
 */
#include "ProgramTree.h"

#include <algorithm>

namespace vellumtide::test {

std::optional<AccessibleNode> waitForNode(qint64 pid, const QString& role, const QString& name)
{
    return waitForTree(
        pid, [&](const AccessibleNode& tree) { return tree.find(role, name) != nullptr; },
        treeWaitMs);
}

QString press(qint64 pid, const QString& role, const QString& name)
{
    // Names what was missing, e.g. "no showing push button named 'Quit'".
    if (!waitForNode(pid, role, name))
        return u"no showing "_qs + role + u" named '"_qs + name + u'\'';
    return doAccessibleAction(pid, role, name);
}

QList<const AccessibleNode*> historyRows(const AccessibleNode& tree)
{
    const AccessibleNode* list =
        tree.find([](const AccessibleNode& node) { return node.role == role::list; });
    if (!list)
        return {};
    auto rows =
        list->findAll([](const AccessibleNode& node) { return node.role == role::listItem; });
    // The tree lists rows in the order they were made; the newest shows on top.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const AccessibleNode* a, const AccessibleNode* b) {
                         // A row without a rectangle sorts as if at y 0, on top. Rows at equal
                         // heights keep the tree's order.
                         return a->rect.value_or(QRect()).y() < b->rect.value_or(QRect()).y();
                     });
    return rows;
}

QString statusText(const AccessibleNode& tree)
{
    const AccessibleNode* pill = tree.find([](const AccessibleNode& node) {
        // Matched by description, since the pill's name changes with the status.
        return node.role == role::label && node.description == u"Link status";
    });
    return pill ? pill->name : QString();
}

const AccessibleNode* shownCard(const AccessibleNode& tree)
{
    return tree.find([](const AccessibleNode& node) { return node.role == role::notification; });
}

} // namespace vellumtide::test
