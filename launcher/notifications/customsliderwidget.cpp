#include "launcher/notifications/customsliderwidget.h"
