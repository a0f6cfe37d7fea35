// A lower layer that reaches up: the layering check must name this include.
#pragma once

#include "high/high.hpp"
