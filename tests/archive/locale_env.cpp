// Archive entry names are converted through the C locale, which the program
// sets at start; the tests do the same.
#include <gtest/gtest.h>

#include "platform/text_codec.h"

namespace {

class LocaleEnvironment : public ::testing::Environment {
public:
    void SetUp() override { kestrow::platform::initLocale(); }
};

[[maybe_unused]] const auto* const kLocale =
    ::testing::AddGlobalTestEnvironment(new LocaleEnvironment);

}  // namespace
