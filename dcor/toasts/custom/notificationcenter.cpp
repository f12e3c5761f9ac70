#include "dcor/toasts/custom/notificationcenter.h"
