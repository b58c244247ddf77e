#include "RecordingSound.h"
