/*
 * Pins down the reminder texts and the words for closing and opening that core returns for a
 * language. Each data method lists languages as rows with their expected strings, and the matching
 * test casts the number back to a QLocale::Language, calls the lookup and compares. English,
 * Arabic, German, French and Vietnamese have strings of their own; the other values listed must
 * give the English ones. The expected strings are full copies, so a change of wording has to be
 * made here as well.
 */
#include "launcher/core/messages.h"

#include <QtTest>

// Holds no state: the language is passed to the lookups as an argument, so the rows need no setup
// and no change of the system's locale.
class tst_Messages : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void texts_data();
    void texts();
    void words_data();
    void words();
};

// Order is part of what is expected, since texts() compares position by position. A text moved
// within its list fails just like a changed one.
void tst_Messages::texts_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QStringList>("expected");

    // Shared by the English row and the four fallback rows, so a new English wording is entered
    // here once.
    const QStringList english {
        "Don't forget to register! You're seconds away from meeting new friends!",
        "Your new friends miss you",
        "Don't forget to register! You're seconds away from watching live videos!",
        "Did you forget about your new friends on Vorneth? Register now!",
        "Millions of people are waiting to chat with you now!",
        "What are you waiting for? Your new friends are HERE!",
        "You're missing out on some amazing live videos! Tap to start watching NOW!",
        "Did we lose you? You're seconds away from meeting new friends!",
    };
    QTest::newRow("English") << int(QLocale::English) << english;
    // Neighbouring literals without a comma join into one entry: the first two lines are one text,
    // and the list still has eight. That first text ends with the sentence that also stands alone
    // as the second. The u8 prefix and fromUtf8() belong together, so the letters do not depend on
    // the compiler's character set.
    QTest::newRow("Arabic")
        << int(QLocale::Arabic)
        << QStringList {
               QString::fromUtf8(u8"لا تنس التسجيل! أنت على بعد ثوانٍ قليلة من مقابلة أصدقاء جدد! "
                                 u8"أصدقاؤك الجدد مشتاقون إليك!"),
               QString::fromUtf8(u8"أصدقاؤك الجدد مشتاقون إليك!"),
               QString::fromUtf8(u8"لا تنس التسجيل! أنت على بعد ثوانٍ قليلة من مشاهدة فيديوهات مباشرةً!"),
               QString::fromUtf8(u8"هل نسيت أصدقاؤك الجدد على Vorneth؟ سجل الآن!"),
               QString::fromUtf8(u8"الملايين من الأشخاص ينتظرون الدردشة معك الآن!"),
               QString::fromUtf8(u8"ماذا تنتظر؟ أصدقاؤك الجدد موجودين هنا!"),
               QString::fromUtf8(u8"تعال واستمتع بمشاهدة فيديوهات مباشرة رائعة! اضغط لبدء"),
               QString::fromUtf8(u8"هل ستتركنا؟ أنت على بعد ثوانٍ قليلة من مقابلة أصدقاء جدد!"),
           };
    // The third text twice is how the German list is: rotation shows 1, 2, 3, 3, 5...
    QTest::newRow("German")
        << int(QLocale::German)
        << QStringList {
               "Vergiss nicht, dich zu registrieren! In nur wenigen Sekunden kannst du neue "
               "Freunde kennenlernen!",
               "Deine neuen Freunde vermissen dich!",
               "Hast du deine neuen Freunde bei Vorneth vergessen? Registriere dich jetzt!",
               "Hast du deine neuen Freunde bei Vorneth vergessen? Registriere dich jetzt!",
               "Millionen Menschen warten darauf, jetzt gleich mit dir zu chatten!",
               "Worauf wartest du noch? Deine neuen Freunde sind HIER!",
               "Du verpasst einige fantastische Live-Videos! Tippe hier, um sie JETZT zu schauen!",
               "Haben wir dich verloren? In nur wenigen Sekunden kannst du neue Freunde treffen!",
           };
    // The spaces before "!" and "?" are ordinary ones. An editor that puts no-break spaces there,
    // as French typography often does, would make the comparison fail.
    QTest::newRow("French")
        << int(QLocale::French)
        << QStringList {
               QString::fromUtf8(u8"N'oubliez pas de vous inscrire ! Vous n'êtes qu'à quelques "
                                 u8"secondes de rencontrer de nouveaux amis !"),
               QString::fromUtf8(u8"Vous manquez à vos nouveaux amis !"),
               QString::fromUtf8(u8"N'oubliez pas de vous inscrire ! Vous êtes à quelques secondes "
                                 u8"de regarder des vidéos en direct !"),
               QString::fromUtf8(
                   u8"Vous avez oublié vos nouveaux amis sur Vorneth ? Inscrivez-vous maintenant !"),
               QString::fromUtf8(u8"Des millions de personnes vous attendent pour discuter !"),
               QString::fromUtf8(u8"Qu'est-ce que vous attendez ? Vos nouveaux amis sont ICI !"),
               QString::fromUtf8(u8"Vous passez à côté d'incroyables vidéos en direct ! Appuyez "
                                 u8"pour commencer à regarder MAINTENANT !"),
               QString::fromUtf8(u8"On vous a perdu ? Vous n'êtes qu'à quelques secondes de "
                                 u8"rencontrer de nouveaux amis !"),
           };
    // QString compares code units without normalizing. A letter such as "ữ" can be stored as one
    // character or as a base letter with combining marks; the two look alike but are not equal, so
    // these texts must use the same form as the launcher's.
    QTest::newRow("Vietnamese")
        << int(QLocale::Vietnamese)
        << QStringList {
               QString::fromUtf8(
                   u8"Đừng quên đăng ký nhé! Chỉ còn vài giây nữa là bạn được gặp những người bạn "
                   u8"mới rồi!"),
               QString::fromUtf8(u8"Những người bạn mới của bạn rất nhớ bạn!"),
               QString::fromUtf8(
                   u8"Đừng quên đăng ký! Chỉ còn vài giây nữa là bạn có thể xem các video trực tiếp!"),
               QString::fromUtf8(
                   u8"Bạn có quên những người bạn mới của mình trên Vorneth không? Đăng ký ngay nhé!"),
               QString::fromUtf8(u8"Hàng triệu người đang chờ được trò chuyện với bạn ngay lúc này!"),
               QString::fromUtf8(u8"Bạn còn chần chừ gì nữa? Những người bạn mới của bạn đang ở NGAY ĐÂY!"),
               QString::fromUtf8(
                   u8"Bạn đang bỏ lỡ một số video trực tiếp rất tuyệt đấy! Nhấn để bắt đầu xem NGAY!"),
               QString::fromUtf8(
                   u8"Bạn muốn rời đi sao? Chỉ còn vài giây nữa là bạn được gặp những người bạn mới "
                   u8"rồi đấy!"),
           };
    // Two real languages without a list of their own.
    QTest::newRow("Spanish falls back") << int(QLocale::Spanish) << english;
    QTest::newRow("Japanese falls back") << int(QLocale::Japanese) << english;
    // C and AnyLanguage name no real language, yet they must also give a full list rather than an
    // empty one.
    QTest::newRow("C falls back") << int(QLocale::C) << english;
    QTest::newRow("AnyLanguage falls back") << int(QLocale::AnyLanguage) << english;
}

