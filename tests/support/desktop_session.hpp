#pragma once

namespace testsupport {

// scripts/test starts several private desktops (an X server, a window manager and a session bus
// each) and ctest hands each test that maps windows one of them, so such tests run side by side
// without sharing the focus or bus names. This points DISPLAY and DBUS_SESSION_BUS_ADDRESS at the
// desktop ctest assigned; a test given none (or run outside ctest) keeps the environment it has.
// Call before anything connects to the display or the bus.
void enter_assigned_desktop();

}  // namespace testsupport
