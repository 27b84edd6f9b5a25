#include "motion/sys_var_file.h"
#include <gtest/gtest.h>