void tst_Messages::texts()
{
    QFETCH(int, language);
    QFETCH(QStringList, expected);
    const QStringList actual = core::messagesForLanguage(static_cast<QLocale::Language>(language));
    // A failed QCOMPARE returns from the test, so the loop below runs only with eight actual
    // texts. The expected lists have eight entries too, which keeps at(i) in range for both.
    QCOMPARE(actual.size(), 8);
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(actual.at(i), expected.at(i));
    // Spaces only, even before French punctuation; no stray no-break or narrow spaces.
    for (const QString& text : actual) {
        // U+00A0 is the no-break space and U+202F the narrow one. By now actual equals expected,
        // so this also catches such a character typed into the lists above, which the comparison
        // alone would let pass if both sides had it.
        QVERIFY(!text.contains(QChar(0x00A0)) && !text.contains(QChar(0x202F)));
        // Holds only if a text has no white space at either end, such as a blank left over from
        // joining literals.
        QCOMPARE(text.trimmed(), text);
    }
}

// Both words are plain strings, so the compiler can't notice a swap: the word for closing comes
// first in each row, the one for opening second.
void tst_Messages::words_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("close");
    QTest::addColumn<QString>("open");

    QTest::newRow("English") << int(QLocale::English) << QString("Close") << QString("Open");
    // Words with letters outside ASCII go through fromUtf8(); "Fermer" and "Ouvrir" below need no
    // such step.
    QTest::newRow("German") << int(QLocale::German) << QString::fromUtf8(u8"Schließen")
                            << QString::fromUtf8(u8"Öffnen");
    QTest::newRow("French") << int(QLocale::French) << QString("Fermer") << QString("Ouvrir");
    QTest::newRow("Arabic") << int(QLocale::Arabic) << QString::fromUtf8(u8"إغلاق")
                            << QString::fromUtf8(u8"فتح");
    QTest::newRow("Vietnamese") << int(QLocale::Vietnamese) << QString::fromUtf8(u8"Đóng")
                                << QString::fromUtf8(u8"Mở");
    // The two words come from separate functions, so each of these rows checks the fallback of
    // both.
    QTest::newRow("Spanish falls back") << int(QLocale::Spanish) << QString("Close") << QString("Open");
    QTest::newRow("C falls back") << int(QLocale::C) << QString("Close") << QString("Open");
    QTest::newRow("AnyLanguage falls back")
        << int(QLocale::AnyLanguage) << QString("Close") << QString("Open");
}

void tst_Messages::words()
{
    QFETCH(int, language);
    QFETCH(QString, close);
    QFETCH(QString, open);
    const auto lang = static_cast<QLocale::Language>(language);
    // If this comparison fails, the test returns and the word for opening goes unchecked for that
    // row.
    QCOMPARE(core::closeTextForLanguage(lang), close);
    QCOMPARE(core::openActionTextForLanguage(lang), open);
}

// Creates a QCoreApplication instead of a GUI one, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_Messages)
#include "tst_messages.moc"
