/*
 * Builds fonts from a family, a style name and a point size, with one helper shared by both public
 * functions.
 */
#include "qtctrl/font.h"

namespace qtctrl::font {
namespace {

QFont make(const QString& family, const QString& styleName, int pointSize)
{
    // Properties not set below come from the application's default font.
    QFont font;
    font.setFamily(family);
    font.setStyleName(styleName);
    font.setPointSize(pointSize);
    return font;
}

} // namespace

QFont normal(int pointSize)
{
    return make(QStringLiteral("Roboto"), QStringLiteral("Normal"), pointSize);
}

QFont light(int pointSize)
{
    return make(QStringLiteral("Roboto Light"), QStringLiteral("Light"), pointSize);
}

} // namespace qtctrl::font
