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

// Sizes and positions brought within a work area at (100, 50) of 1920 x 1000, with a frame around
// the window or without one. A position is where the frame's outer corner goes.
TEST(WindowFeatures, FitToArea) {
  const shell::ScreenArea area{shell::Position{100, 50}, shell::Size{1920, 1000}};
  const shell::FrameExtents none{};
  const shell::FrameExtents usual{1, 1, 20, 5};
  struct FitCase {
    const char* features;
    shell::FrameExtents frame;
    std::optional<std::pair<double, double>> size;
    std::optional<std::pair<double, double>> position;
  };
  const FitCase cases[] = {
      {"width=500,height=600", none, {{500, 600}}, std::nullopt},
      {"left=200,top=60,width=500,height=600", none, {{500, 600}}, {{200, 60}}},
      {"width=40000,height=40000", none, {{1920, 1000}}, std::nullopt},
      {"width=0,height=-5", none, {{1, 1}}, std::nullopt},
      {"left=-90000,top=-90000,width=300,height=200", none, {{300, 200}}, {{100, 50}}},
      {"left=99999999999,top=99999999999,width=300,height=200", none, {{300, 200}}, {{1720, 850}}},
      {"left=1900,top=900,width=40000,height=40000", none, {{1920, 1000}}, {{100, 50}}},
      {"left=5000,top=5000", none, std::nullopt, {{2019, 1049}}},  // no size: the position stays on the area
      // The frame counted: the largest inner size leaves room for it, and the framed window stays
      // inside the area.
      {"width=1918,height=975", usual, {{1918, 975}}, std::nullopt},
      {"width=1919,height=976", usual, {{1918, 975}}, std::nullopt},
      {"width=40000,height=40000", usual, {{1918, 975}}, std::nullopt},
      {"left=200,top=60,width=500,height=600", usual, {{500, 600}}, {{200, 60}}},
      {"left=1900,top=900,width=500,height=600", usual, {{500, 600}}, {{1518, 425}}},
      {"left=99999999999,top=99999999999,width=40000,height=40000", usual, {{1918, 975}}, {{100, 50}}},
      {"left=-90000,top=-90000,width=300,height=200", usual, {{300, 200}}, {{100, 50}}},
      // A frame larger than the area leaves the smallest window at its corner; a frame reported
      // with negative extents counts as none.
      {"left=500,top=500,width=300,height=200", {1000, 1000, 600, 600}, {{1, 1}}, {{100, 50}}},
      {"left=5000,top=5000,width=40000,height=40000", {-5, -5, -5, -5}, {{1920, 1000}}, {{100, 50}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.features);
    auto f = shell::fit_to_area(shell::parse_window_features(c.features), area, c.frame);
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
  }
}

}  // namespace
