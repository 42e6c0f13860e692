#include "version_info.h"
