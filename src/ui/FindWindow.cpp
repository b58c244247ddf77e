#include "ui/FindWindow.h"
