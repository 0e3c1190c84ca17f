#include "driver.h"

#include <gtest/gtest.h>
