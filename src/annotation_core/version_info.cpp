#include "annotation_core/version_info.h"
