#include "dcor/toasts/custom/container.h"
