#include "tests/app/controls/fake_viewer_model.h"
