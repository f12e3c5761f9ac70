#include "launcher/notifications/customsliderwidgetfactory.h"
