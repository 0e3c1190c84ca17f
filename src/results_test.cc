#include "results.h"

#include <gtest/gtest.h>
