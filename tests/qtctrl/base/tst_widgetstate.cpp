/*
 * Checks the WidgetState value type: its defaults, equality over both fields, and its QDebug text.
 * debugOutput_data() fills a table of states, spacing flags and expected strings; debugOutput()
 * runs once per row and compares the text after the stream is gone.
 */
#include "qtctrl/base/widgetstate.h"

#include <QDebug>
#include <QtTest>

using qtctrl::base::WidgetState;

class tst_WidgetState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void compare();
    void debugOutput_data();
    void debugOutput();
};

void tst_WidgetState::compare()
{
    const WidgetState plain;
    QCOMPARE(plain.variant, 0);
    QCOMPARE(plain.visual, 0);
    // The extra parentheses keep the commas inside the braces from splitting the macro's argument.
    QVERIFY(plain == (WidgetState { 0, WidgetState::Normal }));
    QVERIFY(plain != (WidgetState { 1, WidgetState::Normal }));
    QVERIFY(plain != (WidgetState { 0, WidgetState::Hover }));
}

void tst_WidgetState::debugOutput_data()
{
    QTest::addColumn<WidgetState>("state");
    QTest::addColumn<bool>("spaced");
    QTest::addColumn<QString>("expected");

    QTest::newRow("normal") << WidgetState { 0, 0 } << false << "State(0, normal)";
    QTest::newRow("hover") << WidgetState { 2, 1 } << false << "State(2, hover)";
    QTest::newRow("pressed") << WidgetState { 0, 2 } << false << "State(0, pressed)";
    QTest::newRow("disabled") << WidgetState { -1, 3 } << false << "State(-1, disabled)";
    // 7 matches no named visual, so the name part stays empty.
    QTest::newRow("unknown visual") << WidgetState { 0, 7 } << false << "State(0, )";
    // Each part is its own item, so the stream's spacing lands between them.
    QTest::newRow("spaced") << WidgetState { 1, 1 } << true << "State( 1 ,  hover )";
}

void tst_WidgetState::debugOutput()
{
    QFETCH(WidgetState, state);
    QFETCH(bool, spaced);
    QFETCH(QString, expected);

    QString text;
    {
        QDebug debug(&text);
        if (!spaced)
            debug.nospace();
        debug << state;
    }
    // A spacing stream also leaves a blank after the last item, which trimmed() removes.
    QCOMPARE(text.trimmed(), expected);
}

QTEST_MAIN(tst_WidgetState)
#include "tst_widgetstate.moc"
