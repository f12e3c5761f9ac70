#include "dcor/toasts/manager.h"
