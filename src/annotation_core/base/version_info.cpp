#include "annotation_core/base/version_info.h"
