#include "tests/support/qt_application_env.h"
