#include "listing.h"

#include <gtest/gtest.h>
