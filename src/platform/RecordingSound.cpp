#include "platform/RecordingSound.h"
