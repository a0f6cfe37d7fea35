// A higher layer over the lower one.
#pragma once

#include "low/low.hpp"
