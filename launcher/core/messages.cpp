/*
 * Holds the launcher's texts in five languages and looks them up by language, with English as the
 * fallback. Three constant maps with the same five keys are filled during static initialization,
 * so the lookups are meant for code that runs from main on. After that the maps are only read. The
 * position in the reminder rotation is kept by the caller; here a list is no more than texts in a
 * fixed order.
 */
#include "launcher/core/messages.h"

#include <QMap>

#include <initializer_list>

namespace core {
namespace {

// The texts are kept as UTF-8 in the program and decoded once, before main runs.
QStringList decode(std::initializer_list<const char*> texts)
{
    QStringList list;
    // The texts keep the order they are written in, which becomes the order of rotation. The u8
    // literals fit const char* only while they are arrays of char; C++20 makes them char8_t, and
    // the calls would no longer compile.
    for (const char* text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

// No list may be empty: the caller takes its counter modulo the size, so with eight texts the
// counts 0 to 7 show each in turn and 8 starts over, while a size of 0 would divide by zero.
// Adjacent literals without a comma join into one text, as in the first German one, so a comma
// lost between two texts would merge them and shorten the list without an error.
const QMap<QLocale::Language, QStringList> reminderMessages = {
    { QLocale::English,
        decode({
            u8"Don't forget to register! You're seconds away from meeting new friends!",
            u8"Your new friends miss you",
            u8"Don't forget to register! You're seconds away from watching live videos!",
            u8"Did you forget about your new friends on Vorneth? Register now!",
            u8"Millions of people are waiting to chat with you now!",
            u8"What are you waiting for? Your new friends are HERE!",
            u8"You're missing out on some amazing live videos! Tap to start watching NOW!",
            u8"Did we lose you? You're seconds away from meeting new friends!",
        }) },
    { QLocale::Arabic,
        decode({
            u8"لا تنس التسجيل! أنت على بعد ثوانٍ قليلة من مقابلة أصدقاء جدد! أصدقاؤك الجدد مشتاقون إليك!",
            u8"أصدقاؤك الجدد مشتاقون إليك!",
            u8"لا تنس التسجيل! أنت على بعد ثوانٍ قليلة من مشاهدة فيديوهات مباشرةً!",
            u8"هل نسيت أصدقاؤك الجدد على Vorneth؟ سجل الآن!",
            u8"الملايين من الأشخاص ينتظرون الدردشة معك الآن!",
            u8"ماذا تنتظر؟ أصدقاؤك الجدد موجودين هنا!",
            u8"تعال واستمتع بمشاهدة فيديوهات مباشرة رائعة! اضغط لبدء",
            u8"هل ستتركنا؟ أنت على بعد ثوانٍ قليلة من مقابلة أصدقاء جدد!",
        }) },
    { QLocale::German,
        decode({
            u8"Vergiss nicht, dich zu registrieren! In nur wenigen Sekunden kannst du neue Freunde "
            u8"kennenlernen!",
            u8"Deine neuen Freunde vermissen dich!",
            u8"Hast du deine neuen Freunde bei Vorneth vergessen? Registriere dich jetzt!",
            u8"Hast du deine neuen Freunde bei Vorneth vergessen? Registriere dich jetzt!",
            u8"Millionen Menschen warten darauf, jetzt gleich mit dir zu chatten!",
            u8"Worauf wartest du noch? Deine neuen Freunde sind HIER!",
            u8"Du verpasst einige fantastische Live-Videos! Tippe hier, um sie JETZT zu schauen!",
            u8"Haben wir dich verloren? In nur wenigen Sekunden kannst du neue Freunde treffen!",
        }) },
    { QLocale::French,
        decode({
            u8"N'oubliez pas de vous inscrire ! Vous n'êtes qu'à quelques secondes de rencontrer de nouveaux "
            u8"amis !",
            u8"Vous manquez à vos nouveaux amis !",
            u8"N'oubliez pas de vous inscrire ! Vous êtes à quelques secondes de regarder des vidéos en "
            u8"direct !",
            u8"Vous avez oublié vos nouveaux amis sur Vorneth ? Inscrivez-vous maintenant !",
            u8"Des millions de personnes vous attendent pour discuter !",
            u8"Qu'est-ce que vous attendez ? Vos nouveaux amis sont ICI !",
            u8"Vous passez à côté d'incroyables vidéos en direct ! Appuyez pour commencer à regarder "
            u8"MAINTENANT !",
            u8"On vous a perdu ? Vous n'êtes qu'à quelques secondes de rencontrer de nouveaux amis !",
        }) },
    { QLocale::Vietnamese,
        decode({
            u8"Đừng quên đăng ký nhé! Chỉ còn vài giây nữa là bạn được gặp những người bạn mới rồi!",
            u8"Những người bạn mới của bạn rất nhớ bạn!",
            u8"Đừng quên đăng ký! Chỉ còn vài giây nữa là bạn có thể xem các video trực tiếp!",
            u8"Bạn có quên những người bạn mới của mình trên Vorneth không? Đăng ký ngay nhé!",
            u8"Hàng triệu người đang chờ được trò chuyện với bạn ngay lúc này!",
            u8"Bạn còn chần chừ gì nữa? Những người bạn mới của bạn đang ở NGAY ĐÂY!",
            u8"Bạn đang bỏ lỡ một số video trực tiếp rất tuyệt đấy! Nhấn để bắt đầu xem NGAY!",
            u8"Bạn muốn rời đi sao? Chỉ còn vài giây nữa là bạn được gặp những người bạn mới rồi đấy!",
        }) },
};

// One word each, in the same languages as the reminders.
const QMap<QLocale::Language, QString> closeTexts = {
    { QLocale::English, QString::fromUtf8(u8"Close") },
    { QLocale::Arabic, QString::fromUtf8(u8"إغلاق") },
    { QLocale::German, QString::fromUtf8(u8"Schließen") },
    { QLocale::French, QString::fromUtf8(u8"Fermer") },
    { QLocale::Vietnamese, QString::fromUtf8(u8"Đóng") },
};

// A language added to the reminders needs an entry here and in closeTexts as well; without it,
// reminders in that language would carry an English label.
const QMap<QLocale::Language, QString> openActionTexts = {
    { QLocale::English, QString::fromUtf8(u8"Open") },
    { QLocale::Arabic, QString::fromUtf8(u8"فتح") },
    { QLocale::German, QString::fromUtf8(u8"Öffnen") },
    { QLocale::French, QString::fromUtf8(u8"Ouvrir") },
    { QLocale::Vietnamese, QString::fromUtf8(u8"Mở") },
};

} // namespace

// Matches on the language alone, so country variants share one list. AnyLanguage, which the
// settings return for a number out of range, has no entry and gets the English list.
QStringList messagesForLanguage(QLocale::Language language)
{
    // The fallback is looked up on every call, even when the language is found. That stays cheap
    // because the lists are implicitly shared, not copied text by text.
    return reminderMessages.value(language, reminderMessages.value(QLocale::English));
}

QString closeTextForLanguage(QLocale::Language language)
{
    // Each map falls back by itself, and without its English entry an unknown language would get
    // an empty string.
    return closeTexts.value(language, closeTexts.value(QLocale::English));
}

QString openActionTextForLanguage(QLocale::Language language)
{
    return openActionTexts.value(language, openActionTexts.value(QLocale::English));
}

} // namespace core
