// Reading the size and position out of window.open's features text.
#include <gtest/gtest.h>

#include <optional>

#include "window_features.hpp"

namespace {

struct Case {
  const char* features;
  std::optional<std::pair<double, double>> size;
  std::optional<std::pair<double, double>> position;
};

TEST(WindowFeatures, SizeAndPosition) {
  const Case cases[] = {
      {"", std::nullopt, std::nullopt},
      {"noopener", std::nullopt, std::nullopt},
      {"width=500,height=600", {{500, 600}}, std::nullopt},
      {"WIDTH=500 , Height = 600", {{500, 600}}, std::nullopt},
      {"innerWidth=320,innerHeight=240", {{320, 240}}, std::nullopt},
      {"width=500", std::nullopt, std::nullopt},  // a size needs both
      {"height=600,left=10", std::nullopt, std::nullopt},
      {"left=40,top=50,width=400,height=300", {{400, 300}}, {{40, 50}}},
      {"screenX=-20,screenY=30,width=1,height=2", {{1, 2}}, {{-20, 30}}},
      {"width=500px,height=600.9", {{500, 600}}, std::nullopt},  // trailing text is ignored
      {"width=abc,height", {{0, 1}}, std::nullopt},                // no digits: 0; no value: 1
      {"width=1,width=2,height=3", {{2, 3}}, std::nullopt},        // the last one counts
      {"width=99999999999,height=+7", {{2147483647, 7}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.features);
    auto f = shell::parse_window_features(c.features);
    ASSERT_EQ(f.size.has_value(), c.size.has_value());
    if (c.size) {
      EXPECT_EQ(f.size->width, c.size->first);
      EXPECT_EQ(f.size->height, c.size->second);
    }
    ASSERT_EQ(f.position.has_value(), c.position.has_value());
    if (c.position) {
      EXPECT_EQ(f.position->x, c.position->first);
      EXPECT_EQ(f.position->y, c.position->second);
    }
    EXPECT_EQ(f.opener, nullptr);
  }
}

}  // namespace
