#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

// Every size in the system is written for a 96-DPI screen and converted here at run time.
// The screen is asked once per process; a later change of DPI is not noticed.
namespace qtctrl::dpi {

int logicalDpiX();
int logicalDpiY();
double devicePixelRatio();

int scaleX(int value);
int scaleY(int value);
QPoint scale(const QPoint& point);
QSize scale(const QSize& size); // a component that would turn negative keeps its input value
QMargins scale(const QMargins& margins);
QRect scale(const QRect& rect);

// Device-pixel scaling, only for pixmaps drawn at full device resolution.
QSize toDevicePixels(const QSize& size);

} // namespace qtctrl::dpi
