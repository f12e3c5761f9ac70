#include "qtctrl/accessibility.h"

#include "qtctrl/basebutton.h"
#include "qtctrl/plaintext.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTimer>

namespace qtctrl::accessibility {
namespace {

class AccessibleButton : public QAccessibleWidget {
public:
    explicit AccessibleButton(BaseButton* button)
        : QAccessibleWidget(button, QAccessible::Button)
    { }

    BaseButton* button() const { return static_cast<BaseButton*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (widget()->accessibleName().isEmpty()) {
            // The tooltip already names the button; as its description too it would be read twice.
            if (t == QAccessible::Name)
                return widget()->toolTip();
            if (t == QAccessible::Description)
                return widget()->accessibleDescription();
        }
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        return QStringList(pressAction()) + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override
    {
        if (name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        // Queued: a click may delete the button (and this interface) while the caller still holds it.
        QTimer::singleShot(0, button(), [button = button()] { button->click(); });
    }
};

class AccessibleText : public QAccessibleWidget {
public:
    explicit AccessibleText(PlainText* text)
        : QAccessibleWidget(text, QAccessible::StaticText)
    { }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !widget()->accessibleName().isEmpty())
            return QAccessibleWidget::text(t);
        return static_cast<PlainText*>(widget())->text();
    }
};

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    // Called with each class name up the object's hierarchy, so subclasses land here too.
    if (className == QLatin1String("qtctrl::BaseButton"))
        return new AccessibleButton(static_cast<BaseButton*>(object));
    if (className == QLatin1String("qtctrl::PlainText"))
        return new AccessibleText(static_cast<PlainText*>(object));
    return nullptr;
}

} // namespace

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed)
}

} // namespace qtctrl::accessibility
