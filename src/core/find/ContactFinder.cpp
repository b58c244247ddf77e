#include "core/find/ContactFinder.h"
