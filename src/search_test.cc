#include "search.h"

#include <gtest/gtest.h>
