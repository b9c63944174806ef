#include "tests/app/controls/fake_support_report.h"
