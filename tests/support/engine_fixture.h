// The engine session as a GoogleTest fixture: a fresh model and run state per test.
#pragma once

#include <gtest/gtest.h>

#include "engine_session.h"

namespace kaprel::testing {

class EngineFixture : public ::testing::Test, public EngineSession {};

}  // namespace kaprel::testing
