#include "views/AccessibleWidgets.h"

#include "views/HistoryRow.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace vellumtide {

namespace {

// A history row: a list item whose default action copies the item again, as its copy
// button does.
class AccessibleHistoryRow final : public QAccessibleWidget
{
public:
    explicit AccessibleHistoryRow(HistoryRow* row)
        : QAccessibleWidget(row, QAccessible::ListItem)
    {}

    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override
    {
        if (name == pressAction()) {
            static_cast<HistoryRow*>(widget())->activate();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

// A bar that fills as a transfer arrives: its value is the percentage arrived, which the
// widget keeps in its "fraction" property.
class AccessibleProgress final : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit AccessibleProgress(QWidget* bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar)
    {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return QString::number(percent()) + QLatin1Char('%');
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return percent(); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    int percent() const
    {
        return static_cast<int>(std::lround(widget()->property("fraction").toReal() * 100));
    }
};

// The application as a screen reader walks it. Qt leaves popup windows out of the
// application's children (menus are reached through their focus events instead), but the
// popover is a popup that must be found by walking the tree: visible popups are listed too.
class AccessibleApplication final : public QAccessibleApplication
{
public:
    int childCount() const override { return int(windows().size()); }

    QAccessibleInterface* child(int index) const override
    {
        const QObjectList list = windows();
        if (index < 0 || index >= list.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(list.at(index));
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child ? int(windows().indexOf(child->object())) : -1;
    }

private:
    static QObjectList windows()
    {
        QObjectList list;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->type() == Qt::Desktop ||
                (window->type() == Qt::Popup && !window->isVisible()))
                continue;
            if (QAccessibleInterface* root = window->accessibleRoot()) {
                if (root->object())
                    list.append(root->object());
            }
        }
        return list;
    }
};

QAccessibleInterface* accessibleFor(const QString& className, QObject* object)
{
    if (className == u"QApplication" && object == qApp)
        return new AccessibleApplication;
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (className == u"vellumtide::HistoryRow")
        return new AccessibleHistoryRow(static_cast<HistoryRow*>(widget));
    if (className == u"vellumtide::HistoryList")
        return new QAccessibleWidget(widget, QAccessible::List);
    if (className == u"vellumtide::StatusPill" || className == u"vellumtide::Badge")
        return new QAccessibleWidget(widget, QAccessible::StaticText);
    if (className == u"vellumtide::QRCodeBlock")
        return new QAccessibleWidget(widget, QAccessible::Graphic);
    if (className == u"vellumtide::TransferProgressBar")
        return new AccessibleProgress(widget);
    // Every corner card, whatever it shows: the class all of them derive from.
    if (className == u"vellumtide::HUDCard")
        return new QAccessibleWidget(widget, QAccessible::Notification);
    return nullptr;
}

} // namespace

void installAccessibleWidgets()
{
    static const bool installed = [] {
        QAccessible::installFactory(&accessibleFor);
        return true;
    }();
    (void)installed;
}

} // namespace vellumtide
