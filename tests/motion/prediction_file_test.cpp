#include "motion/prediction_file.h"
#include <gtest/gtest.h>
