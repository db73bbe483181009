// The main of every test that may map windows: it first moves onto the desktop ctest assigned.
#include <gtest/gtest.h>

#include "support/desktop_session.hpp"

int main(int argc, char** argv) {
  testsupport::enter_assigned_desktop();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
